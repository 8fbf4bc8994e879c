/*
 * Matches keys and panes against the manager's tracked sessions and returns copies, which do not
 * follow later changes of the state. herdr_target does not consult those sessions: it reads the
 * socket from the key and asks HerdrLinks.
 */
#include "core/mux/targets.h"

#include "core/mux/herdr_links.h"
#include "mux/tmux/encode.h"

namespace korvane::core::multiplexer {
namespace {

// The text after the first "@" of a key; none without one.
std::optional<std::string_view> key_socket(std::string_view key) {
  // Only the first "@" splits, so "tmux:5:$1@/tmp/a@b" gives "/tmp/a@b". The result points into
  // the key and must not outlive it.
  const auto at = key.find('@');
  if (at == std::string_view::npos) return std::nullopt;
  return key.substr(at + 1);
}

std::string active_pane(const mux::RemoteSession& s) {
  if (s.backend == mux::MuxBackend::plain) return "0";
  for (const auto& w : s.windows) {
    if (!w.active) continue;
    for (const auto& p : w.panes)
      if (p.active) return p.id;
    // No pane of the active window is marked active, so its first one stands in; later windows are
    // not tried.
    return w.panes.empty() ? std::string() : w.panes.front().id;
  }
  return {};
}

}  // namespace

std::optional<ResolvedTarget> resolve_key(ManagerState& state, std::string_view key) {
  const auto sessions = state.tracked_sessions();
  // Points into the local list above, which has to live until the session is copied into the
  // target.
  const mux::RemoteSession* found = nullptr;
  std::optional<std::string> pane;
  for (const auto& s : sessions) {
    if (s.key == key) {
      found = &s;
      break;
    }
    // At least one character must follow the "#", which also keeps the index in range. For session
    // key "k", "k#3" names pane "3", while "k#" and "k2#3" do not match.
    if (key.size() > s.key.size() + 1 && key.starts_with(s.key) && key[s.key.size()] == '#') {
      found = &s;
      pane = std::string(key.substr(s.key.size() + 1));
      break;
    }
  }
  if (!found) return std::nullopt;
  ResolvedTarget t{*found, pane ? *pane : active_pane(*found), std::nullopt};
  if (found->backend == mux::MuxBackend::tmux) {
    auto host = state.host(found->host_id);
    std::optional<std::string> path;
    if (host && host->tmux_path) path = host->tmux_path;
    else if (host && host->discovery && host->discovery->tmux) path = host->discovery->tmux->path;
    // The socket comes from the session's own key, since the key asked for may end in "#" and a
    // pane.
    if (path) t.tmux_prefix = mux::tmux::encode::tmux_invocation(*path, key_socket(found->key));
  }
  return t;
}

std::optional<mux::AgentInfo> find_tracked(ManagerState& state, std::string_view key, std::string_view pane) {
  for (auto& s : state.tracked_sessions()) {
    if (s.key != key) continue;
    const bool any_pane = s.backend == mux::MuxBackend::plain;
    // A plain shell's agent that waits comes before one that does not.
    std::optional<mux::AgentInfo> first;
    for (auto& a : s.agents) {
      if (!any_pane && a.pane != pane) continue;
      if (!any_pane || a.pending) return std::move(a);
      if (!first) first = a;
    }
    return first;
  }
  return std::nullopt;
}

std::uint8_t find_request(ManagerState& state, std::string_view key, std::string_view pane) {
  const auto a = find_tracked(state, key, pane);
  return a && a->pending ? static_cast<std::uint8_t>(a->pending->kind) : kNoRequest;
}

bool herdr_pane_ok(std::string_view pane) noexcept {
  if (pane.empty() || pane.size() > 64) return false;
  // The ASCII ranges are spelled out because isalnum depends on the locale.
  for (const unsigned char c : pane) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

mux::MuxResult<std::pair<std::shared_ptr<mux::herdr::link::Link>, std::string>> herdr_target(
    HerdrLinks& links, const std::string& host_id, std::string_view key, std::string_view pane) {
  // A "herdr-tui:" key is refused here too: its sixth character is "-", not ":".
  if (!key.starts_with("herdr:")) return mux::invalid_input();
  const auto socket = key_socket(key.substr(6));
  if (!socket) return mux::invalid_input();
  auto link = links.link(host_id, std::string(*socket));
  if (!link) return mux::mux_fail(mux::MuxError::Kind::unsupported_host);
  if (!herdr_pane_ok(pane)) return mux::invalid_input();
  return std::pair{std::move(link), std::string(pane)};
}

}  // namespace korvane::core::multiplexer
