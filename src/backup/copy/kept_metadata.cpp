/*
 * Shapes a plan's copy work: it pairs hard links by device and inode, gives the bytes each item
 * costs, and turns a target's metadata-skip bits into names and log lines. pair_hard_links stores
 * leaders as indices, so it must run after the items reach their final order.
 */
#include "backup/copy/kept_metadata.h"

#include <unordered_map>
#include <utility>

#include "backup/messages.h"

namespace vellum {

namespace {

struct FileKey {
  std::uint64_t device;
  std::uint64_t inode;
  bool operator==(const FileKey&) const = default;
};

struct FileKeyHash {
  std::size_t operator()(const FileKey& k) const noexcept {
    return std::hash<std::uint64_t>{}(k.inode * 0x9E3779B97F4A7C15ULL ^ k.device);
  }
};

struct SkippedKind {
  platform::MetadataKind kind;
  const char* name;
  const char* text;
};

constexpr SkippedKind kSkippedKinds[] = {
    {platform::MetadataKind::Xattrs, "xattrs", kSkippedXattrs},
    {platform::MetadataKind::Acls, "acls", kSkippedAcls},
    {platform::MetadataKind::Owners, "owners", kSkippedOwners},
    {platform::MetadataKind::HardLinks, "hardlinks", kSkippedHardLinks},
};

}  // namespace

void pair_hard_links(std::vector<PlanItem>& items) {
  std::unordered_map<FileKey, std::size_t, FileKeyHash> first;
  for (std::size_t i = 0; i < items.size(); ++i) {
    PlanItem& item = items[i];
    // Reset first, so a list that was reordered and paired again keeps no stale leader index.
    item.link_leader.reset();
    // Deletions, items without a source, files with fewer than two links and files with a zero
    // inode are never paired.
    if (item.action == PlanAction::Delete || !item.source_path || item.links < 2 || item.inode == 0) continue;
    // try_emplace keeps the first index. For one file at indices 3 and 7, item 7 gets link_leader
    // 3 and item 3 stays unset.
    const auto [it, fresh] = first.try_emplace(FileKey{item.device, item.inode}, i);
    if (!fresh) item.link_leader = it->second;
  }
}

std::uint64_t bytes_to_copy_of(const PlanItem& item) {
  if (item.action == PlanAction::Delete || item.link_leader) return 0;
  // A size of 100 with 30 bytes of holes costs 70. Holes at or above the size give 0 rather than
  // wrapping around.
  return item.holes < item.size ? item.size - item.holes : 0;
}

void note_skipped_metadata(platform::MetadataSkips skipped, std::vector<std::string>& kinds,
                           std::vector<std::string>& log) {
  for (const auto& k : kSkippedKinds) {
    // Kinds come out in table order, and each set bit adds one entry to both lists.
    if ((skipped & platform::skip_bit(k.kind)) == 0) continue;
    kinds.emplace_back(k.name);
    log.emplace_back(k.text);
  }
}

}  // namespace vellum
