#include "platform/local_socket.h"

#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <string>
#include <utility>

// windows.h comes before the headers that build on it.
// clang-format off
#include "platform/win32_support.h"

#include <sddl.h>
// clang-format on

namespace vellum::platform {

// In place of a Unix socket, a named pipe: "\\.\pipe\vellum-backup-<SID>\<name>".
// Its ACL lets only this user in, it refuses clients of other machines, and
// both ends check the user of the process at the other end. Messages mode
// lets an empty message stand for the end of one side's input, which a
// pipe otherwise has no way to say while answers still come back.

namespace fs = std::filesystem;

namespace {

constexpr DWORD kPipeBuffer = 64 * 1024;

SysResult<std::wstring> sid_text_of_token(HANDLE token) {
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::string buffer(size, '\0');
  if (size == 0 || !::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return last_error();
  const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(user->User.Sid, &text)) return last_error();
  std::wstring out(text);
  ::LocalFree(text);
  return out;
}

SysResult<std::wstring> sid_text_of_process(HANDLE process) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(process, TOKEN_QUERY, &token)) return last_error();
  auto sid = sid_text_of_token(token);
  ::CloseHandle(token);
  return sid;
}

const std::wstring& my_sid() {
  static const std::wstring kSid = sid_text_of_process(::GetCurrentProcess()).value_or(L"");
  return kSid;
}

// Only this user, and nobody else, may open or create instances of the pipe.
struct PipeSecurity {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
  PipeSecurity() {
    const std::wstring sddl = L"D:P(A;;GA;;;" + my_sid() + L")";
    if (!my_sid().empty() &&
        ::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
      attributes.lpSecurityDescriptor = descriptor;
    }
  }
  PipeSecurity(const PipeSecurity&) = delete;
  PipeSecurity& operator=(const PipeSecurity&) = delete;
  ~PipeSecurity() {
    if (descriptor != nullptr) ::LocalFree(descriptor);
  }
};

SysResult<HANDLE> new_instance(const std::wstring& name, bool first) {
  PipeSecurity security;
  // Without its ACL the pipe would take the default one, which may let others in.
  if (security.attributes.lpSecurityDescriptor == nullptr)
    return std::unexpected(win32::sys_error_as(EACCES, ERROR_ACCESS_DENIED));
  const DWORD open_mode = PIPE_ACCESS_DUPLEX | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
  const HANDLE h = ::CreateNamedPipeW(
      name.c_str(), open_mode, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
      PIPE_UNLIMITED_INSTANCES, kPipeBuffer, kPipeBuffer, 0, &security.attributes);
  if (h == INVALID_HANDLE_VALUE) return last_error();
  return h;
}

// A listener is a handle of its own standing for a pipe name; the instance
// it waits on for the next client is kept here, and one always waits, so
// that nobody can take the name between two clients.
struct Listening {
  std::wstring name;
  HANDLE waiting = INVALID_HANDLE_VALUE;
};
// Never destroyed: a thread still waiting in accept_local as the process
// exits must not find them gone when its wait ends.
std::mutex& g_listeners_mutex = *new std::mutex;
std::map<NativeHandle, Listening>& g_listeners = *new std::map<NativeHandle, Listening>;
std::atomic<bool> g_any_listener{false};

}  // namespace

namespace win32 {

// Called as a handle closes: a listener's waiting instance goes with it,
// so clients find nobody there instead of a pipe nobody serves.
void forget_listener(NativeHandle handle) {
  if (!g_any_listener.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> guard(g_listeners_mutex);
  const auto it = g_listeners.find(handle);
  if (it == g_listeners.end()) return;
  if (it->second.waiting != INVALID_HANDLE_VALUE) ::CloseHandle(it->second.waiting);
  g_listeners.erase(it);
}

}  // namespace win32

SysResult<std::optional<FileHandle>> try_lock_file(const fs::path& path) {
  const HANDLE h = ::CreateFileW(win32::long_path(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                 FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return last_error();
  FileHandle file(win32::native_of(h));
  // A link planted at the lock's name is not locked in its place.
  auto info = win32::handle_info(h);
  if (!info) return std::unexpected(info.error());
  if (win32::is_reparse(info->attributes)) return sys_fail(ELOOP, SysReason::IsLink);
  // Windows locks are binding on reads too: the lock covers one byte far
  // past the end, so that others can still read the socket's name inside.
  OVERLAPPED past_end{};
  past_end.Offset = 0;
  past_end.OffsetHigh = 0x7FFFFFFF;
  if (!::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &past_end)) {
    const DWORD err = ::GetLastError();
    if (err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING) return std::optional<FileHandle>();
    return std::unexpected(win32::sys_error(err));
  }
  return std::optional<FileHandle>(std::move(file));
}

SysResult<void> replace_content(const FileHandle& file, std::string_view bytes) {
  const HANDLE h = win32::handle_of(file.get());
  FILE_END_OF_FILE_INFO end{};
  if (!::SetFileInformationByHandle(h, FileEndOfFileInfo, &end, sizeof end)) return last_error();
  std::size_t done = 0;
  while (done < bytes.size()) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(done);
    DWORD n = 0;
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
    if (!::WriteFile(h, bytes.data() + done, chunk, &n, &at)) return last_error();
    if (n == 0) return std::unexpected(win32::sys_error(ERROR_DISK_FULL));
    done += n;
  }
  return {};
}

SysResult<fs::path> private_runtime_dir() {
  if (my_sid().empty()) return std::unexpected(win32::sys_error_as(EACCES, ERROR_ACCESS_DENIED));
  return fs::path(L"\\\\.\\pipe\\vellum-backup-" + my_sid());
}

// The pipe file system allows names of up to 256 characters.
std::size_t max_socket_path() { return 256; }

SysResult<FileHandle> listen_local(const fs::path& path) {
  const std::wstring name = path.wstring();
  auto first = new_instance(name, true);
  if (!first) return std::unexpected(first.error());
  const HANDLE marker = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (marker == nullptr) {
    const auto error = win32::last_sys_error();
    ::CloseHandle(*first);
    return std::unexpected(error);
  }
  std::lock_guard<std::mutex> guard(g_listeners_mutex);
  g_listeners[win32::native_of(marker)] = Listening{name, *first};
  g_any_listener.store(true, std::memory_order_release);
  return FileHandle(win32::native_of(marker));
}

SysResult<FileHandle> connect_local(const fs::path& path) {
  const std::wstring name = path.wstring();
  for (int attempt = 0;; ++attempt) {
    // Identification only: the server may learn who connects, never act as them.
    const HANDLE h = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                   SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      DWORD mode = PIPE_READMODE_MESSAGE;
      if (!::SetNamedPipeHandleState(h, &mode, nullptr, nullptr)) {
        const auto error = win32::last_sys_error();
        ::CloseHandle(h);
        return std::unexpected(error);
      }
      return FileHandle(win32::native_of(h));
    }
    const DWORD err = ::GetLastError();
    // Every instance busy: the owner is between two clients.
    if (err != ERROR_PIPE_BUSY || attempt >= 10) return std::unexpected(win32::sys_error(err));
    ::WaitNamedPipeW(name.c_str(), 500);
  }
}

