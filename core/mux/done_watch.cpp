/*
 * Judges from successive looks at a session whether work in it has ended, in two separate ways.
 * sight_of condenses the session's agents into flags, and observe folds these into a DoneWatch
 * that remembers whether work was seen. pane_finished instead keeps a PaneActivity for each pane
 * and feeds it the newest look. Neither asks the host for anything: both judge the RemoteSession
 * passed in, and what they remember lives in the caller's records.
 */
#include "core/mux/done_watch.h"

#include "core/mux/pane_agents.h"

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

const mux::PaneInfo* find_pane(const mux::RemoteSession& s, const std::string& id) {
  for (const auto& w : s.windows)
    for (const auto& p : w.panes)
      if (p.id == id) return &p;
  return nullptr;
}

mux::PaneObservation observation(const mux::RemoteSession& s, const std::string& id, const PaneFactsTable& facts,
                                 bool lists_panes) {
  mux::PaneObservation o;
  const auto* pane = find_pane(s, id);
  // A session that lists no pane tells nothing of this one.
  o.present = pane || !lists_panes;
  if (!pane) return o;
  o.dead = pane->dead;
  o.command = pane->current_command;
  if (const auto* f = facts.find(s.key, id)) {
    // A command in the facts table replaces the session's own. running stays unset without
    // kRunningKnown, so not knowing is kept apart from not running.
    if (f->current_command) o.command = f->current_command;
    if (f->flags & kRunningKnown) o.running = (f->flags & kRunning) != 0;
  }
  for (const auto& a : s.agents)
    if (a.pane == id) o.agent_state = a.state;
  return o;
}

}  // namespace

std::optional<PaneEnd> pane_finished(std::map<std::string, mux::PaneActivity>& watched, const mux::RemoteSession& s,
                                     const PaneFactsTable& facts, std::int64_t now_ms) {
  bool lists_panes = false;
  for (const auto& w : s.windows) lists_panes = lists_panes || !w.panes.empty();
  std::optional<PaneEnd> end;
  for (auto& [id, activity] : watched) {
    // Copied before the update, which may replace it, so that the end names what ran before this
    // look. The update comes first in the condition: each watched pane takes the look even after
    // an end was found.
    const auto before = activity.command;
    if (activity.update(observation(s, id, facts, lists_panes)) && !end)
      end = PaneEnd{id, before.value_or(std::string())};
  }
  for (const auto& w : s.windows)
    for (const auto& p : w.panes) {
      // New panes join after the loop above, so their first look cannot be given as an end.
      if (watched.contains(p.id)) continue;
      auto& a = watched[p.id];
      a.pane = p.id;
      a.started_ms = now_ms;
      (void)a.update(observation(s, p.id, facts, lists_panes));
    }
  // A pane gone for good is watched no more once its end was seen.
  std::erase_if(watched, [&](const auto& kv) { return lists_panes && !find_pane(s, kv.first); });
  return end;
}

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

// worked is set here but not cleared: looks showing working, blocked and then idle give false,
// false, true, and a further idle look gives true again.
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
