/*
 * Maps plan actions to their lower-case names and turns plan items and whole plans into JSON
 * objects. A plan's items become an array in their stored order, each built by the item overload.
 */
#include "backup/plan.h"

namespace vellum {

const char* to_text(PlanAction v) {
  switch (v) {
    case PlanAction::Create:
      return "create";
    case PlanAction::Update:
      return "update";
    case PlanAction::Delete:
      return "delete";
  }
  // Reached only for a value outside the three named actions, which then reads as create.
  return "create";
}

Json to_json(const PlanItem& v) {
  Json j = Json::object();
  j["action"] = to_text(v.action);
  j["relativePath"] = v.relative_path;
  j["size"] = v.size;
  // An absent source path, as deletion items have, is written as JSON null rather than left out.
  j["sourcePath"] = v.source_path ? Json(*v.source_path) : Json(nullptr);
  j["targetPath"] = v.target_path;
  return j;
}

Json to_json(const BackupPlan& v) {
  Json j = Json::object();
  j["taskId"] = v.task_id;
  j["taskName"] = v.task_name;
  j["mode"] = to_text(v.mode);
  Json items = Json::array();
  for (const auto& item : v.items) items.push_back(to_json(item));
  j["items"] = std::move(items);
  j["createCount"] = v.create_count;
  j["updateCount"] = v.update_count;
  j["deleteCount"] = v.delete_count;
  j["bytesToCopy"] = v.bytes_to_copy;
  j["targetFreeBytes"] = v.target_free_bytes;
  j["spaceOk"] = v.space_ok;
  return j;
}

}  // namespace vellum
