#pragma once

#include <functional>
#include <optional>

namespace vellum::test {

// Runs a check where permission bits apply. Tests run as root, where a
// folder without read permission can still be read, so the check then runs
// in a forked child that drops to the unprivileged user 65534 first.
// Answers the check's verdict, or nothing when no such setting can be had.
std::optional<bool> run_without_privileges(const std::function<bool()>& check);

}  // namespace vellum::test
