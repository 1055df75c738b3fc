#pragma once

#include <string>

#include "store/model.h"
#include "support/sandbox.h"

namespace vellum::test {

// A task that backs the sandbox's `source` up into its `target` folder; the
// integration tests start from it and change what they look at.
inline BackupTask sandbox_task(const Sandbox& sb, const std::string& id, const std::string& name,
                               const std::string& source, const std::string& target = "dst") {
  BackupTask t;
  t.id = id;
  t.name = name;
  t.source = SourceSpec::from_path(sb.path(source).string());
  t.target_dir = sb.path(target).string();
  return t;
}

}  // namespace vellum::test
