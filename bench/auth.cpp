// links: korvane_ssh korvane_testsupport
// Sign-in figures against one private sshd (root only: sshd needs it):
//   auth_agent_login_ratio     our wall time / ssh's for connect, sign-in with an
//                              ed25519 key held by ssh-agent, exec 'true', close   (goal <= 1.0)
//   auth_password_login_ratio  the same with the test user's password, against
//                              sshpass + ssh -o PubkeyAuthentication=no           (goal <= 1.0)
//   auth_fwdagent_sign_ratio   100 runs of 'ssh-keygen -Y sign' on the server through our
//                              forwarded agent / the same through ssh -A to ssh-agent (goal <= 1.2)
#include <cstddef>  // before asio

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include <asio/io_context.hpp>

#include <asio/detached.hpp>

#include "ssh/agent/forwarded_agent.h"
#include "ssh/auth/sign_in.h"
#include "ssh/proto/channel_stream.h"
#include "ssh/proto/connection.h"
#include <asio/co_spawn.hpp>
#include "ssh/proto/channel.h"
#include "testsupport/sshd.h"

namespace ts = korvane::testsupport;
using namespace korvane;
using namespace korvane::ssh;

namespace {

// Sign-ins per side. ours() and theirs() both loop this often, so their totals can be divided
// without working out a time per run.
constexpr int kRuns = 20;

// True only when the server accepted the exec and the command ended with status 0.
asio::awaitable<bool> exec_true(proto::Client& c) {
  auto ch = co_await c.open_session();
  if (!ch) co_return false;
  if (!(*ch)->request_exec("true")) co_return false;
  auto ok = co_await (*ch)->wait_reply();
  // Two failures in one test: no reply came at all, or the reply was a refusal.
  if (!ok || !*ok) co_return false;
  std::optional<std::uint32_t> status;
  // Reads on after the exit status until the channel closes, so the whole life of the channel is
  // counted. A null message, when the connection ends early, also stops the loop.
  while (auto m = co_await (*ch)->next_message()) {
    if (m->kind == proto::ChannelMessage::Kind::ExitStatus) status = m->code;
    if (m->kind == proto::ChannelMessage::Kind::Close) break;
  }
  // An empty optional never equals 0, so a channel that closed without an exit status counts as a
  // failure.
  co_return status == 0u;
}

// One complete sign-in: TCP, handshake, authentication, exec, disconnect. The sock argument picks
// the method: with a path the agent's key is used, with an empty one the password.
asio::awaitable<bool> login_once(int port, std::string user, std::string sock, std::string password) {
  auto ex = co_await asio::this_coro::executor;
  std::error_code ec;
  auto s = co_await proto::connect_tcp(ex, "127.0.0.1", std::uint16_t(port), ec);
  if (!s) co_return false;
  auto t = std::make_unique<proto::Transport>(std::move(s), proto::TransportConfig{});
  if (!co_await t->handshake()) co_return false;
  // Holds a bare pointer to the transport, so t must stay owned here until auth::run has finished.
  auth::SignInTarget target{"127.0.0.1", std::uint16_t(port), user, t.get()};
  target.use_agent = !sock.empty();
  if (!sock.empty()) target.agent_socket = sock;
  auth::AuthParams p;
  // Just one method is listed, so a run cannot succeed by way of the other one and be counted for
  // the wrong figure.
  p.auth_order = {sock.empty() ? auth::Method::password : auth::Method::publickey};
  if (!password.empty()) p.password = SecretString(password);
  auth::SignInUser u;
  auto op = auth::run(std::move(p), target, u, true);
  auto r = co_await std::move(op);
  if (!r) co_return false;
  // From here the client owns the transport. This has to follow the sign-in, which still worked on
  // it through target.
  auto c = proto::Client::create(std::move(t));
  c->start();
  // The result is kept so that the disconnect happens, and is timed, whether or not the command
  // succeeded.
  bool done = co_await exec_true(*c);
  co_await c->disconnect();
  co_return done;
}

// One in-memory key, every use allowed.
struct BenchKeys : AgentKeySource {
  keys::PrivateKey key;
  asio::awaitable<SshResult<std::vector<AgentIdentity>>> list_keys() override {
    co_return std::vector<AgentIdentity>{{keys::encode_public_key(key.public_key), "bench"}};
  }
  asio::awaitable<SshResult<std::vector<std::string>>> trusted_host_names(Bytes) override { co_return std::vector<std::string>{}; }
  asio::awaitable<SshResult<bool>> approve_use(AgentUseRequest) override { co_return true; }
  // Does not look at the requested key blob, as list_keys offers only this one key. A failed
  // signature becomes an empty optional.
  asio::awaitable<SshResult<std::optional<Bytes>>> credential(AgentSignRequest r) override {
    auto sig = key.sign(r.data);
    co_return sig ? std::optional<Bytes>(std::move(*sig)) : std::nullopt;
  }
  asio::awaitable<SshResult<std::vector<AgentIdentity>>> list_extra() override { co_return std::vector<AgentIdentity>{}; }
  std::shared_ptr<SecurityKeyBackend> security_key_backend() override { return nullptr; }
};

// Runs detached, so the stream and the key source are taken as shared pointers by value: the
// coroutine frame keeps both alive until serve is done with them. The stream is closed however
// serve ended.
asio::awaitable<void> serve_agent(std::shared_ptr<proto::ByteStream> s, std::shared_ptr<AgentKeySource> src) {
  agent::AgentPeer peer{"127.0.0.1", 22, {}};
  auto op = agent::serve(*s, src, std::move(peer));
  (void)co_await std::move(op);
  s->close();
}

// Signs in through the agent at `sock`, then runs `command` with our forwarded agent; seconds for the command.
asio::awaitable<double> forwarded(int port, std::string sock, std::shared_ptr<AgentKeySource> src, std::string command) {
  auto ex = co_await asio::this_coro::executor;
  std::error_code ec;
  auto s = co_await proto::connect_tcp(ex, "127.0.0.1", std::uint16_t(port), ec);
  if (!s) co_return -1;
  auto t = std::make_unique<proto::Transport>(std::move(s), proto::TransportConfig{});
  if (!co_await t->handshake()) co_return -1;
  auth::SignInTarget target{"127.0.0.1", std::uint16_t(port), "root", t.get()};
  // Two agents are in play: the one at sock signs only this sign-in, while src answers the
  // requests that come back from the server.
  target.agent_socket = sock;
  auth::AuthParams p;
  p.auth_order = {auth::Method::publickey};
  auth::SignInUser u;
  auto op = auth::run(std::move(p), target, u, true);
  if (!co_await std::move(op)) co_return -1;
  auto c = proto::Client::create(std::move(t));
  // Set before start(), so that no channel opened by the server can arrive without a handler. Each
  // ssh-keygen on the server connects to the forwarded agent anew, and so opens a channel of its
  // own.
  c->on_channel_open = [ex, src](proto::PendingOpen open) {
    if (open.info().type != "auth-agent@openssh.com") return open.refuse(proto::kOpenUnknownChannelType);
    auto stream = std::shared_ptr<proto::ByteStream>(proto::channel_stream(open.accept(), ex));
    // Runs on the same executor as this coroutine, and gets its turns while the loop below waits
    // for messages. Blocking here would stall the very command being timed.
    asio::co_spawn(ex, serve_agent(stream, src), asio::detached);
  };
  c->start();
  // Started after the sign-in: the time covers opening the session, asking for forwarding and
  // running the command. It is read again before the disconnect.
  auto start = std::chrono::steady_clock::now();
  auto ch = co_await c->open_session();
  if (!ch) co_return -1;
  (void)(*ch)->request_agent_forwarding(true);
  (void)co_await (*ch)->wait_reply();
  (void)(*ch)->request_exec(command);
  std::optional<std::uint32_t> status;
  while (auto m = co_await (*ch)->next_message()) {
    if (m->kind == proto::ChannelMessage::Kind::ExitStatus) status = m->code;
    if (m->kind == proto::ChannelMessage::Kind::Close) break;
  }
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  co_await c->disconnect();
  co_return status == 0u ? secs : -1;
}

// Seconds for all kRuns sign-ins, or -1 once one fails. Each run has a fresh io_context, and
// io.run() returns when its coroutine is finished. An exception reaches the handler with r as
// false, so it counts as a failed run.
double ours(int port, const std::string& user, const std::string& sock, const std::string& pw) {
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kRuns; ++i) {
    bool ok = false;
    asio::io_context io;
    asio::co_spawn(io, login_once(port, user, sock, pw), [&](std::exception_ptr, bool r) { ok = r; });
    io.run();
    if (!ok) return -1;
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double theirs(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kRuns; ++i)
    if (ts::run(argv, std::nullopt, env).status != 0) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  // A skipped bench prints no figure and still exits with 0.
  if (geteuid() != 0 || !ts::Sshd::available()) {
    std::fprintf(stderr, "auth bench needs root and sshd\n");
    return 0;
  }
  ts::Sshd sshd;
  ts::TempDir dir("korvane-bench-auth");
  std::string sock = (dir.path() / "agent.sock").string();
  ts::Process agent({"ssh-agent", "-D", "-a", sock});
  ts::wait_until([&] { return std::filesystem::exists(sock); }, std::chrono::seconds(5));
  auto key = sshd.make_client_key("root", "ed25519");
  ts::run({"ssh-add", key.private_key.string()}, std::nullopt, {"SSH_AUTH_SOCK=" + sock});

  // -F /dev/null keeps the caller's ssh configuration out, and BatchMode makes ssh fail instead of
  // prompting. The command has to stay the last element, as the forwarding run below replaces it.
  std::vector<std::string> ssh_agent{"ssh", "-p", std::to_string(sshd.port()), "-o", "StrictHostKeyChecking=no",
                                     "-o", "UserKnownHostsFile=/dev/null", "-o", "IdentityAgent=" + sock,
                                     "-o", "BatchMode=yes", "-o", "LogLevel=ERROR", "-F", "/dev/null",
                                     "root@127.0.0.1", "true"};
  double a_ours = ours(sshd.port(), "root", sock, "");
  double a_theirs = theirs(ssh_agent, {});
  // Failures are negative, so the ratio is printed only when both sides completed: 1.8 s against
  // 2.0 s gives 0.900.
  if (a_ours > 0 && a_theirs > 0) std::printf("auth_agent_login_ratio: %.3f\n", a_ours / a_theirs);

  const auto& u = sshd.password_user();
  auto pw_cmd = sshd.sshpass_command({"true"});
  // The empty socket makes login_once use the password.
  double p_ours = ours(sshd.port(), u.name, "", u.password);
  double p_theirs = theirs(pw_cmd, {});
  if (p_ours > 0 && p_theirs > 0) std::printf("auth_password_login_ratio: %.3f\n", p_ours / p_theirs);
  // The forwarded agent: the same signing loop on the server, through each agent.
  auto src = std::make_shared<BenchKeys>();
  src->key = std::move(*keys::generate_private_key(keys::KeyType::ed25519));
  auto our_pub = sshd.dir() / "fwd-ours.pub";
  // Only the public line goes to the server's side. This key is never added to ssh-agent, so its
  // signatures have to come from BenchKeys through the forwarded channel.
  ts::write_file(our_pub, keys::format_public_key_line(src->key.public_key, "bench") + "\n");
  auto msg = sshd.dir() / "msg";
  ts::write_file(msg, "bench\n");
  // Takes the public key file, because each side signs with the key its own agent holds.
  // ssh-keygen reads the message from stdin and writes the signature to stdout, so no output file
  // has to be removed between runs.
  auto loop = [&](const std::filesystem::path& pub) {
    return "for i in $(seq 100); do ssh-keygen -q -Y sign -n file -f " + pub.string() + " < " + msg.string() +
           " > /dev/null || exit 1; done";
  };
  double f_ours = -1;
  {
    asio::io_context io;
    // A failure inside forwarded gives -1 and an exception gives 0; the test for f_ours > 0 below
    // turns both away.
    asio::co_spawn(io, forwarded(sshd.port(), sock, src, loop(our_pub)), [&](std::exception_ptr, double r) { f_ours = r; });
    io.run();
  }
  auto ssh_fwd = ssh_agent;
  // Options must come before the host, so -A goes right after the program name; the final "true"
  // then becomes the signing loop.
  ssh_fwd.insert(ssh_fwd.begin() + 1, "-A");
  ssh_fwd.back() = loop(key.public_key);
  auto start = std::chrono::steady_clock::now();
  bool ok = ts::run(ssh_fwd, std::nullopt, {}).status == 0;
  double f_theirs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (f_ours > 0 && ok) std::printf("auth_fwdagent_sign_ratio: %.3f\n", f_ours / f_theirs);
  (void)argc;
  (void)argv;
  return 0;
}
