#pragma once
// The manager's per-host multiplexer state and its publication: the sessions
// view is rebuilt on every change and watchers hear only what changed.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "common/async/watch.h"
#include "common/cancel.h"
#include "core/mux/done_watch.h"
#include "core/mux/pane_agents.h"
#include "core/mux/plain_shells.h"
#include "core/mux/send_pacing.h"
#include "core/mux/shown_panes.h"
#include "mux/local_state.h"
#include "mux/records.h"
#include "vault/records/snippet.h"

namespace korvane::core::multiplexer {

using mux::AgentInfo;
using mux::RemoteSession;

// What one host runs, as the last discovery and listings found it.
struct HostEntry {
  std::string name;
  std::map<std::string, RemoteSession> sessions;  // by session key
  std::optional<std::string> herdr_socket;         // stored for the host; preferred
  std::vector<std::string> discovered_herdr_sockets;
  std::optional<mux::MuxDiscovery> discovery;   // the last one
  std::optional<std::string> tmux_path, herdr_path;  // the host's own settings; they win
  // The tmux server's version a listing before any discovery told (the
  // session choice on connect).
  std::optional<std::string> listed_tmux_version;
  Cancel cancel;  // the host's work on its current connection; fired when that ends
};

// A herdr socket path safe to put on a command line: 1 to 100 bytes, absolute,
// of the safe path characters only.
bool herdr_socket_candidate(std::string_view path) noexcept;

struct AgentChanged {
  std::string key;
  AgentInfo agent;
  bool operator==(const AgentChanged&) const = default;
};
struct SessionChanged {
  RemoteSession session;
  bool operator==(const SessionChanged&) const = default;
};
struct ListingChanged {
  bool operator==(const ListingChanged&) const = default;
};
// A session of the host ended and is forgotten (its record deleted).
struct SessionRemoved {
  std::string host_id, key;
  bool operator==(const SessionRemoved&) const = default;
};
// Something about a host its readers tell the user ("streamlocal_refused":
// the host's sshd refuses socket forwarding, herdr is read by its command
// line); `set` is whether it holds now.
struct HostNotice {
  std::string host_id, code;
  bool set = true;
  bool operator==(const HostNotice&) const = default;
};
using ViewEvent = std::variant<AgentChanged, SessionChanged, ListingChanged, HostNotice, SessionRemoved, PlainNotice>;

// An agent that asks for the user (blocked or in error), announced once per request.
struct AgentNotice {
  std::string key;
  std::string host_id;
  AgentInfo agent;
  std::int64_t at_ms = 0;
};

// One listed session, without its time fields (they never count as a change).
struct ListingEntry {
  std::string host_id, host_name, key, name;
  mux::MuxBackend backend = mux::MuxBackend::tmux;
  mux::RemoteSessionState state = mux::RemoteSessionState::running;
  std::uint32_t attached_clients = 0;
  bool open_here = false, notify_on_done = false;
  bool operator==(const ListingEntry&) const = default;
};

// The last 1024 notice texts: the same request is announced once while it is among them.
class RecentSet {
public:
  static constexpr std::size_t kCapacity = 1024;
  // false when the text is already there.
  bool insert(const std::string& text);

private:
  std::deque<std::string> order_;
  std::unordered_set<std::string> present_;
};

// The published view's copies of session lists, in order, each record with
// its last sight (`last_seen`) cleared: a listing that only saw the sessions
// again changes nothing in the view. The given records keep theirs.
std::vector<RemoteSession> copy_session_lists(std::initializer_list<std::span<const RemoteSession>> lists);

class ManagerState {
public:
  using Clock = std::function<std::int64_t()>;
  using Minter = std::function<std::string()>;  // fresh request identifiers
  using Watcher = std::function<void(const ViewEvent&)>;
  using NoticeSink = std::function<void(const AgentNotice&)>;

  ManagerState(Clock clock, Minter mint);

  // Writers: each change ends with publish_view, called outside the lock.
  void set_host(const std::string& host_id, HostEntry entry);
  void remove_session(const std::string& host_id, const std::string& key);
  // Changes one host's entry in memory under the lock (an empty entry when it
  // has none yet); the change must not wait on anything.
  void update_host(const std::string& host_id, const std::function<void(HostEntry&)>& change);
  std::optional<HostEntry> host(const std::string& host_id);
  // The host is on a new connection: its entry gets a new cancel token (the
  // old one fires, stopping the work on the old connection), its name, and
  // the device-local cached discovery when it has none. Gives the new token.
  Cancel connect_host(const std::string& host_id, const std::string& name);
  // The host's connection went: its token fires; its entry stays as last seen.
  void disconnect_host(const std::string& host_id);
  // A host's listing merged in: a stored record the listing no longer has
  // goes when its backend was listed (a tmux one whenever tmux was), a listed
  // one replaces the stored one with the clock as its last sight. With rows
  // that did not read (`bad_rows`) a listed session keeps its stored windows:
  // no pane is removed on such an answer. The pane facts of the listed
  // sessions are replaced and those of removed ones dropped. Gives the
  // removed tmux keys; nothing when the host has no entry.
  std::vector<std::string> merge_host_records(const std::string& host_id, std::vector<RemoteSession> records,
                                              bool tmux_listed, const std::vector<mux::listing::PaneRow>& rows,
                                              std::size_t bad_rows);
  std::optional<PaneFacts> pane_facts(const std::string& key, const std::string& pane);
  // The dialog a read of a tmux pane found (none: none there); false when the
  // listing told nothing of the pane. The caller publishes.
  bool set_pane_request(const std::string& key, const std::string& pane, std::optional<mux::PendingRequest> request);
  // One pane's facts as the attached session's client reports them; a change
  // is published.
  void update_tracked(const std::string& key, const std::string& pane, std::optional<std::string> program_state,
                      std::optional<std::string> current_command, bool running);
  // The clock the manager reads.
  std::int64_t now() const { return clock_(); }
  // Keeps a discovery in the host's entry, and without the sessions' windows
  // in the host's device-local entry (when that state is loaded).
  void store_discovery(const std::string& host_id, const mux::MuxDiscovery& record);
  void watch(Watcher w);
  void on_notice(NoticeSink s);