SysResult<FileHandle> accept_local(const FileHandle& listener) {
  HANDLE waiting = INVALID_HANDLE_VALUE;
  std::wstring name;
  {
    std::lock_guard<std::mutex> guard(g_listeners_mutex);
    const auto it = g_listeners.find(listener.get());
    if (it == g_listeners.end()) return std::unexpected(win32::sys_error_as(EBADF, ERROR_INVALID_HANDLE));
    name = it->second.name;
    waiting = std::exchange(it->second.waiting, INVALID_HANDLE_VALUE);
  }
  if (waiting == INVALID_HANDLE_VALUE) {
    auto made = new_instance(name, false);
    if (!made) return std::unexpected(made.error());
    waiting = *made;
  }
  const bool connected = ::ConnectNamedPipe(waiting, nullptr) != 0 || ::GetLastError() == ERROR_PIPE_CONNECTED;
  const auto error = win32::last_sys_error();
  // The next instance waits before this one is handed out.
  if (auto next = new_instance(name, false)) {
    std::lock_guard<std::mutex> guard(g_listeners_mutex);
    const auto it = g_listeners.find(listener.get());
    if (it != g_listeners.end() && it->second.waiting == INVALID_HANDLE_VALUE) {
      it->second.waiting = *next;
    } else {
      ::CloseHandle(*next);
    }
  }
  if (!connected) {
    ::CloseHandle(waiting);
    return std::unexpected(error);
  }
  return FileHandle(win32::native_of(waiting));
}

SysResult<UserId> peer_uid(const FileHandle& socket) {
  const HANDLE h = win32::handle_of(socket.get());
  DWORD flags = 0;
  if (!::GetNamedPipeInfo(h, &flags, nullptr, nullptr, nullptr)) return last_error();
  ULONG pid = 0;
  const bool got =
      (flags & PIPE_SERVER_END) != 0 ? ::GetNamedPipeClientProcessId(h, &pid) : ::GetNamedPipeServerProcessId(h, &pid);
  if (!got) return last_error();
  const HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr) return last_error();
  auto sid = sid_text_of_process(process);
  ::CloseHandle(process);
  if (!sid) return std::unexpected(sid.error());
  return win32::narrow(*sid);
}

UserId current_uid() { return win32::narrow(my_sid()); }

void shutdown_sending(NativeHandle socket) {
  // An empty message: the reader's next read answers 0, the end of input.
  DWORD n = 0;
  (void)::WriteFile(win32::handle_of(socket), "", 0, &n, nullptr);
}

SysResult<std::size_t> read_some(NativeHandle fd, char* buffer, std::size_t size) {
  DWORD n = 0;
  const auto want = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  if (::ReadFile(win32::handle_of(fd), buffer, want, &n, nullptr)) return static_cast<std::size_t>(n);
  const DWORD err = ::GetLastError();
  // The rest of a longer message comes with the next read.
  if (err == ERROR_MORE_DATA) return static_cast<std::size_t>(n);
  // The writer closed its end.
  if (err == ERROR_BROKEN_PIPE || err == ERROR_PIPE_NOT_CONNECTED || err == ERROR_HANDLE_EOF) return std::size_t{0};
  return std::unexpected(win32::sys_error(err));
}

void keep_port_to_itself(std::intptr_t /*socket*/) {
  // Nothing serves TCP in this system's build.
}

void lengthen_listen_queue(std::intptr_t /*socket*/) {}

}  // namespace vellum::platform
