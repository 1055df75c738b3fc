#include "app/ipc/page_channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <thread>

#include "platform/file_copy.h"
#include "support/sandbox.h"

namespace vellum {
namespace {

using namespace std::chrono_literals;

// Collects what reaches the page and lets a test wait for it, bounded.
class PageSide {
 public:
  // The wake-up lives as long as the channel: a command thread can still be
  // ringing it after its message was seen and this object has gone.
  PageSide()
      : wake_(std::make_shared<Wake>()), channel_(std::make_shared<PageChannel>([w = wake_] { w->cv.notify_all(); })) {}

  std::shared_ptr<PageChannel> channel() { return channel_; }

  // Waits until `count` messages have arrived in all; false on timeout.
  bool wait_for(std::size_t count, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      {
        std::lock_guard<std::mutex> guard(mutex_);
        for (auto& m : channel_->take_all()) seen_.push_back(std::move(m));
        if (seen_.size() >= count) return true;
      }
      if (std::chrono::steady_clock::now() >= deadline) return false;
      // Short waits: a wake that lands between the check and the wait is
      // picked up by the next round instead of being lost.
      std::unique_lock<std::mutex> lock(wake_->mutex);
      wake_->cv.wait_for(lock, 20ms);
    }
  }
  // Polls (bounded) until the predicate holds over what has arrived.
  template <class Pred>
  bool wait_until_seen(Pred pred, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      wait_for(0, 0ms);
      if (pred()) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::unique_lock<std::mutex> lock(wake_->mutex);
      wake_->cv.wait_for(lock, 20ms);
    }
  }
  std::vector<Json> seen() {
    std::lock_guard<std::mutex> guard(mutex_);
    return seen_;
  }

 private:
  struct Wake {
    std::mutex mutex;
    std::condition_variable cv;
  };
  std::shared_ptr<Wake> wake_;
  std::mutex mutex_;
  std::vector<Json> seen_;
  std::shared_ptr<PageChannel> channel_;
};

TEST(CommandRunner, SlowCommandDoesNotHoldUpAFastOne) {
  PageSide page;
  std::promise<void> release;
  auto released = release.get_future().share();
  CommandRunner runner(
      [released](std::string_view name, const Json& args) -> Result<Json> {
        if (name == "slow") {
          // Stands in for a long run: answers only when the test lets it.
          if (released.wait_for(20s) != std::future_status::ready) return fail("never released");
          return Json("slow done");
        }
        if (name == "broken") return fail("任务不存在");
        return args;
      },
      page.channel());

  runner.invoke(1, "slow", Json::object());
  runner.invoke(2, "fast", Json{{"x", 1}});
  runner.invoke(3, "broken", Json::object());
  ASSERT_TRUE(page.wait_for(2)) << "the fast answers waited for the slow command";
  auto seen = page.seen();
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& m : seen) EXPECT_NE(m["id"], 1) << "the slow command answered before it was released";

  release.set_value();
  ASSERT_TRUE(page.wait_for(3));
  seen = page.seen();
  const auto answer = [&](int id) {
    for (const auto& m : seen)
      if (m["id"] == id) return m;
    return Json();
  };
  EXPECT_EQ(answer(1).dump(), R"({"id":1,"ok":"slow done","kind":"answer"})");
  EXPECT_EQ(answer(2).dump(), R"({"id":2,"ok":{"x":1},"kind":"answer"})");
  EXPECT_EQ(answer(3).dump(), R"({"id":3,"error":"任务不存在","kind":"answer"})");
}

TEST(CommandRunner, RunsTheRealCommandTable) {
  PageSide page;
  test::Sandbox box;
  auto state = AppState::open_in(box.root());
  CommandContext ctx{state, std::make_shared<PageEventSink>(page.channel())};
  CommandRunner runner(ctx, page.channel());
  runner.invoke(7, "get_data_dir", Json::object());
  runner.invoke(8, "no_such_command", Json::object());
  runner.invoke(9, "delete_task", Json::object());
  ASSERT_TRUE(page.wait_for(3));
  for (const auto& m : page.seen()) {
    if (m["id"] == 7) {
      EXPECT_EQ(m["ok"], state->data_dir.string());
    }
    if (m["id"] == 8) {
      EXPECT_EQ(m["error"], "unknown command `no_such_command`");
    }
    if (m["id"] == 9) {
      EXPECT_EQ(m["error"].get<std::string>().rfind("invalid args `taskId` for command `delete_task`: ", 0), 0u);
    }
  }
}

