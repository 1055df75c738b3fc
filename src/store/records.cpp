/*
 * Gives each PlanAction its lower-case text form, falling back to "create" for values outside the
 * enum.
 */
#include "store/records.h"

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
  return "create";
}

}  // namespace vellum
