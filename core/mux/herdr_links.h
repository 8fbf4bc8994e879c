#pragma once
// The manager's herdr links: one per host and socket, kept in step with the
// host's sockets; snapshots become the host's herdr sessions, pane events
// and reads become their agents' states and pending requests, and the user's
// decisions on those requests go back to the pane (recorded in the audit).
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "core/mux/approval_audit.h"
#include "core/mux/approval_classify.h"
#include "core/mux/manager_state.h"
#include "core/mux/session_records.h"
#include "mux/herdr/link.h"

namespace korvane::ssh::connection {
class Connection;
}
namespace korvane::mux { class RemoteTransport; }

namespace korvane::core::multiplexer {

// Something the window should tell about a host's herdr ("streamlocal_refused").
struct HerdrNotice {
  std::string host_id;
  std::string code;
};

enum class Decision : std::uint8_t { approve, deny };

// The multiplexer code's transport over a host's connection: the session's,
// handed in from outside (this folder does not reach the session). Unset or
// giving none: herdr's links and command line find the host not connected.
using TransportOf =
    std::function<std::shared_ptr<mux::RemoteTransport>(std::shared_ptr<ssh::connection::Connection>)>;

class HerdrLinks : public mux::herdr::link::LinkHost, public std::enable_shared_from_this<HerdrLinks> {
public:
  using Link = mux::herdr::link::Link;
  struct Options {
    std::string device_id;
    std::function<std::int64_t()> now_ms;
    mux::herdr::link::Timing timing{};
    // Confirmation polling after keys were sent.
    std::chrono::milliseconds confirm_every{500}, confirm_for{5000};
    TransportOf transport;
    // The host book's session records: those of ended sessions deleted, the
    // host's stored after each snapshot. None: nothing stored.
    SessionRecordStore records;
  };
  // `state` and `audit` outlive the links.
  static std::shared_ptr<HerdrLinks> create(ManagerState& state, approval::AuditLog& audit, asio::any_io_executor ex,
                                            Options options);

  // Opens a link for every safe herdr socket of the host that has none and
  // closes those of sockets no longer reported; `wanted` false closes all.
  void connect_host(const std::string& host_id, std::shared_ptr<ssh::connection::Connection> connection,
                    std::string herdr_binary, bool wanted);
  std::shared_ptr<Link> link(const std::string& host_id, const std::string& socket);
  void on_notice(std::function<void(const HerdrNotice&)> sink);
  // A waiting agent's dialog was read anew (a new request): host, session key, agent.
  using RequestSink = std::function<void(const std::string&, const std::string&, const mux::AgentInfo&)>;
  void on_request(RequestSink sink);

  // Applies a snapshot to the host's records of that socket and publishes:
  // the snapshot's pane ids, and the keys of the sessions it ended.
  struct Stored {
    std::vector<std::string> panes, ended;
  };
  Stored store_snapshot(const std::string& host_id, const std::string& socket,
                        const mux::herdr::protocol::Snapshot& snap);
  // store_snapshot, then the ended sessions' stored records deleted and the
  // host's records stored as the snapshot has them; the pane ids.
  asio::awaitable<std::vector<std::string>> apply_snapshot(std::shared_ptr<Link> link,
                                                           mux::herdr::protocol::Snapshot snap);

  // The user's decision on a pane's pending request: sent only when a fresh
  // read shows the same dialog (fingerprint) with the agent still blocked,
  // and only once the intent is in the audit. The entry's final result.
  asio::awaitable<approval::AuditResult> decide(std::string host_id, std::string session_key, std::string pane,
                                                Decision decision);

  // Types the user's reply into the pane (after the deny keys of a request
  // that takes its reply after them), under the same checks as decide().
  asio::awaitable<approval::AuditResult> reply(std::string host_id, std::string session_key, std::string pane,
                                               std::string text);

  // The pane's last `lines` lines, read now: herdr's "recent" source through
  // the link of the session's socket, or its command line without a live link.
  asio::awaitable<mux::MuxResult<std::string>> recent_text(std::string host_id, std::string session_key,
                                                            std::string pane, std::uint16_t lines);

  // What opens the pane in a terminal of its own: herdr on the host, the
  // session's socket and the pane's terminal id, asked of herdr now over
  // `via`, the connection the terminal will run on: through the host's link
  // when it rides on that connection, else by herdr's command line over it
  // (right after a dial the link may still sit on the connection that went).
  // "transport failed: not connected" without a connection.
  struct PaneTerminal {
    std::string binary, socket, terminal_id;
  };
  asio::awaitable<mux::MuxResult<PaneTerminal>> pane_terminal(std::string host_id, std::string session_key,
                                                              std::string pane,
                                                              std::shared_ptr<ssh::connection::Connection> via);

