#pragma once
// A split of session tabs, side by side or stacked, with broadcast.
#include <cstdint>
#include <optional>
#include <vector>

#include "desktop/workspace/frame/frame_types.h"

namespace korvane::desktop::workspace {

struct SplitView {
  std::vector<std::uint64_t> members;  // tab keys in display order; a closed tab's key stays
  SplitAxis axis = SplitAxis::right;
  bool broadcast = false;
  bool operator==(const SplitView&) const = default;

  // Every occurrence of `key` removed; none when fewer than two members remain.
  std::optional<SplitView> without_member(std::uint64_t key) const;
};

struct SplitStep {
  SplitView split;
  bool needs_new_shell = false;  // every tab already is a member: open a shell that joins
};
// Starts or extends the split from the active tab `active`. `keys` are all tab
// keys; they are walked in creation order (keys grow with every new tab), from
// just after `active`, wrapping round.
SplitStep split_walk(std::vector<std::uint64_t> keys, std::uint64_t active, const std::optional<SplitView>& current,
                     SplitAxis axis);

}  // namespace korvane::desktop::workspace
