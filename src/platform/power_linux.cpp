#include "platform/power.h"

#include <fstream>
#include <mutex>
#include <string>
#include <system_error>

namespace vellum::platform {

namespace fs = std::filesystem;

namespace {

// Made once and never destroyed: the scheduler's detached thread reads it
// until the very end of the process, past the destruction of statics.
struct SupplyDir {
  std::mutex mutex;
  fs::path dir = "/sys/class/power_supply";
};
SupplyDir& supply() {
  static auto* const kSupply = new SupplyDir;  // NOLINT(cppcoreguidelines-owning-memory): lives as long as the process
  return *kSupply;
}

std::string first_line(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

}  // namespace

void set_power_supply_dir(const fs::path& dir) {
  std::lock_guard<std::mutex> lock(supply().mutex);
  supply().dir = dir;
}

// The kernel's own account, read without a D-Bus round trip: any mains or
// USB supply online means mains; else a battery that discharges means battery.
bool on_battery() {
  fs::path dir;
  {
    std::lock_guard<std::mutex> lock(supply().mutex);
    dir = supply().dir;
  }
  std::error_code ec;
  bool discharging = false;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    const std::string type = first_line(entry.path() / "type");
    if ((type == "Mains" || type == "USB") && first_line(entry.path() / "online") == "1") return false;
    if (type == "Battery" && first_line(entry.path() / "status") == "Discharging") discharging = true;
  }
  return discharging;
}

}  // namespace vellum::platform
