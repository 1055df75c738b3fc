#include "platform/tree_watch.h"

#include <cerrno>

namespace vellum::platform {

// Windows reports changes below a folder with ReadDirectoryChangesW; until
// that is wired, opening a watch fails and the task keeps its schedule.
SysResult<TreeWatch> TreeWatch::open(const std::string& /*root*/) { return std::unexpected(SysError{ENOSYS}); }

TreeWatch::~TreeWatch() = default;

std::vector<TreeEvent> TreeWatch::read(int /*timeout_ms*/) { return {}; }

std::optional<std::uint64_t> TreeWatch::watch_limit() { return std::nullopt; }

void TreeWatch::add_tree(const std::string& /*rel*/, std::vector<TreeEvent>& /*out*/) {}
void TreeWatch::drop_tree(const std::string& /*rel*/) {}
void TreeWatch::rename_tree(const std::string& /*from*/, const std::string& /*to*/) {}
std::string TreeWatch::full(const std::string& rel) const { return root_ + "\\" + rel; }

}  // namespace vellum::platform
