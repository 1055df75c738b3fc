#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/model.h"

namespace vellum {

// The list a planning run uses: the task's own patterns when it has any,
// otherwise the global ones. The two are never merged.
std::vector<std::string> effective_excludes(const BackupTask& task, const std::vector<std::string>& global_excludes);

// Whether any pattern matches the relative path (components separated by
// "/", backslashes read as slashes). Plain patterns match a name or any
// component, ignoring case for A to Z only; patterns with "*" match the name
// or the whole path, after full Unicode lower-casing of both sides.
bool is_excluded(std::string_view relative_path, const std::vector<std::string>& patterns);

// Whether the wildcard pattern ("*" = any run of characters, "/" included)
// matches the whole text; both sides lower-cased first.
bool wildcard_match(std::string_view text, std::string_view pattern);

// An exclude list prepared once for a walk that tests many paths: patterns
// normalised and lower-cased up front, texts lower-cased only when a
// wildcard pattern needs them. Immutable after construction, so one matcher
// may serve several threads.
class ExcludeMatcher {
 public:
  explicit ExcludeMatcher(const std::vector<std::string>& patterns);
  [[nodiscard]] bool matches(std::string_view relative_path) const { return rule_for(relative_path).has_value(); }
  // Which rule leaves the path out: the place of its pattern in the list
  // the matcher was made from. Plain patterns are asked first, then
  // wildcards, each in list order.
  [[nodiscard]] std::optional<std::size_t> rule_for(std::string_view relative_path) const;
  [[nodiscard]] bool empty() const { return plain_.empty() && wildcards_.empty(); }

 private:
  struct Plain {
    std::string pattern;
    std::size_t rule = 0;
  };
  struct Wildcard {
    std::vector<std::string> pieces;  // the lowered pattern split at every "*"
    std::size_t rule = 0;
  };
  std::vector<Plain> plain_;
  std::vector<Wildcard> wildcards_;
};

}  // namespace vellum
