// links: korvane_ssh korvane_testsupport
// Sign-in figures against one private sshd (root only: sshd needs it):
//   auth_agent_login_ratio     our wall time / ssh's for connect, sign-in with an
//                              ed25519 key held by ssh-agent, exec 'true', close   (goal <= 1.0)
//   auth_password_login_ratio  the same with the test user's password, against
//                              sshpass + ssh -o PubkeyAuthentication=no           (goal <= 1.0)
#include <cstddef>  // before asio

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include <asio/io_context.hpp>

#include "ssh/auth/sign_in.h"
#include "ssh/proto/connection.h"
#include <asio/co_spawn.hpp>
#include "ssh/proto/channel.h"
#include "testsupport/sshd.h"

namespace ts = korvane::testsupport;
using namespace korvane;
using namespace korvane::ssh;

namespace {

constexpr int kRuns = 20;

asio::awaitable<bool> exec_true(proto::Client& c) {
  auto ch = co_await c.open_session();
  if (!ch) co_return false;
  if (!(*ch)->request_exec("true")) co_return false;
  auto ok = co_await (*ch)->wait_reply();
  if (!ok || !*ok) co_return false;
  std::optional<std::uint32_t> status;
  while (auto m = co_await (*ch)->next_message()) {
    if (m->kind == proto::ChannelMessage::Kind::ExitStatus) status = m->code;
    if (m->kind == proto::ChannelMessage::Kind::Close) break;
  }
  co_return status == 0u;
}

asio::awaitable<bool> login_once(int port, std::string user, std::string sock, std::string password) {
  auto ex = co_await asio::this_coro::executor;
  std::error_code ec;
  auto s = co_await proto::connect_tcp(ex, "127.0.0.1", std::uint16_t(port), ec);
  if (!s) co_return false;
  auto t = std::make_unique<proto::Transport>(std::move(s), proto::TransportConfig{});
  if (!co_await t->handshake()) co_return false;
  auth::SignInTarget target{"127.0.0.1", std::uint16_t(port), user, t.get()};
  target.use_agent = !sock.empty();
  if (!sock.empty()) target.agent_socket = sock;
  auth::AuthParams p;
  p.auth_order = {sock.empty() ? auth::Method::password : auth::Method::publickey};
  if (!password.empty()) p.password = SecretString(password);
  auth::SignInUser u;
  auto op = auth::run(std::move(p), target, u, true);
  auto r = co_await std::move(op);
  if (!r) co_return false;
  auto c = proto::Client::create(std::move(t));
  c->start();
  bool done = co_await exec_true(*c);
  co_await c->disconnect();
  co_return done;
}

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

  std::vector<std::string> ssh_agent{"ssh", "-p", std::to_string(sshd.port()), "-o", "StrictHostKeyChecking=no",
                                     "-o", "UserKnownHostsFile=/dev/null", "-o", "IdentityAgent=" + sock,
                                     "-o", "BatchMode=yes", "-o", "LogLevel=ERROR", "-F", "/dev/null",
                                     "root@127.0.0.1", "true"};
  double a_ours = ours(sshd.port(), "root", sock, "");
  double a_theirs = theirs(ssh_agent, {});
  if (a_ours > 0 && a_theirs > 0) std::printf("auth_agent_login_ratio: %.3f\n", a_ours / a_theirs);

  const auto& u = sshd.password_user();
  auto pw_cmd = sshd.sshpass_command({"true"});
  double p_ours = ours(sshd.port(), u.name, "", u.password);
  double p_theirs = theirs(pw_cmd, {});
  if (p_ours > 0 && p_theirs > 0) std::printf("auth_password_login_ratio: %.3f\n", p_ours / p_theirs);
  (void)argc;
  (void)argv;
  return 0;
}
