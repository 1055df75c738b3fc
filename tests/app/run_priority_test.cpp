// Who started a run decides how hard it may press on the machine.
#include <gtest/gtest.h>

#include <mutex>

#include "app/commands/command_table.h"
#include "backup/copy/write_throttle.h"
#include "platform/file_copy.h"
#include "platform/priority.h"
#include "support/sandbox.h"

namespace vellum {
namespace {

using test::Sandbox;

class NoEvents final : public EventSink {
 public:
  void emit(std::string_view /*event*/, const Json& /*payload*/) override {}
};

// The priority of the thread that writes the copy, read back from the system.
struct SeenPriority {
  static inline std::mutex mutex;
  static inline std::optional<platform::ThreadPriority> seen;
  static int hook(platform::FaultPoint point, const std::filesystem::path& /*path*/) {
    if (point != platform::FaultPoint::Write) return 0;
    std::lock_guard<std::mutex> lock(mutex);
    if (auto p = platform::thread_priority()) seen = *p;
    return 0;
  }
};

TEST(RunPriority, RunsNobodyStartedByHandGoInTheBackground) {
  Sandbox sb;
  sb.write("src/Docs/a.txt", "alpha");
  CommandContext ctx{AppState::open_in(sb.path("data")), std::make_shared<NoEvents>()};
  BackupTask t;
  t.id = "t1";
  t.name = "Docs";
  t.source = SourceSpec::from_path(sb.path("src/Docs").string());
  t.target_dir = sb.path("dst").string();
  (*ctx.state->config.lock())->tasks = {t};
  auto own = platform::thread_priority();
  ASSERT_TRUE(own) << own.error().text();
  ASSERT_FALSE(own->idle_io) << "the test itself must start at normal priority";

  platform::set_fault_hook(&SeenPriority::hook);
  struct Case {
    Json trigger;
    bool background;
  };
  const std::vector<Case> cases = {{nullptr, false}, {"user", false}, {"scheduled", true}, {"connected", true}};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.trigger.dump());
    sb.write("src/Docs/a.txt", "alpha" + std::string(i + 1, '!'));  // a new size: copied again
    SeenPriority::seen.reset();
    auto r = dispatch_command(ctx, "run_tasks", Json{{"taskIds", {"t1"}}, {"trigger", c.trigger}});
    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE(SeenPriority::seen) << "nothing was written";
    EXPECT_EQ(SeenPriority::seen->idle_io, c.background);
    EXPECT_EQ(SeenPriority::seen->nice, c.background ? std::max(10, own->nice) : own->nice);
  }
  platform::set_fault_hook(nullptr);
  EXPECT_EQ(platform::thread_priority()->nice, own->nice) << "the caller's thread is left as it was";
  EXPECT_EQ(dispatch_command(ctx, "run_tasks", Json{{"taskIds", {"t1"}}, {"trigger", "later"}}).error(),
            "invalid args `trigger` for command `run_tasks`: unknown variant `later`, expected one of `user`, "
            "`scheduled`, `connected`");
}

TEST(WriteThrottle, LetsABurstThroughAndStopsWaitingOnCancel) {
  WriteThrottle throttle(1);  // 1 MB/s: 100 ms of burst is 100,000 bytes
  const CancelFlag cancel = std::make_shared<std::atomic<bool>>(false);
  EXPECT_TRUE(throttle.paid(50'000, cancel));
  cancel->store(true);
  // Ten seconds' worth at this rate: only the cancel ends the wait quickly.
  EXPECT_FALSE(throttle.paid(10'000'000, cancel));
}

}  // namespace
}  // namespace vellum
