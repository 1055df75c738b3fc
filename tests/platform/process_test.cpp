/*
 * Checks that exec_program_file turns a forked child into the named program with the given argv,
 * and that a file that is not there comes back as an error whose text carries the system's message
 * and code.
 */
#include "platform/process.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "support/sandbox.h"

namespace vellum {
namespace {

// Runs `start` in a child process with `args` as its argv and answers the
// child's exit status; 99 means `start` came back.
int exit_status_of(const std::function<void(char**)>& start, std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    // On success exec never returns, so reaching _exit(99) means it failed; _exit skips atexit
    // handlers that the child inherited from the test process.
    start(argv.data());
    ::_exit(99);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(ExecProgramFile, RunsTheFileWithArgumentsOrSaysWhyNot) {
  test::Sandbox sb;
  const auto out = sb.path("out.txt");
  const auto start = [](char** argv) { (void)platform::exec_program_file("/bin/sh", argv); };
  // After the -c script, the first "sh" becomes $0 and "second way" becomes $1, so the file should
  // hold exactly that text.
  ASSERT_EQ(exit_status_of(start, {"sh", "-c", "printf '%s' \"$1\" > '" + out.string() + "'", "sh", "second way"}), 0);
  EXPECT_EQ(test::read_text(out), "second way");

  std::string name = "sh";
  char* argv[] = {name.data(), nullptr};
  EXPECT_EQ(platform::exec_program_file(sb.path("missing"), argv).text(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace vellum
