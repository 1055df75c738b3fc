/*
 * Prepares and runs the programs a backup task runs before and after its backup, and turns what
 * they did into run-log lines. hook_environment passes each program the task's id, name, source
 * and backup folder, plus, after the run, the result that hook_result_text derives from a summary.
 * run_hook logs the command, runs it under a time limit and the cancel flag, writes one log line
 * per output line, and ends with a line saying how it ended.
 */
#include "app/commands/run_hooks.h"

#include "app/commands/run_commands.h"
#include "app/messages.h"
#include "backup/walk/scanner.h"
#include "platform/path_text.h"
#include "store/json.h"
#include "text/utf8.h"

namespace vellum {

namespace msg = app_messages;

namespace {

// Trailing separators are stripped down to the root, or one character, before the backup's folder
// name is added: "/mnt/d//" becomes "/mnt/d/" plus the name, while "/" keeps its single separator
// and gets no second one.
std::string backup_folder(const BackupTask& task) {
  std::string target = task.target_dir;
  const std::size_t root = platform::root_length(target);
  while (target.size() > std::max<std::size_t>(root, 1) && platform::is_path_separator(target.back())) {
    target.pop_back();
  }
  const bool at_root = !target.empty() && platform::is_path_separator(target.back());
  return target + (at_root ? "" : std::string(1, platform::kPathSeparator)) +
         backup_root_name(task.source, SourceKind::Folder);
}

std::string status_text(const platform::ProgramOutcome& outcome, std::chrono::seconds limit) {
  using End = platform::ProgramOutcome::End;
  switch (outcome.end) {
    case End::Exited:
      return msg::hook_exit_status(outcome.code);
    case End::Signalled:
      return msg::hook_signal(outcome.code);
    case End::TimedOut:
      return msg::hook_timed_out(limit.count());
    case End::Stopped:
      return msg::kHookCancelled;
  }
  // Covers an end value outside the four cases by reporting it as an exit status.
  return msg::hook_exit_status(outcome.code);
}

}  // namespace

platform::Environment hook_environment(const BackupTask& task, const std::optional<std::string>& result) {
  std::string source = task.source.path;
  // A desktop source is passed as the desktop folder's path, or as an empty value when that folder
  // cannot be found.
  if (task.source.is_desktop()) {
    auto desktop = desktop_folder();
    source = desktop ? *desktop : std::string();
  }
  platform::Environment env = {
      {"VELLUM_TASK_ID", task.id},
      {"VELLUM_TASK_NAME", task.name},
      {"VELLUM_SOURCE", source},
      {"VELLUM_BACKUP", backup_folder(task)},
  };
  if (result) env.emplace_back("VELLUM_RESULT", *result);
  return env;
}

std::string hook_result_text(const TaskSummary& summary) {
  // A cancelled summary reads as cancelled, whatever its last result was.
  if (summary.cancelled) return "cancelled";
  return to_text(last_result_of(summary));
}

HookRun run_hook(HookStage stage, const std::vector<std::string>& argv, const platform::Environment& env,
                 std::chrono::seconds limit, const CancelFlag& cancel) {
  const bool before = stage == HookStage::Before;
  HookRun run;
  // The command is logged as one JSON line, so arguments that contain spaces stay apart.
  run.log_lines.push_back((before ? msg::kBeforeRunLine : msg::kAfterRunLine) + lossy_text(dump_line(Json(argv))));
  auto outcome = platform::run_program(argv, env, limit, cancel.get());
  if (!outcome) {
    run.failure = msg::hook_not_started(outcome.error().text());
  } else {
    const std::string output = lossy_text(outcome->output);
    std::size_t start = 0;
    // Output "a\nb\n" gives the lines "a" and "b", and no empty third line, because start then
    // equals the size; "a\n\nb" keeps its empty middle line.
    while (start < output.size()) {
      const auto end = output.find('\n', start);
      const std::string line = output.substr(start, end == std::string::npos ? std::string::npos : end - start);
      run.log_lines.push_back((before ? msg::kBeforeRunOutput : msg::kAfterRunOutput) + line);
      if (end == std::string::npos) break;
      start = end + 1;
    }
    if (outcome->output_cut) run.log_lines.emplace_back(msg::hook_output_cut(platform::kMaxProgramOutput));
    // Only exit code 0 counts as success. A signal, a timeout or a cancel sets failure to the same
    // text as the end line.
    const bool ok = outcome->end == platform::ProgramOutcome::End::Exited && outcome->code == 0;
    run.stopped = outcome->end == platform::ProgramOutcome::End::Stopped;
    if (!ok) run.failure = status_text(*outcome, limit);
    run.log_lines.push_back((before ? msg::kBeforeRunEnd : msg::kAfterRunEnd) + status_text(*outcome, limit));
    return run;
  }
  // Reached only when the program could not start, so the end line repeats that failure.
  run.log_lines.push_back((before ? msg::kBeforeRunEnd : msg::kAfterRunEnd) + *run.failure);
  return run;
}

}  // namespace vellum
