#pragma once

#include <filesystem>

namespace vellum::platform {

// Whether the machine runs on its battery. A machine without one, or one
// whose state cannot be read, counts as on mains: nothing is held back for
// a battery nobody can see.
[[nodiscard]] bool on_battery();

// Where on_battery() looks on Linux (the kernel's power supply folder,
// /sys/class/power_supply); tests point it at a folder laid out the same
// way. Not used on Windows, which asks GetSystemPowerStatus.
void set_power_supply_dir(const std::filesystem::path& dir);

}  // namespace vellum::platform
