#pragma once

namespace vellum {

// The folder beside a task's backup root, inside its target folder, where a
// run moves the entries it overwrites or deletes:
// <target>/.vellum-versions/<backup root name>/<run start %Y%m%d_%H%M%S>/<path>.
inline constexpr const char* kVersionsFolder = ".vellum-versions";

}  // namespace vellum
