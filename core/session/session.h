#pragma once
// A live session: one connection (or local shell) with the terminals attached
// to it. The registry holds one strong reference per session; a session whose
// last terminal leaves is closed at once, or held for ten minutes when its
// held flag is set.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/coded_error.h"
#include "common/record_id.h"
#include "common/result.h"
#include "core/session/reconnect_policy.h"
#include "core/session/scheduler.h"

namespace korvane::term {
class Terminal;
}
namespace korvane::async {
template <class T>
class Watch;
}
namespace korvane::ssh::connection {
class Connection;
}

namespace korvane::core::session {

inline constexpr std::chrono::seconds kHoldGrace{600};

enum class SessionKind : std::uint8_t { Shell, Command, Local };

// What a session runs on: a connection with its channels, or a local shell.
class SessionTransport;
class SessionSftp;

class SessionBackend {
public:
  virtual ~SessionBackend() = default;
  // Ends every channel or the shell and the connection; may return before
  // they are gone. Called once, by the session's close.
  virtual void close() = 0;
  // The current connection; none for a local shell.
  virtual std::shared_ptr<SessionTransport> transport() const { return nullptr; }
};

class SessionRegistry;
class Session;

// One terminal shown on a session (a tab or a split). Taking it closes its
// terminal's queues and its stream.
class Attachment {
public:
  Attachment(RecordId id, std::weak_ptr<Session> session, std::shared_ptr<term::Terminal> terminal,
             std::function<void()> on_take = {});
  const RecordId& id() const { return id_; }
  std::shared_ptr<term::Terminal> terminal() const;
  std::weak_ptr<Session> session() const { return session_; }
  // Empties the attachment: its stream is stopped and its terminal closed. Idempotent.
  void take();
  bool taken() const;

private:
  RecordId id_;
  std::weak_ptr<Session> session_;
  mutable std::mutex mu_;
  std::shared_ptr<term::Terminal> terminal_;
  std::function<void()> on_take_;
};

struct HealthStatus {
  ReconnectState state = ReconnectState::Connected;
  std::uint32_t attempt = 0;
  FailReason reason = FailReason::none;
  std::uint8_t failure_kind = 0;
  std::int64_t next_attempt_at_ms = 0;
};

// The session's state cell: the reconnect state (kind), its attempt or, once
// given up, the reason (detail), and when the next attempt is due in
// milliseconds since the epoch (value). `closed` once the session has closed
// or gone: nothing follows it.
struct StateValue {
  std::uint32_t kind = std::uint32_t(ReconnectState::Connecting);
  std::uint32_t detail = 0;
  std::uint64_t value = 0;
  bool closed = false;
  bool operator==(const StateValue&) const = default;
};
using StateCell = async::Watch<StateValue>;

// Whether `now` differs from the last announced `last` in what the state's
// readers show: attempting, backing off and waiting for the network are one
// group whose kinds differ; attempting is told again for each attempt,
// backing off for each attempt and due time; a given-up state for each
// reason; any other state only when it is entered.
bool state_changed(const StateValue& last, const StateValue& now);

class Session : public std::enable_shared_from_this<Session> {
public:
  struct Options {
    SessionKind kind = SessionKind::Shell;
    std::optional<RecordId> host;  // absent for a target outside the host book and local shells
    std::string title;
    bool auto_reconnect = true;
    std::uint8_t net_wait_mode = 0;
  };
  Session(RecordId id, Options options, std::weak_ptr<SessionRegistry> registry, Instant now);
  ~Session();

  const RecordId& id() const { return id_; }
  SessionKind kind() const { return options_.kind; }
  const std::optional<RecordId>& host() const { return options_.host; }
  const std::string& title() const { return options_.title; }

  void set_backend(std::shared_ptr<SessionBackend> backend);
  std::shared_ptr<SessionBackend> backend() const;
  // The SFTP side of the session (its shared browser, its transfer permits); made on first use.
  std::shared_ptr<SessionSftp> sftp() const;

  // Keep the session for ten minutes when its last terminal leaves.
  void set_held(bool held) { held_.store(held); }
  bool held() const { return held_.load(); }
  bool closing() const { return closing_.load(); }
  bool detached() const { return detached_.load(); }
  std::vector<RecordId> attached() const;
  std::uint64_t hold_generation() const { return hold_generation_.load(); }
  bool hold_armed() const { return hold_armed_.load(); }
  // A remote attach was refused while another client holds the terminal.
  void set_takeover_needed(bool on) { takeover_needed_.store(on); }
  bool takeover_needed() const { return takeover_needed_.load(); }
  std::shared_ptr<SessionRegistry> registry() const { return registry_.lock(); }

  // The reconnect state, under the health lock.
  template <class F>
  auto with_policy(F&& f) {
    std::lock_guard lock(health_mu_);
    return f(policy_);
  }
  HealthStatus health() const;
  // The error of the last recovery dial that failed (none once one succeeds):
  // what a tab shows of a refusal that needs the user, such as a changed key.
  std::optional<CodedError> last_failure() const;
  void set_last_failure(std::optional<CodedError> e);
  // The reconnect state moved: its new value goes into the state cell.
  void health_changed() const;
  // The state cell: a new version on each write of the reconnect state; its
  // value is closed once the session closes (nothing comes after).
  StateCell& state_channel() const { return *state_; }

