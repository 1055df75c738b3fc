#include "shell/bench_trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>

namespace vellum {

namespace {

constexpr const char* kTraceHandlerName = "vellumTrace";

// Reports, once per frame in which the page changed, what a user would see
// change: the progress counts, a busy button, a dialog by its title. The
// time is taken in the frame callback, just before the frame is painted.
// Clicks are reported as they arrive, with the footer button's place so
// the benchmark knows where to click.
constexpr const char* kPageScript = R"JS(
(() => {
  if (window !== window.top) return;
  const port = window.webkit.messageHandlers.vellumTrace;
  const post = (what) => port.postMessage(Date.now() + ' ' + what);
  post('document start');
  document.addEventListener('DOMContentLoaded', () => post('document parsed'));
  const last = {};
  const note = (key, value) => {
    if (last[key] === value) return;
    last[key] = value;
    if (value !== '') post(key + ' ' + value);
  };
  let queued = false;
  const look = () => {
    queued = false;
    const count = document.querySelector('.progress-count');
    note('shown', count ? count.textContent.split(' ')[0] : '');
    note('busy', document.querySelector('footer [aria-busy="true"]') ? 'on' : '');
    const title = document.querySelector('.panel-title');
    const rows = document.querySelectorAll('.plan-item').length;
    note('dialog', title ? title.textContent + ' rows=' + rows : '');
    const button = document.querySelector('.footer-line .btn');
    if (button) {
      const r = button.getBoundingClientRect();
      note('button', Math.round(r.left + r.width / 2) + ' ' + Math.round(r.top + r.height / 2));
    }
  };
  const queue = () => {
    if (!queued) {
      queued = true;
      requestAnimationFrame(look);
    }
  };
  new MutationObserver(queue).observe(document, { subtree: true, childList: true, characterData: true, attributes: true });
  window.addEventListener('resize', queue);
  document.addEventListener('mousedown', (e) => post('click ' + e.clientX + ' ' + e.clientY), true);
})();
)JS";

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void write_line(int fd, const std::string& line) {
  // One write per line with O_APPEND: lines from any thread stay whole.
  if (::write(fd, line.data(), line.size()) < 0) return;
}

// The core's progress counts, at most one line per few milliseconds (a run
// posts one event per item) and always the last one.
class CoreWatcher final : public EventSink {
 public:
  explicit CoreWatcher(int fd) : fd_(fd) {}
  void emit(std::string_view /*event*/, const Json& /*payload*/) override {}
  // Read straight off the record: the watcher must not add per-item work
  // to the run it measures.
  void emit_progress(std::string_view event, const BackupProgress& progress) override {
    if (event != "backup-progress") return;
    const std::int64_t now = now_ms();
    if (progress.done != progress.total && now - last_ms_.load() < kEveryMs) return;
    last_ms_ = now;
    write_line(fd_, std::to_string(now) + " core " + std::to_string(progress.done) + "/" +
                        std::to_string(progress.total) + "\n");
  }

 private:
  static constexpr std::int64_t kEveryMs = 5;
  int fd_;
  std::atomic<std::int64_t> last_ms_{0};
};

void on_trace_message(WebKitUserContentManager* /*manager*/, WebKitJavascriptResult* result, gpointer self) {
  gchar* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  write_line(static_cast<BenchTrace*>(self)->fd(), std::string(text) + "\n");
  g_free(text);
}

}  // namespace

BenchTrace* BenchTrace::get() {
  static BenchTrace* const trace = []() -> BenchTrace* {
    const char* path = std::getenv("VELLUM_BENCH_TRACE");
    if (path == nullptr || *path == '\0') return nullptr;
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return nullptr;
    return new BenchTrace(fd);
  }();
  return trace;
}

void BenchTrace::mark(std::string_view what) {
  write_line(fd_, std::to_string(now_ms()) + " " + std::string(what) + "\n");
}

void BenchTrace::watch_page(WebKitUserContentManager* content) {
  const gchar* allow[] = {"vellum://app/*", nullptr};
  WebKitUserScript* script = webkit_user_script_new(kPageScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  g_signal_connect(content, "script-message-received::vellumTrace", G_CALLBACK(on_trace_message), this);
  webkit_user_content_manager_register_script_message_handler(content, kTraceHandlerName);
}

std::shared_ptr<EventSink> BenchTrace::core_watcher() { return std::make_shared<CoreWatcher>(fd_); }

}  // namespace vellum
