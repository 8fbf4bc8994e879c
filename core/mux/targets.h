#pragma once
// What an action from the window names (a session key, a host, a pane)
// resolved against the manager's state before anything goes to a server.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/mux/manager_state.h"
#include "mux/error.h"

namespace korvane::mux::herdr::link {
class Link;
}

namespace korvane::core::multiplexer {

class HerdrLinks;

struct ResolvedTarget {
  mux::RemoteSession session;
  // The pane the key named, else the active pane of the first active window;
  // "0" for a plain shell; empty when the session shows no pane.
  std::string pane;
  // A tmux session's "{tmux} -u -S {socket}" (the host's own tmux path, else the
  // discovered one; the socket from the key; with -u); none for an unsafe path.
  std::optional<std::string> tmux_prefix;
};

// The tracked session of the key; "{key}#{pane}" (an agent's id) names a pane
// of it. Nothing for an unknown key.
std::optional<ResolvedTarget> resolve_key(ManagerState& state, std::string_view key);

// A copy of the tracked agent record on (key, pane): its facts and its
// pending request. A plain shell's key matches whatever the pane (its one
// agent). None for an unknown key or a pane nothing is known of.
std::optional<mux::AgentInfo> find_tracked(ManagerState& state, std::string_view key, std::string_view pane);

// The pending request of the agent on (key, pane) as its kind's number
// (RequestKind), matched as find_tracked does. 255 for none.
inline constexpr std::uint8_t kNoRequest = 255;
std::uint8_t find_request(ManagerState& state, std::string_view key, std::string_view pane);

// A herdr pane id: 1 to 64 ASCII letters, digits, "-", ":" or "_".
bool herdr_pane_ok(std::string_view pane) noexcept;

// The link that reaches a herdr session's pane: the key must be
// "herdr:{id}@{socket}" ("invalid input"), the host must have a link for the
// socket ("not supported on this host"), the pane must be a herdr pane id.
mux::MuxResult<std::pair<std::shared_ptr<mux::herdr::link::Link>, std::string>> herdr_target(
    HerdrLinks& links, const std::string& host_id, std::string_view key, std::string_view pane);

}  // namespace korvane::core::multiplexer
