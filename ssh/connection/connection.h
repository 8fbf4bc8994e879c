#pragma once
// A signed-in SSH connection to one host: dial (direct, jump hop, proxy
// program), handshake with the host-key check of every key exchange, sign-in
// through a replaceable step, channels, keep-alive and a clean close.
#include <cstddef>

#include <asio/awaitable.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ssh/connection/dial.h"
#include "ssh/connection/forward.h"
#include "ssh/connection/host_key_check.h"
#include "ssh/connection/phase.h"
#include "ssh/hooks.h"
#include "ssh/proto/connection.h"

namespace korvane::ssh::connection {

inline constexpr std::string_view kTerminalType = "xterm-256color";
inline constexpr std::chrono::seconds kCloseLimit{3};
inline constexpr std::chrono::seconds kQueryLimit{5};
// Opening a forwarding channel (direct-tcpip, direct-streamlocal) or a
// terminal; the SFTP subsystem and an exec stream.
inline constexpr std::chrono::seconds kForwardOpenLimit{15};
inline constexpr std::chrono::seconds kTerminalOpenLimit{15};
inline constexpr std::chrono::seconds kSftpOpenLimit{20};
inline constexpr std::chrono::seconds kStreamOpenLimit{20};
inline constexpr std::size_t kQueryBudget = 64 * 1024;
// Unanswered keep-alives before the connection counts as dead, where the host names none.
inline constexpr std::uint32_t kDefaultKeepaliveCount = 3;

struct ConnectOptions {
  std::chrono::seconds keepalive_interval{0};  // 0: off
  std::uint32_t keepalive_count = kDefaultKeepaliveCount;
  bool allow_ssh_rsa = false;
  bool non_interactive = false;
  // Set on each terminal before its shell or command starts; a server that
  // does not accept a name leaves it out.
  std::vector<std::pair<std::string, std::string>> env;
};

// One hop of a route.
struct HopTarget {
  std::string host;
  std::uint16_t port = 22;
  std::string user;
  std::string given_name;  // the name the user knows the host by (%n)
  std::optional<std::chrono::seconds> connect_timeout = std::chrono::seconds(30);  // nullopt: none
  std::optional<std::string> proxy_command;  // not used behind a jump hop
  ConnectOptions options;
};

struct SignInContext {
  std::string user, host;
  std::uint16_t port = 22;
  std::shared_ptr<ConnectDelegate> delegate;
  Cancel cancel;
};
// The sign-in sequence, run over the handshaken transport.
using SignIn = std::function<asio::awaitable<SshResult<void>>(proto::Transport&, const SignInContext&)>;

struct ConnectServices {
  std::shared_ptr<HostKeyStore> store;
  std::shared_ptr<ConnectDelegate> delegate;
  SignIn sign_in;
  std::shared_ptr<AcceptedKeySlot> session_slot;  // may be null
  // Server-opened channels other than the agent's (remote forwards); unset: refused.
  std::function<void(proto::PendingOpen)> on_forwarded;
  std::shared_ptr<AgentKeySource> agent;  // set: terminals ask for agent forwarding
  std::function<void(proto::PendingOpen)> on_agent_channel;
};

struct ExecOutput {
  std::string out, err;
  std::optional<std::uint32_t> status;
  bool truncated = false;
};

struct ExecStream {
  std::unique_ptr<proto::ByteStream> io;
  std::shared_ptr<proto::Channel> channel;
};

struct TerminalRequest {
  std::uint32_t cols = 80, rows = 24;
  std::uint32_t width_px = 0, height_px = 0;
  std::optional<std::string> directory;  // a login shell started in that directory
  std::optional<std::string> command;    // run in place of the shell
};

// Where a terminal's login shell started when a directory was asked for.
enum class ShellDirOutcome : std::uint8_t { NoDirectory = 0, InDirectory = 1, DirectoryFallback = 2 };
struct OpenedShell {
  std::shared_ptr<proto::Channel> channel;
  ShellDirOutcome directory = ShellDirOutcome::NoDirectory;
};

// The exec command that starts the user's login shell in `directory` (an
// absolute path without control bytes, at most 4096 bytes); the path travels
// as octal escapes, and a directory the shell cannot enter leaves it where it
// starts. None for a path that is not acceptable.
std::optional<std::string> login_shell_in_dir_command(std::string_view directory);

struct KeepaliveProbe {
  std::chrono::microseconds round_trip{0};
};

// How a connection ended: `reason` is empty when we closed it ourselves.
struct ConnectionEnd {
  bool ended = false;
  std::optional<SshError> reason;
};

// Written once, by whichever sees the end first (our close or the dispatcher).
class EndCell {
public:
  void finish(std::optional<SshError> reason) {
    std::lock_guard l(m_);
    if (!cell_.get().value.ended) cell_.set(ConnectionEnd{true, std::move(reason)});
  }
  ConnectionEnd get() const { return cell_.get().value; }

private:
  std::mutex m_;
  async::Watch<ConnectionEnd> cell_;
};

class Connection : public std::enable_shared_from_this<Connection> {
public:
  // Dials `target` (through `jump` when given), checks the host key, signs in.
  // `phase` is the cell the caller watches (a new one when null).
  static asio::awaitable<SshResult<std::shared_ptr<Connection>>> connect(HopTarget target,
                                                                          std::shared_ptr<Connection> jump,
                                                                          ConnectServices services, Cancel cancel,
                                                                          PhaseCell phase = nullptr);
  ~Connection();

