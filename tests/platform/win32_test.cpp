// What only the Windows build has to show: named pipes in place of Unix
// sockets, long and non-ASCII paths, the read-only attribute, and the
// system's own error messages.
#ifdef _WIN32

#include <gtest/gtest.h>
// clang-format off
#include <windows.h>
#include <aclapi.h>
// clang-format on

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "platform/error.h"
#include "platform/folder.h"
#include "platform/fs.h"
#include "platform/local_socket.h"
#include "platform/metadata.h"
#include "platform/random.h"

namespace vellum::platform {
namespace {

namespace fs = std::filesystem;

// u8string gives char8_t text; its bytes are copied unchanged, so the result is the path as UTF-8
// for the platform functions that take narrow text.
std::string utf8(const fs::path& path) {
  const auto text = path.u8string();
  return std::string(text.begin(), text.end());
}

// A fresh folder under the temporary folder, removed afterwards.
class Win32Platform : public ::testing::Test {
 protected:
  void SetUp() override {
    // A random uuid_v4 in the name keeps concurrent runs from sharing or deleting each other's
    // folder.
    root_ = fs::temp_directory_path() / ("vellum-win32-" + uuid_v4());
    ASSERT_TRUE(vellum::platform::create_directories(root_));
    auto folder = Folder::open(utf8(root_), false);
    ASSERT_TRUE(folder) << folder.error().text();
    folder_.emplace(std::move(*folder));
  }
  void TearDown() override {
    // The Folder handle is closed first, so no handle to root_ is still open when remove_all runs.
    folder_.reset();
    std::error_code ec;
    // The error_code overload keeps a failed cleanup from throwing out of TearDown.
    fs::remove_all(root_, ec);
  }
  fs::path root_;
  std::optional<Folder> folder_;
};

// Reads until read_some fails or returns zero; a failure ends the loop just like end of input,
// returning whatever came before it.
std::string read_to_end(const FileHandle& h) {
  std::string got;
  char buffer[5];  // smaller than a message: the rest comes with the next reads
  for (;;) {
    auto n = read_some(h.get(), buffer, sizeof buffer);
    if (!n || *n == 0) return got;
    got.append(buffer, *n);
  }
}

// Two connections are served one after another on the same listener; both ends check that the peer
// runs as the current user before any data moves.
TEST_F(Win32Platform, PipeCarriesBothWaysWithEndOfInputAndChecksThePeer) {
  auto dir = private_runtime_dir();
  ASSERT_TRUE(dir) << dir.error().text();
  const fs::path path = *dir / ("test-" + uuid_v4());
  // The pipe's name must fit within max_socket_path for listen_local and connect_local to take it.
  ASSERT_LT(path.native().size(), max_socket_path());
  auto listener = listen_local(path);
  ASSERT_TRUE(listener) << listener.error().text();
  std::thread server([&] {
    for (int i = 0; i < 2; ++i) {
      auto c = accept_local(*listener);
      ASSERT_TRUE(c) << c.error().text();
      auto who = peer_uid(*c);
      ASSERT_TRUE(who);
      EXPECT_EQ(*who, current_uid());
      const std::string asked = read_to_end(*c);
      ASSERT_TRUE(write_all(c->get(), "answer to " + asked));
      // Shutting down sending is what lets the client's read_to_end see end of input instead of
      // waiting for more.
      shutdown_sending(c->get());
    }
  });
  for (int i = 0; i < 2; ++i) {
    auto c = connect_local(path);
    ASSERT_TRUE(c) << c.error().text();
    auto who = peer_uid(*c);
    ASSERT_TRUE(who);
    EXPECT_EQ(*who, current_uid());
    ASSERT_TRUE(write_all(c->get(), "question " + std::to_string(i)));
    // The client must shut down its sending side before reading, or the server's read_to_end would
    // never return and neither side would go on.
    shutdown_sending(c->get());
    EXPECT_EQ(read_to_end(*c), "answer to question " + std::to_string(i));
  }
  server.join();
  // A name with no listener behind it must report not_found rather than some other failure.
  EXPECT_TRUE(connect_local(*dir / "nobody-listens").error().not_found());
}

TEST_F(Win32Platform, LongAndNonAsciiPathsWorkThroughHandlesAndPaths) {
  Folder at = std::move(*Folder::open(utf8(root_), false));
  std::string path = utf8(root_);
  // path.size() counts UTF-8 bytes; the loop adds levels until the full path passes 320, beyond
  // the 260 of MAX_PATH, while each level is made and opened relative to the previous handle.
  for (int depth = 0; path.size() < 320; ++depth) {
    const std::string name = "目录-" + std::to_string(depth) + "-" + std::string(24, 'x');
    ASSERT_TRUE(at.make_folder(name));
    auto inner = at.open_folder(name);
    ASSERT_TRUE(inner) << inner.error().text();
    // Moving the inner handle into `at` closes the outer one, so only one folder handle is open at
    // a time however deep the loop goes.
    at = std::move(*inner);
    path += "\\" + name;
  }
  auto made = at.create_new_file("文件.txt", 0644);
  ASSERT_TRUE(made) << made.error().text();
  ASSERT_TRUE(write_all(made->get(), "内容"));
  ASSERT_TRUE(made->close());
  // Going through std::u8string makes fs::path read the bytes as UTF-8 rather than in the narrow
  // code page.
  const std::u8string u8(path.begin(), path.end());
  auto text = read_file(fs::path(u8) / fs::path(u8"文件.txt"));
  ASSERT_TRUE(text) << text.error().text();
  EXPECT_EQ(*text, "内容");
  auto again = Folder::open(path, false);
  ASSERT_TRUE(again) << again.error().text();
  auto st = again->stat_entry("文件.txt");
  ASSERT_TRUE(st);
  // The expected size is the byte length of the UTF-8 text, not its character count.
  EXPECT_EQ(st->size, std::string("内容").size());
}

TEST_F(Win32Platform, ReadOnlyFilesKeepTheirAttributeYetCanBeReplacedAndRemoved) {
  for (const char* name : {"old", "new"}) {
    // Mode 0444 has no write bits, so the file should carry the read-only attribute afterwards.
    auto made = folder_->create_new_file(name, 0444);
    ASSERT_TRUE(made) << made.error().text();
    ASSERT_TRUE(write_all(made->get(), name));  // the creating handle may write
  }
  auto st = folder_->stat_entry("old");
  ASSERT_TRUE(st);
  // Every write bit of the reported mode must be clear for a read-only file.
  EXPECT_EQ(st->mode & 0222, 0u);
  // With OnExisting::Refuse an existing target fails with EEXIST; the default call below replaces
  // it even though it is read-only.
  EXPECT_EQ(rename_entry(*folder_, "new", *folder_, "old", OnExisting::Refuse).error().code, EEXIST);
  auto replaced = rename_entry(*folder_, "new", *folder_, "old");
  ASSERT_TRUE(replaced) << replaced.error().text();
  EXPECT_EQ(*read_file(root_ / "old"), "new");
  ASSERT_TRUE(folder_->remove_entry("old"));
  EXPECT_TRUE(folder_->stat_entry("old").error().not_found());
  // Removing again must fail as not found, not as some access error.
  EXPECT_TRUE(folder_->remove_entry("old").error().not_found());
}

// The entries of a file's ACL that are its own (not inherited from its
// folder), and whether inheritance is switched off; nullopt when unreadable.
std::optional<std::pair<int, bool>> own_acl_of(const fs::path& path) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                              &descriptor) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  int own = 0;
  // A null DACL gives a count of zero ACEs.
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    // Only ACEs without INHERITED_ACE are counted, so entries that come down from the folder are
    // left out.
    if (::GetAce(dacl, i, &ace) && (static_cast<ACE_HEADER*>(ace)->AceFlags & INHERITED_ACE) == 0) ++own;
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  const bool is_protected =
      ::GetSecurityDescriptorControl(descriptor, &control, &revision) && (control & SE_DACL_PROTECTED) != 0;
  ::LocalFree(descriptor);
  return std::pair{own, is_protected};
}

