#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "platform/error.h"

namespace vellum::platform {

// Running another program to its end, without a shell: the commands a task
// runs before and after its backup.

inline constexpr std::size_t kMaxProgramOutput = std::size_t{64} << 10;
// Between asking a program to stop and ending it.
inline constexpr std::chrono::milliseconds kProgramStopGrace{2000};

struct ProgramOutcome {
  enum class End { Exited, Signalled, TimedOut, Stopped };
  End end = End::Exited;
  int code = 0;             // the exit status, or the signal's number
  std::string output;       // standard output and error as written, bytes as they came
  bool output_cut = false;  // more than kMaxProgramOutput bytes; the rest was read and dropped
};

using Environment = std::vector<std::pair<std::string, std::string>>;

// Runs argv[0] (searched in PATH when it holds no separator) with `argv`,
// this process's environment with `env` set on top, and standard input
// empty. Waits until it ends, `limit` passes or `stop` is set; then the
// program and whatever it started get asked to end and, kProgramStopGrace
// later, are ended. Once the program itself has ended, output that its
// leftover children still write is not waited for. Fails only when the
// program cannot be started.
[[nodiscard]] SysResult<ProgramOutcome> run_program(const std::vector<std::string>& argv, const Environment& env,
                                                    std::chrono::milliseconds limit,
                                                    const std::atomic<bool>* stop = nullptr);

}  // namespace vellum::platform