  // Follows the state cell until the session closes or goes, and tells each
  // real change (state_changed) on the session's event channel: the
  // registry's health listener, with the session's id.
  static asio::awaitable<void> forward_state(std::weak_ptr<Session> session);
  // The hold timer's end: unless the session was resumed since the hold of
  // `generation` (or has gone), its hold is over and it is detached for good.
  static void expire_hold(std::weak_ptr<Session> session, std::weak_ptr<SessionRegistry> registry,
                          std::uint64_t generation);
  // Closes the session on the scheduler, so that the detaching caller does not wait for it.
  static void close_in_background(Scheduler& scheduler, std::shared_ptr<Session> session);
  // The closing task of a connection the session gave up: its close run,
  // then the wait until its phase reads closed; the connection is held until then.
  static asio::awaitable<void> close_connection(std::shared_ptr<ssh::connection::Connection> connection);

  // Closes the backend once; the registry entry is gone by then.
  void close();
  std::uint32_t close_count() const { return close_count_.load(); }

private:
  friend class SessionRegistry;
  friend class SessionUse;
  RecordId id_;
  Options options_;
  std::weak_ptr<SessionRegistry> registry_;
  mutable std::mutex backend_mu_;
  std::shared_ptr<SessionBackend> backend_;
  mutable std::shared_ptr<SessionSftp> sftp_;  // under backend_mu_
  std::atomic<std::uint64_t> users_{0};
  mutable std::mutex attached_mu_;  // after the registry's lock
  std::unordered_set<RecordId> attached_;
  std::atomic<bool> detached_{true};
  std::atomic<bool> held_{false};
  std::atomic<bool> closing_{false};
  std::atomic<std::uint64_t> hold_generation_{0};
  std::atomic<bool> hold_armed_{false};
  std::atomic<bool> takeover_needed_{false};
  std::atomic<std::uint32_t> close_count_{0};
  mutable std::mutex health_mu_;
  ReconnectPolicy policy_;
  std::optional<CodedError> last_failure_;  // under health_mu_
  // Shared with its forwarder, which outlives the session only until it reads the close.
  std::shared_ptr<StateCell> state_;
};

// A borrowed session: while one lives, a detached session is not closed.
class SessionUse {
public:
  SessionUse() = default;
  explicit SessionUse(std::shared_ptr<Session> s);
  SessionUse(SessionUse&& o) noexcept : session_(std::move(o.session_)) {}
  SessionUse& operator=(SessionUse&& o) noexcept;
  ~SessionUse();
  Session* operator->() const { return session_.get(); }
  const std::shared_ptr<Session>& get() const { return session_; }
  void release();

private:
  std::shared_ptr<Session> session_;
};

class SessionRegistry : public std::enable_shared_from_this<SessionRegistry> {
public:
  explicit SessionRegistry(std::shared_ptr<Scheduler> scheduler);

  const std::shared_ptr<Scheduler>& scheduler() const { return scheduler_; }

  // A new registered session (no terminal yet); "cancelled" once the registry is closed.
  Result<std::shared_ptr<Session>> create(Session::Options options, Instant now);
  // Looks a session up and counts the use; "cancelled" when it is gone or closing.
  Result<SessionUse> get(const RecordId& id);
  std::shared_ptr<Session> find(const RecordId& id) const;
  // The live session of an identifier given as text (a command's argument):
  // "core.invalid_input" for anything but a canonical version 7 identifier,
  // "core.not_found" for no session or one that is closing.
  Result<std::shared_ptr<Session>> lookup_text(std::string_view id) const;
  std::vector<std::shared_ptr<Session>> sessions() const;
  std::shared_ptr<Attachment> attachment(const RecordId& id) const;

  // Adds a terminal to a registered, not closing session; resumes a held one.
  Result<void> attach(const std::shared_ptr<Session>& s, std::shared_ptr<Attachment> a);
  // A terminal leaves (or, with no id, re-evaluates a session whose last user left).
  void detach(const std::shared_ptr<Session>& s, std::optional<RecordId> attachment);

  // Where a held session's deadline (ms since the epoch) goes, and its end
  // (none) once the session resumes or its time is up: the multiplexer hub,
  // which keeps them by host. Only a saved host's sessions are told.
  using HoldSink = std::function<void(const Session&, std::optional<std::uint64_t> deadline)>;
  void on_hold(HoldSink sink);

  // Registry changes (a session left): counted, and a listener woken.
  std::uint64_t changes() const { return changes_.load(); }
  void on_change(std::function<void()> listener);
  // A session's reconnect state changed as its readers show it, told by the
  // session's state forwarder (any thread; the listener must not block).
  using HealthListener = std::function<void(const RecordId&, const StateValue&)>;
  void on_health(HealthListener listener);
  void note_health(const RecordId& session, const StateValue& state);

  // Shutdown: refuse new sessions and take every session and attachment out.
  struct Taken {
    std::vector<std::shared_ptr<Session>> sessions;
    std::vector<std::shared_ptr<Attachment>> attachments;
  };
  Taken close_all();
  bool closed() const;

  // Removes a session (its close path) and bumps the change listener.
  void remove(const RecordId& id);

private:
  friend class Session;  // its hold timer ends the hold
  void hold(const std::shared_ptr<Session>& s);
  // Hands the deadline set (or its end) to the hold sink.
  void with_attachment(const Session& s, bool set, std::uint64_t deadline_ms);
  void bump();

  std::shared_ptr<Scheduler> scheduler_;
  mutable std::mutex mu_;
  bool closed_ = false;
  std::unordered_map<RecordId, std::shared_ptr<Session>> sessions_;
  std::unordered_map<RecordId, std::shared_ptr<Attachment>> attachments_;
  std::atomic<std::uint64_t> changes_{0};
  std::mutex listener_mu_;
  std::function<void()> listener_;
  HealthListener health_listener_;  // under listener_mu_
  HoldSink hold_sink_;              // under listener_mu_, called outside it
};

}  // namespace korvane::core::session
