/*
 * Computes a changed split on a copy and returns it, so the caller's own split changes only when
 * it stores the result. A walk adds at most one tab per call, and asks for a new shell once no tab
 * is left to add.
 */
#include "desktop/workspace/terminals/split_view.h"

#include <algorithm>

namespace korvane::desktop::workspace {

std::optional<SplitView> SplitView::without_member(std::uint64_t key) const {
  SplitView s = *this;
  std::erase(s.members, key);
  if (s.members.size() < 2) return std::nullopt;
  return s;
}

SplitStep split_walk(std::vector<std::uint64_t> keys, std::uint64_t active, const std::optional<SplitView>& current,
                     SplitAxis axis) {
  std::stable_sort(keys.begin(), keys.end());
  SplitStep step;
  auto has = [](const std::vector<std::uint64_t>& v, std::uint64_t k) { return std::find(v.begin(), v.end(), k) != v.end(); };
  if (current && has(current->members, active)) step.split = *current;
  else step.split.members = {active};
  step.split.axis = axis;
  auto at = std::find(keys.begin(), keys.end(), active);
  // With keys 3, 5, 9 and active 5, start is 2 and the walk tries 9, 3, 5. An unlisted active key
  // starts it at 0.
  const std::size_t start = at == keys.end() ? 0 : std::size_t(at - keys.begin()) + 1;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    auto k = keys[(start + i) % keys.size()];
    if (!has(step.split.members, k)) {
      step.split.members.push_back(k);
      return step;
    }
  }
  step.needs_new_shell = true;
  return step;
}

}  // namespace korvane::desktop::workspace
