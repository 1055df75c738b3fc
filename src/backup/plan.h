#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/json.h"
#include "store/model.h"

namespace vellum {

enum class PlanAction { Create, Update, Delete };

// One planned change; paths inside the target are full paths.
struct PlanItem {
  PlanAction action = PlanAction::Create;
  std::string relative_path;               // starts with the backup root name, "/" between components
  std::uint64_t size = 0;                  // source length (create/update) or backup length (delete)
  std::optional<std::string> source_path;  // absent for root folder entries and deletes
  std::string target_path;
  bool operator==(const PlanItem&) const = default;
};

struct BackupPlan {
  std::string task_id;
  std::string task_name;
  BackupMode mode = BackupMode::Incremental;
  std::vector<PlanItem> items;
  std::uint64_t create_count = 0;
  std::uint64_t update_count = 0;
  std::uint64_t delete_count = 0;
  std::uint64_t bytes_to_copy = 0;
  std::uint64_t target_free_bytes = 0;
  bool space_ok = true;
};

const char* to_text(PlanAction v);
Json to_json(const PlanItem& v);
Json to_json(const BackupPlan& v);

}  // namespace vellum