TEST_F(Win32Platform, AFilesOwnAclGoesWithTheCopy) {
  ASSERT_TRUE(write_file(root_ / "source", "x"));
  // Everyone may read it, and nothing comes from the folder above.
  EXPLICIT_ACCESS_W grant{};
  wchar_t everyone[] = L"Everyone";
  ::BuildExplicitAccessWithNameW(&grant, everyone, GENERIC_READ, GRANT_ACCESS, NO_INHERITANCE);
  PACL acl = nullptr;
  // With no old ACL given, SetEntriesInAclW builds a new ACL holding just this one grant.
  ASSERT_EQ(::SetEntriesInAclW(1, &grant, nullptr, &acl), static_cast<DWORD>(ERROR_SUCCESS));
  std::wstring source_path = (root_ / "source").wstring();
  // PROTECTED_DACL_SECURITY_INFORMATION switches inheritance off, so a file system that keeps the
  // ACL should report {1, true}.
  const DWORD set = ::SetNamedSecurityInfoW(source_path.data(), SE_FILE_OBJECT,
                                            DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                            nullptr, acl, nullptr);
  ::LocalFree(acl);
  ASSERT_EQ(set, static_cast<DWORD>(ERROR_SUCCESS));
  const auto given = own_acl_of(root_ / "source");
  if (!given || *given != std::pair{1, true}) {
    GTEST_SKIP() << "this file system does not keep an ACL that is set (Wine keeps files on the host's)";
  }

  auto source = folder_->open_source_entry("source");
  ASSERT_TRUE(source) << source.error().text();
  auto target = folder_->create_new_file("copy", 0644);
  ASSERT_TRUE(target) << target.error().text();
  auto kept = copy_metadata(source->file.get(), target->get(), 0, 0, false);
  ASSERT_TRUE(kept) << kept.error().text();
  // The Acls bit must be clear in skipped, meaning the ACL was copied rather than left out.
  EXPECT_EQ(kept->skipped & skip_bit(MetadataKind::Acls), 0);
  ASSERT_TRUE(target->close());
  // The copy must end with the same count of its own entries and the same protected flag as the
  // source.
  EXPECT_EQ(own_acl_of(root_ / "copy"), given);
}

