#pragma once
// The agents of tmux panes, from what the manager's pane listing told of each
// pane, and the manager's table of those facts.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "mux/records.h"
#include "mux/tmux/listing.h"

namespace korvane::core::multiplexer {

inline constexpr std::uint8_t kRunning = 1, kRunningKnown = 2;

// What the listing told of one pane.
struct PaneFacts {
  std::optional<std::string> program_state, program_name, current_command;
  std::uint8_t flags = 0;  // kRunning: a command is running; kRunningKnown: whether one is, is known
  // The agent's dialog as a read of the pane classified it: the agent waits on it.
  std::optional<mux::PendingRequest> request;
  bool operator==(const PaneFacts&) const = default;
};

// The process names of one agent program (from the approval profiles).
struct AgentProcesses {
  mux::AgentKind kind = mux::AgentKind::other;
  std::vector<std::string> process_names;
};

namespace approval {
class ProfileSet;
}
// The process names of every profile, in the set's order (enabled or not).
std::vector<AgentProcesses> agent_processes(const approval::ProfileSet& set);

// A pane is an agent only when its program reports a state word or its
// program (or, without a name, its command) is an agent's process: on a tmux
// that reports no program state every pane would otherwise be an agent,
// shells included. The agent's id is "{key}#{pane}". A classified dialog
// makes it blocked, with that request.
std::optional<mux::AgentInfo> agent_from_facts(const std::string& key, const std::string& pane, const PaneFacts& facts,
                                               const std::vector<AgentProcesses>& profiles);

class PaneFactsTable;
// The record with its agents found afresh, pane by pane (the single pane "0"
// of a plain shell; otherwise every pane of every window in order), from the
// pane facts; needs_input when one of them is blocked or in error, else running.
mux::RemoteSession with_agents(mux::RemoteSession record, const PaneFactsTable& facts,
                               const std::vector<AgentProcesses>& profiles);

// The facts by (session key, pane). Not locked: the manager holds it under its lock.
class PaneFactsTable {
public:
  // The facts of the listed sessions replace whatever was known of them; from
  // a listing with rows that did not read they only add and update.
  void record(const std::vector<mux::RemoteSession>& records, const std::vector<mux::listing::PaneRow>& rows,
              bool complete = true);
  // Sessions that a merge removed take their facts with them.
  void forget(const std::vector<std::string>& keys);
  const PaneFacts* find(const std::string& key, const std::string& pane) const;
  // The dialog a read of the pane found (none: no dialog); false when the pane
  // has no facts. A later listing keeps it while the same program runs there.
  bool set_request(const std::string& key, const std::string& pane, std::optional<mux::PendingRequest> request);
  // What the attached session's client reports of one pane between listings
  // (an empty text is none); its entry is made when there is none. A new
  // command takes the listed program's name and a dialog found before with
  // it. Whether anything changed.
  bool update(const std::string& key, const std::string& pane, std::optional<std::string> program_state,
              std::optional<std::string> current_command, bool running);
  bool has(const std::string& key) const;
  std::size_t size() const { return facts_.size(); }

private:
  std::map<std::pair<std::string, std::string>, PaneFacts> facts_;
};

}  // namespace korvane::core::multiplexer
