#include "platform/power.h"

#include <windows.h>

namespace vellum::platform {

void set_power_supply_dir(const std::filesystem::path& /*dir*/) {}

bool on_battery() {
  SYSTEM_POWER_STATUS status{};
  if (::GetSystemPowerStatus(&status) == 0) return false;
  // 0 is offline; 255 unknown counts as mains, as does a machine with no battery (flag 128).
  return status.ACLineStatus == 0 && (status.BatteryFlag & 128) == 0;
}

}  // namespace vellum::platform
