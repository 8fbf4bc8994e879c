#pragma once
// A session on an SSH connection: one shell channel per terminal, each with
// its output pump and input task, a keep-alive health watch, and recovery
// after a lost connection driven by the session's reconnect policy.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/any_io_executor.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/async/semaphore.h"
#include "common/async/watch.h"
#include "common/secret.h"
#include "core/session/session.h"
#include "core/session/terminal_link.h"
#include "core/session/transport.h"

namespace korvane::core::session {

// Passwords typed for the hops of a session's route, kept for its reconnects
// where the host allows it. Cleared (and zeroed) when the session closes.
class KeptPasswords {
public:
  explicit KeptPasswords(std::size_t hops) : slots_(hops) {}
  void keep(std::size_t hop, SecretString password);
  // A copy for one sign-in; none when nothing is kept for the hop.
  std::optional<SecretString> get(std::size_t hop) const;
  void clear();

private:
  mutable std::mutex mu_;
  std::vector<std::optional<SecretString>> slots_;
};

struct RemoteOptions {
  std::chrono::milliseconds keepalive_interval{15000};  // 0: no keep-alive probes
  std::chrono::milliseconds keepalive_deadline{3000};
  bool german = false;
  std::shared_ptr<KeptPasswords> kept_passwords;  // may be null
  // Read at each recovery, after the new connection is up: whether a plain
  // shell starts again (in the directory it last reported). False: each plain
  // shell's terminal loses its attachment and gets no new shell; terminals
  // running a command are opened again either way. None (a session outside
  // the host book): a new login shell where the server puts it.
  std::function<asio::awaitable<bool>()> reopen_shell;
  // Dials with nobody to answer a question (a question fails as needing the
  // user); used while the machine sleeps. None: the session's own dialer.
  Dialer unattended_dial;
  // The recovery began waiting for the user (called once per such wait, from the session's strand).
  std::function<void()> interrupted;
  // Forgets the key the session's first connection accepted, so the next dial
  // checks the server's key against the known hosts alone (after the user
  // reviewed a changed key). None: nothing is remembered.
  std::function<void()> forget_accepted_key;
  // Shared by the sessions of one core: a recovery dials only with a permit,
  // so a network coming back does not start every session's dial at once.
  std::shared_ptr<async::Semaphore> dial_gate;
  // The recovery gave up because the key sign-in is not available any more:
  // the session is closed (called from the session's strand).
  std::function<void()> given_up_for_good;
};

// The byte a failed recovery attempt reports to the policy.
std::uint8_t recovery_outcome(const ssh::SshError& e);

class InputQueue;

// A multiplexer session shown over a session's connection (a tmux session in
// control mode). A recovery looks for it on the new connection before the
// session counts as back: found, it is attached again; gone, a plain shell
// takes its place; a listing that fails makes the attempt a failed one.
class MuxRecovery {
public:
  enum class Found : std::uint8_t { yes, gone, unknown };
  virtual ~MuxRecovery() = default;
  virtual asio::awaitable<Found> look(std::shared_ptr<SessionTransport> t, Cancel cancel) = 0;
  // The new connection is the session's now (called on the session's strand).
  virtual void resume(std::shared_ptr<SessionTransport> t, Found found) = 0;
};

// The connection a session runs on, for work that rides on it (tunnels):
// none while it reconnects; `ended` once the session is closed for good.
struct TransportState {
  std::shared_ptr<SessionTransport> transport;
  bool ended = false;
};
using TransportWatch = async::Watch<TransportState>;

class RemoteSession final : public SessionBackend, public std::enable_shared_from_this<RemoteSession> {
public:
  RemoteSession(asio::any_io_executor ex, std::weak_ptr<Session> session, Dialer dial,
                std::shared_ptr<SessionTransport> first, RemoteOptions options);
  ~RemoteSession() override;

  // A shell (or `command`) channel for a new terminal on the current
  // connection, with its pump and input task running; with a directory, the
  // login shell starts there when it can be entered.
  asio::awaitable<Result<std::shared_ptr<TerminalLink>>> open_terminal(std::optional<std::string> command,
                                                                       TerminalSettings settings,
                                                                       term::Dispatcher events,
                                                                       std::optional<std::string> directory = std::nullopt,
                                                                       ChannelWrap wrap = {});
  // Starts the health watch (keep-alives and recovery).
  void start_health();
  // An event for the reconnect policy from any thread (network reports, retry).
  void report(const ReconnectEvent& e);
  void close() override;
  void forget_accepted_key();
  // A terminal left: its channel is closed and it is not reopened on recovery.
  void drop_terminal(const RecordId& terminal);
  // A multiplexer session over this connection, looked for at every recovery while it lives.
  void add_mux(std::weak_ptr<MuxRecovery> mux);
  bool german() const { return options_.german; }

  std::shared_ptr<SessionTransport> transport() const override;
  const std::shared_ptr<TransportWatch>& transports() const { return transports_; }
  std::uint64_t recoveries() const { return recoveries_.load(); }

private:
  asio::awaitable<Result<std::shared_ptr<TerminalLink>>> open_terminal_here(std::optional<std::string> command,
                                                                            TerminalSettings settings,
                                                                            term::Dispatcher events,
                                                                            std::optional<std::string> directory,
                                                                            ChannelWrap wrap);
  struct Link {
    std::shared_ptr<TerminalLink> terminal;
    std::optional<std::string> command;
    ChannelWrap wrap;  // applied again to the channel a recovery opens
    std::shared_ptr<InputQueue> input;
    std::shared_ptr<ShellChannel> channel;
    Cancel run;
  };
  void start_link(const std::shared_ptr<Link>& link, std::shared_ptr<ShellChannel> channel);
  // The terminal leaves the session as a closed tab's does.
  void take_attachment(const RecordId& terminal);
  // `gave_up`: set by the input side when the channel took no more (on the strand).
  asio::awaitable<void> pump(std::shared_ptr<Link> link, std::shared_ptr<ShellChannel> ch, Cancel run,
                             std::shared_ptr<bool> gave_up);
  asio::awaitable<void> input(std::shared_ptr<Link> link, std::shared_ptr<ShellChannel> ch, Cancel run,
                              std::shared_ptr<bool> gave_up);
  asio::awaitable<void> drive();
  asio::awaitable<void> watch_end(std::shared_ptr<SessionTransport> t);
  asio::awaitable<void> probe(bool start);
  asio::awaitable<void> attempt();
  // true when woken by an event before the time passed.
  asio::awaitable<bool> sleep(std::optional<std::chrono::steady_clock::duration> d);
  void apply(const ReconnectEvent& e);  // on the strand
  std::optional<ReconnectState> state() const;
  std::optional<Instant> deadline() const;
  bool suspended() const;
  void cancel_after(const Cancel& c, std::chrono::steady_clock::duration d);
  std::vector<std::shared_ptr<MuxRecovery>> live_muxes();

  asio::strand<asio::any_io_executor> strand_;
  std::weak_ptr<Session> session_;
  Dialer dial_;
  RemoteOptions options_;
  Cancel token_;
  mutable std::mutex mu_;  // transport and links
  std::shared_ptr<SessionTransport> transport_;
  std::shared_ptr<TransportWatch> transports_;
  std::vector<std::shared_ptr<Link>> links_;
  std::vector<std::weak_ptr<MuxRecovery>> muxes_;
  asio::steady_timer wake_;
  bool closed_ = false;  // on the strand
  Cancel attempt_;       // the running attempt's token; on the strand
  std::atomic<std::uint64_t> recoveries_{0};
};

}  // namespace korvane::core::session