  // Rebuilds the view, sends the events of what changed and the new notices.
  void publish_view();
  // One event to every watcher, outside the lock.
  void send_event(const ViewEvent& e);
  // The current sorted sessions, with agent tracking applied.
  std::vector<RemoteSession> tracked_sessions();
  std::vector<ListingEntry> listing();

  // The device-local state ("mux.json"): loaded once, pruned, and changed
  // only here, under the manager's lock, so two writers (the control client
  // recording itself, a discovery) never lose each other's change. The saved
  // text is taken under the lock too; the caller writes it afterwards.
  void load_local(std::string_view text, std::int64_t now_ms);
  bool local_loaded();
  // False, changing nothing, until the state is loaded.
  bool update_local(const std::function<bool(mux::LocalState&)>& change);
  std::string local_text();
  // Whether to tell the user once that agents were found on the host: a live
  // pane of one of its sessions runs an agent of the built-in profiles, the
  // hint was neither shown for the host nor turned off. Marks it shown
  // (in the device-local state, which the caller saves).
  bool take_agent_hint(const std::string& host_id);
  // A copy of the host's device-local part; none before the load or without one.
  std::optional<mux::HostLocal> host_local(const std::string& host_id);

  // The session records to hand to the store (session_records.h), each with
  // its changed flag; kept as the last stored under the lock.
  struct RecordPut {
    vault::records::SessionRecord record;
    bool changed = true;
  };
  std::vector<RecordPut> records_to_store(const std::string& host_id,
                                          const std::optional<std::pair<std::string, bool>>& attached);
  // An ended session forgotten: its record, entry, pane facts and agents.
  void forget_ended(const std::string& host_id, const std::string& key);

  // Plain shells: followed from their start to their end; their terminal
  // events change their record, and a change is published. The notices they
  // ask for go to the watchers as events. Whether a finished command is told
  // is the device-local "notify_on_done" set's (unloaded: never).
  void open_plain(PlainShell shell);
  void close_plain(const std::string& id);
  void track_plain(const PlainEvent& e);
  std::optional<PlainShell> plain_shell(const std::string& id);

  // Whether a tmux session of the host waits to be told done (its key in
  // "notify_on_done"): tmux tells nobody, so someone has to look again.
  // herdr's links bring their changes themselves.
  bool done_awaited(const std::string& host_id);

  // The host's herdr socket: the stored one, else the first discovered; only
  // safe paths, whichever the source.
  std::optional<std::string> herdr_socket(const std::string& host_id);
  // The safe discovered sockets, in their order.
  std::vector<std::string> herdr_sockets(const std::string& host_id);
  // Whether the last look at the host found herdr on the socket a herdr
  // session key names (a key without one: never).
  bool herdr_socket_found(const std::string& host_id, std::string_view session_key);

  // The sessions this client's tabs show (the hub's bindings) and the pane
  // each used last: a shown session is open here; a change is published.
  void note_shown(const std::string& tab_session, std::optional<std::pair<std::string, std::string>> key_pane);
  void note_recent_pane(const std::string& tab_session, std::optional<std::string> pane);
  std::optional<std::string> recent_pane(const std::string& key);

  // Pacing of sends to one pane (send_pacing.h), under the manager's lock.
  std::chrono::nanoseconds send_wait(const std::string& key, const std::string& pane);
  void mark_sent(const std::string& key, const std::string& pane);
  void set_send_clock(SendPacing::Clock clock);

  // The desktop's watching mode: 1 while the user watches the Sessions page.
  async::Watch<std::uint8_t>& mode_cell() { return mode_cell_; }

private:
  async::Watch<std::uint8_t> mode_cell_{0};
  struct AgentTrack {
    std::optional<std::string> request_id;
    std::int64_t since = 0;
    mux::AgentState state = mux::AgentState::unknown;
  };
  std::vector<RemoteSession> collect_sessions();  // under the lock
  std::vector<ListingEntry> build_listing(const std::vector<RemoteSession>& sessions) const;
  // The watched sessions' looks taken; the ends to tell (under the lock).
  std::vector<PlainNotice> done_notices(std::vector<RemoteSession>& sessions, std::int64_t now);

  Clock clock_;
  Minter mint_;
  std::mutex mutex_;
  std::map<std::string, HostEntry> hosts_;
  std::map<std::string, AgentTrack> agents_;
  std::map<std::string, RemoteSession> published_;
  std::optional<std::vector<ListingEntry>> last_listing_;
  RecentSet notified_;
  std::optional<mux::LocalState> local_;
  PaneFactsTable facts_;
  std::map<std::pair<std::string, std::string>, vault::records::SessionRecord> stored_records_;  // (host, key)
  PlainShells plain_;
  std::map<std::string, DoneWatch> done_;  // the sessions watched for their end, by key
  std::map<std::string, std::map<std::string, mux::PaneActivity>> pane_watch_;  // their panes, by key and pane
  SendPacing pacing_;
  ShownPanes shown_;
  std::vector<Watcher> watchers_;
  std::vector<NoticeSink> notice_sinks_;
};

}  // namespace korvane::core::multiplexer
