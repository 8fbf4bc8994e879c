#include "core/mux/done_watch.h"

namespace korvane::core::multiplexer {
namespace {

// Waiting on the user is not done; a tmux pane's agent known only by its
// process reports no state while it runs.
bool at_work(mux::AgentState s) {
  return s == mux::AgentState::working || s == mux::AgentState::blocked || s == mux::AgentState::unknown;
}

std::optional<std::string> window_of(const mux::RemoteSession& s, const std::string& pane) {
  for (const auto& w : s.windows)
    for (const auto& p : w.panes)
      if (p.id == pane) return w.name;
  return std::nullopt;
}

}  // namespace

DoneSight sight_of(const mux::RemoteSession& s) {
  DoneSight out;
  for (const auto& a : s.agents) {
    out.agent = true;
    if (!out.window) out.window = window_of(s, a.pane);
    if (at_work(a.state)) out.working = true;
    if (a.state == mux::AgentState::done || a.state == mux::AgentState::idle) out.finished = true;
    if (a.state == mux::AgentState::error) out.failed = true;
  }
  return out;
}

bool observe(DoneWatch& w, const DoneSight& s, const mux::RemoteSession& session) {
  w.window = s.window;
  w.name = session.name;
  w.host_id = session.host_id;
  if (s.working) {
    w.worked = true;
    for (const auto& a : session.agents)
      if (at_work(a.state)) {
        w.agent = a.display_name.empty() ? a.app : a.display_name;
        if (a.last_line && !a.last_line->empty()) w.activity = a.last_line;
        break;
      }
    return false;
  }
  // Nothing worked since the wish: there is no end to tell yet.
  w.failed = s.failed;
  return w.worked;
}

}  // namespace korvane::core::multiplexer
