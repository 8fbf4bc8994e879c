#pragma once
// A tmux session attached in control mode on the connection of a connected
// session: the control client, one terminal per pane (each an attachment of
// the session), the phase cell, and what follows the end of a client: the
// session is reattached, declared gone, or attached in an ordinary terminal.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/async/watch.h"
#include "common/cancel.h"
#include "common/result.h"
#include "common/secret.h"
#include "core/session/remote_session.h"
#include "core/session/session.h"
#include "core/session/terminal_link.h"
#include "mux/tmux/client.h"
#include "mux/tmux/listing.h"
#include "mux/tmux/session_control.h"

namespace korvane::ssh::connection {
class Connection;
}

namespace korvane::core::session {

// Written by the session control; values 2 to 4 are final. `plain`: the
// session was attached in an ordinary terminal from the start, by choice.
enum class SessionPhase : std::uint8_t { open = 0, closed = 1, fell_back = 2, gone = 3, plain = 4 };

struct TmuxStart {
  std::string tmux_path;  // absolute
  std::optional<std::string> socket;
  mux::tmux::encode::AttachTarget target;
  TerminalSettings terminal;  // the client's first size and each pane's scrollback
  std::vector<mux::OwnClient> own_clients;
  // Left set: a reattach does not select the window and pane that were active.
  bool keep_selection = false;
  // Each client that came up, for the device-local record of this device's clients.
  std::function<void(mux::OwnClient)> attached;
  // How often the watch asks the server whether the session is still there.
  std::chrono::steady_clock::duration watch_every = mux::tmux::control::kWatchEvery;
  // Off: no control client; the session shows in an ordinary terminal running
  // `tmux attach-session` (`new-session` for a new one), as after a fallback.
  bool control = true;
};

// The start of an attach to the session a key ("tmux:{created}:${id}@{socket}")
// names: its socket and target; none for a text that is no such key.
std::optional<TmuxStart> start_for_key(std::string_view key);

// One pane as the window shows it.
struct TmuxPaneView {
  std::string pane;
  RecordId attachment;
  std::shared_ptr<TerminalLink> link;
};

// The control state of one attached tmux session.
class TmuxSession : public std::enable_shared_from_this<TmuxSession> {
public:
  // Starts the control client over an exec channel of the session's current
  // connection; the panes' terminals come as tmux reports them.
  static asio::awaitable<Result<std::shared_ptr<TmuxSession>>> attach(std::shared_ptr<Session> session, TmuxStart start,
                                                                      term::Dispatcher events);
  ~TmuxSession();

  // "core.connection_lost" while no client serves the session.
  Result<std::shared_ptr<mux::tmux::control::Client>> control_handle() const;
  mux::tmux::control::Model layout_snapshot() const;
  // "tmux:{created}:${id}@{socket}" of the attached session; none before the first attach.
  std::optional<std::string> session_key() const;
  std::weak_ptr<Session> session() const { return session_; }

  async::Watch<SessionPhase>& phase() { return phase_; }
  // What the watch of the current client last found of the session at the
  // server (over exec, beside the control client).
  const std::shared_ptr<mux::tmux::control::WatchCell>& watch() const { return watch_; }
  // A new version whenever the windows, panes or their terminals change.
  async::Watch<std::uint64_t>& changes() { return changes_; }
  // The terminal of a pane; none for a pane tmux has not reported.
  std::optional<TmuxPaneView> pane(const std::string& pane) const;
  std::vector<TmuxPaneView> panes() const;
  // What the client last reported of each pane's program (polled now and
  // then); a report is a change too.
  std::map<std::string, mux::tmux::control::PaneStatus> pane_statuses() const;
  // The ordinary terminal of a fallback or a plain start, once it opened; for a
  // session gone after a reconnect, the host's shell that took its place.
  std::optional<TmuxPaneView> fallback_terminal() const;

  // The view's size of a window ("@3"); sent 100 ms after the last change.
  // "core.invalid_input" for a size outside 1..1000 columns and 1..500 rows,
  // or a window that is no "@" id; nothing is kept then.
  Result<void> set_window_size(const std::string& window, std::uint16_t columns, std::uint16_t rows);
  // Typed text for a pane, in order with the pane's other input. Keys typed
  // within a few milliseconds of a pane's first go as one command; keys
  // typed while no client serves the session are lost, not kept for the next.
  void type(const std::string& pane, std::string bytes);

  // The session ends: the client is detached and the panes let go. Nothing follows.
  asio::awaitable<void> end();
  bool ended() const { return ended_.load(); }

  struct Counters {
    std::uint32_t reattach_failures = 0;
    std::uint32_t restarts = 0;
    bool fell_back = false;
    std::uint64_t key_sends = 0;  // send-keys commands for typed keys
  };
  Counters counters() const;

  TmuxSession(std::weak_ptr<Session> session, TmuxStart start, term::Dispatcher events);

private:
  friend struct SessionControl;
  class Panes;
  class PaneInput;
  struct Typed {
    std::string pane;
    SecretString bytes;
    std::chrono::steady_clock::time_point at;
  };

