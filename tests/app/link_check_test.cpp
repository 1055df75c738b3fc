/*
 * Checks that check_openable_link accepts http, https, mailto and tel links, in any letter case,
 * and refuses everything else with one fixed message.
 */
#include "app/desktop/link_check.h"

#include <gtest/gtest.h>

namespace vellum {
namespace {

TEST(LinkCheck, OnlyWebMailAndPhoneLinksPass) {
  for (const char* ok : {"https://example.org/a?b=c", "http://example.org", "HTTPS://EXAMPLE.ORG", "mailto:a@b.org",
                         "tel:+86-10-1234"}) {
    EXPECT_TRUE(check_openable_link(ok).has_value()) << ok;
  }
  // Refused here are other schemes, bare paths, empty or scheme-only text, a newline or space
  // inside, and a scheme that only starts with https.
  for (const char* bad : {"file:///etc/passwd", "javascript:alert(1)", "vellum://app/index.html", "ftp://x.org",
                          "smb://host/share", "data:text/html,x", "/etc/passwd", "example.org", "", ":",
                          "https:", "https:/x", "mailto:", "https://a.org/\nb", "https://a.org/ x", "httpsx://a.org"}) {
    const auto st = check_openable_link(bad);
    ASSERT_FALSE(st.has_value()) << bad;
    EXPECT_EQ(st.error(), "只能打开 http、https、mailto 或 tel 链接");
  }
}

}  // namespace
}  // namespace vellum
