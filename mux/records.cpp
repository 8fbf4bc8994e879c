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

namespace korvane::mux {

AgentState agent_state_from_word(std::string_view word) noexcept {
  if (word == "idle") return AgentState::idle;
  if (word == "working") return AgentState::working;
  if (word == "done") return AgentState::done;
  if (word == "blocked") return AgentState::blocked;
  if (word == "error") return AgentState::error;
  return AgentState::unknown;
}

}  // namespace korvane::mux
