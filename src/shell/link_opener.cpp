/*
 * Passes a link or a folder from the page to the desktop's default handler through GIO, after
 * checking it. A refusal or a failed launch becomes a failed Status whose text starts with the
 * matching user message.
 */
#include "shell/link_opener.h"

#include <gio/gio.h>

#include "app/desktop/link_check.h"
#include "platform/file_info.h"
#include "platform/paths.h"
#include "shell/messages.h"

namespace vellum {

Status open_link(const std::string& url) {
  // A refused link returns check_openable_link's own failure unchanged, so nothing reaches GIO.
  if (auto allowed = check_openable_link(url); !allowed) return allowed;
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return {};
  std::string text = std::string(shell_messages::kCannotOpenLink) + (error != nullptr ? error->message : url.c_str());
  g_clear_error(&error);
  return fail(std::move(text));
}

Status open_folder(const std::string& path) {
  const auto st = platform::stat_no_follow(path);
  // The path must be absolute and must itself stat as a directory, so a relative path or a file is
  // refused before any URI is built.
  if (!platform::is_absolute_path(path) || !st || st->type != platform::FileType::Directory) {
    return fail(std::string(shell_messages::kCannotOpenFolder) + path);
  }
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
  // A failed conversion leaves uri null and skips the launch; either step's GError text goes into
  // the message.
  const bool opened = uri != nullptr && g_app_info_launch_default_for_uri(uri, nullptr, &error);
  g_free(uri);
  if (opened) return {};
  std::string text =
      std::string(shell_messages::kCannotOpenFolder) + (error != nullptr ? error->message : path.c_str());
  g_clear_error(&error);
  return fail(std::move(text));
}

}  // namespace vellum