  const PhaseCell& phase() const { return phase_; }
  const std::string& host() const { return target_.host; }
  std::uint16_t port() const { return target_.port; }
  const std::string& user() const { return target_.user; }
  // The host key accepted for this connection (a certificate by its key).
  std::optional<keys::PublicKey> host_key() const { return checker_ ? checker_->expected() : std::nullopt; }
  bool server_is_windows() const { return windows_; }
  bool alive() const { return !closed_ && client_->alive(); }
  // The strand the connection, its channels and its requests live on: every
  // call on them comes from there.
  asio::any_io_executor executor() const;

  // A shell (or `command`) on a pseudo-terminal, within 15 s. A directory
  // the server will not start the shell in gives a plain login shell
  // (DirectoryFallback).
  asio::awaitable<SshResult<OpenedShell>> open_shell(TerminalRequest request);
  asio::awaitable<SshResult<std::shared_ptr<proto::Channel>>> open_terminal(TerminalRequest request);
  asio::awaitable<SshResult<std::shared_ptr<proto::Channel>>> open_terminal(
      std::uint32_t cols, std::uint32_t rows, std::optional<std::string> directory = std::nullopt);
  asio::awaitable<SshResult<std::shared_ptr<proto::Channel>>> open_exec(std::string command);
  asio::awaitable<SshResult<std::shared_ptr<proto::Channel>>> open_sftp();
  // A forwarded channel within 10 s; `stop` ends the wait early (a tunnel's stop).
  asio::awaitable<SshResult<std::shared_ptr<proto::Channel>>> open_direct_tcpip(std::string host, std::uint32_t port,
                                                                                Cancel stop = {});
  asio::awaitable<SshResult<std::shared_ptr<proto::Channel>>> open_direct_streamlocal(std::string path,
                                                                                      Cancel stop = {});
  // A short command: at most 5 s and 64 KiB of output. `input` goes to its
  // standard input before the end of it; with `read_to_exit` output past the
  // budget is dropped while the command runs on to its exit status (else the
  // channel is closed there).
  asio::awaitable<SshResult<ExecOutput>> query(std::string command, std::chrono::milliseconds limit = kQueryLimit,
                                                std::size_t budget = kQueryBudget, std::string input = {},
                                                bool read_to_exit = false);
  // A long-lived command's standard output and input as a byte stream.
  asio::awaitable<SshResult<std::unique_ptr<proto::ByteStream>>> exec_stream(std::string command);
  // The same with its channel, which keeps the first `keep_error` bytes of
  // the command's standard error (Channel::standard_error, read on executor()).
  asio::awaitable<SshResult<ExecStream>> exec_stream_keeping_error(std::string command, std::size_t keep_error);

  asio::awaitable<SshResult<KeepaliveProbe>> keepalive_probe(std::chrono::seconds limit = std::chrono::seconds(10));

