/*
 * Keeps the one list that maps command names to handlers, and routes a named call to its handler.
 * dispatch_command searches the list in order and passes an empty object when args is null. An
 * unknown name or any thrown value becomes a failed Result, so nothing is thrown to the caller.
 */
#include "app/commands/command_table.h"

#include <exception>

#include "app/commands/config_commands.h"
#include "app/commands/find_commands.h"
#include "app/commands/restore_commands.h"
#include "app/commands/run_commands.h"
#include "app/commands/target_commands.h"
#include "app/commands/task_commands.h"
#include "app/commands/verify_commands.h"
#include "app/continuous_watch.h"
#include "app/messages.h"

namespace vellum {

const std::vector<CommandEntry>& command_table() {
  // This function-local static is built once, on first use, and its initialisation is thread-safe
  // under C++11. The search takes the first entry whose name matches, so a name listed twice would
  // leave its second handler unreachable.
  static const std::vector<CommandEntry> kTable = {
      {"get_config", cmd_get_config},
      {"save_settings", cmd_save_settings},
      {"delete_task", cmd_delete_task},
      {"set_onboarding_done", cmd_set_onboarding_done},
      {"accept_mirror_warning", cmd_accept_mirror_warning},
      {"get_data_dir", cmd_get_data_dir},
      {"save_task", cmd_save_task},
      {"preview_task", cmd_preview_task},
      {"preview_task_object", cmd_preview_task_object},
      {"run_tasks", cmd_run_tasks},
      {"cancel_backup", cmd_cancel_backup},
      {"cancel_scrub", cmd_cancel_scrub},
      {"wait_scrub", cmd_wait_scrub},
      {"is_running", cmd_is_running},
      {"list_logs", cmd_list_logs},
      {"read_log", cmd_read_log},
      {"list_versions", cmd_list_versions},
      {"browse_backup", cmd_browse_backup},
      {"restore", cmd_restore},
      {"target_status", cmd_target_status},
      {"verify_backup", cmd_verify_backup},
      {"repair_backup", cmd_repair_backup},
      {"running_job", cmd_running_job},
      {"find_files", cmd_find_files},
      {"copy_folder", cmd_copy_folder},
      {"pin_version", cmd_pin_version},
      {"prune_versions", cmd_prune_versions},
      {"continuous_status", cmd_continuous_status},
      {"watch_tasks", cmd_watch_tasks},
      {"power_status", cmd_power_status},
  };
  return kTable;
}

Result<Json> dispatch_command(const CommandContext& ctx, std::string_view name, const Json& args) noexcept {
  try {
    for (const auto& entry : command_table()) {
      if (entry.name == name) {
        static const Json kEmpty = Json::object();
        // Handlers can call find on args without checking for null. For example, calling
        // save_settings with null args reaches command_arg and fails with a missing required key
        // `settings`.
        return entry.handler(ctx, args.is_null() ? kEmpty : args);
      }
    }
    return fail(app_messages::unknown_command(name));
  } catch (const std::exception& ex) {
    return fail(app_messages::internal_error(ex.what()));
  } catch (...) {
    return fail(app_messages::kInternalError);
  }
}

}  // namespace vellum