// Holds a backup's first file write until the test lets it go, so the test
// can act while a run is certainly in progress.
std::atomic<bool> write_reached{false};
std::atomic<bool> write_allowed{false};
int hold_first_write(platform::FaultPoint point, const std::filesystem::path& /*path*/) {
  if (point != platform::FaultPoint::Write) return 0;
  write_reached = true;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!write_allowed && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  return 0;
}

TEST(CommandRunner, RunningBackupLeavesTheOtherCommandsFreeAndAnswersAfterItsEvents) {
  write_reached = false;
  write_allowed = false;
  test::Sandbox box;
  box.write("src/a.txt", "alpha");
  PageSide page;
  auto state = AppState::open_in(box.path("data"));
  {
    BackupTask task;
    task.id = "t1";
    task.name = "Docs";
    task.source = SourceSpec::from_path(box.path("src").string());
    task.target_dir = box.path("dst").string();
    auto cfg = state->config.lock();
    ASSERT_TRUE(cfg.has_value());
    (*cfg)->tasks.push_back(task);
  }
  CommandRunner runner(CommandContext{state, std::make_shared<PageEventSink>(page.channel())}, page.channel());
  platform::set_fault_hook(&hold_first_write);
  struct Unhook {
    ~Unhook() {
      write_allowed = true;
      platform::set_fault_hook(nullptr);
    }
  } unhook;

  runner.invoke(1, "run_tasks", Json{{"taskIds", {"t1"}}});
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!write_reached && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(write_reached) << "the run never reached its first write";

  runner.invoke(2, "is_running", Json::object());
  runner.invoke(3, "get_config", Json::object());
  const auto answered = [&](int id) {
    for (const auto& m : page.seen())
      if (m.value("kind", "") == "answer" && m["id"] == id) return true;
    return false;
  };
  ASSERT_TRUE(page.wait_until_seen([&] { return answered(2) && answered(3); })) << "commands waited for the run";
  EXPECT_FALSE(answered(1));

  write_allowed = true;
  ASSERT_TRUE(page.wait_until_seen([&] { return answered(1); }));
  // The page hears the run's summary before the run's answer.
  const auto seen = page.seen();
  std::ptrdiff_t summary_at = -1;
  std::ptrdiff_t answer_at = -1;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    if (seen[i].value("event", "") == "backup-summary") summary_at = static_cast<std::ptrdiff_t>(i);
    if (seen[i].value("kind", "") == "answer" && seen[i]["id"] == 1) answer_at = static_cast<std::ptrdiff_t>(i);
    if (seen[i].value("kind", "") == "answer" && seen[i]["id"] == 2) {
      EXPECT_EQ(seen[i]["ok"], true) << "is_running during the run";
    }
  }
  ASSERT_GE(summary_at, 0);
  EXPECT_LT(summary_at, answer_at);
  EXPECT_TRUE(seen[static_cast<std::size_t>(answer_at)].contains("ok"))
      << seen[static_cast<std::size_t>(answer_at)].dump();
}

TEST(PageChannel, EventsFromManyThreadsKeepEachThreadsOrder) {
  PageSide page;
  auto sink = std::make_shared<PageEventSink>(page.channel());
  constexpr int kThreads = 4;
  constexpr int kEach = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([sink, t] {
      for (int i = 0; i < kEach; ++i) sink->emit("backup-progress", Json{{"thread", t}, {"i", i}});
    });
  }
  for (auto& th : threads) th.join();
  ASSERT_TRUE(page.wait_for(kThreads * kEach));
  std::vector<int> next(kThreads, 0);
  for (const auto& m : page.seen()) {
    ASSERT_EQ(m["kind"], "event");
    ASSERT_EQ(m["event"], "backup-progress");
    const int t = m["payload"]["thread"];
    EXPECT_EQ(m["payload"]["i"], next[t]++) << "thread " << t;
  }
}

// The page needs each running task's latest progress, not every item: a
// waiting progress event gives way to its task's newer one in its place,
// while summaries, answers and other tasks' events all stay, in order.
TEST(PageChannel, WaitingProgressOfATaskIsReplacedByItsNewest) {
  PageSide page;
  PageEventSink sink(page.channel());
  const auto progress = [](const char* task, int done) { return Json{{"taskId", task}, {"done", done}}; };
  for (int i = 1; i <= 100; ++i) sink.emit("backup-progress", progress("a", i));
  sink.emit("backup-progress", progress("b", 1));
  page.channel()->post(answer_message(7, Json(true)));
  sink.emit("backup-progress", progress("b", 2));
  sink.emit("backup-summary", Json{{"taskId", "a"}});
  sink.emit("restore-progress", progress("a", 5));
  ASSERT_TRUE(page.wait_for(5));
  std::vector<std::string> labels;
  for (const auto& m : page.seen()) {
    labels.push_back(m.value("event", "answer") + (m.contains("payload") && m["payload"].contains("done")
                                                       ? ":" + m["payload"]["done"].dump()
                                                       : std::string()));
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"backup-progress:100", "backup-progress:2", "answer", "backup-summary",
                                              "restore-progress:5"}));
  // Once taken, the next progress of the same task is a new message again.
  sink.emit("backup-progress", progress("a", 101));
  ASSERT_TRUE(page.wait_for(6));
  EXPECT_EQ(page.seen().back()["payload"]["done"], 101);
}