  // Remote forwards. The table routes the channels the server opens for
  // them; a forward request runs `hook` while its reply is handled, before
  // any later message, so a channel the server opens right after a grant
  // finds the forward registered. At most 15 s.
  const std::shared_ptr<ForwardTable>& forwards() const { return forwards_; }
  asio::awaitable<proto::Expected<proto::GlobalReply>> forward_request(std::string_view name, ByteView data,
                                                                       proto::Client::ReplyHook hook = {});
  // The guard of a granted forward, and the cancel request for one that is
  // not (or no longer) ours to serve.
  ForwardGuard forward_guard(ForwardGuard::Kind kind, std::string address, std::uint32_t port) const;
  asio::awaitable<void> cancel_forward(ForwardGuard::Kind kind, std::string address, std::uint32_t port);

  // Closed (8), disconnect (reason 11) within 3 s. Never fails; idempotent.
  asio::awaitable<void> close();

  ConnectionEnd end() const { return end_->get(); }

private:
  Connection() = default;
  static asio::awaitable<SshResult<std::shared_ptr<Connection>>> attempt(HopTarget target,
                                                                         std::shared_ptr<Connection> jump,
                                                                         ConnectServices services, Cancel cancel,
                                                                         PhaseCell phase);
  asio::awaitable<SshResult<std::shared_ptr<proto::Channel>>> open_session_checked(
      const async::Deadline& dl, std::uint32_t window = proto::kLocalWindow);
  asio::awaitable<SshResult<std::shared_ptr<proto::Channel>>> open_pty_channel(const TerminalRequest& request,
                                                                               const async::Deadline& dl);
  asio::awaitable<SshResult<std::shared_ptr<proto::Channel>>> exec_within(std::string command, async::TimeLimit limit);
  asio::awaitable<SshResult<void>> expect_reply(proto::Channel& ch, std::string_view request, const async::Deadline& dl);
  SshError channel_error(const proto::Error& e, const async::Deadline& dl, bool forwarding) const;
  void route_server_opens();
  void watch_end();
  void finish_end();

  HopTarget target_;
  PhaseCell phase_;
  std::shared_ptr<Connection> jump_;  // the previous hop lives as long as this one
  std::shared_ptr<proto::Client> client_;
  std::shared_ptr<ForwardTable> forwards_ = std::make_shared<ForwardTable>();
  std::shared_ptr<HostKeyChecker> checker_;
  ConnectServices services_;
  Cancel life_;
  std::shared_ptr<EndCell> end_ = std::make_shared<EndCell>();
  bool windows_ = false;
  std::atomic<bool> closed_{false};
};

// One hop of a chain with services of its own: every host has its own
// keys, questions and host-key lookups.
struct ChainHop {
  HopTarget target;
  ConnectServices services;
  // The caller's name for this hop, put on an error the hop ends the dial with,
  // so a refusal at a jump host says where it stopped.
  std::string station;
};

// Jump hosts first, the target last (at most eight jumps). Every hop is
// dialled through the previous one's direct-tcpip channel; the session's key
// slot, forwards and agent belong to the target only, and the target's
// phases go to `phase`.
inline constexpr std::size_t kMaxJumps = 8;
asio::awaitable<SshResult<std::shared_ptr<Connection>>> connect_chain(std::vector<ChainHop> hops, Cancel cancel,
                                                                      PhaseCell phase = nullptr);
// The same with one set of services for every hop.
asio::awaitable<SshResult<std::shared_ptr<Connection>>> connect_chain(std::vector<HopTarget> hops,
                                                                      ConnectServices services, Cancel cancel,
                                                                      PhaseCell phase = nullptr);

// The handshake over an opened stream: our identification and preference
// lists, the host-key check on every exchange.
asio::awaitable<SshResult<std::unique_ptr<proto::Transport>>> handshake(
    std::unique_ptr<proto::ByteStream> stream, const HopTarget& target, std::shared_ptr<HostKeyChecker> checker,
    const std::vector<KnownHostEntry>& entries, const PhaseCell& phase, Cancel cancel);

// The identity of the server a transfer is bound to, so a resumed transfer is
// never continued on another server, port or user: SHA-256 over a fixed
// label, the port, the host, the user and the accepted host key.
std::array<std::uint8_t, 32> transfer_peer_id(std::string_view host, std::uint16_t port, std::string_view user,
                                              const std::optional<keys::PublicKey>& host_key);
std::array<std::uint8_t, 32> transfer_peer_id(const Connection& c);

// "for_Windows" in the server's identification (Win32-OpenSSH).
bool identifies_windows(std::string_view server_ident);

}  // namespace korvane::ssh::connection
