#pragma once

#include <filesystem>

#include "app/ipc/owner.h"
#include "platform/native_handle.h"

namespace vellum {

// `--stdio`: serves the command table over JSON lines on standard input and
// output until input ends, then waits for the commands in flight and
// returns 0. When another process owns the data folder, the lines go
// through that owner unchanged, so both see one configuration and one run
// at a time.
int run_stdio(const std::filesystem::path& data_dir, platform::NativeHandle in_fd, platform::NativeHandle out_fd);

// The owner's side: the session's commands and events on the two
// descriptors; then waits for the socket's clients too.
int serve_stdio(OwnerSession& session, platform::NativeHandle in_fd, platform::NativeHandle out_fd);

// The client's side: copies requests to the owner and its lines back, byte
// for byte. 0 once input has ended and the owner has answered it all; 1
// when the owner ended first.
int relay_stdio(const OwnerLink& link, platform::NativeHandle in_fd, platform::NativeHandle out_fd);

}  // namespace vellum
