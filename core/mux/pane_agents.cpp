/*
 * Turns what is known of each terminal pane into the agents shown for a session. A table keyed by
 * session key and pane holds the facts: a listing fills it in bulk, and single updates or found
 * dialogs then amend it. Deriving agents only reads that table, matching each pane's program
 * against the process names of the profiles, so a session's agents can be rebuilt from the facts
 * at any time. Nothing here locks, so callers must serialize access to a shared table.
 */
#include "core/mux/pane_agents.h"

#include "core/mux/approval_profiles.h"

#include <algorithm>
#include <unordered_map>

namespace korvane::core::multiplexer {

std::vector<AgentProcesses> agent_processes(const approval::ProfileSet& set) {
  std::vector<AgentProcesses> out;
  for (const auto& p : set.profiles()) out.push_back({p.kind, p.process_names});
  return out;
}

// Gives no agent when the pane neither reports a state word nor runs a profile's process. A
// reported state with an unmatched program still gives one, of kind `other`. Names must match
// exactly, and the first profile that has the name wins.
std::optional<mux::AgentInfo> agent_from_facts(const std::string& key, const std::string& pane, const PaneFacts& facts,
                                               const std::vector<AgentProcesses>& profiles) {
  // The program name is preferred; the current command counts only when there is none.
  const auto& program = facts.program_name ? facts.program_name : facts.current_command;
  const AgentProcesses* match = nullptr;
  if (program)
    for (const auto& p : profiles)
      if (std::find(p.process_names.begin(), p.process_names.end(), *program) != p.process_names.end()) {
        match = &p;
        break;
      }
  const bool reports_state = facts.program_state && !facts.program_state->empty();
  if (!reports_state && !match) return std::nullopt;
  mux::AgentInfo a;
  a.agent_id = key + "#" + pane;
  a.pane = pane;
  a.kind = match ? match->kind : mux::AgentKind::other;
  a.app = program.value_or(std::string());
  a.display_name = a.app;
  a.state = reports_state ? mux::agent_state_from_word(*facts.program_state) : mux::AgentState::unknown;
  a.source = mux::StatusSource::tmux_format;
  // A dialog outranks the reported state, but only for a matched program: a pane reporting some
  // other state with a request pending comes out blocked.
  if (facts.request && match) {
    a.state = mux::AgentState::blocked;
    a.pending = facts.request;
  }
  return a;
}

mux::RemoteSession with_agents(mux::RemoteSession record, const PaneFactsTable& facts,
                               const std::vector<AgentProcesses>& profiles) {
  std::vector<std::string> panes;
  if (record.backend == mux::MuxBackend::plain) {
    // A plain shell's facts are kept under the fixed pane "0", so its windows are not consulted.
    panes.push_back("0");
  } else {
    for (const auto& w : record.windows)
      for (const auto& p : w.panes) panes.push_back(p.id);
  }
  record.agents.clear();
  for (const auto& pane : panes)
    if (const auto* f = facts.find(record.key, pane))
      if (auto a = agent_from_facts(record.key, pane, *f, profiles)) record.agents.push_back(std::move(*a));
  const bool asks = std::any_of(record.agents.begin(), record.agents.end(), [](const mux::AgentInfo& a) {
    return a.state == mux::AgentState::blocked || a.state == mux::AgentState::error;
  });
  // The state is overwritten either way, so one blocked or failed agent is enough for
  // `needs_input` and whatever the record carried before is lost.
  record.state = asks ? mux::RemoteSessionState::needs_input : mux::RemoteSessionState::running;
  return record;
}

void PaneFactsTable::record(const std::vector<mux::RemoteSession>& records,
                            const std::vector<mux::listing::PaneRow>& rows, bool complete) {
  // "$N" of each record's key "tmux:{created}:$N@{socket}".
  std::unordered_map<std::string, std::string> by_session;
  for (const auto& r : records) {
    const auto dollar = r.key.find(":$");
    if (dollar == std::string::npos) continue;
    const auto at = r.key.find('@', dollar);
    if (at == std::string::npos) continue;
    // For "tmux:1700:$3@/tmp/s", `dollar` is 9 and `at` is 12, so two characters from 10 give
    // "$3".
    by_session.emplace(r.key.substr(dollar + 1, at - dollar - 1), r.key);
  }
  std::set<std::string> keys;
  for (const auto& [sid, key] : by_session) keys.insert(key);
  // Copied before the erase below, since the dialogs to carry over are looked up in it afterwards.
  const auto before = facts_;
  // Only a complete answer proves a pane gone; after a partial one, panes without a row keep their
  // old facts.
  if (complete) std::erase_if(facts_, [&](const auto& e) { return keys.contains(e.first.first); });
  for (const auto& row : rows) {
    auto it = by_session.find(row.session_id);
    if (it == by_session.end()) continue;
    PaneFacts f;
    f.program_state = row.program_state;
    f.program_name = row.program_name;
    f.current_command = row.current_command;
    // Two bits keep "known to be idle" apart from "not told", where the flags stay at their
    // default.
    if (row.command_running) f.flags = std::uint8_t(kRunningKnown | (*row.command_running ? kRunning : 0));
    // A dialog found before stays while the same program is in the pane.
    if (auto old = before.find({it->second, row.pane_id}); old != before.end() && old->second.request &&
        old->second.program_name == f.program_name && old->second.current_command == f.current_command)
      f.request = old->second.request;
    facts_[{it->second, row.pane_id}] = std::move(f);
  }
}

void PaneFactsTable::forget(const std::vector<std::string>& keys) {
  const std::set<std::string> gone(keys.begin(), keys.end());
  std::erase_if(facts_, [&](const auto& e) { return gone.contains(e.first.first); });
}

// Creates the entry when the pane has none, and takes empty strings as absent. Returns whether the
// facts differ from those held, so the caller can skip publishing.
bool PaneFactsTable::update(const std::string& key, const std::string& pane, std::optional<std::string> program_state,
                            std::optional<std::string> current_command, bool running) {
  auto& f = facts_[{key, pane}];
  PaneFacts next = f;
  next.program_state = program_state && !program_state->empty() ? std::move(program_state) : std::nullopt;
  next.current_command = current_command && !current_command->empty() ? std::move(current_command) : std::nullopt;
  next.flags = std::uint8_t(kRunningKnown | (running ? kRunning : 0));
  // Another command: what the listing said of the program no longer holds.
  if (next.current_command != f.current_command) {
    // With the program name gone, matching falls back to the new current command.
    next.request.reset();
    next.program_name.reset();
  }
  if (next == f) return false;
  f = std::move(next);
  return true;
}

// Unlike `update`, never creates an entry: false means the pane is unknown. An empty request
// clears the dialog.
bool PaneFactsTable::set_request(const std::string& key, const std::string& pane,
                                 std::optional<mux::PendingRequest> request) {
  auto it = facts_.find({key, pane});
  if (it == facts_.end()) return false;
  it->second.request = std::move(request);
  return true;
}

bool PaneFactsTable::has(const std::string& key) const {
  // The empty string sorts before every pane id, so this lands on the key's first pane if it has
  // one.
  auto it = facts_.lower_bound({key, std::string()});
  return it != facts_.end() && it->first.first == key;
}

// The pointer leads into the table and must not be kept past the entry's removal.
const PaneFacts* PaneFactsTable::find(const std::string& key, const std::string& pane) const {
  auto it = facts_.find({key, pane});
  return it == facts_.end() ? nullptr : &it->second;
}

}  // namespace korvane::core::multiplexer
