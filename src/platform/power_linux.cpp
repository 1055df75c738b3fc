#include "platform/power.h"

#include <fstream>
#include <mutex>
#include <string>
#include <system_error>

namespace vellum::platform {

namespace fs = std::filesystem;

namespace {

std::mutex dir_mutex;
fs::path supply_dir = "/sys/class/power_supply";  // NOLINT(cert-err58-cpp): a path, made before main

std::string first_line(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

}  // namespace

void set_power_supply_dir(const fs::path& dir) {
  std::lock_guard<std::mutex> lock(dir_mutex);
  supply_dir = dir;
}

// The kernel's own account, read without a D-Bus round trip: any mains or
// USB supply online means mains; else a battery that discharges means battery.
bool on_battery() {
  fs::path dir;
  {
    std::lock_guard<std::mutex> lock(dir_mutex);
    dir = supply_dir;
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
