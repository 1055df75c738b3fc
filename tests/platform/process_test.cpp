#include "platform/process.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "support/sandbox.h"

namespace vellum {
namespace {

std::vector<unsigned char> file_bytes(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The launcher's way of starting the desktop program: an image from memory
// runs with the same arguments and learns which file launched it.
TEST(ExecProgramImage, RunsTheImageWithArgumentsAndTheLauncherPath) {
  test::Sandbox sb;
  const auto image = file_bytes("/bin/sh");
  ASSERT_FALSE(image.empty());
  const auto out = sb.path("out.txt");
  const std::string script = "printf '%s|%s' \"$1\" \"$" + std::string(platform::kLauncherPathVariable) + "\" > '" +
                             out.string() + "'";
  std::vector<std::string> args = {"sh", "-c", script, "sh", "first arg"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    (void)platform::exec_program_image(image, "test-image", argv.data());
    ::_exit(99);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  const auto self = platform::executable_path();
  ASSERT_TRUE(self);
  EXPECT_EQ(test::read_text(out), "first arg|" + self->string());
}

TEST(ExecProgramFile, RunsTheFileWithArgumentsOrSaysWhyNot) {
  test::Sandbox sb;
  const auto out = sb.path("out.txt");
  std::vector<std::string> args = {"sh", "-c", "printf '%s' \"$1\" > '" + out.string() + "'", "sh", "second way"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    (void)platform::exec_program_file("/bin/sh", argv.data());
    ::_exit(99);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(test::read_text(out), "second way");

  EXPECT_EQ(platform::exec_program_file(sb.path("missing"), argv.data()), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace vellum