  std::shared_ptr<ssh::connection::Connection> connection() const;
  // A client of its own for the current start; wires up its end task.
  asio::awaitable<mux::MuxResult<std::shared_ptr<mux::tmux::control::Client>>> start_client(
      std::shared_ptr<ssh::connection::Connection> connection);
  void follow_model(const mux::tmux::control::Model& model);
  std::shared_ptr<TerminalLink> link_for(const std::string& pane, bool make);
  void release_attachments();
  // The current client taken out (its helpers stopped, its end ignored from now on).
  std::shared_ptr<mux::tmux::control::Client> take_client();
  void set_phase(SessionPhase p);
  asio::awaitable<void> input_task(std::shared_ptr<mux::tmux::control::Client> client, Cancel cancel);
  class Recovery;

  std::weak_ptr<Session> session_;
  term::Dispatcher events_;
  async::Watch<SessionPhase> phase_{SessionPhase::open};
  async::Watch<std::uint64_t> changes_{0};
  std::atomic<bool> ended_{false};
  Cancel life_;  // the state's own tasks

  mutable std::mutex start_mu_;  // the start information
  TmuxStart start_;
  std::optional<mux::tmux::control::ExpectedSession> remembered_;
  std::string socket_seen_;
  // The session as its last client saw it: an ordinary attach goes only to it.
  std::optional<mux::tmux::SessionTarget> target_;
  std::map<std::string, std::pair<std::uint16_t, std::uint16_t>> window_sizes_;  // asked last, per window

  mutable std::mutex client_mu_;  // the current client and its helpers
  std::shared_ptr<mux::tmux::control::Client> client_;
  std::shared_ptr<mux::tmux::control::Resizer> resizer_;
  Cancel client_run_;
  std::uint64_t generation_ = 0;

  std::mutex limiter_mu_;
  mux::tmux::control::RestartLimiter limiter_;

  mutable std::mutex panes_mu_;  // the panes' terminals and the typed queue
  std::map<std::string, TmuxPaneView> panes_;
  mux::tmux::control::Model last_model_;
  std::optional<TmuxPaneView> fallback_;
  std::map<std::string, mux::tmux::control::PaneStatus> statuses_;
  std::vector<Typed> typed_;
  std::shared_ptr<async::Event> typed_wake_;

  std::shared_ptr<mux::tmux::control::WatchCell> watch_ = std::make_shared<mux::tmux::control::WatchCell>();
  std::shared_ptr<MuxRecovery> recovery_;  // what the session's recovery asks of this one

  std::atomic<bool> reattaching_{false};
  std::atomic<bool> attached_by_recovery_{false};  // the recovery's look brought the client already
  std::atomic<std::uint32_t> reattach_failures_{0};
  std::atomic<std::uint32_t> restarts_{0};
  std::atomic<bool> fell_back_{false};
  std::atomic<std::uint64_t> key_sends_{0};
};

// What a session does around its tmux client. Each step is a task of its own.
struct SessionControl {
  // One operation on the session: the ids of what it created. tmux's refusal
  // is "mux.refused" with its words as the detail.
  static asio::awaitable<Result<mux::tmux::CreatedIds>> run_command(std::shared_ptr<TmuxSession> state,
                                                                    mux::tmux::MuxCommand command);
  static asio::awaitable<mux::tmux::control::Existence> remote_session_exists(std::shared_ptr<TmuxSession> state);
  // Run by the client's end task; `generation` tells which client ended.
  static asio::awaitable<void> on_client_ended(mux::tmux::control::Outcome outcome, std::shared_ptr<TmuxSession> state,
                                               std::uint64_t generation);
  static asio::awaitable<void> reattach(std::shared_ptr<TmuxSession> state,
                                        std::shared_ptr<ssh::connection::Connection> connection);
  // A recovery's new connection: the client attached on it at once, the attach
  // itself telling whether the session is still there; any other failure is
  // answered by asking the server, and the reattach after the recovery tries again.
  static asio::awaitable<MuxRecovery::Found> attach_on_recovery(std::shared_ptr<TmuxSession> state,
                                                                std::shared_ptr<ssh::connection::Connection> connection);
  // A client up again shows the window and pane the user had, when they are still there.
  static asio::awaitable<void> select_again(std::shared_ptr<TmuxSession> state,
                                            std::shared_ptr<mux::tmux::control::Client> client,
                                            std::optional<std::string> window, std::optional<std::string> pane);
  static asio::awaitable<void> fall_back_to_attach(std::shared_ptr<TmuxSession> state);
  // The session in an ordinary terminal, attached to the session as this
  // side has it (after a start: the target of the start).
  static asio::awaitable<Result<TmuxPaneView>> open_ordinary(std::shared_ptr<TmuxSession> state);
  // The session is gone from the server after a reconnect: the host's shell in its place.
  static asio::awaitable<void> shell_instead(std::shared_ptr<TmuxSession> state);
  // Whether the attached session is still at the server, asked over `connection`.
  static asio::awaitable<mux::tmux::control::Existence> exists_on(std::shared_ptr<TmuxSession> state,
                                                                  std::shared_ptr<ssh::connection::Connection> connection);
};

}  // namespace korvane::core::session
