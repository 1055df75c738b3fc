#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/error.h"
#include "platform/file_copy.h"
#include "platform/native_handle.h"

namespace vellum::platform {

// What one data folder's processes use to find each other: a lock that
// names the owner, and a local stream socket only this user can reach.
// Every function here is safe to call from any thread.

// Takes an exclusive lock on the file (created 0600 when missing) without
// waiting. Nothing when another open of the file holds it; the lock ends
// with the handle, also when the process dies.
SysResult<std::optional<FileHandle>> try_lock_file(const std::filesystem::path& path);

// Replaces the whole content of an open file.
SysResult<void> replace_content(const FileHandle& file, std::string_view bytes);

// A private folder of this user for sockets: $XDG_RUNTIME_DIR when it is an
// absolute folder of this user, else /tmp/vellum-backup-<uid>, created with
// mode 0700. Fails when the fallback is not a real folder of this user with
// mode 0700, so nobody else can have planted or opened it.
SysResult<std::filesystem::path> private_runtime_dir();

// The longest path a local socket can have on this platform.
std::size_t max_socket_path();

// Listens on a new socket at `path` with mode 0600, replacing a socket file
// left there by a process that has ended. Only the folder's owner may call
// this: whoever holds the lock that stands for the path.
SysResult<FileHandle> listen_local(const std::filesystem::path& path);

// Connects to the socket at `path`.
SysResult<FileHandle> connect_local(const std::filesystem::path& path);

// Waits for the next connection on a listening socket.
SysResult<FileHandle> accept_local(const FileHandle& listener);

// The user of the process on the other end of a local socket.
SysResult<UserId> peer_uid(const FileHandle& socket);
UserId current_uid();

// Ends the sending half: the other end reads end of input, answers can
// still come back.
void shutdown_sending(NativeHandle socket);

// Reads what is there, up to `size` bytes; 0 at end of input. Retries on
// interruption.
SysResult<std::size_t> read_some(NativeHandle fd, char* buffer, std::size_t size);

// For a loopback TCP listener: its port can be taken again at once after an
// earlier server's connections, and no other socket can share it.
void keep_port_to_itself(std::intptr_t socket);
// Lets a listening TCP socket queue as many connections as the system
// allows: a library that listens with a short queue would otherwise leave
// a burst of clients waiting for the kernel's retries, seconds each.
void lengthen_listen_queue(std::intptr_t socket);

}  // namespace vellum::platform
