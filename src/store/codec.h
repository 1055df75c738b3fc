#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "store/json.h"
#include "store/model.h"
#include "store/records.h"
#include "text/result.h"

namespace vellum {

// The JSON form of every record, in one place: config.json, the commands,
// the events and the run logs all use these. Encoders write every member in its fixed order, absent ones as
// null; decoders are strict about types and ignore unknown members.
Json to_json(const SourceSpec& v);
Json to_json(const Schedule& v);
Json to_json(const BackupTask& v);
Json to_json(const AppSettings& v);
Json to_json(const AppConfig& v);
Result<SourceSpec> source_spec_from_json(const Json& j);
Result<Schedule> schedule_from_json(const Json& j);
Result<BackupTask> backup_task_from_json(const Json& j);
Result<AppSettings> app_settings_from_json(const Json& j);
Result<AppConfig> app_config_from_json(const Json& j);
Result<BackupMode> backup_mode_from_json(const Json& j);
Result<LastResult> last_result_from_json(const Json& j);

// Decoding helpers shared with the command arguments.
Result<std::string> string_from_json(const Json& j);
Result<std::vector<std::string>> string_list_from_json(const Json& j);
Result<std::uint32_t> u32_from_json(const Json& j);

Json to_json(const PlanItem& v);
Json to_json(const ReclaimPlan& v);
Json to_json(const BackupPlan& v);
Json to_json(const DeletionGuard& v);
Json to_json(const BackupProgress& v);
// Appends elapsedMs, bytesPerSecond, etaMs and stalledMs, in that order:
// the members every job's progress payload ends with.
void append_timing(Json& j, const ProgressTiming& v);
Json to_json(const PlanProgress& v);
// Appends exactly dump_line(to_json(v)) to `out`, without building the
// object: a run sends one of these per item.
void append_json_line(std::string& out, const BackupProgress& v);
Json to_json(const TaskSummary& v);
Json to_json(const ScheduleDue& v);
Json to_json(const RestorePoint& v);
Json to_json(const BrowseEntry& v);
Json to_json(const RestoreSummary& v);
Json to_json(const VerifySummary& v);
Json to_json(const RepairSummary& v);

// The records a run answers, read back by those who receive them (the
// command line, a log reader): strict like the others, and every member
// the encoder writes is read, so nothing a summary says is lost on the way.
Result<DeletionGuard> deletion_guard_from_json(const Json& j);
Result<TaskSummary> task_summary_from_json(const Json& j);
Result<RestoreSummary> restore_summary_from_json(const Json& j);

}  // namespace vellum
