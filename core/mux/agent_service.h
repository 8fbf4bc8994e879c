#pragma once
// The program's one multiplexer manager: the per-host state, the herdr links
// of connected hosts, the approval audit and the desktop notifications of
// agents that wait. Made once the host book is open (it needs the device id
// and the vault's folder), stopped at shutdown. Decisions and replies take
// the road of the session's kind: herdr's API or tmux's commands.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <filesystem>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/mux/agent_notifications.h"
#include "core/mux/herdr_links.h"
#include "core/mux/host_choice.h"
#include "core/mux/local_store.h"
#include "core/mux/session_records.h"
#include "core/mux/tmux_approvals.h"
#include "mux/tmux/listing.h"

namespace korvane::core::multiplexer {

// How a connect looks for tmux and herdr on a host (the device's setting):
// every time; only while the manager has no earlier result for the host; never.
enum class DiscoveryMode : std::uint8_t { always = 0, reuse = 1, never = 2 };

struct AgentServiceOptions {
  approval::AuditFile audit_file;  // "approval-audit.json" through the host book
  std::string device_id;
  LocalStateFile local_file;  // "mux.json" through the host book
  SessionRecordStore session_records;  // the vault's session records through the host book
  // The program's desktop notifier, shared with its other notices; none: no
  // desktop notifications.
  std::shared_ptr<notifier::Notifier> notifier;
  NoticeLabels labels;
  // The device's discovery mode, asked at each connect; none: always.
  std::function<asio::awaitable<DiscoveryMode>()> discovery_mode;
  // The device's control-mode setting, asked at each attach; none: on.
  std::function<asio::awaitable<bool>()> control_mode;
  // The transport over a host's connection for herdr's links and the
  // commands sent to tmux panes; none: those find the host not connected.
  TransportOf transport;
  // The host's name as the host book has it now, for notice titles (a host
  // renamed while connected is told by its new name); none, or no name:
  // the name given at connect.
  std::function<std::optional<std::string>(const std::string& host_id)> host_name;
  // The name of one of the user's devices by its id, as the vault has it;
  // none for an unknown device or a vault that cannot be read.
  std::function<std::optional<std::string>(const std::string& device_id)> device_name;
};

class AgentService : public std::enable_shared_from_this<AgentService> {
public:
  static std::shared_ptr<AgentService> start(asio::any_io_executor ex, AgentServiceOptions options);
  ~AgentService();
  AgentService(const AgentService&) = delete;
  AgentService& operator=(const AgentService&) = delete;
  // Closes every link and the notifier; later calls do nothing.
  void stop();

  // A saved host's session is up: discovery on its connection, then the links
  // to the herdr sockets it found. A discovery the mode skips leaves the
  // host as its earlier result has it and runs nothing on the server.
  asio::awaitable<mux::MuxResult<void>> host_connected(std::string host_id, std::string host_name,
                                                       std::shared_ptr<ssh::connection::Connection> connection);
  // The host looked at again now over its live connection (the discovery and
  // listings, the records, the view); "transport failed: not connected"
  // without one. `via`: the connection used when the manager holds none of
  // the host. Unless `force`, a complete look of the last few seconds is
  // answered as it is, and the agents' dialogs are not read again.
  asio::awaitable<mux::MuxResult<mux::MuxDiscovery>> refresh_host(
      std::string host_id, std::shared_ptr<ssh::connection::Connection> via = nullptr, bool force = true);
  // The host's last session went: its links close; its sessions stay as last seen.
  void host_closed(const std::string& host_id);
  // The hosts whose connection the manager holds now.
  std::vector<std::string> connected_hosts();

