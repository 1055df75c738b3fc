#include "app/ipc/stdio_bridge.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>

#include "app/ipc/json_lines.h"
#include "platform/fs.h"
#include "platform/local_socket.h"
#include "platform/process.h"

namespace vellum {

namespace {

// Copies until the source ends; false when a write failed first.
bool pump(platform::NativeHandle from, platform::NativeHandle to) {
  char buffer[16384];
  for (;;) {
    auto n = platform::read_some(from, buffer, sizeof buffer);
    if (!n || *n == 0) return true;
    if (!platform::write_all(to, std::string_view(buffer, *n))) return false;
  }
}

}  // namespace

int serve_stdio(OwnerSession& session, platform::NativeHandle in_fd, platform::NativeHandle out_fd) {
  platform::ignore_broken_pipes();
  auto writer = std::make_shared<LineWriter>(out_fd);
  auto events = std::make_shared<LineEvents>(writer);
  session.hub->join(events);
  LineReader reader(in_fd);
  serve_json_lines(session.context, reader, *writer);
  // A script that was handed through to this process may still be running
  // its commands here.
  session.finish();
  session.hub->leave(events);
  return 0;
}

int relay_stdio(const OwnerLink& link, platform::NativeHandle in_fd, platform::NativeHandle out_fd) {
  platform::ignore_broken_pipes();
  auto input_ended = std::make_shared<std::atomic<bool>>(false);
  const int socket = link.socket.get();
  std::thread([input_ended, in_fd, socket] {
    pump(in_fd, socket);
    input_ended->store(true);
    // The owner answers what it has and then ends the connection.
    platform::shutdown_sending(socket);
  }).detach();
  pump(socket, out_fd);
  if (input_ended->load()) return 0;
  std::fputs("vellum-backup: the process that had the data folder open has ended\n", stderr);
  return 1;
}

int run_stdio(const std::filesystem::path& data_dir, platform::NativeHandle in_fd, platform::NativeHandle out_fd) {
  auto claim = claim_data_folder(data_dir, Want::Commands);
  if (!claim) {
    std::fprintf(stderr, "vellum-backup: %s\n", claim.error().c_str());
    return 1;
  }
  if (auto* link = std::get_if<OwnerLink>(&*claim)) return relay_stdio(*link, in_fd, out_fd);
  auto session = open_owner_session(std::move(std::get<Ownership>(*claim)));
  return serve_stdio(*session, in_fd, out_fd);
}

}  // namespace vellum
