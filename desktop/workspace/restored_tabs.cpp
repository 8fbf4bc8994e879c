/*
 * Collects one list's saved entries into groups by number, in order of first appearance, then
 * gives each marked entry the mode of its group's first member, or no mark when it stands alone.
 */
#include "desktop/workspace/restored_tabs.h"

#include <algorithm>

namespace korvane::desktop::workspace {

std::vector<EntryGroup> entry_groups(const std::vector<SavedEntry>& list) {
  std::vector<EntryGroup> groups;
  for (const auto& e : list) {
    if (e.mode == kNoGroupMark) continue;
    auto g = std::find_if(groups.begin(), groups.end(), [&](const EntryGroup& x) { return x.number == e.group; });
    if (g == groups.end()) groups.push_back({e.group, e.mode, {e.id}});
    else g->ids.push_back(e.id);
  }
  // Sizes are final only after the whole list is read: numbers 4, 7, 4 leave just group 4.
  std::erase_if(groups, [](const EntryGroup& g) { return g.ids.size() < 2; });
  return groups;
}

void normalize_entry_groups(std::vector<std::vector<SavedEntry>>& lists) {
  for (auto& list : lists) {
    const auto groups = entry_groups(list);
    for (auto& e : list) {
      if (e.mode == kNoGroupMark) continue;
      auto g = std::find_if(groups.begin(), groups.end(), [&](const EntryGroup& x) { return x.number == e.group; });
      e.mode = g == groups.end() ? kNoGroupMark : g->mode;
    }
  }
}

}  // namespace korvane::desktop::workspace
