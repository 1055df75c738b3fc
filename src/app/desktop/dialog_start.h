#pragma once

#include <filesystem>
#include <string_view>

namespace vellum {

// The folder the open dialog starts in, given what the page's field holds
// now: that folder when it names one, the folder holding it when it names a
// file, or the nearest existing folder above a path not made yet; the home
// folder when the field is empty, relative, or leads nowhere but "/". A
// leading "~" stands for the home folder, as the page reads it. Without a
// start folder the dialog opens on its recent files, where a typed path
// cannot be confirmed. Reads the disk (links followed); safe from any
// thread.
std::filesystem::path dialog_start_folder(std::string_view current, const std::filesystem::path& home);

}  // namespace vellum
