#pragma once
// The core side of sessions as the desktop calls it: open (a host or a local
// shell), add a terminal for a split, detach a tab, resize, type, close,
// status readers, and the orderly shutdown.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/cancel.h"
#include "core/session/remote_session.h"
#include "core/session/session.h"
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
  // One more terminal on the session's connection (a split).
  asio::awaitable<Result<OpenedTerminal>> add_terminal(RecordId session, TerminalSettings settings);
  // The network watcher's report, for every session's reconnect policy.
  void report_network(bool online, std::uint8_t route, std::uint64_t epoch);
  // The user asks to reconnect a session that gave up or waits.
  Result<void> retry(const RecordId& session);

  // A tab goes away: its terminal is released; the session may be held or closed.
  void detach(const RecordId& attachment);
  Result<void> resize(const RecordId& attachment, term::GridSize size);
  // Typed or pasted text, wiped afterwards.
  Result<void> write_input(const RecordId& attachment, std::string text, bool submit);
  // Keep the session for ten minutes when its last tab closes.
  Result<void> hold(const RecordId& session, bool held);
  // Closes at once, whatever is attached.
  void close_session(const RecordId& session);

  std::vector<TabSnapshot> tabs() const;
  std::optional<HealthStatus> status(const RecordId& session) const;

  // Refuses new sessions, closes every session in turn, then saves the
  // workspace; sync is stopped and the core token cancelled in every case.
  // Returns the save's error.
  Result<void> shutdown(const std::function<Result<void>()>& save_workspace, const std::function<void()>& stop_sync);
  bool shutting_down() const;
  // The steps of the shutdown, for `core::shutdown`: sessions first, the token last.
  void close_all_sessions();
  void cancel_core_token() { token_.cancel(); }

  // Tests: runs between the shell's start and the session's entry.
  std::function<void()> before_enter_for_test;

private:
  Result<std::shared_ptr<TerminalLink>> new_terminal(const TerminalSettings& settings) const;

  std::shared_ptr<Scheduler> scheduler_;
  term::Dispatcher events_;
  pty::ShellSources sources_;
  std::shared_ptr<SessionRegistry> registry_;
  Cancel token_;
  mutable std::mutex mu_;  // the core lock: flags and the map swaps only
  bool shutting_down_ = false;
  std::optional<ReconnectEvent> network_;  // the last network report
};

}  // namespace korvane::core::session
