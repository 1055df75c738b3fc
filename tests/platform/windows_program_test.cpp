// Programs started on Windows: the test binary itself stands in for them
// (support/test_main.cpp, VELLUM_TEST_CHILD), since there is no shell to
// script them with.
#ifdef _WIN32

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/program.h"
#include "support/env_override.h"

namespace vellum::platform {
namespace {

using namespace std::chrono_literals;
using End = ProgramOutcome::End;
namespace fs = std::filesystem;

std::string self() {
  wchar_t path[MAX_PATH];
  // The length returned leaves out the terminating NUL, so both conversions below stop before it
  // and the string holds no trailing zero.
  const DWORD n = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  // The first conversion only measures the UTF-8 size; the second fills a string of that size.
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, path, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, path, static_cast<int>(n), text.data(), size, nullptr, nullptr);
  return text;
}

// The test binary reads this variable to pick which child behaviour it runs.
Environment child(const std::string& mode) { return {{"VELLUM_TEST_CHILD", mode}}; }

TEST(WindowsProgram, ArgumentsEnvironmentOutputAndStatusComeThroughUnchanged) {
  const std::vector<std::string> tricky = {"",         "two words",       R"(say "hi")", R"(C:\with space\)",
                                           R"(a\\"b)", R"(" & calc & ")", "%PATH% ^& |", "ü and 字"};
  std::vector<std::string> argv{self()};
  argv.insert(argv.end(), tricky.begin(), tricky.end());
  Environment env = child("echo");
  env.emplace_back("VELLUM_PROBE", "set for the program");
  // The expectations below rely on the echo child printing each argument on its own line, then
  // VELLUM_PROBE, and exiting with 7.
  auto echoed = run_program(argv, env, 30s);
  ASSERT_TRUE(echoed) << echoed.error().text();
  EXPECT_EQ(echoed->end, End::Exited);
  EXPECT_EQ(echoed->code, 7);
  std::string expected;
  for (const auto& a : tricky) expected += a + "\n";
  expected += "VELLUM_PROBE=set for the program\n";
  EXPECT_EQ(echoed->output, expected);
  EXPECT_FALSE(echoed->output_cut);

  auto big = run_program({self()}, child("flood"), 30s);
  ASSERT_TRUE(big) << big.error().text();
  EXPECT_EQ(big->code, 3);
  // The flood child writes more than the limit, so the output is exactly kMaxProgramOutput bytes
  // of 'x' and is marked cut.
  EXPECT_EQ(big->output, std::string(kMaxProgramOutput, 'x'));
  EXPECT_TRUE(big->output_cut);
}

TEST(WindowsProgram, ATimeOutOrAStopEndsTheProgramAndWhatItStarted) {
  auto timed = run_program({self()}, child("tree"), 300ms);
  ASSERT_TRUE(timed) << timed.error().text();
  EXPECT_EQ(timed->end, End::TimedOut);
  // The tree child prints the id of a process it started; a zero here means nothing usable was
  // printed.
  const DWORD grandchild = static_cast<DWORD>(std::strtoul(timed->output.c_str(), nullptr, 10));
  ASSERT_NE(grandchild, 0U) << timed->output;
  // If the grandchild cannot be opened it has already ended; otherwise the test waits up to 10 s
  // for the time-out's cleanup to end it.
  if (HANDLE h = ::OpenProcess(SYNCHRONIZE, FALSE, grandchild)) {
    EXPECT_EQ(::WaitForSingleObject(h, 10000), WAIT_OBJECT_0) << "the grandchild outlived the time-out";
    ::CloseHandle(h);
  }

  std::atomic<bool> stop = false;
  std::thread stopper([&] {
    std::this_thread::sleep_for(200ms);
    stop = true;
  });
  auto stopped = run_program({self()}, child("sleep"), 60s, &stop);
  stopper.join();
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->end, End::Stopped);
}

TEST(WindowsProgram, WhatCannotBeStartedSafelyIsRefused) {
  EXPECT_EQ(run_program({"no-such-program-anywhere"}, {}, 1s).error().code, ENOENT);
  // An empty argv has no program name and is reported as not found.
  EXPECT_EQ(run_program({}, {}, 1s).error().code, ENOENT);
  // A batch file would be read by cmd.exe, whose rules let an argument run a command.
  EXPECT_EQ(run_program({"script.cmd", "x & calc"}, {}, 1s).error().code, ENOEXEC);
  // Nor when the name only turns into one as the system reads it.
  const auto batch = fs::temp_directory_path() / ("vellum-hook-" + std::to_string(::GetCurrentProcessId()) + ".bat");
  {
    // The temporary stream closes at the end of this block, so the file is complete before any run
    // looks at it.
    std::ofstream(batch) << "@echo ran\r\n";
  }
  // The system drops trailing dots and spaces from a name, so each of these still names the .bat
  // file and must be refused.
  for (const std::string tail : {".", " ", ". ."}) {
    EXPECT_EQ(run_program({batch.string() + tail}, {}, 1s).error().code, ENOEXEC) << tail;
  }
  fs::remove(batch);
  // The explicit length keeps the embedded NUL, which cannot be passed in a command line and is
  // refused with EINVAL.
  EXPECT_EQ(run_program({self(), std::string("cut\0short", 9)}, {}, 1s).error().code, EINVAL);
}

// A name without a folder is looked for in PATH, with .exe added.
TEST(WindowsProgram, ANameIsFoundInPath) {
  const std::string exe = self();
  const auto slash = exe.find_last_of('\\');
  std::string name = exe.substr(slash + 1);
  // Dropping the last four characters assumes the binary's name ends in ".exe".
  name.resize(name.size() - 4);  // without ".exe"
  // PATH holds only the binary's folder while the override lives, so the bare name can be found
  // only there.
  test::EnvOverride path("PATH", exe.substr(0, slash));
  auto found = run_program({name, "x"}, child("echo"), 30s);
  ASSERT_TRUE(found) << found.error().text();
  EXPECT_EQ(found->code, 7);
}

}  // namespace
}  // namespace vellum::platform

#endif
