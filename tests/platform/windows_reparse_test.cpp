// Junctions and NTFS alternate streams on Windows (built for Windows only).
// Wine cannot make either on every host file system; where it refuses, the
// case is skipped with a message, never passed unseen.
#include <gtest/gtest.h>
#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "backup/engine.h"
#include "platform/file_copy.h"
#include "platform/folder.h"
#include "platform/fs.h"
#include "platform/path_text.h"
#include "support/sandbox.h"

namespace vellum {
namespace {

namespace fs = std::filesystem;

// The mount-point form of REPARSE_DATA_BUFFER (its header is the driver kit's).
struct MountPointBuffer {
  DWORD tag;
  WORD data_length;
  WORD reserved;
  WORD substitute_offset;
  WORD substitute_length;
  WORD print_offset;
  WORD print_length;
  wchar_t path[1];
};

// Makes `link` (an empty folder) a junction to `target`; false where the
// file system refuses.
bool make_junction(const fs::path& link, const fs::path& target) {
  HANDLE h = CreateFileW(link.wstring().c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const std::wstring substitute = L"\\??\\" + fs::absolute(target).wstring();
  const std::wstring print = fs::absolute(target).wstring();
  const std::size_t names = (substitute.size() + 1 + print.size() + 1) * sizeof(wchar_t);
  std::vector<std::byte> bytes(offsetof(MountPointBuffer, path) + names);
  auto* buffer = reinterpret_cast<MountPointBuffer*>(bytes.data());
  buffer->tag = IO_REPARSE_TAG_MOUNT_POINT;
  buffer->data_length = static_cast<WORD>(bytes.size() - 8);
  buffer->substitute_offset = 0;
  buffer->substitute_length = static_cast<WORD>(substitute.size() * sizeof(wchar_t));
  buffer->print_offset = static_cast<WORD>((substitute.size() + 1) * sizeof(wchar_t));
  buffer->print_length = static_cast<WORD>(print.size() * sizeof(wchar_t));
  std::memcpy(buffer->path, substitute.c_str(), (substitute.size() + 1) * sizeof(wchar_t));
  std::memcpy(buffer->path + substitute.size() + 1, print.c_str(), (print.size() + 1) * sizeof(wchar_t));
  DWORD returned = 0;
  const BOOL ok = DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, bytes.data(), static_cast<DWORD>(bytes.size()), nullptr,
                                  0, &returned, nullptr);
  CloseHandle(h);
  return ok != FALSE;
}

TEST(WindowsReparse, AJunctionIsNeverTakenForTheFolderItPointsTo) {
  test::Sandbox box;
  box.write("real/inside.txt", "x");
  const fs::path link = box.mkdir("link");
  if (!make_junction(link, box.path("real"))) GTEST_SKIP() << "Wine cannot create junctions on this file system";

  const std::string text = platform::path_text(link);
  const auto checked = check_source_path(text);
  ASSERT_FALSE(checked.has_value()) << "a junction taken for a source folder";
  EXPECT_EQ(checked.error(), "源路径必须为真实文件或目录的绝对路径，不能是符号链接或目录联接");
  EXPECT_FALSE(platform::Folder::open(text, false).has_value()) << "opened through the junction";
}

TEST(WindowsReparse, AlternateStreamsAreNoEntriesOfTheirOwn) {
  test::Sandbox box;
  box.write("dir/file.txt", "main");
  const std::wstring stream = box.path("dir/file.txt").wstring() + L":extra";
  HANDLE h = CreateFileW(stream.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) GTEST_SKIP() << "Wine cannot create NTFS alternate streams on this file system";
  DWORD written = 0;
  WriteFile(h, "side", 4, &written, nullptr);
  CloseHandle(h);

  const auto names = platform::list_dir_names(box.path("dir"));
  ASSERT_TRUE(names.has_value());
  // Wine takes "file.txt:extra" for a name of its own on the host's disk.
  if (std::any_of(names->begin(), names->end(),
                  [](const std::string& n) { return n.find(':') != std::string::npos; })) {
    GTEST_SKIP() << "Wine cannot create NTFS alternate streams: it made a separate file instead";
  }
  EXPECT_EQ(*names, std::vector<std::string>{"file.txt"});
  EXPECT_EQ(platform::read_file(box.path("dir/file.txt")).value_or(""), "main");
}

}  // namespace
}  // namespace vellum
