// Any argument object a page could send gives the decoded value or the
// bridge's invalid-args text, and a decoded value survives a trip through
// the bridge's one-line form.
#include "app/commands/command_table.h"
#include "fuzz_support.h"
#include "store/codec.h"
#include "store/model.h"

namespace {

using namespace vellum;

// Decodes one key. A failure must start with the prefix naming the key and the command and give a
// reason after it. A success is wrapped under the same key, written as one line, decoded again and
// compared with the first value.
template <class T, class Encode>
void check_argument(const Json& args, std::string_view command, std::string_view key, Result<T> (*decode)(const Json&),
                    Encode encode) {
  auto value = command_arg(args, command, key, decode);
  if (!value) {
    const std::string prefix = "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: ";
    fuzz::require(value.error().starts_with(prefix) && value.error().size() > prefix.size(),
                  "an argument error names the key and the command and says why");
    return;
  }
  Json wrapped = Json::object();
  wrapped[std::string(key)] = encode(*value);
  auto again_json = parse_json(dump_line(wrapped));
  fuzz::require(again_json.has_value(), "encoded arguments are valid JSON");
  auto again = command_arg(*again_json, command, key, decode);
  fuzz::require(again.has_value() && *again == *value, "an argument decodes to itself");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto args = parse_json(fuzz::as_text(data, size));
  // Command arguments are an object, so anything else is skipped.
  if (!args || !args->is_object()) return 0;
  const auto record = [](const auto& v) { return to_json(v); };
  const auto plain = [](const auto& v) { return Json(v); };
  // All four checks run on the same object, so each input tries every decoder whether or not its
  // key is present. Records go back through to_json; strings and lists are built as plain Json.
  check_argument(*args, "save_task", "task", backup_task_from_json, record);
  check_argument(*args, "save_settings", "settings", app_settings_from_json, record);
  check_argument(*args, "delete_task", "taskId", string_from_json, plain);
  check_argument(*args, "run_tasks", "taskIds", string_list_from_json, plain);
  return 0;
}
