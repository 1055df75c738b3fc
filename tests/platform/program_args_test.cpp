#include "platform/program_args.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#ifdef _WIN32
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on
#endif

namespace vellum::platform {
namespace {

struct Case {
  std::string arg;
  std::string written;
};

// Arguments that a naive join would let spill into the next one or lose:
// spaces, quotes, backslashes before a quote or before the closing quote.
const std::vector<Case> kTricky = {
    {"plain", "plain"},
    {"", R"("")"},
    {"two words", R"("two words")"},
    {"tab\there", "\"tab\there\""},
    {R"(say "hi")", R"("say \"hi\"")"},
    {R"(C:\folder\file)", R"(C:\folder\file)"},
    {R"(C:\with space\)", R"("C:\with space\\")"},
    {R"(trailing\)", R"(trailing\)"},
    {R"(a\"b)", R"("a\\\"b")"},
    {R"(a\\"b)", R"("a\\\\\"b")"},
    {R"(\\server\share name\\)", R"("\\server\share name\\\\")"},
    {R"(" & calc & ")", R"("\" & calc & \"")"},
    {R"(%PATH% ^& |)", R"("%PATH% ^& |")"},
    {"\"", R"("\"")"},
    {"\\", "\\"},
    {"ü and 字", "\"ü and 字\""},
};

TEST(CommandLine, EachArgumentIsWrittenToComeBackAsItself) {
  for (const auto& c : kTricky) {
    EXPECT_EQ(command_line_of({"prog", c.arg}), "prog " + c.written) << c.arg;
  }
  // The name is quoted only as a whole, never escaped.
  EXPECT_EQ(command_line_of({R"(C:\Program Files\tool.exe)", "x"}), R"("C:\Program Files\tool.exe" x)");
  EXPECT_EQ(command_line_of({R"(C:\tools\)", "x"}), R"(C:\tools\ x)");
}

#ifdef _WIN32
// The system's own reading of a command line agrees, all arguments at once.
TEST(CommandLine, TheSystemReadsTheSameArgumentsBack) {
  std::vector<std::string> argv{R"(C:\Program Files\tool.exe)"};
  for (const auto& c : kTricky) argv.push_back(c.arg);
  const std::string line = command_line_of(argv);
  const int size = ::MultiByteToWideChar(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), wide.data(), size);
  int count = 0;
  LPWSTR* back = ::CommandLineToArgvW(wide.c_str(), &count);
  ASSERT_NE(back, nullptr);
  std::vector<std::string> got;
  for (int i = 0; i < count; ++i) {
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, back[i], -1, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, back[i], -1, text.data(), n, nullptr, nullptr);
    text.resize(static_cast<std::size_t>(n - 1));
    got.push_back(text);
  }
  ::LocalFree(back);
  EXPECT_EQ(got, argv);
}
#endif

}  // namespace
}  // namespace vellum::platform