  // A plain shell of a host, followed until plain_closed: its agent reports
  // and prompts (track_plain) make its record; a blocked agent of one is
  // told on the desktop with Open only.
  void plain_opened(PlainShell shell);
  void plain_closed(const std::string& id);
  void track_plain(const PlainEvent& e);
  // Whether the end of the work in the session is told on the desktop: a
  // plain shell's ("plain:{id}") next command, a multiplexer session's agent
  // (seen at work, then no more); kept in "mux.json" until told. A tmux
  // session's host is looked at again every kDoneLookEvery meanwhile.
  // "not found" for a session the manager does not show.
  asio::awaitable<Result<void>> notify_when_done(std::string key, bool on);
  static constexpr std::chrono::seconds kDoneLookEvery{5};

  std::vector<mux::RemoteSession> sessions();
  // Whether the host's tmux sessions attach in control mode: the device's
  // setting, then the host's tmux as discovery last found it.
  asio::awaitable<bool> control_mode_allowed(std::string host_id);
  // The host's tmux version as a listing told it before its discovery (the
  // session choice on connect, which runs first).
  void note_tmux_version(const std::string& host_id, std::string version);
  // The hint that agents on the hosts report here is not shown again on this
  // device ("agent_hint_off" in "mux.json"); the hosts' hint notices go.
  asio::awaitable<Result<void>> turn_off_agent_hint();
  // What holds now about the hosts for the user to know ("streamlocal_refused":
  // herdr is read through its command line there), by host.
  std::vector<HostNotice> host_notices();
  // Whether the session is herdr's and its host's link to its socket is down
  // now: nothing sent to it could arrive.
  bool link_down(const mux::RemoteSession& s);
  // A herdr session whose waiting agent's pane herdr answered for unreadably
  // (invalid or of an unknown shape): nothing is known to answer.
  bool unreadable(const mux::RemoteSession& s);
  // This device's id, and the name of another of the user's devices.
  const std::string& device_id() const { return options_.device_id; }
  std::optional<std::string> device_name(const std::string& device_id) const {
    return options_.device_name ? options_.device_name(device_id) : std::nullopt;
  }
  // Hears, from a core thread, that the sessions view changed (once per change).
  void on_change(std::function<void()> sink);
  // A notification (or its Open button) was used: host, session key, pane.
  void on_open(AgentNotifications::OpenSink sink);
  // Allow or Deny on a notification, for the window to send (or refuse).
  void on_answer(AgentNotifications::AnswerSink sink);
  // An answered notification goes from the screen (its key, as the answer named it).
  void withdraw_notice(const std::string& key);

  asio::awaitable<approval::AuditResult> decide(std::string host_id, std::string key, std::string pane, Decision d);
  asio::awaitable<approval::AuditResult> reply(std::string host_id, std::string key, std::string pane,
                                               std::string text);
  // The dialogs of the host's tmux agents, read from their panes now (after
  // a listing): an agent showing one waits on the user with its request.
  asio::awaitable<void> read_tmux_requests(std::string host_id, std::shared_ptr<ssh::connection::Connection> conn);
  // The pane's last `lines` lines (1..200) with its screen, read now: herdr's
  // "recent" pane read, tmux's capture with wrapped lines joined, or a plain
  // shell's screen.
  asio::awaitable<mux::MuxResult<std::string>> recent_text(std::string host_id, std::string key, std::string pane,
                                                           std::uint16_t lines);

  // The host's tmux program as its settings or the last discovery name it.
  std::string tmux_path(const std::string& host_id) { return tmux_prefix(host_id); }
  // Ends the host's tmux session `key` with one kill-session over an exec
  // channel, only while the session under the key's id still has the key's
  // creation time (a newer session of the id is kept); the host is listed
  // again afterwards. "the session no longer exists" for a key the view has
  // not or a newer session under the id; "transport failed" unconnected.
  asio::awaitable<mux::MuxResult<void>> close_session(std::string key);

  // The tmux clients this device started on the host, as "mux.json" keeps them.
  std::vector<mux::OwnClient> own_clients(const std::string& host_id);

