#include "platform/fs.h"

#include "platform/error.h"
#include "platform/random.h"
#include "platform/win32_support.h"

namespace vellum::platform {

namespace fs = std::filesystem;

namespace {

class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (ok()) ::CloseHandle(h_);
  }
  [[nodiscard]] HANDLE get() const { return h_; }
  [[nodiscard]] bool ok() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  bool close() {
    const HANDLE h = h_;
    h_ = INVALID_HANDLE_VALUE;
    return ::CloseHandle(h) != 0;
  }

 private:
  HANDLE h_;
};

HANDLE open_path(const fs::path& path, DWORD access, DWORD disposition) {
  return ::CreateFileW(win32::long_path(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

SysResult<void> write_all(NativeHandle fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
    DWORD n = 0;
    if (!::WriteFile(win32::handle_of(fd), p, chunk, &n, nullptr)) return win32::fail_last();
    if (n == 0) return sys_fail(EIO, SysReason::WroteNothing);
    p += n;
    left -= n;
  }
  return {};
}

SysResult<std::string> read_all(NativeHandle fd) {
  std::string out;
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(win32::handle_of(fd), buf, sizeof buf, &n, nullptr)) {
      // The writer of a pipe closing its end is the end of the input.
      if (::GetLastError() == ERROR_BROKEN_PIPE) break;
      return win32::fail_last();
    }
    if (n == 0) break;
    out.append(buf, n);
  }
  return out;
}

SysResult<std::string> read_file(const fs::path& path) {
  Handle h(open_path(path, GENERIC_READ, OPEN_EXISTING));
  if (!h.ok()) return win32::fail_last();
  return read_all(win32::native_of(h.get()));
}

SysResult<void> write_file(const fs::path& path, std::string_view bytes) {
  Handle h(open_path(path, GENERIC_WRITE, CREATE_ALWAYS));
  if (!h.ok()) return win32::fail_last();
  if (auto st = write_all(win32::native_of(h.get()), bytes); !st) return st;
  if (!h.close()) return win32::fail_last();
  return {};
}

SysResult<void> write_file_atomic(const fs::path& path, std::string_view bytes) {
  const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  const fs::path tmp = dir / (L"." + path.filename().wstring() + L"." + win32::widen(uuid_v4()) + L".tmp");
  Handle h(open_path(tmp, GENERIC_WRITE, CREATE_NEW));
  if (!h.ok()) return win32::fail_last();
  auto cleanup = [&](SysError err) {
    ::DeleteFileW(win32::long_path(tmp).c_str());
    return std::unexpected(std::move(err));
  };
  if (auto st = write_all(win32::native_of(h.get()), bytes); !st) {
    h.close();
    return cleanup(st.error());
  }
  if (!::FlushFileBuffers(h.get())) {
    auto error = win32::last_sys_error();
    h.close();
    return cleanup(error);
  }
  if (!h.close()) return cleanup(win32::last_sys_error());
  // A rename within the folder replaces the old file in one step; write-through
  // makes it durable before the call returns.
  if (!::MoveFileExW(win32::long_path(tmp).c_str(), win32::long_path(path).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return cleanup(win32::last_sys_error());
  }
  return {};
}

namespace {

// mkdir -p: each missing folder from the top down; one there already is fine.
// A "\\?\" path in its plain form: the library splits the prefix as if it
// were a server's name ("\\?"), and the steps of the walk below would then
// start at "\\?\C:", a name no folder can have. long_path() puts the prefix
// back wherever the length needs it.
fs::path without_long_prefix(const fs::path& path) {
  const std::wstring& wide = path.native();
  if (wide.starts_with(L"\\\\?\\UNC\\")) return fs::path(L"\\\\" + wide.substr(8));
  if (wide.starts_with(L"\\\\?\\")) return fs::path(wide.substr(4));
  return path;
}

SysResult<void> make_directories(const fs::path& given) {
  std::error_code ec;
  const fs::path path = without_long_prefix(given);
  const fs::path absolute = path.is_absolute() ? path : fs::absolute(path, ec);
  if (ec) return std::unexpected(win32::sys_error(ERROR_BAD_PATHNAME));
  fs::path current = absolute.root_path();
  for (const auto& part : absolute.relative_path()) {
    if (part.empty()) continue;
    current /= part;
    const std::wstring wide = win32::long_path(current);
    if (::CreateDirectoryW(wide.c_str(), nullptr)) continue;
    const DWORD err = ::GetLastError();
    const DWORD attrs = ::GetFileAttributesW(wide.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
    // A file where a folder is to go is "not a folder" (ENOTDIR), as the
    // folder handles and Linux say it; "already exists" would sound like success.
    return std::unexpected(win32::sys_error(attrs == INVALID_FILE_ATTRIBUTES ? err : ERROR_DIRECTORY));
  }
  return {};
}

}  // namespace

SysResult<void> write_private_file_atomic(const fs::path& path, std::string_view bytes) {
  return write_file_atomic(path, bytes);
}

SysResult<void> create_directories(const fs::path& path) {
  if (auto made = make_directories(path); !made) return std::unexpected(made.error());
  return {};
}

SysResult<void> remove_file_if_present(const fs::path& path) {
  if (!win32::delete_file(win32::long_path(path))) {
    const DWORD err = ::GetLastError();
    if (err != ERROR_FILE_NOT_FOUND && err != ERROR_PATH_NOT_FOUND) return std::unexpected(win32::sys_error(err));
  }
  return {};
}

SysResult<void> rename_path(const fs::path& from, const fs::path& to) {
  if (!::MoveFileExW(win32::long_path(from).c_str(), win32::long_path(to).c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return win32::fail_last();
  }
  return {};
}

bool path_exists_no_follow(const fs::path& path) {
  return ::GetFileAttributesW(win32::long_path(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

SysResult<void> probe_writable_dir(const fs::path& dir) {
  if (auto made = make_directories(dir); !made) return made;
  const fs::path probe = dir / ".write_test";
  Handle h(open_path(probe, GENERIC_WRITE, CREATE_ALWAYS));
  if (!h.ok()) return std::unexpected(win32::last_sys_error());
  DWORD written = 0;
  SysError err;
  if (!::WriteFile(h.get(), "ok", 2, &written, nullptr)) {
    err = win32::last_sys_error();
  } else if (written != 2) {
    err = win32::sys_error(ERROR_DISK_FULL);
  }
  if (!h.close() && err.code == 0) err = win32::last_sys_error();
  win32::delete_file(win32::long_path(probe));
  if (err.code != 0) return std::unexpected(err);
  ::CreateDirectoryW(win32::long_path(dir / "logs").c_str(), nullptr);
  return {};
}

bool is_write_refused(const SysError& error) {
  return error.code == EACCES || error.code == EPERM || error.code == EROFS;
}

}  // namespace vellum::platform