  // Reads every waiting agent's pane of the link once (none read again within
  // 2 s of its last reading) and classifies its dialog.
  asio::awaitable<void> pane_status(std::shared_ptr<Link> link);

  // LinkHost
  asio::awaitable<mux::MuxResult<std::vector<std::string>>> sync_snapshot(std::shared_ptr<Link> link) override;
  asio::awaitable<bool> pane_changed(std::shared_ptr<Link> link, mux::herdr::protocol::PaneEvent pane) override;
  std::vector<std::string> watched_panes(const Link& link) override;
  void fall_back_to_cli(const Link& link) override;
  void link_state(const Link& link, bool up) override;
  // The host's herdr sockets whose link is down now (answers through them cannot be sent).
  static constexpr std::string_view kLinkDown = "herdr_link_down";
  // "herdr_unreadable {key} {pane}": herdr's answers about a waiting agent's
  // pane could not be read, so no request is known to answer (set while so).
  static constexpr std::string_view kUnreadable = "herdr_unreadable";
  static std::string unreadable_code(const std::string& key, const std::string& pane) {
    return std::string(kUnreadable) + " " + key + " " + pane;
  }

private:
  static mux::MuxResult<mux::herdr::link::Json> answer_of(mux::herdr::link::CallResult r);
  HerdrLinks(ManagerState& state, approval::AuditLog& audit, asio::any_io_executor ex, Options options)
      : state_(state), audit_(audit), ex_(std::move(ex)), options_(std::move(options)) {}
  struct PaneRead {
    mux::AgentState state = mux::AgentState::unknown;
    std::string text;
  };
  // Through the link, or herdr's command line where the socket is not forwarded.
  asio::awaitable<mux::MuxResult<PaneRead>> read_pane(std::shared_ptr<Link> link, std::string pane);
  asio::awaitable<mux::MuxResult<PaneRead>> read_pane_by_command(std::shared_ptr<Link> link, std::string pane);
  // Whether a snapshot came and was stored.
  asio::awaitable<bool> snapshot_by_command(std::shared_ptr<Link> link);
  // The host's connection, the transport over it (the links' openers hold it
  // weakly) and herdr program, for its command line.
  struct HostLine {
    std::shared_ptr<ssh::connection::Connection> connection;
    std::shared_ptr<mux::RemoteTransport> transport;
    std::string binary;
  };
  HostLine command_line(const std::string& host_id);
  // herdr on the host: the links' program, else the last discovery's.
  std::string herdr_binary(const std::string& host_id);
  // Reads the pane and stores its state and the classified request; the classification.
  asio::awaitable<std::optional<approval::Classification>> refresh_pane(std::shared_ptr<Link> link,
                                                                        std::string pane);
  // What a read of the pane found, stored for its agent and published; a
  // new classified request goes to the request sinks.
  void store_read(const std::shared_ptr<Link>& link, const std::string& key, const std::string& pane,
                  const PaneRead& read, const std::optional<approval::Classification>& c);
  asio::awaitable<approval::AuditResult> act(std::string host_id, std::string session_key, std::string pane,
                                             std::optional<Decision> decision, std::optional<std::string> text);
  asio::awaitable<mux::MuxResult<void>> send_keys(std::shared_ptr<Link> link, std::string session_key, std::string pane,
                                                  std::vector<approval::Key> keys);
  std::optional<mux::AgentInfo> agent_of(const std::string& host_id, const std::string& key, const std::string& pane);
  void notice(const HerdrNotice& n);
  // Tells a change of the link's state as a host notice (set while down).
  void set_link_state(const std::string& host_id, const std::string& socket, bool up);
  // Tells whether the last read of a waiting agent's pane could not be read.
  void set_unreadable(const std::string& host_id, const std::string& key, const std::string& pane, bool unreadable);

  ManagerState& state_;
  approval::AuditLog& audit_;
  asio::any_io_executor ex_;
  Options options_;
  std::mutex m_;
  std::map<std::pair<std::string, std::string>, std::shared_ptr<Link>> links_;
  std::map<std::string, HostLine> hosts_;
  std::vector<std::function<void(const HerdrNotice&)>> sinks_;
  std::vector<RequestSink> request_sinks_;
  std::map<std::pair<std::string, std::string>, std::chrono::steady_clock::time_point> last_read_;
  std::set<std::pair<std::string, std::string>> down_;  // (host, socket) whose link is down
  std::set<std::pair<std::string, std::string>> unreadable_;  // (host, unreadable code) set now
};

}  // namespace korvane::core::multiplexer
