#include "cli/serve/serve_command.h"

#include <CLI/CLI.hpp>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <variant>

#include "app/ipc/owner.h"
#include "cli/serve/page_server.h"
#include "cli/serve/serve_messages.h"
#include "cli/serve/serve_rules.h"
#include "platform/fs.h"
#include "platform/path_text.h"
#include "platform/process.h"
#include "platform/terminal.h"
#include "store/json.h"

namespace vellum::cli {

namespace fs = std::filesystem;

namespace {

// Where the address is found again: by the user, and by a second start
// that wants to show the page of the first.
constexpr const char* kSessionFile = "serve.json";
// Opening a browser with the address on its command line would show the
// token to every user of the machine for as long as that browser runs, so
// the browser gets a file only this user can read, which sends it on.
constexpr const char* kOpenFile = "serve-open.html";

std::string open_page(const std::string& url) {
  return "<!doctype html><meta charset=\"utf-8\"><meta name=\"referrer\" content=\"no-referrer\">"
         "<meta http-equiv=\"refresh\" content=\"0;url=" +
         url + "\"><title>Vellum Backup</title>\n";
}

class Interrupts {
 public:
  void arrive() {
    const std::lock_guard<std::mutex> guard(mutex_);
    // The second one ends the process, whatever is still running.
    if (++count_ > 1) std::_Exit(130);
    arrived_.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    arrived_.wait(lock, [this] { return count_ > 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  int count_ = 0;
};

}  // namespace

CLI::App* add_serve_command(CLI::App& app, ServeOptions& options) {
  CLI::App* serve = app.add_subcommand(
      "serve",
      "Serve the page on this machine's loopback address (127.0.0.1 and ::1 only) for any browser, e.g. on a\n"
      "machine without a desktop through an SSH tunnel. Prints the address with its token; runs until Ctrl+C.");
  serve->add_option("--port", options.port, "the port to listen on (default: a free one)")->check(CLI::Range(1, 65535));
  serve->add_flag("--open", options.open, "open the page in the default browser");
  serve->footer(
      "Example:\n  vellum-backup serve --port 8420\n  ssh -L 8420:127.0.0.1:8420 nas   # then open the printed "
      "address on this machine\n");
  return serve;
}

int serve_command(const fs::path& data_dir, const ServeOptions& options) {
  static Interrupts interrupts;
  // Before any thread starts: they inherit the blocked signals.
  platform::watch_interrupts([] { interrupts.arrive(); });

  auto claim = claim_data_folder(data_dir, Want::Commands);
  if (!claim) {
    std::fprintf(stderr, "vellum-backup: %s\n", claim.error().c_str());
    return 1;
  }
  if (std::holds_alternative<OwnerLink>(*claim)) {
    std::fputs(serve_messages::kFolderTaken, stderr);
    return 1;
  }
  auto session = open_owner_session(std::move(std::get<Ownership>(*claim)));
  const std::string token = serve::new_token();
  auto server = serve::PageServer::start(session->context, session->hub, options.port, token);
  if (!server) {
    std::fprintf(stderr, serve_messages::kCannotListen, server.error().c_str());
    session->finish();
    return 1;
  }
  const int port = (*server)->port();
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/#t=" + token;

  const fs::path session_file = data_dir / kSessionFile;
  Json record = Json::object();
  record["url"] = url;
  record["port"] = port;
  record["token"] = token;
  if (auto written = platform::write_private_file_atomic(session_file, record.dump(2) + "\n"); !written) {
    std::fprintf(stderr, serve_messages::kNoSessionFile, platform::path_text(session_file).c_str(),
                 written.error().text().c_str());
  }
  std::fputs((url + "\n").c_str(), stdout);
  std::fflush(stdout);

  const fs::path open_file = data_dir / kOpenFile;
  if (options.open) {
    const bool opened = platform::write_private_file_atomic(open_file, open_page(url)).has_value() &&
                        platform::open_with_desktop(open_file).has_value();
    if (!opened) std::fputs(serve_messages::kNoBrowser, stderr);
  }

  interrupts.wait();
  std::fputs(serve_messages::kStopping, stderr);
  (*server)->stop();
  (void)platform::remove_file_if_present(session_file);
  (void)platform::remove_file_if_present(open_file);
  session->finish();
  return 0;
}

}  // namespace vellum::cli
