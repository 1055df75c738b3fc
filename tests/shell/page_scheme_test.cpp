// Checks of the embedded page that need the GUI libraries but no display.
#include "shell/page_scheme.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

namespace vellum {
namespace {

// Collects every file below a resource folder as paths relative to `dir`. Names ending in '/' are
// folders and are recursed into, with the folder name prefixed to each inner path. A folder that
// cannot be enumerated yields an empty set, not a failure, and the equality check against the disk
// then reports it.
std::set<std::string> embedded_files(const std::string& dir) {
  std::set<std::string> out;
  gchar** children = g_resources_enumerate_children(dir.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (children == nullptr) return out;
  for (gchar** child = children; *child != nullptr; ++child) {
    const std::string name = *child;
    if (name.ends_with('/')) {
      for (const auto& inner : embedded_files(dir + name)) out.insert(name + inner);
    } else {
      out.insert(name);
    }
  }
  // The returned array belongs to the caller; it is freed only after every name has been copied
  // into `out`.
  g_strfreev(children);
  return out;
}

TEST(EmbeddedPage, HoldsExactlyThePageFolder) {
  std::set<std::string> on_disk;
  const std::filesystem::path root = VELLUM_PAGE_DIR;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    // Generic strings use '/' on every platform, so disk paths compare equal to resource names
    // such as "assets/x.js".
    if (entry.is_regular_file()) on_disk.insert(std::filesystem::relative(entry.path(), root).generic_string());
  }
  ASSERT_TRUE(on_disk.contains("index.html"));
  // The page folder must match the disk in both directions, so a stray or missing file fails. The
  // shell files below are only required to be present, which leaves room for other files there.
  EXPECT_EQ(embedded_files("/com/vellum/backup/page/"), on_disk);
  for (const char* shell_file : {"host.js", "vellum-backup-256.png", "vellum-backup-64.png", "vellum-backup.svg"}) {
    EXPECT_TRUE(embedded_files("/com/vellum/backup/shell/").contains(shell_file)) << shell_file;
  }
}

TEST(PageScheme, MapsPageUrisAndRefusesEverythingElse) {
  struct Case {
    const char* uri;
    const char* want;
  };
  const Case cases[] = {
      {"vellum://app/index.html", "/com/vellum/backup/page/index.html"},
      {"vellum://app/", "/com/vellum/backup/page/index.html"},
      {"vellum://app", "/com/vellum/backup/page/index.html"},
      {"vellum://app/assets/index-3f2a.js?v=1#top", "/com/vellum/backup/page/assets/index-3f2a.js"},
      {"vellum://app/assets/%E4%B8%AD%20x.png", "/com/vellum/backup/page/assets/中 x.png"},
      {"vellum://other/index.html", ""},
      {"vellum:///index.html", ""},
      // Dot segments are resolved as in any URL, so nothing climbs out of
      // the page's folder (the shell's own files live beside it).
      {"vellum://app/../shell/host.js", "/com/vellum/backup/page/shell/host.js"},
      {"vellum://app/assets/%2e%2e/%2e%2e/shell/host.js", "/com/vellum/backup/page/shell/host.js"},
      {"vellum://app/./index.html", "/com/vellum/backup/page/index.html"},
      {"vellum://app/assets//x.js", ""},
      {"not a uri", ""},
  };
  // An empty `want` means refusal. Worked cases: query and fragment are dropped, percent escapes
  // are decoded, and a bare or slash-only root maps to index.html. Dot segments, escaped or not,
  // are resolved against the root, so "../shell" stays inside the page folder. An empty segment,
  // another host, or no host is refused.
  for (const auto& c : cases) EXPECT_EQ(page_resource_path(c.uri), c.want) << c.uri;

  EXPECT_TRUE(is_page_uri("vellum://app/index.html"));
  EXPECT_FALSE(is_page_uri("vellum://application/index.html"));
  EXPECT_FALSE(is_page_uri("https://app/index.html"));
  // A null pointer is an accepted argument and yields false.
  EXPECT_FALSE(is_page_uri(nullptr));
}

TEST(PageScheme, ContentTypes) {
  // The content type is chosen by the extension alone; the folder in front plays no part, and an
  // unknown extension falls back to octet-stream.
  EXPECT_STREQ(page_content_type("/x/index.html"), "text/html; charset=utf-8");
  EXPECT_STREQ(page_content_type("/x/a.js"), "text/javascript; charset=utf-8");
  EXPECT_STREQ(page_content_type("/x/a.css"), "text/css; charset=utf-8");
  EXPECT_STREQ(page_content_type("/x/a.woff2"), "font/woff2");
  EXPECT_STREQ(page_content_type("/x/a.unknown"), "application/octet-stream");
}

}  // namespace
}  // namespace vellum
