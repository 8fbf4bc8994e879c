#include "ssh/connection/connection.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/this_coro.hpp>

#include "common/async/cancel_wait.h"
#include "common/async/timeout.h"
#include "ssh/proto/channel_stream.h"
#include "ssh/proto/messages.h"
#include "ssh/proto/transport.h"

namespace korvane::ssh::connection {

bool identifies_windows(std::string_view server_ident) { return server_ident.find("for_Windows") != std::string_view::npos; }

namespace {

struct HandshakeFailure {
  SshError error;
};

asio::awaitable<Expected<std::unique_ptr<proto::Transport>, HandshakeFailure>> run_handshake(
    std::unique_ptr<proto::ByteStream> stream, const HopTarget& target, std::shared_ptr<HostKeyChecker> checker,
    const std::vector<KnownHostEntry>& entries, const PhaseCell& phase, Cancel cancel,
    std::shared_ptr<ProxyChild> proxy = nullptr) {
  proto::TransportConfig cfg;
  cfg.prefs = proto::Preferences::defaults(target.options.allow_ssh_rsa, false);
  cfg.prefs.host_key = host_key_algorithms(entries, target.options.allow_ssh_rsa);
  // The connect time-out covers the server's greeting too, as OpenSSH's does.
  if (target.connect_timeout) cfg.ident_limit = std::chrono::duration_cast<std::chrono::milliseconds>(*target.connect_timeout);
  auto verdict = std::make_shared<std::optional<SshError>>();
  cfg.host_key_check = [checker, verdict](const proto::HostKeyInfo& k) -> asio::awaitable<proto::Expected<void>> {
    auto r = co_await checker->check(k.key);
    if (r) co_return proto::Expected<void>{};
    *verdict = r.error();
    co_return proto::fail(proto::ErrorKind::HostKeyRejected, "host key refused");
  };
  if (phase) {
    if (auto s = phase->set(kHandshaking); !s) co_return std::unexpected(HandshakeFailure{s.error()});
  }
  auto t = std::make_unique<proto::Transport>(std::move(stream), std::move(cfg));
  auto h = co_await t->handshake(cancel);
  if (!h) {
    if (*verdict) co_return std::unexpected(HandshakeFailure{**verdict});
    if (cancel.is_cancelled()) co_return std::unexpected(HandshakeFailure{SshError::of(SshErrorKind::Cancelled)});
    // Only a broken or ended stream is the proxy's failure; a host-key or
    // algorithm verdict must reach the user as it is. The program is asked
    // while the transport still holds it, so its exit status is ours to read.
    if (proxy && h.error().kind == proto::ErrorKind::HangUp) {
      SshError e = co_await proxy_failure(proxy);
      co_return std::unexpected(HandshakeFailure{std::move(e)});
    }
    co_return std::unexpected(HandshakeFailure{from_protocol(h.error())});
  }
  co_return std::move(t);
}

}  // namespace

asio::awaitable<SshResult<std::unique_ptr<proto::Transport>>> handshake(
    std::unique_ptr<proto::ByteStream> stream, const HopTarget& target, std::shared_ptr<HostKeyChecker> checker,
    const std::vector<KnownHostEntry>& entries, const PhaseCell& phase, Cancel cancel) {
  auto r = co_await run_handshake(std::move(stream), target, std::move(checker), entries, phase, std::move(cancel));
  if (!r) co_return fail(r.error().error);
  co_return std::move(*r);
}

// The dispatcher keeps the client going until the transport ends: the last
// owner gone ends it too.
Connection::~Connection() {
  life_.cancel();
  if (client_) {
    finish_end();
    phase_->mark_closed();
    client_->transport().close();
  }
}

asio::awaitable<SshResult<std::shared_ptr<Connection>>> Connection::connect(HopTarget target,
                                                                            std::shared_ptr<Connection> jump,
                                                                            ConnectServices services, Cancel cancel,
                                                                            PhaseCell phase) {
  if (!phase) phase = std::make_shared<ConnectionPhase>();
  auto attempt = Connection::attempt(std::move(target), std::move(jump), std::move(services), std::move(cancel), phase);
  auto r = co_await std::move(attempt);
  // A failed attempt has ended as well: its watchers see Closed, not a step.
  if (!r) phase->mark_closed();
  co_return r;
}

asio::awaitable<SshResult<std::shared_ptr<Connection>>> Connection::attempt(HopTarget target,
                                                                            std::shared_ptr<Connection> jump,
                                                                            ConnectServices services, Cancel cancel,
                                                                            PhaseCell phase) {
  if (cancel.is_cancelled()) co_return fail(SshErrorKind::Cancelled);
  if (!services.store) co_return fail(SshErrorKind::HostStore);
  const std::string name = lookup_name(target.host, target.port);
  CO_TRY(listed, services.store->known_keys(name));
  auto entries = applying_entries(std::move(listed), name);

  auto checker = std::make_shared<HostKeyChecker>(HostKeyCheckInput{
      .host = target.host,
      .port = target.port,
      .store = services.store,
      .session_slot = services.session_slot,
      .non_interactive = target.options.non_interactive,
      .must_match = false,
      .phase = phase,
      .cancel = cancel,
  });

  auto steps = [&]() -> asio::awaitable<SshResult<std::unique_ptr<proto::Transport>>> {
    auto ex = co_await asio::this_coro::executor;
    SshResult<OpenedStream> opened = fail(SshErrorKind::Transport);
    if (jump) {
      CO_CHECK(phase->set(kConnectingVia));
      CO_TRY(ch, co_await jump->open_direct_tcpip(target.host, target.port));
      opened = OpenedStream{proto::channel_stream(std::move(ch), jump->executor()), nullptr};
    } else if (target.proxy_command) {
      CO_TRY(command, expand_tokens(*target.proxy_command, target.host,
                                    target.given_name.empty() ? target.host : target.given_name, target.port,
                                    target.user));
      CO_CHECK(phase->set(kConnectingVia));
      opened = spawn_proxy(ex, command);
    } else {
      CO_CHECK(phase->set(kConnecting));
      opened = co_await dial_direct(target.host, target.port, target.connect_timeout);
    }
    CO_CHECK(opened);
    auto proxy = opened->proxy;
    auto r = co_await run_handshake(std::move(opened->stream), target, checker, entries, phase, cancel, proxy);
    if (r) co_return std::move(*r);
    SshError e = std::move(r.error().error);
    co_return fail(std::move(e));
  };
  auto run = steps();
  auto raced = co_await async::unless_cancelled(std::move(run), cancel);
  if (!raced) co_return fail(SshErrorKind::Cancelled);
  auto transport = CO_VALUE(*raced);

  CO_CHECK(phase->set(kAuthenticating));
  if (!services.sign_in) co_return fail(SshErrorKind::AuthFailed);
  SignInContext ctx{target.user, target.host, target.port, services.delegate, cancel};
  auto signin = services.sign_in(*transport, ctx);
  auto signed_in = co_await async::unless_cancelled(std::move(signin), cancel);
  if (!signed_in) co_return fail(SshErrorKind::Cancelled);
  CO_CHECK(*signed_in);

  CO_CHECK(phase->set(kLoggingIn));
  auto conn = std::shared_ptr<Connection>(new Connection());
  conn->windows_ = identifies_windows(transport->server_ident());
  proto::ClientConfig ccfg;
  ccfg.keepalive_interval = target.options.keepalive_interval;  // 0 stays off
  ccfg.keepalive_count = target.options.keepalive_count ? target.options.keepalive_count : kDefaultKeepaliveCount;
  conn->client_ = proto::Client::create(std::move(transport), ccfg);
  conn->target_ = std::move(target);
  conn->phase_ = phase;
  conn->jump_ = std::move(jump);
  conn->checker_ = checker;
  conn->services_ = std::move(services);
  conn->route_server_opens();
  conn->client_->start();
  conn->watch_end();
  CO_CHECK(phase->set(kReady));
  co_return conn;
}

namespace {
// The refusal texts servers see, as OpenSSH words them.
constexpr std::string_view kProhibitedText = "Administratively prohibited";
}  // namespace

void Connection::route_server_opens() {
  std::weak_ptr<Connection> weak = weak_from_this();
  client_->on_channel_open = [weak](proto::PendingOpen open) {
    auto self = weak.lock();
    const auto& type = open.info().type;
    if (!self) return open.refuse(proto::kOpenAdministrativelyProhibited, kProhibitedText);
    if (type == "auth-agent@openssh.com") {
      if (self->services_.agent && self->services_.on_agent_channel) return self->services_.on_agent_channel(std::move(open));
      return open.refuse(proto::kOpenAdministrativelyProhibited, kProhibitedText);
    }
    if (type == "forwarded-tcpip" || type == "forwarded-streamlocal@openssh.com") {
      auto unrouted = self->forwards_->route(std::move(open));
      if (!unrouted) return;
      if (self->services_.on_forwarded) return self->services_.on_forwarded(std::move(*unrouted));
      return unrouted->refuse(proto::kOpenAdministrativelyProhibited, kProhibitedText);
    }
    if (type == "x11" || type == "session" || type == "direct-tcpip" || type == "direct-streamlocal@openssh.com")
      return open.refuse(proto::kOpenAdministrativelyProhibited, kProhibitedText);
    open.refuse(proto::kOpenUnknownChannelType, "Unknown channel type");
  };
}

namespace {

// Our own close is a clean end; anything else is the reason the session ended.
std::optional<SshError> end_reason(const proto::Error& e) {
  if (e.kind == proto::ErrorKind::Closed) return std::nullopt;
  return from_protocol(e);
}

}  // namespace

void Connection::finish_end() {
  const auto& t = client_->transport();
  end_->finish(t.alive() ? std::nullopt : end_reason(t.error().value_or(proto::Error{proto::ErrorKind::Closed, 0, ""})));
}

void Connection::watch_end() {
  auto client = client_;
  auto phase = phase_;
  auto end = end_;
  auto life = life_;
  asio::co_spawn(executor(),
                 [client, phase, end, life]() -> asio::awaitable<void> {
                   auto why = co_await client->wait_end(life);
                   // A cancelled wait means the owner is gone and has written both.
                   if (life.is_cancelled()) co_return;
                   end->finish(end_reason(why));
                   phase->mark_closed();
                 },
                 asio::detached);
}

asio::awaitable<void> Connection::close() {
  if (closed_.exchange(true)) co_return;
  auto self = shared_from_this();
  // Ours from here on, unless the session had ended already: a failure
  // during the goodbye is no reason.
  finish_end();
  phase_->mark_closed();
  if (client_->alive()) {
    auto disconnect = client_->disconnect(proto::kDisconnectByApplication, "", "");
    (void)co_await async::with_timeout(std::move(disconnect), kCloseLimit);
  }
  life_.cancel();
}

asio::awaitable<SshResult<std::shared_ptr<proto::Channel>>> Connection::open_session_checked(const async::Deadline& dl,
                                                                                              std::uint32_t window) {
  if (closed_) co_return fail(SshErrorKind::Disconnected);
  auto ch = co_await client_->open_session(dl.token(), {}, window);
  if (!ch) co_return fail(channel_error(ch.error(), dl, false));
  co_return std::move(*ch);
}

SshError Connection::channel_error(const proto::Error& e, const async::Deadline& dl, bool forwarding) const {
  if (dl.expired()) return SshError::of(SshErrorKind::Timeout);
  if (closed_ || life_.is_cancelled()) return SshError::of(SshErrorKind::Disconnected);
  // A refused session channel is the server's refusal, not a gateway's.
  return forwarding ? gateway_error(e) : from_protocol(e);
}

asio::awaitable<SshResult<void>> Connection::expect_reply(proto::Channel& ch, std::string_view request,
                                                          const async::Deadline& dl) {
  auto ok = co_await ch.wait_reply(dl.token());
  if (!ok) co_return fail(channel_error(ok.error(), dl, false));
  // The refusal names what the server refused ("pty-req", "exec", ...).
  if (!*ok) co_return fail(SshError::unsupported(request));
  co_return SshResult<void>{};
}

namespace {

SshResult<void> sent(proto::Expected<void> r) {
  if (!r) return fail(from_protocol(r.error()));
  return {};
}

// Bytes a remote shell's printf %b turns back into the path: no byte of it
// can end the quoting.
constexpr std::string_view kShellInDirPrefix =
    "exec /bin/sh -c 'cd -- \"$(printf \"%b\" \"$1\")\" 2>/dev/null; exec \"${SHELL:-/bin/sh}\" -l' korvane '";

}  // namespace

std::optional<std::string> login_shell_in_dir_command(std::string_view directory) {
  if (directory.empty() || directory.size() > 4096 || directory.front() != '/') return std::nullopt;
  for (unsigned char b : directory)
    if (b < 0x20 || b == 0x7F) return std::nullopt;
  std::string out(kShellInDirPrefix);
  out.reserve(out.size() + 5 * directory.size() + 1);
  for (unsigned char b : directory) {
    out += "\\0";
    out += char('0' + b / 64);
    out += char('0' + b / 8 % 8);
    out += char('0' + b % 8);
  }
  out += '\'';
  return out;
}

asio::awaitable<SshResult<std::shared_ptr<proto::Channel>>> Connection::open_pty_channel(const TerminalRequest& request,
                                                                                        const async::Deadline& dl) {
  CO_TRY(ch, co_await open_session_checked(dl));
  auto& c = *ch;
  CO_CHECK(sent(c.request_pty(kTerminalType, request.cols, request.rows, request.width_px, request.height_px)));
  CO_CHECK(co_await expect_reply(c, "pty-req", dl));
  // No reply asked, as OpenSSH does: a refused variable is no reason to fail the terminal.
  for (const auto& [name, value] : target_.options.env) CO_CHECK(sent(c.request_env(name, value, false)));
  if (services_.agent) {
    CO_CHECK(sent(c.request_agent_forwarding(true)));
    auto ok = co_await c.wait_reply(dl.token());  // a refusal leaves the terminal usable
    if (!ok) co_return fail(channel_error(ok.error(), dl, false));
  }
  co_return std::move(ch);
}

asio::awaitable<SshResult<OpenedShell>> Connection::open_shell(TerminalRequest request) {
  auto keep = shared_from_this();
  async::Deadline dl(executor(), life_, kTerminalOpenLimit);
  CO_TRY(ch, co_await open_pty_channel(request, dl));
  if (request.command) {
    CO_CHECK(sent(ch->request_exec(*request.command)));
    CO_CHECK(co_await expect_reply(*ch, "exec", dl));
    co_return OpenedShell{std::move(ch), ShellDirOutcome::NoDirectory};
  }
  auto outcome = ShellDirOutcome::NoDirectory;
  if (request.directory) {
    outcome = ShellDirOutcome::DirectoryFallback;
    if (auto cmd = login_shell_in_dir_command(*request.directory)) {
      CO_CHECK(sent(ch->request_exec(*cmd)));
      auto ok = co_await ch->wait_reply(dl.token());
      if (!ok) co_return fail(channel_error(ok.error(), dl, false));
      if (*ok) co_return OpenedShell{std::move(ch), ShellDirOutcome::InDirectory};
      // Refused (a forced command, a restricted shell): a plain login shell
      // on a new terminal channel instead.
      auto plain = co_await open_pty_channel(request, dl);
      ch = CO_VALUE(plain);
    }
  }
  CO_CHECK(sent(ch->request_shell()));
  CO_CHECK(co_await expect_reply(*ch, "shell", dl));
  co_return OpenedShell{std::move(ch), outcome};
}

asio::awaitable<SshResult<std::shared_ptr<proto::Channel>>> Connection::open_terminal(TerminalRequest request) {
  CO_TRY(opened, co_await open_shell(std::move(request)));
  co_return std::move(opened.channel);
}

asio::awaitable<SshResult<std::shared_ptr<proto::Channel>>> Connection::open_terminal(
    std::uint32_t cols, std::uint32_t rows, std::optional<std::string> directory) {
  TerminalRequest request{.cols = cols, .rows = rows, .directory = std::move(directory)};
  co_return co_await open_terminal(std::move(request));
}

asio::awaitable<SshResult<std::shared_ptr<proto::Channel>>> Connection::exec_within(std::string command,
                                                                                   async::TimeLimit limit) {
  auto keep = shared_from_this();
  async::Deadline dl(executor(), life_, limit);
  CO_TRY(ch, co_await open_session_checked(dl));
  CO_CHECK(sent(ch->request_exec(command)));
  CO_CHECK(co_await expect_reply(*ch, "exec", dl));
  co_return std::move(ch);
}

asio::awaitable<SshResult<std::shared_ptr<proto::Channel>>> Connection::open_exec(std::string command) {
  co_return co_await exec_within(std::move(command), {});
}

asio::awaitable<SshResult<std::shared_ptr<proto::Channel>>> Connection::open_sftp() {
  auto keep = shared_from_this();
  async::Deadline dl(executor(), life_, kSftpOpenLimit);
  CO_TRY(ch, co_await open_session_checked(dl, proto::kBulkWindow));
  CO_CHECK(sent(ch->request_subsystem("sftp")));
  CO_CHECK(co_await expect_reply(*ch, "subsystem", dl));
  co_return std::move(ch);
}

asio::awaitable<SshResult<std::shared_ptr<proto::Channel>>> Connection::open_direct_tcpip(std::string host,
                                                                                          std::uint32_t port,
                                                                                          Cancel stop) {
  auto keep = shared_from_this();
  if (closed_) co_return fail(SshErrorKind::Disconnected);
  async::Deadline dl(executor(), life_, kForwardOpenLimit);
  auto stopping = stop.on_cancel([t = dl.token()] { t.cancel(); });
  auto ch = co_await client_->open_direct_tcpip(host, port, "127.0.0.1", 0, dl.token());
  if (!ch) co_return fail(channel_error(ch.error(), dl, true));
  co_return std::move(*ch);
}

asio::awaitable<SshResult<std::shared_ptr<proto::Channel>>> Connection::open_direct_streamlocal(std::string path,
                                                                                                Cancel stop) {
  auto keep = shared_from_this();
  if (closed_) co_return fail(SshErrorKind::Disconnected);
  async::Deadline dl(executor(), life_, kForwardOpenLimit);
  auto stopping = stop.on_cancel([t = dl.token()] { t.cancel(); });
  auto ch = co_await client_->open_direct_streamlocal(path, dl.token());
  if (!ch) co_return fail(channel_error(ch.error(), dl, true));
  co_return std::move(*ch);
}

asio::awaitable<SshResult<ExecOutput>> Connection::query(std::string command, std::chrono::milliseconds limit,
                                                          std::size_t budget, std::string input, bool read_to_exit) {
  CO_TRY(ch, co_await open_exec(std::move(command)));
  auto& c = *ch;
  async::Deadline d(co_await asio::this_coro::executor, life_, limit);
  if (!input.empty()) {
    auto wrote = co_await c.write(as_bytes(input), d.token());
    if (!wrote) {
      (void)c.close();
      co_return fail(channel_error(wrote.error(), d, false));
    }
  }
  (void)c.send_eof();
  ExecOutput out;
  for (;;) {
    auto m = co_await c.next_message(d.token());
    if (!m) {
      if (d.expired()) {
        (void)c.close();
        co_return fail(SshErrorKind::Timeout);
      }
      break;
    }
    using K = proto::ChannelMessage::Kind;
    if (m->kind == K::Data || m->kind == K::ExtendedData) {
      auto& sink = m->kind == K::Data ? out.out : out.err;
      std::size_t room = budget - std::min(budget, out.out.size() + out.err.size());
      sink.append(reinterpret_cast<const char*>(m->data.data()), std::min(room, m->data.size()));
      if (m->data.size() > room) {
        out.truncated = true;
        if (!read_to_exit) (void)c.close();
      }
    }
    if (m->kind == K::ExitStatus) out.status = m->code;
    if (m->kind == K::Close) break;
  }
  co_return out;
}

namespace {

// A relay on the way that leaves Nagle's algorithm on (a TCP proxy or port
// forwarder; sshd itself turns it off) holds what the server says right after
// the exec reply until this side acknowledges that reply, and the kernel here
// holds the acknowledgement back (up to 40 ms) while nothing goes out. A
// stream's program often speaks first (tmux answers its attach before it is
// asked anything): an empty IGNORE message carries the acknowledgement at once.
void acknowledge_now(proto::Client& client) {
  auto& t = client.transport();
  proto::Writer w = t.begin(proto::msg::kIgnore);
  w.string(std::string_view());
  (void)t.commit();  // a transport that failed ends the stream anyway
}

}  // namespace

asio::awaitable<SshResult<std::unique_ptr<proto::ByteStream>>> Connection::exec_stream(std::string command) {
  CO_TRY(ch, co_await exec_within(std::move(command), kStreamOpenLimit));
  acknowledge_now(*client_);
  co_return proto::channel_stream(std::move(ch), executor());
}

asio::awaitable<SshResult<ExecStream>> Connection::exec_stream_keeping_error(std::string command,
                                                                             std::size_t keep_error) {
  CO_TRY(ch, co_await exec_within(std::move(command), kStreamOpenLimit));
  acknowledge_now(*client_);
  ch->keep_standard_error(keep_error);
  auto io = proto::channel_stream(ch, executor());
  co_return ExecStream{std::move(io), std::move(ch)};
}

asio::any_io_executor Connection::executor() const { return client_->transport().executor(); }

asio::awaitable<proto::Expected<proto::GlobalReply>> Connection::forward_request(std::string_view name, ByteView data,
                                                                                 proto::Client::ReplyHook hook) {
  auto keep = shared_from_this();
  if (closed_) co_return proto::fail(proto::ErrorKind::Closed, "connection closed");
  co_return co_await client_->global_request(name, data, hook, Cancel{}, kForwardRequestLimit);
}

ForwardGuard Connection::forward_guard(ForwardGuard::Kind kind, std::string address, std::uint32_t port) const {
  return ForwardGuard(kind, std::move(address), port, forwards_, client_);
}

// Not a coroutine: the request holds the client, so it may run after the
// last handle of this connection is gone.
asio::awaitable<void> Connection::cancel_forward(ForwardGuard::Kind kind, std::string address, std::uint32_t port) {
  return send_forward_cancel(client_, kind, std::move(address), port);
}

asio::awaitable<SshResult<KeepaliveProbe>> Connection::keepalive_probe(std::chrono::seconds limit) {
  if (closed_) co_return fail(SshErrorKind::Disconnected);
  auto start = std::chrono::steady_clock::now();
  auto r = co_await client_->global_request("keepalive@openssh.com", {}, {}, life_, limit);
  // Any reply, success or failure, proves the server is there.
  if (!r) co_return fail(from_protocol(r.error()));
  co_return KeepaliveProbe{std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start)};
}

