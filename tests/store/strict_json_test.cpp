/*
 * Checks that duplicate_member reports a name repeated within the top-level object only. It also
 * checks that a member spelled like the parser's internal duplicate marker is treated as an
 * ordinary member, both there and when settings are decoded.
 */
#include <gtest/gtest.h>

#include "store/codec.h"
#include "store/json.h"
#include "store/model.h"

namespace vellum {
namespace {

TEST(StrictJson, RepeatedMembersAreFlaggedAndOnlyThey) {
  struct Case {
    const char* text;
    const char* duplicate;  // nullptr: none
  };
  const Case cases[] = {
      {R"({"a":1,"b":2,"a":3})", "a"},
      {R"({"a":{"x":1,"x":2}})", nullptr},  // flagged on the inner object only
      {R"({"a":1,"a":{"b":1,"b":2},"c":3})", "a"},
      // A member spelled like the internal marker is just an unknown member.
      {"{\"\\u0001duplicate\":\"a\",\"a\":1}", nullptr},
      {"{\"\\u0001duplicate\":\"a\",\"\\u0001duplicate\":\"b\"}", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto json = parse_json(c.text);
    ASSERT_TRUE(json) << json.error();
    // Only the top level is searched: in the second case the repeated x sits inside a, and the
    // third case reports a even though its inner object also repeats b.
    const std::string* dup = duplicate_member(*json);
    if (c.duplicate == nullptr) {
      EXPECT_EQ(dup, nullptr);
    } else {
      ASSERT_NE(dup, nullptr);
      EXPECT_EQ(*dup, c.duplicate);
    }
  }
}

TEST(StrictJson, SettingsWithAMarkerNamedMemberStillDecode) {
  auto json = parse_json(
      "{\"globalExcludes\":[],\"previewBeforeBackup\":true,\"startWithWindows\":false,"
      "\"mirrorWarningAccepted\":false,\"onboardingDone\":false,\"\\u0001duplicate\":\"onboardingDone\"}");
  ASSERT_TRUE(json);
  // The marker-named member is ignored as unknown, and the known members still decode.
  auto settings = app_settings_from_json(*json);
  ASSERT_TRUE(settings) << settings.error();
  EXPECT_TRUE(settings->preview_before_backup);
}

}  // namespace
}  // namespace vellum
