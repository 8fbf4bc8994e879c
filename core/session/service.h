#pragma once
// The core side of sessions as the desktop calls it: open (a host or a local
// shell), add a terminal for a split, detach a tab, resize, type, close,
// status readers, and the orderly shutdown.
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <optional>
#include <string>
#include <vector>

#include "common/cancel.h"
#include "core/session/remote_session.h"
#include "core/session/session.h"
#include "core/session/session_input.h"
#include "core/session/terminal_link.h"
#include "pty/shells.h"

namespace korvane::core::session {

struct OpenedTerminal {
  RecordId session;
  RecordId attachment;  // the terminal's id; the tab keeps it
  std::shared_ptr<TerminalLink> link;
};

struct LocalRequest {
  pty::ShellRequest shell;
  TerminalSettings terminal;
  std::string title;
};

struct RemoteRequest {
  std::optional<RecordId> host;
  std::optional<std::string> command;  // none: the login shell
  // The login shell starts in this folder when the server lets it be entered.
  std::optional<std::string> folder;
  TerminalSettings terminal;
  std::string title;
  Dialer dial;  // dials and signs in; used again for every recovery
  RemoteOptions options;
  bool auto_reconnect = true;
  std::uint8_t net_wait_mode = 0;
};

// One row of the tab strip's snapshot.
struct TabSnapshot {
  RecordId session;
  RecordId attachment;
  SessionKind kind = SessionKind::Shell;
  std::optional<RecordId> host;
  std::string title;
  HealthStatus health;
  bool held = false;
};

// The saved form of a tab for the workspace file.
struct SavedTerminalTab {
  std::string title;
  std::optional<std::string> cwd;
  bool local = false;
  std::optional<RecordId> host_id;
  RecordId tab_id;
};

// What a tab reopens: a plain shell (its text must be absent) or a
// multiplexer session (its key and the pane, which the reattach reads).
struct ReopenTarget {
  enum class Kind : std::uint8_t { Plain, MuxFirst, MuxSecond } kind = Kind::Plain;
  std::optional<std::string> text;
  std::string pane;
};

// Restores a multiplexer target on a session's connection: the hub's side,
// given the reopen's mode byte (for a herdr pane: 0 ask for control, 1 take
// it over, 2 watch it).
using Reattach = std::function<asio::awaitable<Result<OpenedTerminal>>(RecordId session, ReopenTarget target,
                                                                       std::uint8_t mode, TerminalSettings settings,
                                                                       Cancel cancel)>;

// How many sessions' recoveries dial at the same time; the others queue.
inline constexpr std::size_t kRecoveryDialsAtOnce = 2;

class SessionService {
public:
  // `events` runs terminal event deliveries (the UI's dispatcher); `sources`
  // tells which shells the machine has (tests stand in for it).
  SessionService(std::shared_ptr<Scheduler> scheduler, term::Dispatcher events, pty::ShellSources sources);
  ~SessionService();

  const std::shared_ptr<SessionRegistry>& registry() const { return registry_; }
  Cancel core_token() const { return token_; }

  // Blocking (pty and terminal start): run it on the blocking pool.
  Result<OpenedTerminal> open_local_session(const LocalRequest& request);

  // Dials, signs in and opens the first terminal, on the caller's executor.
  asio::awaitable<Result<OpenedTerminal>> open_session(RemoteRequest request);
  // One more terminal on the session's connection (a split); with a folder,
  // the user's login shell starts in it when it can be entered.
  asio::awaitable<Result<OpenedTerminal>> add_terminal(RecordId session, TerminalSettings settings,
                                                       std::optional<std::string> folder = std::nullopt);
  // One more terminal on the session's connection running `command` instead
  // of the login shell (a herdr session's own screen); `wrap`, when given,
  // stands between the channel and the terminal (a framed stream).
  asio::awaitable<Result<OpenedTerminal>> add_command_terminal(RecordId session, std::string command,
                                                               TerminalSettings settings, ChannelWrap wrap = {});
  // The network watcher's report, for every session's reconnect policy.
  void report_network(bool online, std::uint8_t route, std::uint64_t epoch);
  // The machine is about to sleep (kSuspended) or woke up (kResumed): every
  // session's policy hears it, and sessions opened later start with it.
  void report_suspend(std::uint8_t kind);
  // Hears, from a core thread, each time a session's recovery starts waiting
  // for the user (the session, its host).
  using InterruptedSink = std::function<void(const RecordId& session, const std::optional<RecordId>& host)>;
  void on_interrupted(InterruptedSink sink);
  // The user asks to reconnect a session that gave up or waits.
  Result<void> retry(const RecordId& session);
  // The user gives the recovery up: the session's policy stops for good.
  Result<void> stop_recovery(const RecordId& session);
  // Called with a session's id whenever its reconnect state changes, from a
  // core thread; the listener hops to its own thread.
  void on_health_change(SessionRegistry::HealthListener listener) { registry_->on_health(std::move(listener)); }

