/*
 * Turns a flat list of groups into rows sorted by display path. Each group's parent chain is
 * walked through an index by id; the chain gives the row its path and raises the height of every
 * group on it. Only when all paths are known can equal ones be told apart and the rows sorted.
 */
#include "core/hostbook/groups.h"

#include <algorithm>
#include <unordered_map>

#include "vault/records/text_rules.h"

namespace korvane::core::hostbook::groups {
namespace {

// Follows parents upwards from `start`, which comes first in the list. The walk ends at a root, a
// parent not in the index, a full list or a repeat. With A under B, and B and C under each other,
// A gives A, B when B is the smaller id, and A, B, C when C is.
std::vector<RecordId> walk(const RecordId& start, const std::unordered_map<RecordId, const GroupEntry*>& index) {
  std::vector<RecordId> list;
  std::optional<RecordId> current = start;
  while (current) {
    auto seen = std::find(list.begin(), list.end(), *current);
    if (seen != list.end()) {
      // A cycle: its smallest member is the top for all of them.
      auto smallest = std::min_element(seen, list.end());
      list.erase(smallest + 1, list.end());
      break;
    }
    auto it = index.find(*current);
    if (it == index.end()) break;
    if (list.size() == kMaxAncestors) break;
    list.push_back(*current);
    current = it->second->parent_id;
  }
  return list;
}

}  // namespace

std::vector<GroupRow> list_rows(const std::vector<GroupEntry>& entries) {
  std::unordered_map<RecordId, const GroupEntry*> index;
  for (const auto& e : entries) index[e.id] = &e;
  std::vector<GroupRow> rows;
  rows.reserve(entries.size());
  std::unordered_map<RecordId, std::uint32_t> height;
  for (const auto& e : entries) {
    GroupRow row{e, {}, walk(e.id, index), 1};
    // For "Servers / Europe / Berlin" the row of Berlin gives Berlin at least 1, Europe 2 and
    // Servers 3; the deepest descendant wins.
    for (std::size_t i = 0; i < row.ancestors.size(); ++i) {
      auto& h = height[row.ancestors[i]];
      h = std::max<std::uint32_t>(h, static_cast<std::uint32_t>(i + 1));
    }
    for (auto it = row.ancestors.rbegin(); it != row.ancestors.rend(); ++it) {
      if (!row.path.empty()) row.path += " / ";
      // `at` cannot throw: `walk` lists only ids it found in this index.
      row.path += index.at(*it)->name;
    }
    rows.push_back(std::move(row));
  }
  std::unordered_map<std::string, std::size_t> counts;
  // Counted before any path changes, so every row of an equal set gets its id appended, the first
  // one too.
  for (const auto& r : rows) ++counts[r.path];
  for (auto& r : rows) {
    r.height = std::max<std::uint32_t>(1, height[r.entry.id]);
    if (counts[r.path] > 1) r.path += " \u00b7 " + r.entry.id.to_string();
  }
  // Lower-cased once per row, not in each comparison; a path that cannot be lowered sorts as it
  // is.
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i)
    keys.emplace_back(vault::records::text::to_lower(rows[i].path).value_or(rows[i].path), i);
  std::stable_sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return rows[a.second].entry.id < rows[b.second].entry.id;
  });
  std::vector<GroupRow> sorted;
  sorted.reserve(rows.size());
  // Rows are moved only after the sort, whose comparison still reads their ids.
  for (const auto& k : keys) sorted.push_back(std::move(rows[k.second]));
  return sorted;
}

}  // namespace korvane::core::hostbook::groups
