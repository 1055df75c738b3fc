/*
 * Runs the find, versions and restore commands against the owning process through a CommandClient,
 * and turns its JSON answers into the lines the window shows. Each command goes through
 * with_client, which opens the client, runs the command's body and calls finish once the body
 * returns. Inside the body, task_id turns a task's name or id into an id through get_config and
 * resolve_tasks before the command makes its own call. With --json the answer is printed whole;
 * otherwise the helpers here format times, sizes, durations and version lines, and
 * restore_exit_code gives a restore's status in both output styles.
 */
#include "cli/find_commands.h"

#include <cstdio>

#include "app/ipc/command_client.h"
#include "cli/commands.h"
#include "cli/messages.h"
#include "platform/clock.h"
#include "platform/path_text.h"
#include "platform/paths.h"

namespace vellum::cli {

namespace fs = std::filesystem;

namespace {

void print_json(const Json& value) { std::printf("%s\n", dump_pretty(value).c_str()); }

// Empty when the key is absent or its value is not a string, so a reply lacking a field prints as
// a blank rather than throwing.
std::string text(const Json& j, const char* key) {
  const auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Only unsigned JSON numbers count: an absent key, a string, a negative or a fractional value all
// read as 0.
std::uint64_t number(const Json& j, const char* key) {
  const auto it = j.find(key);
  return it != j.end() && it->is_number_unsigned() ? it->get<std::uint64_t>() : 0;
}

// As the window writes times: "2026/12/18 01:10:00" in local time.
std::string instant_text(std::int64_t seconds) {
  const auto t = platform::to_local({seconds, 0});
  char buf[48];
  // Month and day are not zero-padded while the clock fields are, so month 3, day 7 at 9:05:00
  // prints the date part as 3/7 after the year and the time as 09:05:00.
  std::snprintf(buf, sizeof buf, "%d/%d/%d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
  return buf;
}

// "20261218_011000" as the instant it names; the stamp itself when it names none.
std::string stamp_text(const std::string& stamp) {
  int f[6] = {};
  // The stamp must be exactly 15 characters and give all six fields to sscanf; anything else comes
  // back exactly as typed.
  if (stamp.size() != 15 ||
      std::sscanf(stamp.c_str(), "%4d%2d%2d_%2d%2d%2d", &f[0], &f[1], &f[2], &f[3], &f[4], &f[5]) != 6) {
    return stamp;
  }
  const auto at = platform::from_local(f[0], f[1], f[2], f[3], f[4], f[5]);
  // A local time that from_local cannot place also leaves the stamp unchanged rather than failing
  // the line.
  return at ? instant_text(at->seconds) : stamp;
}

// Sizes and durations as the window writes them.
std::string page_bytes(std::uint64_t n) {
  char buf[32];
  constexpr double kKb = 1024.0;
  const auto v = static_cast<double>(n);
  // The steps are powers of 1024: 1536 bytes gives "1.50 KB", 1023 gives "1023 B", and exactly 1
  // << 20 already switches to MB.
  if (n >= (1ULL << 30)) {
    std::snprintf(buf, sizeof buf, "%.2f GB", v / (kKb * kKb * kKb));
  } else if (n >= (1ULL << 20)) {
    std::snprintf(buf, sizeof buf, "%.2f MB", v / (kKb * kKb));
  } else if (n >= 1024) {
    std::snprintf(buf, sizeof buf, "%.2f KB", v / kKb);
  } else {
    std::snprintf(buf, sizeof buf, "%llu B", static_cast<unsigned long long>(n));
  }
  return buf;
}

std::string page_duration(std::uint64_t ms) {
  if (ms < 1000) return std::to_string(ms) + " ms";
  // Rounded to the nearest second: 1499 ms gives 1 second and 125400 ms gives 125 s, printed as 2
  // minutes 5 seconds; 59500 ms rounds to 60 s and so takes the minutes form.
  const std::uint64_t s = (ms + 500) / 1000;
  if (s < 60) return std::to_string(s) + " 秒";
  return std::to_string(s / 60) + " 分 " + std::to_string(s % 60) + " 秒";
}

// The task's id for a name or id; prints the failure (exit 3) or nothing.
std::optional<std::string> task_id(CommandClient& client, const std::string& name, int& code) {
  // code is written only on failure, so callers preset it: failing to read the config is a failed
  // command, while a name resolve_tasks rejects counts as a usage error.
  auto config = client.call("get_config", Json::object());
  if (!config) {
    print_command_error(config.error());
    code = kExitFailed;
    return std::nullopt;
  }
  auto ids = resolve_tasks((*config)["tasks"], {name});
  if (!ids) {
    print_command_error(ids.error());
    code = kExitUsage;
    return std::nullopt;
  }
  // Only one name is passed in, so the first id is the one asked for.
  return ids->front();
}

template <class Body>
int with_client(const fs::path& data_dir, Body body) {
  // If the client cannot open, the body never runs and there is nothing to finish.
  auto client = CommandClient::open(data_dir, {});
  if (!client) {
    print_command_error(client.error());
    return kExitFailed;
  }
  // finish runs after the body whatever the body returns, error codes included, and the body's
  // code is passed through unchanged.
  const int code = body(**client);
  (*client)->finish();
  return code;
}

std::string missing_disks_text(const Json& names) {
  std::string out = cli_messages::kMissingDisksLead;
  // The separator goes only between names, none before the first; each entry is read as a string.
  for (std::size_t i = 0; i < names.size(); ++i) out += (i == 0 ? "" : "、") + names[i].get<std::string>();
  return out;
}

// A folder typed relative to where the command runs: the owner that does
// the restore runs elsewhere.
std::string absolute_text(const std::string& path) {
  // Relative paths are resolved against this process's current directory and then normalized
  // lexically, folding "." and ".." parts without touching the disk.
  if (platform::is_absolute_path(path)) return path;
  return platform::path_text(fs::absolute(platform::path_of_text(path)).lexically_normal());
}

void print_versions(const Json& versions) {
  // Each copy on its own indented line, in the text version_line gives.
  for (const auto& v : versions) std::printf("  %s\n", version_line(v).c_str());
}

}  // namespace

std::string version_line(const Json& version) {
  // A string stamp marks a kept version and anything else the current backup; the same-as-current
  // mark is added only for kept versions, while the pinned mark is added for either.
  std::string line = version["stamp"].is_string()
                         ? cli_messages::kVersionLead + stamp_text(version["stamp"].get<std::string>())
                         : std::string(cli_messages::kCurrentBackup);
  line += " · " + std::string(cli_messages::kModifiedLead) +
          instant_text(static_cast<std::int64_t>(number(version, "modified")));
  line += " · " + page_bytes(number(version, "size"));
  if (version["stamp"].is_string() && version.value("sameAsCurrent", false)) {
    line += " · " + std::string(cli_messages::kSameAsCurrent);
  }
  if (version.value("pinned", false)) line += " · " + std::string(cli_messages::kPinned);
  return line;
}

std::string restore_outcome_line(const Json& s) {
  // Counts missing from the summary print as 0.
  return "恢复 " + std::to_string(number(s, "restored")) + " · 已存在 " + std::to_string(number(s, "skipped")) +
         " · 冲突 " + std::to_string(number(s, "conflicts")) + " · 失败 " + std::to_string(number(s, "failed")) +
         " · " + page_bytes(number(s, "bytes")) + " · " + page_duration(number(s, "durationMs"));
}

int restore_exit_code(const Json& s) {
  // A cancelled restore exits as a failure whatever it managed to restore.
  if (s.value("cancelled", false)) return kExitFailed;
  const std::uint64_t failed = number(s, "failed");
  const std::uint64_t conflicts = number(s, "conflicts");
  // Nothing of it came back: a failure, not a part.
  if (failed > 0 && conflicts == 0 && number(s, "restored") == 0 && number(s, "skipped") == 0) return kExitFailed;
  // Examples: failed 2 with restored 5 gives partial; failed 0 with conflicts 1 gives partial; all
  // counts 0 gives OK.
  return failed > 0 || conflicts > 0 ? kExitPartial : kExitOk;
}

int find_command(const fs::path& data_dir, const FindOptions& options) {
  // Checked before connecting, so a missing pattern never opens the client.
  if (options.pattern.empty()) {
    print_command_error(cli_messages::kFindNeedsPattern);
    return kExitUsage;
  }
  return with_client(data_dir, [&](CommandClient& client) {
    // A null taskId searches every task; --task replaces it with the resolved id.
    Json args = {{"taskId", nullptr}, {"query", options.pattern}, {"limit", options.limit}};
    if (!options.task.empty()) {
      int code = kExitOk;
      auto id = task_id(client, options.task, code);
      if (!id) return code;
      args["taskId"] = *id;
    }
    auto answer = client.call("find_files", args);
    if (!answer) {
      print_command_error(answer.error());
      return kExitFailed;
    }
    if (options.json) {
      // JSON mode prints the answer unchanged and exits OK whatever it holds.
      print_json(*answer);
      return kExitOk;
    }
    const Json& results = (*answer)["results"];
    // With no results, only the nothing-found line prints and the loop does not run.
    if (results.empty()) std::puts(cli_messages::kNothingFound);
    for (const auto& r : results) {
      std::printf("%s  %s%s\n", text(r, "taskName").c_str(), text(r, "path").c_str(),
                  r.value("deleted", false) ? (std::string("  ") + cli_messages::kDeleted).c_str() : "");
      print_versions(r["versions"]);
    }
    // The truncation notice counts the results actually returned, not the limit asked for.
    if (answer->value("truncated", false)) std::puts(cli_messages::truncated_text(results.size()).c_str());
    if (!(*answer)["missingDisks"].empty()) {
      std::puts(missing_disks_text((*answer)["missingDisks"]).c_str());
    }
    return kExitOk;
  });
}

int versions_command(const fs::path& data_dir, const FindOptions& options) {
  return with_client(data_dir, [&](CommandClient& client) {
    int code = kExitOk;
    auto id = task_id(client, options.task, code);
    if (!id) return code;
    // For versions the pattern field carries the file's path below the backup root.
    auto answer = client.call("list_versions", {{"taskId", *id}, {"path", options.pattern}});
    if (!answer) {
      print_command_error(answer.error());
      return kExitFailed;
    }
    if (options.json) {
      print_json(*answer);
    } else {
      // The path heads the list, then one line per copy.
      std::puts(options.pattern.c_str());
      print_versions(*answer);
    }
    return kExitOk;
  });
}

int restore_command(const fs::path& data_dir, const FindOptions& options) {
  return with_client(data_dir, [&](CommandClient& client) {
    int code = kExitOk;
    auto id = task_id(client, options.task, code);
    if (!id) return code;
    // Empty --version and --to are sent as null, meaning the backup itself and the file's own
    // place; a given folder is made absolute here because the restore runs in another process.
    Json args = {{"taskId", *id},
                 {"version", options.version.empty() ? Json(nullptr) : Json(options.version)},
                 {"paths", Json::array({options.pattern})},
                 {"destination", options.to.empty() ? Json(nullptr) : Json(absolute_text(options.to))},
                 {"overwrite", options.overwrite},
                 {"progress", "coalesced"}};
    auto answer = client.call("restore", args);
    if (!answer) {
      print_command_error(answer.error());
      return kExitFailed;
    }
    const Json& s = *answer;
    if (options.json) {
      print_json(s);
      // Unlike find, JSON mode still exits with the summary's status, so scripts see conflicts and
      // failures in the exit code.
      return restore_exit_code(s);
    }
    // Cancelled comes first, then not successful, then conflicts, else success: the same order
    // restore_word in log_lines.cpp uses.
    const char* state = s.value("cancelled", false)  ? "已取消"
                        : !s.value("success", false) ? "有失败"
                        : number(s, "conflicts") > 0 ? "有冲突"
                                                     : "成功";
    std::printf("%s  %s\n%s\n", state, text(s, "destination").c_str(), restore_outcome_line(s).c_str());
    // Conflicting paths are listed with the overwrite hint, since without --overwrite they stay as
    // they are.
    if (!s["conflictPaths"].empty()) {
      std::puts(cli_messages::kConflictsLead);
      for (const auto& p : s["conflictPaths"]) std::printf("  %s\n", p.get<std::string>().c_str());
      std::puts(cli_messages::kOverwriteHint);
    }
    // Any error texts in the summary follow, one per indented line; each entry is read as a
    // string.
    for (const auto& e : s["errors"]) std::printf("  %s\n", e.get<std::string>().c_str());
    return restore_exit_code(s);
  });
}

}  // namespace vellum::cli
