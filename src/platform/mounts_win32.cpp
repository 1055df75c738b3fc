#include "platform/mounts.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cwctype>
#include <thread>

#include "platform/clock.h"
#include "platform/file_copy.h"
#include "platform/random.h"
#include "platform/win32_support.h"

namespace vellum::platform {

// On Windows a disk is a volume reached by its drive letter ("D:\"); the
// device number of a path is its volume's serial number.

namespace {

struct Volume {
  std::string root;  // "D:\"
  std::uint32_t serial = 0;
  std::string fs_type;
  bool ready = false;
};

Volume volume_of_letter(wchar_t letter) {
  Volume out;
  const wchar_t root[] = {letter, L':', L'\\', L'\0'};
  out.root = win32::narrow(root);
  // A network share is no disk to back up to, and asking a share that is
  // gone can take many seconds: each poll would wait for it.
  if (::GetDriveTypeW(root) == DRIVE_REMOTE) return out;
  // A drive without a disk in it (a card reader, an optical drive) must
  // not pop up a dialog.
  const UINT old_mode = ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  DWORD serial = 0;
  wchar_t fs_name[MAX_PATH + 1] = {};
  out.ready = ::GetVolumeInformationW(root, nullptr, 0, &serial, nullptr, nullptr, fs_name, MAX_PATH + 1) != 0;
  ::SetErrorMode(old_mode);
  out.serial = serial;
  out.fs_type = win32::narrow(fs_name);
  return out;
}

std::vector<Volume> volumes() {
  std::vector<Volume> out;
  const DWORD letters = ::GetLogicalDrives();
  for (int i = 0; i < 26; ++i) {
    if ((letters & (1u << i)) != 0) out.push_back(volume_of_letter(static_cast<wchar_t>(L'A' + i)));
  }
  return out;
}

// What the watch compares: which letters there are and which volume each holds.
std::string volume_signature() {
  std::string out;
  for (const auto& v : volumes()) {
    out += v.root + std::to_string(v.ready ? v.serial : 0) + ";";
  }
  return out;
}

HANDLE open_following(const std::string& path, DWORD access) {
  return ::CreateFileW(win32::long_path(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

std::string folder_of(const std::string& path) {
  const auto sep = path.find_last_of("\\/");
  if (sep == std::string::npos) return ".";
  return path.substr(0, sep + 1);
}

}  // namespace

SysResult<std::vector<MountPoint>> list_mounts() {
  std::vector<MountPoint> out;
  for (const auto& v : volumes()) {
    if (!v.ready) continue;
    out.push_back(MountPoint{v.root, "\\", v.serial, v.fs_type});
  }
  return out;
}

SysResult<std::uint64_t> device_of(const std::string& path) {
  const HANDLE h = open_following(path, FILE_READ_ATTRIBUTES);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(win32::last_sys_error());
  const FileHandle held(win32::native_of(h));
  auto info = win32::handle_info(h);
  if (!info) return std::unexpected(info.error());
  return info->volume;
}

std::optional<std::string> file_system_uuid(const std::string& path) {
  const std::wstring wide = win32::long_path(path);
  std::wstring mount(wide.size() + 2, L'\0');
  if (!::GetVolumePathNameW(wide.c_str(), mount.data(), static_cast<DWORD>(mount.size()))) return std::nullopt;
  mount.resize(wcslen(mount.c_str()));
  if (mount.empty() || mount.back() != L'\\') mount.push_back(L'\\');
  wchar_t name[64] = {};
  // "\\?\Volume{GUID}\": the GUID names the volume whatever letter it gets.
  if (!::GetVolumeNameForVolumeMountPointW(mount.c_str(), name, 64)) return std::nullopt;
  const std::wstring_view view(name);
  const auto open = view.find(L'{');
  const auto close = view.find(L'}');
  if (open == std::wstring_view::npos || close == std::wstring_view::npos || close <= open) return std::nullopt;
  std::string guid = win32::narrow(view.substr(open + 1, close - open - 1));
  std::transform(guid.begin(), guid.end(), guid.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return guid;
}

SysResult<std::string> read_small_file_no_follow(const std::string& path, std::size_t max_bytes) {
  const HANDLE h = ::CreateFileW(win32::long_path(path).c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(win32::last_sys_error());
  const FileHandle held(win32::native_of(h));
  auto info = win32::handle_info(h);
  if (!info) return std::unexpected(info.error());
  if (win32::is_reparse(info->attributes)) return std::unexpected(SysError(ELOOP));
  if ((info->attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0 ||
      ::GetFileType(h) != FILE_TYPE_DISK) {
    return std::unexpected(SysError(EINVAL));
  }
  if (info->size > max_bytes) return std::unexpected(SysError(EFBIG));
  std::string out;
  char buf[8192];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(h, buf, sizeof buf, &n, nullptr)) return std::unexpected(win32::last_sys_error());
    if (n == 0) break;
    out.append(buf, n);
    // The file may have grown since it was measured.
    if (out.size() > max_bytes) return std::unexpected(SysError(EFBIG));
  }
  return out;
}

SysResult<void> create_file_exclusive(const std::string& path, std::string_view bytes) {
  const std::string temp = folder_of(path) + ".vellum-new-" + uuid_v4();
  const std::wstring wide_temp = win32::long_path(temp);
  const HANDLE h =
      ::CreateFileW(wide_temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(win32::last_sys_error());
  SysError error;
  {
    const FileHandle held(win32::native_of(h));
    for (std::size_t done = 0; done < bytes.size() && error.code == 0;) {
      DWORD n = 0;
      const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
      if (!::WriteFile(h, bytes.data() + done, chunk, &n, nullptr)) {
        error = win32::last_sys_error();
      } else if (n == 0) {
        error = win32::sys_error(ERROR_DISK_FULL);
      }
      done += n;
    }
    if (error.code == 0 && !::FlushFileBuffers(h)) error = win32::last_sys_error();
  }
  // A move without MOVEFILE_REPLACE_EXISTING never replaces an entry.
  if (error.code == 0 && !::MoveFileExW(wide_temp.c_str(), win32::long_path(path).c_str(), MOVEFILE_WRITE_THROUGH)) {
    error = win32::last_sys_error();
  }
  if (error.code != 0) {
    ::DeleteFileW(wide_temp.c_str());
    return std::unexpected(error);
  }
  return {};
}

SysResult<MountWatch> MountWatch::open() { return MountWatch(volume_signature()); }

MountWatch::MountWatch(MountWatch&& other) noexcept : seen_(std::move(other.seen_)) {}

MountWatch::~MountWatch() = default;

bool MountWatch::wait(int timeout_ms) {
  // Windows tells windows of new disks by message; a program without one
  // looks at the drive letters and their volumes now and then instead.
  constexpr int kPollMs = 1000;
  const std::int64_t until = monotonic_ms() + std::max(timeout_ms, 0);
  for (;;) {
    std::string now = volume_signature();
    if (now != seen_) {
      seen_ = std::move(now);
      return true;
    }
    const std::int64_t left = until - monotonic_ms();
    if (left <= 0) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min<std::int64_t>(left, kPollMs)));
  }
}

}  // namespace vellum::platform
