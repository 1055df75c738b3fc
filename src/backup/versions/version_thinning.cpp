/*
 * Lists, pins, thins and removes the kept versions below one backup's version folders.
 * kept_entries walks every stamp folder through collect and sorts the result by path, then stamp.
 * thinning_verdict and superseded_within_day rely on that order to treat each path's versions as
 * one row of consecutive entries. thin_versions ties these together: it lists the entries, judges
 * them, then removes each doomed entry with remove_kept_entry, which also clears the folders this
 * leaves empty. Pin marks are files beside the stamp folders, and is_pinned checks for them.
 */
#include "backup/versions/version_thinning.h"

#include <algorithm>
#include <map>

#include "backup/messages.h"
#include "backup/progress/counting.h"
#include "backup/versions/versions.h"
#include "text/sys_error_text.h"
#include "text/utf8.h"

namespace vellum {

namespace {

using platform::FileType;
using platform::Folder;

constexpr std::int64_t kDay = 86400;

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
std::int64_t days_from_civil(int y, int m, int d) {
  // Months are counted from March, so a leap day falls at the end of the counted year and January
  // and February belong to the year before. The epoch's own date gives era 4, yoe 369, doy 306 and
  // doe 135080, and 584388 + 135080 − 719468 = 0.
  y -= m <= 2 ? 1 : 0;
  // For negative years this rounds toward minus infinity, so each 400-year era starts on a
  // multiple of 400.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * static_cast<unsigned>(m + (m > 2 ? -3 : 9)) + 2) / 5 + static_cast<unsigned>(d) - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The local calendar day a stamp names, as a day number; its digits are
// the local date already.
std::int64_t stamp_day(const std::string& stamp) {
  // Called only on stamps that version_stamp_time accepted, so the first eight characters are
  // digits.
  const auto num = [&](std::size_t at, std::size_t len) { return std::stoi(stamp.substr(at, len)); };
  return days_from_civil(num(0, 4), num(4, 2), num(6, 2));
}

// The Monday that begins the ISO week of a day number: it names the week.
std::int64_t iso_week_of(std::int64_t day) {
  // 1970-01-01 was a Thursday, three days after a Monday.
  const std::int64_t weekday = ((day + 3) % 7 + 7) % 7;
  // Day 0 gives weekday 3 and Monday −3; the double modulo keeps the weekday in 0..6 for days
  // before the epoch.
  return day - weekday;
}

// Collects the entries below `folder` (raw relative path `rel`).
void collect(const Folder& folder, const std::string& rel, const KeptEntry& base, std::vector<KeptEntry>& out) {
  auto listed = folder.list();
  if (!listed) return;
  for (const auto& entry : *listed) {
    // Entries that could not be stat'ed are skipped.
    if (!entry.stat) continue;
    const std::string path = rel.empty() ? entry.name : rel + "/" + entry.name;
    if (entry.stat->type == FileType::Directory) {
      auto inner = folder.open_folder(entry.name);
      if (!inner) continue;
      auto inside = inner->list();
      // A folder with nothing inside is an entry itself, with zero bytes. A folder that cannot be
      // listed is descended into instead, where listing fails again and adds nothing.
      if (inside && inside->empty()) {
        out.push_back({base.root_name, base.stamp, path, 0, base.pinned});
      } else {
        collect(*inner, path, base, out);
      }
      continue;
    }
    // Links and other entries that are not regular files count zero bytes.
    out.push_back(
        {base.root_name, base.stamp, path, entry.stat->type == FileType::Regular ? entry.stat->size : 0, base.pinned});
  }
}

}  // namespace

bool is_pinned(const Folder& versions_of_root, const std::string& stamp) {
  return versions_of_root.stat_entry(stamp + kPinSuffix).has_value();
}

platform::SysResult<void> set_pinned(const Folder& versions_of_root, const std::string& stamp, bool pinned) {
  const std::string marker = stamp + kPinSuffix;
  if (!pinned) {
    auto removed = versions_of_root.remove_entry(marker);
    // Clearing a mark that is not there succeeds.
    if (!removed && removed.error().not_found()) return {};
    return removed;
  }
  // Pinning needs the stamp folder to open; when a mark already exists, the call succeeds without
  // change.
  if (auto folder = versions_of_root.open_folder(stamp); !folder) return std::unexpected(folder.error());
  if (is_pinned(versions_of_root, stamp)) return {};
  auto made = versions_of_root.create_new_file(marker, 0644);
  if (!made) return std::unexpected(made.error());
  return {};
}

std::vector<KeptEntry> kept_entries(const Folder& versions_of_root, const std::string& root_name, bool with_pinned) {
  std::vector<KeptEntry> out;
  for (const auto& stamp : list_version_stamps(versions_of_root)) {
    const bool pinned = is_pinned(versions_of_root, stamp);
    if (pinned && !with_pinned) continue;
    auto folder = versions_of_root.open_folder(stamp);
    // The base entry carries the backup, stamp and pin state into every entry collect adds.
    if (folder) collect(*folder, {}, KeptEntry{root_name, stamp, {}, 0, pinned}, out);
  }
  // Stable sort by path, then stamp; list_version_stamps already gives the stamps in ascending
  // order.
  std::stable_sort(out.begin(), out.end(), [](const KeptEntry& a, const KeptEntry& b) {
    return a.path != b.path ? a.path < b.path : a.stamp < b.stamp;
  });
  return out;
}

std::vector<bool> thinning_verdict(const std::vector<KeptEntry>& entries, platform::WallTime now,
                                   const ThinningRules& rules) {
  // versionDays bounds every band: nothing outlives it.
  const std::int64_t all_until = std::min(rules.keep_all_days, rules.version_days) * kDay;
  const std::int64_t daily_until = std::min(rules.keep_daily_days, rules.version_days) * kDay;
  const std::int64_t weekly_until = static_cast<std::int64_t>(rules.version_days) * kDay;
  std::vector<bool> goes(entries.size(), false);
  // Walking each path's row newest first, the first version met in a
  // day (or week) of its band is the one that stays.
  std::size_t end = entries.size();
  while (end > 0) {
    std::size_t begin = end - 1;
    while (begin > 0 && entries[begin - 1].path == entries[end - 1].path) --begin;
    std::map<std::int64_t, bool> days_kept;
    std::map<std::int64_t, bool> weeks_kept;
    // Walks newest first, so the first version of each day or week claims it, and any older one in
    // the same day or week goes.
    for (std::size_t i = end; i-- > begin;) {
      const auto at = version_stamp_time(entries[i].stamp);
      // Versions with unreadable stamps are never removed.
      if (!at) continue;
      const std::int64_t age = now.seconds - at->seconds;
      if (age < all_until) continue;
      if (age < daily_until) {
        goes[i] = !days_kept.emplace(stamp_day(entries[i].stamp), true).second;
      } else if (age < weekly_until) {
        goes[i] = !weeks_kept.emplace(iso_week_of(stamp_day(entries[i].stamp)), true).second;
      } else {
        // Anything older than version_days always goes.
        goes[i] = true;
      }
    }
    end = begin;
  }
  return goes;
}

std::vector<bool> superseded_within_day(const std::vector<KeptEntry>& entries) {
  std::vector<bool> out(entries.size(), false);
  for (std::size_t i = 0; i + 1 < entries.size(); ++i) {
    // Stamps whose first eight characters, the date, match fall on the same day; root_name is not
    // compared here.
    out[i] = entries[i + 1].path == entries[i].path && entries[i + 1].stamp.compare(0, 8, entries[i].stamp, 0, 8) == 0;
  }
  return out;
}

std::string remove_kept_entry(const Folder& versions_of_root, const KeptEntry& entry) {
  std::vector<std::string> names{entry.stamp};
  for (std::size_t from = 0;;) {
    const auto slash = entry.path.find('/', from);
    names.push_back(entry.path.substr(from, slash - from));
    if (slash == std::string::npos) break;
    from = slash + 1;
  }
  // folders[i] holds names[i].
  std::vector<Folder> folders;
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    auto next = (i == 0 ? versions_of_root : folders.back()).open_folder(names[i]);
    if (!next) return next.error().text();
    folders.push_back(std::move(*next));
  }
  const auto holder = [&](std::size_t i) -> const Folder& { return i == 0 ? versions_of_root : folders[i - 1]; };
  // A missing entry counts as removed, so removing an entry twice is no error.
  if (auto removed = holder(names.size() - 1).remove_entry(names.back()); !removed && !removed.error().not_found())
    return error_text(removed.error());
  // Folders left empty go, from the deepest up; one that still holds
  // something ends the climb. Each is closed before it is removed: Windows
  // may keep a folder that is still open.
  for (std::size_t i = names.size() - 1; i-- > 0;) {
    folders.pop_back();
    // remove_entry fails on a folder that still holds something, which ends the climb. Example:
    // for stamp S and path a/b.txt, names are S, a and b.txt; b.txt goes from a, then a from S,
    // then S itself if it is empty.
    if (!holder(i).remove_entry(names[i])) break;
  }
  return {};
}

std::string kept_path_text(const std::string& target, const KeptEntry& entry, bool whole_folder) {
  std::string path = target;
  path.append("/").append(kVersionsFolder).append("/").append(entry.root_name).append("/").append(entry.stamp);
  if (!whole_folder) path.append("/").append(entry.path);
  return lossy_text(path);
}

EntriesRemoved thin_versions(const std::string& target, const std::string& root_name, platform::WallTime now,
                             const ThinningRules& rules) {
  EntriesRemoved out;
  auto top = Folder::open(target, true);
  if (!top) return out;
  auto versions = top->open_folder(kVersionsFolder);
  if (!versions) return out;
  auto of_root = versions->open_folder(root_name);
  if (!of_root) return out;
  // Pinned folders are left out by default.
  const auto entries = kept_entries(*of_root, root_name);
  const auto goes = thinning_verdict(entries, now, rules);
  std::map<std::string, bool> failed_folders;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!goes[i]) continue;
    const std::string error = remove_kept_entry(*of_root, entries[i]);
    if (error.empty()) {
      ++out.files;
      out.bytes = saturating_add(out.bytes, entries[i].bytes);
      out.paths.push_back(kept_path_text(target, entries[i], false));
    } else if (failed_folders.emplace(entries[i].stamp, true).second) {
      out.errors.push_back(kPruneFailed + kept_path_text(target, entries[i], true) + ": " + error);
    }
  }
  return out;
}

}  // namespace vellum
