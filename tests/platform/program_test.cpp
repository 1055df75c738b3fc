#include "platform/program.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

namespace vellum::platform {
namespace {

using namespace std::chrono_literals;
using End = ProgramOutcome::End;

std::vector<std::string> sh(const std::string& script) { return {"/bin/sh", "-c", script}; }

TEST(RunProgram, OutputIsCutAtItsLimitAndLeftoverChildrenAreNotWaitedFor) {
  auto big = run_program(sh("head -c 200000 /dev/zero | tr '\\0' x; exit 3"), {}, 20s);
  ASSERT_TRUE(big) << big.error().text();
  EXPECT_EQ(big->end, End::Exited);
  EXPECT_EQ(big->code, 3);
  EXPECT_EQ(big->output.size(), kMaxProgramOutput);
  EXPECT_TRUE(big->output_cut);

  // A child left running in the background keeps the output open; the
  // program's own end is what counts.
  const auto started = std::chrono::steady_clock::now();
  auto left = run_program(sh("sleep 30 & echo gone"), {{"EXTRA", "1"}}, 20s);
  ASSERT_TRUE(left);
  EXPECT_EQ(left->output, "gone\n");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST(RunProgram, AStopEndsTheProgramAndWhatItStarted) {
  std::atomic<bool> stop = false;
  std::thread stopper([&] {
    std::this_thread::sleep_for(200ms);
    stop = true;
  });
  // The shell ignores SIGTERM: only the grace period's SIGKILL ends it.
  auto stopped = run_program(sh("trap '' TERM; sleep 30; sleep 30"), {}, 60s, &stop);
  stopper.join();
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->end, End::Stopped);
  EXPECT_EQ(run_program({"no-such-program-anywhere"}, {}, 1s).error().code, ENOENT);
}

}  // namespace
}  // namespace vellum::platform
