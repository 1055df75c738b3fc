#include "platform/local_socket.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace vellum::platform {

namespace fs = std::filesystem;

namespace {

SysResult<sockaddr_un> socket_address(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& text = path.native();
  if (text.size() >= sizeof(addr.sun_path)) return std::unexpected(SysError{ENAMETOOLONG});
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  return addr;
}

SysResult<FileHandle> new_socket() {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return last_error();
  return FileHandle(fd);
}

// A folder this user owns alone: a real folder (not a link to one), its
// owner, no access for anybody else.
bool is_private_dir(const fs::path& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 0077) == 0;
}

}  // namespace

SysResult<std::optional<FileHandle>> try_lock_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return last_error();
  FileHandle file(fd);
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return std::optional<FileHandle>();
    if (errno != EINTR) return last_error();
  }
  return std::optional<FileHandle>(std::move(file));
}

SysResult<void> replace_content(const FileHandle& file, std::string_view bytes) {
  if (::ftruncate(file.get(), 0) != 0) return last_error();
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pwrite(file.get(), bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return last_error();
    done += static_cast<std::size_t>(n);
  }
  return {};
}

SysResult<fs::path> private_runtime_dir() {
  // Only the session's own folder counts; cron and ssh sessions often have none.
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') {
    if (is_private_dir(runtime)) return fs::path(runtime);
  }
  fs::path fallback = "/tmp/vellum-backup-" + std::to_string(::geteuid());
  if (::mkdir(fallback.c_str(), 0700) != 0 && errno != EEXIST) return last_error();
  if (!is_private_dir(fallback)) return std::unexpected(SysError{EACCES});
  return fallback;
}

std::size_t max_socket_path() { return sizeof(sockaddr_un::sun_path) - 1; }

SysResult<FileHandle> listen_local(const fs::path& path) {
  auto addr = socket_address(path);
  if (!addr) return std::unexpected(addr.error());
  auto sock = new_socket();
  if (!sock) return sock;
  // The caller holds the lock that stands for this path, so whatever is
  // there was left by an owner that has ended.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return last_error();
  // Reachable by nobody else from its first moment: the folder is this
  // user's alone, and the socket itself gets mode 0600 right away.
  if (::bind(sock->get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr)) != 0) return last_error();
  if (::chmod(path.c_str(), 0600) != 0) return last_error();
  if (::listen(sock->get(), 16) != 0) return last_error();
  return sock;
}

SysResult<FileHandle> connect_local(const fs::path& path) {
  auto addr = socket_address(path);
  if (!addr) return std::unexpected(addr.error());
  auto sock = new_socket();
  if (!sock) return sock;
  while (::connect(sock->get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr)) != 0) {
    if (errno != EINTR) return last_error();
  }
  return sock;
}

SysResult<FileHandle> accept_local(const FileHandle& listener) {
  for (;;) {
    const int fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      // A client that stops reading must not hold up the events every
      // other listener is waiting for: its writes give up after a while.
      const timeval limit{5, 0};
      (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
      return FileHandle(fd);
    }
    if (errno != EINTR && errno != ECONNABORTED) return last_error();
  }
}

SysResult<uid_t> peer_uid(const FileHandle& socket) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  if (::getsockopt(socket.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return last_error();
  return cred.uid;
}

uid_t current_uid() { return ::geteuid(); }

void shutdown_sending(int socket) { (void)::shutdown(socket, SHUT_WR); }

SysResult<std::size_t> read_some(int fd, char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return last_error();
  }
}

void keep_port_to_itself(std::intptr_t socket) {
  // SO_REUSEADDR only: SO_REUSEPORT would let another process of this user
  // bind the same port and take part of its connections.
  int yes = 1;
  ::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

void lengthen_listen_queue(std::intptr_t socket) { ::listen(static_cast<int>(socket), SOMAXCONN); }

}  // namespace vellum::platform