  // A tab goes away: its terminal is released; the session may be held or closed.
  void detach(const RecordId& attachment);
  Result<void> resize(const RecordId& attachment, term::GridSize size);
  // Typed or pasted text, wiped afterwards.
  Result<void> write_input(const RecordId& attachment, std::string text, bool submit) {
    return send_input(attachment, SessionInput{std::move(text), submit, false}, false);
  }
  // Restricted text (lines the user has yet to confirm) is refused, before
  // the tab is even looked up, unless the caller has the confirmation.
  Result<void> send_input(const RecordId& attachment, SessionInput input, bool allow_restricted);
  // Records what the tab's terminal shows from now on into a new file (mode
  // 0600; an existing file is never overwritten); a recording of the tab that
  // runs already is replaced.
  Result<void> start_recording(const RecordId& attachment, const std::filesystem::path& file);
  // The same for a terminal this service does not keep (a tmux pane's), known by `attachment`.
  Result<void> start_recording(const RecordId& attachment, const std::shared_ptr<term::Terminal>& terminal,
                               const std::filesystem::path& file);
  // Writes the screen text since the start into the file and ends the recording.
  Result<void> stop_recording(const RecordId& attachment);
  Result<void> stop_recording(const RecordId& attachment, const std::shared_ptr<term::Terminal>& terminal);
  bool recording(const RecordId& attachment) const;
  // Keep the session for ten minutes when its last tab closes; released, a
  // session no tab shows any more closes at once.
  Result<void> hold(const RecordId& session, bool held);
  // Closes at once, whatever is attached.
  void close_session(const RecordId& session);

  // What a tab showed before, again on the session's connection: a new login
  // shell, or a multiplexer target through the reattach in `mode` (the reopen
  // dialog's answer; 0 for none). "unsupported" for a plain target with a
  // text, "cancelled" for a multiplexer one without a reattach.
  asio::awaitable<Result<OpenedTerminal>> reopen_last(RecordId session, ReopenTarget target, std::uint8_t mode,
                                                      TerminalSettings settings, Cancel cancel = {});
  // Set once, at boot, by whoever holds the multiplexer hub.
  void set_reattach(Reattach reattach) { reattach_ = std::move(reattach); }

  std::vector<TabSnapshot> tabs() const;
  // None for a tab that is not saved (gone or ended).
  std::optional<SavedTerminalTab> saved_tab(const RecordId& attachment) const;
  // The tab's program ended or its session is gone.
  bool ended(const RecordId& attachment) const;
  // Whether closing the tab would end something the user runs: a remote
  // session until it ends; a local shell only while a program holds its foreground.
  bool runs_a_program(const RecordId& attachment) const;
  // The connection's health; none for a local shell or a session that is gone.
  std::optional<HealthStatus> status(const RecordId& session) const;
  // The error of the session's last failed recovery dial; none after a success.
  std::optional<CodedError> last_failure(const RecordId& session) const;

  // Refuses new sessions, closes every session in turn, then saves the
  // workspace; sync is stopped and the core token cancelled in every case.
  // Returns the save's error.
  Result<void> shutdown(const std::function<Result<void>()>& save_workspace, const std::function<void()>& stop_sync);
  bool shutting_down() const;
  // The steps of the core's shutdown (desktop/bridge/boot.cpp): sessions first, the token last.
  void close_all_sessions();
  void cancel_core_token() { token_.cancel(); }

  // Tests: runs between the shell's start and the session's entry.
  std::function<void()> before_enter_for_test;

private:
  asio::awaitable<Result<OpenedTerminal>> add_terminal_running(RecordId session, std::optional<std::string> command,
                                                               TerminalSettings settings,
                                                               std::optional<std::string> folder, ChannelWrap wrap = {});
  void remember(const std::shared_ptr<TerminalLink>& link);
  std::shared_ptr<TerminalLink> link(const RecordId& attachment) const;
  Result<std::shared_ptr<TerminalLink>> new_terminal(const TerminalSettings& settings) const;

  std::shared_ptr<Scheduler> scheduler_;
  term::Dispatcher events_;
  pty::ShellSources sources_;
  std::shared_ptr<SessionRegistry> registry_;
  Cancel token_;
  mutable std::mutex mu_;  // the core lock: flags and the map swaps only
  bool shutting_down_ = false;
  mutable std::mutex links_mu_;
  std::unordered_map<RecordId, std::weak_ptr<TerminalLink>> links_;  // by attachment id
  std::optional<ReconnectEvent> network_;  // the last network report
  std::optional<std::uint8_t> suspend_;    // the last suspend kind reported
  struct SinkCell {
    std::mutex mu;
    InterruptedSink sink;
  };
  // Shared with the sessions: a session may outlive the service.
  std::shared_ptr<SinkCell> interrupted_ = std::make_shared<SinkCell>();
  // The recoveries of all sessions dial through it, a few at a time.
  std::shared_ptr<async::Semaphore> dial_gate_ = async::Semaphore::make(kRecoveryDialsAtOnce);
  Reattach reattach_;
  mutable std::mutex recordings_mu_;  // held only to take or put a recording
  std::unordered_map<RecordId, std::shared_ptr<term::TextSink>> recordings_;  // by attachment id
};

}  // namespace korvane::core::session