// A link put where a folder or file was is never gone through. Junctions
// need NTFS; a symbolic link stands for every reparse point here.
TEST_F(Win32Platform, ReparsePointsAreRefusedAsLinks) {
  ASSERT_TRUE(folder_->make_folder("real"));
  const std::wstring link = (root_ / "link").wstring();
  const std::wstring target = (root_ / "real").wstring();
  // The unprivileged-create flag lets the link be made without administrator rights where the
  // system allows it; otherwise creation fails and the test is skipped.
  if (!::CreateSymbolicLinkW(link.c_str(), target.c_str(),
                             SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
    GTEST_SKIP() << "this system does not let the test create a symbolic link (error " << ::GetLastError() << ")";
  }
  const DWORD attributes = ::GetFileAttributesW(link.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    // Wine makes a Unix link that it does not show as a reparse point.
    GTEST_SKIP() << "this system does not show a symbolic link as a reparse point";
  }
  auto st = folder_->stat_entry("link");
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_EQ(st->type, FileType::Symlink);
  // Opening through the link is refused with ELOOP, both relative to a Folder and from a full
  // path.
  EXPECT_EQ(folder_->open_folder("link").error().code, ELOOP);
  EXPECT_EQ(folder_->open_source_entry("link").error().reason, SysReason::IsLink);
  EXPECT_EQ(Folder::open(utf8(root_ / "link"), false).error().code, ELOOP);
  // The same path opens when true is passed as the second argument.
  EXPECT_TRUE(Folder::open(utf8(root_ / "link"), true));
  // Removing the link leaves the folder it pointed to.
  ASSERT_TRUE(folder_->remove_entry("link"));
  EXPECT_TRUE(folder_->stat_entry("real"));
}

TEST_F(Win32Platform, ErrorsCarryTheSystemsMessageAndCode) {
  auto missing = read_file(root_ / "missing");
  ASSERT_FALSE(missing);
  // The code is mapped to an errno value while native keeps the system's own number.
  EXPECT_EQ(missing.error().code, ENOENT);
  EXPECT_EQ(missing.error().native, 2u);
  const std::string text = missing.error().text();
  EXPECT_TRUE(text.ends_with(" (os error 2)")) << text;
  // Some message must come before the suffix, so the text is more than the code alone.
  EXPECT_GT(text.size(), std::string(" (os error 2)").size()) << text;
  EXPECT_EQ(folder_->open_folder("missing").error().code, ENOENT);
}

}  // namespace
}  // namespace vellum::platform

#endif  // _WIN32