  // This device attached to the host's session `key` (with the client it
  // started, when there is one): remembered as the host's last choice in
  // "mux.json", and the session's record stored.
  asio::awaitable<Result<void>> attached(std::string host_id, std::string key,
                                         std::optional<mux::OwnClient> client = std::nullopt);
  // A session this device shows, as its control client has it now: the
  // live record made of the client's snapshot takes the listed one's place
  // until the next listing (what only a listing knows, its agents and when
  // it was seen, stays), and the view is published. Nothing for a session
  // not listed.
  void attached_layout(const std::string& host_id, const std::string& key, mux::mux_hub::LayoutSnapshot snapshot);
  // One pane of a session this device shows, as its control client reports
  // it between listings: its program's state word and command, and whether
  // a command runs; a change is published.
  void update_tracked(const std::string& key, const std::string& pane, std::optional<std::string> program_state,
                      std::optional<std::string> current_command, bool running);
  // The session key this device attached to last on the host.
  std::optional<std::string> last_attached_key(const std::string& host_id);

  // The hub decides from now on which of the manager's agent notices are
  // told (once, not while suppressed) and hands them back here to show:
  // the desktop shows each once, the hub's ring keeps them. `language` is
  // the user's ("de" or "en").
  void tell_through(const std::shared_ptr<MuxHub>& hub, std::string language);

  // The wall clock in milliseconds since the epoch (never below 0).
  static std::int64_t wall_ms();

  ManagerState& state() { return state_; }
  approval::AuditLog& audit() { return audit_; }
  const std::shared_ptr<HerdrLinks>& links() const { return links_; }

private:
  // The notice with its host named as the host book has it now.
  PlainNotice named(PlainNotice n) const;
  AgentService(asio::any_io_executor ex, AgentServiceOptions options);
  std::shared_ptr<ssh::connection::Connection> connection(const std::string& host_id);
  std::shared_ptr<mux::RemoteTransport> transport_over(std::shared_ptr<ssh::connection::Connection> connection) const;
  asio::awaitable<mux::MuxResult<mux::MuxDiscovery>> discovered(std::string host_id,
                                                                std::shared_ptr<ssh::connection::Connection> connection,
                                                                bool force = true);
  std::optional<mux::RemoteSession> session(const std::string& host_id, const std::string& key);
  asio::awaitable<approval::AuditResult> reply_plain(std::string host_id, std::string key, std::string text);
  // Allow, Deny or a typed reply (`text`) in a tmux pane, then the pane read again.
  asio::awaitable<approval::AuditResult> answer_tmux(std::string host_id, std::string key, std::string pane,
                                                     Decision d, std::optional<std::string> text);
  // The pane's dialog as a read finds it now, stored and published.
  asio::awaitable<void> read_tmux_pane(tmux_approvals::Pane p, std::string key);
  asio::awaitable<mux::MuxResult<std::string>> plain_text(const std::string& key);
  std::string tmux_prefix(const std::string& host_id);
  // Looks at the host again while one of its sessions waits to be told done.
  void watch_done(const std::string& host_id);
  // "{tmux} -S {socket}" of the session's server; none for a path that is not safe.
  std::optional<std::string> session_prefix(const std::string& host_id, const mux::RemoteSession& s);
  asio::awaitable<DiscoveryMode> discovery_mode();

  asio::any_io_executor ex_;
  AgentServiceOptions options_;
  ManagerState state_;
  approval::AuditLog audit_;
  std::shared_ptr<HerdrLinks> links_;
  std::shared_ptr<AgentNotifications> notices_;
  std::mutex m_;
  bool stopped_ = false;
  bool hub_tells_ = false;
  std::map<std::string, std::weak_ptr<ssh::connection::Connection>> connections_;
  std::vector<std::function<void()>> change_sinks_;
  std::vector<HostNotice> host_notices_;
  std::set<std::string> done_watched_;  // hosts whose sessions are looked at for their end
  AgentNotifications::OpenSink open_sink_;
};

}  // namespace korvane::core::multiplexer