asio::awaitable<SshResult<std::shared_ptr<Connection>>> connect_chain(std::vector<ChainHop> hops, Cancel cancel,
                                                                      PhaseCell phase) {
  if (hops.empty() || hops.size() > kMaxJumps + 1) co_return fail(SshErrorKind::Config);
  std::shared_ptr<Connection> prev;
  for (std::size_t i = 0; i < hops.size(); ++i) {
    bool last = i + 1 == hops.size();
    auto hop = std::move(hops[i].target);
    if (i > 0) hop.proxy_command.reset();  // behind a jump hop the channel is the route
    // Every hop is its own host: a session's first key belongs to the target only.
    auto svc = std::move(hops[i].services);
    if (!last) svc.session_slot = nullptr, svc.on_forwarded = nullptr, svc.agent = nullptr;
    // Named first: GCC 12 destroys temporaries of a co_await operand twice.
    PhaseCell hop_phase = last ? phase : nullptr;
    auto c = co_await Connection::connect(std::move(hop), prev, std::move(svc), cancel, hop_phase);
    if (!c) {
      SshError e = std::move(c.error());
      if (e.station.empty()) e.station = std::move(hops[i].station);
      co_return fail(std::move(e));
    }
    prev = std::move(*c);
  }
  co_return prev;
}

asio::awaitable<SshResult<std::shared_ptr<Connection>>> connect_chain(std::vector<HopTarget> hops,
                                                                      ConnectServices services, Cancel cancel,
                                                                      PhaseCell phase) {
  std::vector<ChainHop> chain;
  for (auto& h : hops) chain.push_back(ChainHop{std::move(h), services});
  co_return co_await connect_chain(std::move(chain), std::move(cancel), std::move(phase));
}

}  // namespace korvane::ssh::connection
