/*
 * Looks at one connected host and brings the manager's state in line with what was found.
 * discovery_work does the remote part and touches no shared state; it returns a Found that
 * discover applies only once the work has ended without cancellation or error. Then the order
 * matters: sessions are merged and vanished ones collected, the local state is loaded, the record
 * stored, ended sessions deleted, and the view published last.
 */
#include "core/mux/discover.h"

#include <algorithm>
#include <chrono>

#include "common/async/cancel_wait.h"
#include "common/log.h"
#include "core/mux/control_mode.h"
#include "core/mux/discovery_run.h"
#include "mux/discovery.h"
#include "mux/tmux/host_records.h"
#include "mux/tmux/parser.h"

namespace korvane::core::multiplexer {
namespace {

// "tmux 3.3a" gives "3.3a"; a line without the prefix is kept whole, and one with nothing after
// the prefix gives none.
std::optional<std::string> tmux_version_text(const std::optional<std::string>& line) {
  if (!line) return std::nullopt;
  std::string_view v = *line;
  if (v.starts_with("tmux ")) v.remove_prefix(5);
  if (v.empty()) return std::nullopt;
  return std::string(v);
}

// What the remote part hands back. The tmux sessions are also copied into record.sessions; this
// separate list is the one merged into the host's entry.
struct Found {
  mux::MuxDiscovery record;
  std::vector<mux::RemoteSession> tmux_sessions;
  mux::listing::PaneListing panes;
  // The herdr sockets a whole answer reported (none: herdr not there); unset
  // when the answer was cut short, so nothing of herdr is judged by it.
  std::optional<std::vector<std::string>> herdr_sockets;
};

// True only for a herdr_tui session whose scope, its socket, is not among `sockets`. An empty list
// therefore covers every such session.
bool herdr_beyond(const mux::RemoteSession& s, const std::vector<std::string>& sockets) {
  return s.backend == mux::MuxBackend::herdr_tui && std::find(sockets.begin(), sockets.end(), s.scope) == sockets.end();
}

// The host's herdr sessions on a socket the look no longer found: that herdr
// is gone, and its sessions and their agents with it. Gives their keys.
std::vector<std::string> drop_herdr_beyond(ManagerState& state, const std::string& host_id,
                                           const std::vector<std::string>& sockets) {
  std::vector<std::string> gone;
  state.update_host(host_id, [&](HostEntry& e) {
    for (auto it = e.sessions.begin(); it != e.sessions.end();) {
      if (!herdr_beyond(it->second, sockets)) {
        ++it;
        continue;
      }
      // The key is saved before erase, which destroys the element and returns the next one; that
      // is why the loop has no step of its own.
      gone.push_back(it->first);
      it = e.sessions.erase(it);
    }
  });
  return gone;
}

// The remote part: the discovery command, then the host's tmux listings.
asio::awaitable<mux::MuxResult<Found>> discovery_work(ssh::connection::Connection& connection, HostEntry entry,
                                                      std::string host_id, std::string device_id, std::int64_t at) {
  auto answer = co_await run_discovery(connection);
  // A timeout is not a failure: it goes on as "not answered", like a command that ran but gave
  // nothing readable, and ends in an unsupported record.
  if (!answer && answer.error().key != "core.timeout")
    co_return mux::mux_fail(mux::MuxError::Kind::transport, answer.error().key);
  const bool answered = answer && answer->has_value();
  const mux::discovery::DiscoveryAnswer found = answered ? **answer : mux::discovery::DiscoveryAnswer{};
  Found out;
  auto& record = out.record;
  record = mux::discovery::discovery_record(host_id, at, found, {entry.tmux_path, entry.herdr_path}, {});
  if (!answered) {
    // With `partial` off, discover can reuse this record while it is fresh instead of asking a
    // silent host again at once.
    record.unsupported = true;
    record.partial = false;
  }
  if (answered && !found.partial)
    out.herdr_sockets = record.herdr_tui ? record.herdr_tui->sockets : std::vector<std::string>{};
  // The tmux listing cannot report other backends' sessions, so they are carried over from the
  // entry, except herdr sessions on a socket that a whole answer no longer names.
  for (const auto& [key, s] : entry.sessions)
    if (s.backend != mux::MuxBackend::tmux && !(out.herdr_sockets && herdr_beyond(s, *out.herdr_sockets)))
      record.sessions.push_back(s);

  if (record.tmux) {
    record.tmux->client_version = tmux_version_text(found.tmux_version);
    auto listing = co_await list_tmux_host(connection, record.tmux->path, std::nullopt);
    if (!listing) {
      log::logger("korvane_mux::manager")->warn("tmux listing failed: {}", listing.error().display());
      // A failed listing keeps the rest of the record. The flag makes the next discover look again
      // and stops the merge from being told that the tmux listing is complete.
      record.partial = true;
    } else {
      out.tmux_sessions = mux::listing::tmux_records(listing->sessions, listing->panes.rows, host_id, at, device_id);
      if (!listing->sessions.empty()) record.tmux->server_version = listing->sessions.front().version;
      // The running server's version counts before the client's, since the two can differ. Without
      // a parsable version control_capable is left as it was; "3.3a" sets it, being at least 3.2.
      const auto& v = record.tmux->server_version ? record.tmux->server_version : record.tmux->client_version;
      if (v)
        if (auto parsed = mux::tmux::control::parse_version(*v))
          record.tmux->control_capable = *parsed >= kControlModeSince;
      out.panes = std::move(listing->panes);
    }
  }
  record.sessions.insert(record.sessions.end(), out.tmux_sessions.begin(), out.tmux_sessions.end());
  co_return out;
}

}  // namespace

asio::awaitable<mux::MuxResult<mux::MuxDiscovery>> discover(ManagerState& state, const LocalStateFile& file,
                                                            ssh::connection::Connection& connection,
                                                            std::string host_id, std::string device_id, bool force,
                                                            SessionRecordStore records) {
  auto entry = state.host(host_id);
  if (!entry) co_return mux::mux_fail(mux::MuxError::Kind::unsupported_host);
  const std::int64_t at = state.now();
  // A record from the future, after the clock was set back, is not reused. With now at 10000, a
  // record of 5001 is 4999 ms old and returned; one of 5000 has reached the limit and is replaced.
  if (!force && entry->discovery && !entry->discovery->partial && at >= entry->discovery->at &&
      at - entry->discovery->at < kDiscoveryAgeMs)
    co_return *entry->discovery;
  const auto started = std::chrono::steady_clock::now();

  // The host's token fires when its connection is replaced or gone: the
  // remote commands are abandoned and nothing of them is kept.
  auto working = async::unless_cancelled(discovery_work(connection, *entry, host_id, device_id, at), entry->cancel);
  auto worked = co_await std::move(working);
  // The outer result tells whether the token fired, the inner one whether the work itself failed.
  // Both are tested before any state changes.
  if (!worked) co_return mux::mux_fail(mux::MuxError::Kind::cancelled);
  if (!*worked) co_return std::unexpected(std::move(worked->error()));
  auto& [record, tmux_sessions, panes, herdr_sockets] = **worked;
  log::logger("korvane_mux::manager")
      ->debug("discovery of a host took {} ms",
              std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());

  // The flag is true only for a tmux that was found and fully listed, so sessions missing from a
  // partial look are not passed off as a complete list.
  auto removed = state.merge_host_records(host_id, std::move(tmux_sessions), record.tmux && !record.partial,
                                          panes.rows, panes.bad_rows);
  // Adds to the same `removed` list, so delete_ended handles vanished tmux and herdr sessions
  // together.
  if (herdr_sockets)
    for (auto& key : drop_herdr_beyond(state, host_id, *herdr_sockets)) removed.push_back(std::move(key));
  auto loading = ensure_local_loaded(state, file, at);
  const bool loaded = bool(co_await std::move(loading));
  state.store_discovery(host_id, record);
  auto ending = delete_ended(state, records, host_id, std::move(removed));
  co_await std::move(ending);
  // If the local state could not be loaded it is not saved either, and the hint below is not
  // taken, since && stops before take_agent_hint.
  if (loaded) {
    auto saving = save_local_state(state, file);
    (void)co_await std::move(saving);  // a failed save is logged there and retried with the next
  }
  auto storing = store_host_records(state, records, host_id);
  co_await std::move(storing);
  // Agents found on the host for the first time: the user hears of it once.
  if (loaded && state.take_agent_hint(host_id)) {
    // Saved before the event goes out, so that the taken hint is on record by the time the user is
    // told.
    auto saving = save_local_state(state, file);
    (void)co_await std::move(saving);
    state.send_event(HostNotice{host_id, "agent_hint", true});
  }
  state.publish_view();
  co_return record;
}

}  // namespace korvane::core::multiplexer