// A run hands its progress over as records, one per item; what the page
// gets is the newest record's usual JSON, in the place of the first.
TEST(PageChannel, ProgressRecordsAreCoalescedAndArriveAsTheirJson) {
  PageSide page;
  PageEventSink sink(page.channel());
  BackupProgress p{.task_id = "a",
                   .task_name = "文档",
                   .phase = "applying",
                   .current_path = "x/1.txt",
                   .done = 1,
                   .total = 3,
                   .bytes_done = 10,
                   .bytes_total = 30};
  sink.emit_progress("backup-progress", p);
  sink.emit("backup-summary", Json{{"taskId", "z"}});
  p.current_path = "a much longer path than before/3.txt";
  p.done = 3;
  p.bytes_done = 30;
  sink.emit("backup-progress", Json{{"taskId", "a"}, {"done", 2}});
  sink.emit_progress("backup-progress", p);
  sink.emit_progress("restore-progress", p);
  ASSERT_TRUE(page.wait_for(3));
  const auto seen = page.seen();
  ASSERT_EQ(seen.size(), 3U);
  EXPECT_EQ(seen[0], event_message("backup-progress", to_json(p)));
  EXPECT_EQ(seen[1]["event"], "backup-summary");
  EXPECT_EQ(seen[2], event_message("restore-progress", to_json(p)));
}

// The batch reaches the page as a single-quoted string for JSON.parse;
// whatever a path holds (quotes, backslashes, a line separator, invalid
// UTF-8) must come out of that literal as the same JSON.
TEST(PageChannel, DeliveryScriptCarriesTheBatchAsAStringLiteral) {
  const std::string path = "it's a \\ back'slash \"quoted\" \xe2\x80\xa8 </script> \xff";
  std::vector<Json> batch{answer_message(3, Json{{"items", Json::array({Json{{"relativePath", path}}})}}),
                          event_message("backup-progress", Json{{"done", 1}})};
  const std::string expected = dump_line(Json(batch));
  const std::string script = delivery_script(batch);
  const std::string head = "(window.__vellumHostDeliver ? window.__vellumHostDeliver(JSON.parse('";
  const std::string tail = "')) : null)";
  ASSERT_TRUE(script.starts_with(head) && script.ends_with(tail)) << script;
  const std::string literal = script.substr(head.size(), script.size() - head.size() - tail.size());
  // As a JavaScript engine reads it: a backslash takes the next character
  // as it is, and no quote may end the literal early.
  std::string read;
  for (std::size_t i = 0; i < literal.size(); ++i) {
    ASSERT_NE(literal[i], '\'') << "unescaped quote at " << i;
    ASSERT_NE(literal[i], '\n');
    if (literal[i] == '\\') ++i;
    read += literal[i];
  }
  EXPECT_EQ(read, expected);
}

TEST(PageRequest, ReadsTheHostsMessagesAndRefusesOthers) {
  Json id;
  const auto ok = parse_page_request(R"({"id":4,"type":"invoke","name":"get_config"})", id);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->id, 4);
  EXPECT_EQ(ok->type, "invoke");
  EXPECT_EQ(ok->name, "get_config");
  EXPECT_EQ(ok->args, Json::object());

  struct Bad {
    const char* text;
    bool has_id;
  };
  for (const auto& bad :
       {Bad{"not json", false}, Bad{"[1]", false}, Bad{R"({"type":"invoke","name":"x"})", false},
        Bad{R"({"id":-1,"type":"invoke","name":"x"})", false}, Bad{R"({"id":5,"name":"x"})", true},
        Bad{R"({"id":5,"type":"invoke"})", true}, Bad{R"({"id":5,"type":"invoke","name":"x","args":[1]})", true}}) {
    Json bad_id;
    const auto r = parse_page_request(bad.text, bad_id);
    ASSERT_FALSE(r.has_value()) << bad.text;
    EXPECT_EQ(r.error().rfind("invalid request: ", 0), 0u) << r.error();
    EXPECT_EQ(!bad_id.is_null(), bad.has_id) << bad.text;
  }
}

}  // namespace
}  // namespace vellum
