/*
 * Flattens a layout tree into its pane leaves; splits add none of their own.
 */
#include "mux/records.h"

namespace korvane::mux {

void LayoutNode::collect_panes(std::vector<Leaf>& out) const {
  if (kind == Kind::pane) {
    out.push_back({pane, rect});
    return;
  }
  for (const auto& c : children) c.collect_panes(out);
}

}  // namespace korvane::mux
