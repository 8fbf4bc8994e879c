/*
 * Exercises agent support against real programs where possible. The sign-in tests start an sshd
 * and a private ssh-agent, load keys with ssh-add and run the whole sign-in through agent_sign_in,
 * which offers agent keys only. Socket name rules are checked directly, and the session-bind
 * answer is checked with a small agent inside the test process. The forwarding test turns the
 * direction round: commands on the server reach a TestKeySource in this process through the
 * channels that run_forwarded accepts.
 */
#include <cstddef>  // before asio

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/use_awaitable.hpp>

#include "keys/public_key.h"
#include "keys/signature.h"
#include "ssh/agent/forwarded_agent.h"
#include "ssh/agent/local_agent.h"
#include "ssh/auth/tests/sign_in_fixture.h"
#include "ssh/proto/channel_stream.h"
#include "ssh/proto/connection.h"
#include "ssh/proto/tests/client_util.h"
#include "testsupport/sshd.h"
#include "testsupport/ssh_keys.h"
#include "testsupport/testsupport.h"

namespace korvane::ssh::auth {
namespace {

using namespace testing;
using proto::testing::run_io;
namespace ts = korvane::testsupport;
using namespace std::chrono_literals;

// Goes first in a test body, before an Sshd or UserAgent tries to start these programs.
#define NEED_SSHD() \
  KORVANE_REQUIRE_PEER(ts::Sshd::available() && ts::find_program("ssh-agent"), "sshd and ssh-agent")

// ssh-agent 9.2 on a socket of its own, stopped by PID.
struct UserAgent {
  // The member order matters: sock is built from dir, and on destruction proc goes before the
  // directory that holds its socket.
  ts::TempDir dir{"korvane-agent"};
  std::string sock = (dir.path() / "agent.sock").string();
  ts::Process proc;
  explicit UserAgent(std::vector<std::string> env = {}) {
    // -D keeps ssh-agent in the foreground, so proc is the agent itself and not a parent that has
    // already exited; -a makes it listen on sock.
    proc = ts::Process({"ssh-agent", "-D", "-a", sock}, {.env = std::move(env)});
    // The socket appears only some time after the process starts, and an ssh-add run before that
    // would find no agent.
    ts::wait_until([&] { return std::filesystem::exists(sock); }, 5s);
  }
  ts::CommandResult add(const std::filesystem::path& key, std::vector<std::string> extra = {}) {
    std::vector<std::string> argv{"ssh-add"};
    // Options have to stand before the key path: add(key, {"-c"}) runs ssh-add -c followed by the
    // path.
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(key.string());
    return ts::run(argv, std::nullopt, {"SSH_AUTH_SOCK=" + sock});
  }
};

SshResult<AuthOutcome> agent_sign_in(int port, const std::string& sock, const std::string& user,
                                     SignInLimits limits = {}, std::optional<Bytes> only_key = std::nullopt) {
  // What the caller gets when dial fails, since the coroutine then returns without touching out.
  SshResult<AuthOutcome> out = fail(SshErrorKind::Transport);
  run_io([&](asio::io_context&) -> asio::awaitable<void> {
    auto t = co_await dial(port);
    if (!t) co_return;
    SignInTarget target{"127.0.0.1", std::uint16_t(port), user, t.get()};
    target.agent_socket = sock;
    // Left at nullopt, the sign-in offers all the agent's keys; set, it offers just the key with
    // this blob.
    target.agent_key = only_key;
    ScriptedUser su;
    auto u = su.user();
    AuthParams p;
    // No host credentials and no password are given, so a success can come only from a key in the
    // agent.
    p.auth_order = {Method::publickey};
    out = co_await run(std::move(p), target, u, false, limits);
  });
  return out;
}

TEST(LocalAgent, SocketNames) {
  struct Case {
    std::string value;
    bool ok;
    std::string text;
  };
  // A Linux socket address has 108 bytes for the name. A path also needs its closing null, so 5 +
  // 102 = 107 bytes fit and 5 + 103 = 108 do not. An abstract name has no closing null, so 1 + 107
  // = 108 bytes fit and 109 do not. The explicit length 8 keeps the null inside the third name;
  // without it the string would end at "/tmp/a".
  std::vector<Case> cases{
      {"/tmp/" + std::string(102, 'a'), true, ""},  // 107 bytes
      {"/tmp/" + std::string(103, 'a'), false, "path must be shorter than SUN_LEN"},
      {std::string("/tmp/a\0b", 8), false, "paths must not contain interior null bytes"},
      {std::string(1, '\0') + "korvane", true, ""},
      {std::string(1, '\0') + std::string(107, 'x'), true, ""},
      {std::string(1, '\0') + std::string(108, 'x'), false, "abstract socket name must be shorter than SUN_LEN"},
      {"", false, "SSH_AUTH_SOCK is empty"},
      {"\xff\xfe", false, "SSH_AUTH_SOCK is not UTF-8"},
  };
  for (const auto& c : cases) {
    auto r = agent::check_socket_name(c.value);
    EXPECT_EQ(bool(r), c.ok) << c.text;
    if (!r) {
      EXPECT_EQ(r.error(), c.text);
    }
  }
}

TEST(LocalAgent, SignInWithEd25519AndRsaKeysOfSshAgent) {
  NEED_SSHD();
  ts::Sshd sshd;
  UserAgent agent;
  // Either key may be the one that signs in here; the test asks only that it came from the agent.
  for (std::string type : {"ed25519", "rsa"}) {
    auto key = sshd.make_client_key("root", type);
    ASSERT_EQ(agent.add(key.private_key).status, 0);
  }
  auto r = agent_sign_in(sshd.port(), agent.sock, "root");
  ASSERT_TRUE(r) << debug_text(r.error()) << sshd.log();
  ASSERT_TRUE(r->public_key);
  EXPECT_TRUE(r->public_key->from_agent);

  // Only the RSA key authorized: flags 4 (rsa-sha2-512) must reach the agent.
  ts::Sshd rsa_only({.extra_config = {"PubkeyAcceptedAlgorithms rsa-sha2-512"}});
  // A second agent that holds the RSA key alone, so no other key type can make this sign-in
  // succeed.
  UserAgent agent2;
  auto rsa = rsa_only.make_client_key("root", "rsa");
  ASSERT_EQ(agent2.add(rsa.private_key).status, 0);
  auto r2 = agent_sign_in(rsa_only.port(), agent2.sock, "root");
  ASSERT_TRUE(r2) << debug_text(r2.error()) << rsa_only.log();
  EXPECT_EQ(r2->public_key->algorithm, "rsa-sha2-512");
}

// One agent key picked: the server is offered that one alone. The agent lists
// the unauthorized key first, so a sign-in that offered it would show it.
TEST(LocalAgent, APickedAgentKeyIsTheOnlyOneOffered) {
  NEED_SSHD();
  ts::Sshd sshd;
  UserAgent agent;
  ts::TempDir dir("korvane-other-key");
  // Generated apart from the sshd fixture and never handed to it, so the server has no reason to
  // accept this key.
  auto other = ts::generate_key(dir.path(), "other", "ed25519", "", 0, "other");
  auto authorized = sshd.make_client_key("root", "ed25519");
  ASSERT_EQ(agent.add(other.private_key).status, 0);
  ASSERT_EQ(agent.add(authorized.private_key).status, 0);
  // Turns a public key line into the wire blob, the form in which agent_key and offered_blob hold
  // a key.
  auto blob = [](const std::string& line) {
    auto k = keys::parse_public_key_line(line);
    EXPECT_TRUE(k);
    return keys::encode_public_key(k->key);
  };
  // The agent holds an authorized key as well, so a sign-in that ignored the pick would succeed
  // and fail this check.
  auto refused = agent_sign_in(sshd.port(), agent.sock, "root", {}, blob(other.public_line));
  EXPECT_FALSE(refused) << "the authorized key was offered although another was picked";
  auto r = agent_sign_in(sshd.port(), agent.sock, "root", {}, blob(authorized.public_line));
  ASSERT_TRUE(r) << debug_text(r.error()) << sshd.log();
  ASSERT_TRUE(r->public_key);
  EXPECT_TRUE(r->public_key->from_agent);
  EXPECT_EQ(r->public_key->offered_blob, blob(authorized.public_line));
}

// ssh-add -c: the agent asks its own askpass, which takes longer than the
// signer's busy limit; the wait counts as waiting for a person.
TEST(LocalAgent, ConfirmingAgentIsNotTimedOut) {
  NEED_SSHD();
  ts::Sshd sshd;
  ts::TempDir dir("korvane-askpass");
  auto askpass = dir.path() / "askpass";
  // Exit status 0 means yes to the agent. The 2 s sleep is twice the 1000 ms busy limit set below,
  // so the sign-in passes only if the wait is not counted as busy time.
  ts::write_file(askpass, "#!/bin/sh\nsleep 2\nexit 0\n");
  ::chmod(askpass.c_str(), 0755);
  // The variables go to the agent process, since it is the agent and not ssh-add that runs the
  // askpass program. SSH_ASKPASS_REQUIRE=force makes it do so without regard to a terminal.
  UserAgent agent({"SSH_ASKPASS=" + askpass.string(), "SSH_ASKPASS_REQUIRE=force", "DISPLAY=:0"});
  auto key = sshd.make_client_key("root", "ed25519");
  // -c marks the key so that the agent asks for confirmation before each signature.
  ASSERT_EQ(agent.add(key.private_key, {"-c"}).status, 0);
  SignInLimits limits;
  limits.signer_busy = 1000ms;
  auto r = agent_sign_in(sshd.port(), agent.sock, "root", limits);
  ASSERT_TRUE(r) << debug_text(r.error()) << sshd.log();
}

// Serves a single connection, then ends. The acceptor is taken by reference and belongs to the
// caller.
asio::awaitable<void> tiny_agent(asio::local::stream_protocol::acceptor& acc, bool accept_bind) {
  auto sock = co_await acc.async_accept(asio::use_awaitable);
  auto ex = co_await asio::this_coro::executor;
  // release() gives up the descriptor, so the new stream is its only owner and it is not closed
  // twice.
  auto s = proto::unix_stream_from_fd(ex, sock.release());
  proto::agent::AgentHandler h = [accept_bind](const proto::agent::Request& r) -> asio::awaitable<proto::agent::Response> {
    // The session binding arrives as an extension request. Whatever else is asked gets the same
    // list of one made-up identity, which is enough for list_identities.
    if (std::holds_alternative<proto::agent::Extension>(r))
      co_return accept_bind ? proto::agent::Response{proto::agent::Success{}} : proto::agent::Failure{};
    co_return proto::agent::IdentitiesAnswer{{proto::agent::Identity{Bytes{1, 2}, "c"}}};
  };
  (void)co_await proto::agent::serve(*s, h);
}

// A tiny agent on an abstract socket name: identities and a session-bind answer.
TEST(LocalAgent, AbstractSocketAndSessionBindRefusal) {
  // The leading null puts the name in Linux's abstract namespace, where no file is left to remove.
  // The random part keeps test runs at the same time from taking each other's name.
  std::string name = std::string(1, '\0') + "korvane-test-agent-" + ts::random_hex(6);
  for (bool accept_bind : {true, false}) {
    bool connected = false, listed = false;
    run_io([&](asio::io_context& io) -> asio::awaitable<void> {
      asio::local::stream_protocol::acceptor acc(io, asio::local::stream_protocol::endpoint(name));
      asio::co_spawn(io, tiny_agent(acc, accept_bind), asio::detached);
      // Placeholder bytes: tiny_agent answers by request type and does not look at the binding.
      agent::SessionBinding b{Bytes{1}, Bytes{2}, Bytes{3}, false};
      auto a = co_await agent::connect_local(b, name);
      connected = bool(a);
      if (a) {
        auto ids = co_await (*a)->list_identities();
        listed = ids && ids->size() == 1;
      }
    });
    // A refused binding must fail connect_local itself, so with accept_bind false there is no
    // agent to list from and both flags stay false.
    EXPECT_EQ(connected, accept_bind);
    EXPECT_EQ(listed, accept_bind);
  }
}

// --- the forwarded agent ---

// A key source over one in-memory key that approves and counts.
struct TestKeySource : AgentKeySource {
  keys::PrivateKey key;
  std::string comment = "forwarded-test";
  int approvals = 0;
  bool approve = true;
  std::vector<AgentIdentity> extra;
  asio::awaitable<SshResult<std::vector<AgentIdentity>>> list_keys() override {
    co_return std::vector<AgentIdentity>{{keys::encode_public_key(key.public_key), comment}};
  }
  asio::awaitable<SshResult<std::vector<std::string>>> trusted_host_names(Bytes) override {
    co_return std::vector<std::string>{};
  }
  asio::awaitable<SshResult<bool>> approve_use(AgentUseRequest) override {
    // Counted before the answer is given, so a refused request would count as well.
    ++approvals;
    co_return approve;
  }
  asio::awaitable<SshResult<std::optional<Bytes>>> credential(AgentSignRequest r) override {
    // Flag 2 asks for rsa-sha2-256 in the agent protocol; all other values take SHA-512 here.
    auto hash = r.flags == 2 ? keys::RsaHash::sha256 : keys::RsaHash::sha512;
    auto sig = key.sign(r.data, hash);
    // A failed signature is reported as an empty optional inside a successful result, not as an
    // error.
    if (!sig) co_return std::optional<Bytes>{};
    co_return std::optional<Bytes>{std::move(*sig)};
  }
  asio::awaitable<SshResult<std::vector<AgentIdentity>>> list_extra() override { co_return extra; }
  std::shared_ptr<SecurityKeyBackend> security_key_backend() override { return nullptr; }
};

// A coroutine with its state in parameters: a lambda's captures die with the
// temporary closure once co_spawn returns.
asio::awaitable<void> serve_channel(std::shared_ptr<proto::ByteStream> stream, std::shared_ptr<AgentKeySource> source,
                                    std::shared_ptr<agent::ApprovalMemory> approvals) {
  agent::AgentPeer peer{"127.0.0.1", 22, {}};
  // The approval memory comes from the caller, so channels served during the same run share it.
  agent::ServeOptions opts{.approvals = approvals};
  auto op = agent::serve(*stream, source, std::move(peer), std::move(opts));
  (void)co_await std::move(op);
  // Closes our side whatever way serving ended, so the program on the server is not left waiting
  // on an open channel.
  stream->close();
}

// Runs commands on the server with agent forwarding served by `source`.
std::vector<std::string> run_forwarded(ts::Sshd& sshd, const ts::KeyPair& login, std::shared_ptr<TestKeySource> source,
                                       const std::vector<std::string>& commands) {
  std::vector<std::string> outputs;
  run_io([&](asio::io_context& io) -> asio::awaitable<void> {
    proto::testing::Login l;
    l.key = login.private_key;
    auto c = co_await proto::testing::connect_client(sshd.port(), l);
    // Returning early leaves outputs shorter than commands, which the caller notices by comparing
    // the size.
    if (!c) co_return;
    auto approvals = std::make_shared<agent::ApprovalMemory>();
    (*c)->on_channel_open = [&, approvals](proto::PendingOpen open) {
      // Agent channels are the only ones the server may open towards this client; other types are
      // refused.
      if (open.info().type != "auth-agent@openssh.com") return open.refuse(proto::kOpenUnknownChannelType);
      auto ch = open.accept();
      auto stream = std::shared_ptr<proto::ByteStream>(proto::channel_stream(ch, io.get_executor()));
      // Serving runs as a coroutine of its own, so the open callback returns at once and the loop
      // below can go on reading command output.
      asio::co_spawn(io, serve_channel(stream, source, approvals), asio::detached);
    };
    for (const auto& cmd : commands) {
      // Each command gets a new session, and forwarding is requested before exec so that the
      // command starts with SSH_AUTH_SOCK set.
      auto ch = co_await (*c)->open_session();
      if (!ch) co_return;
      (void)(*ch)->request_agent_forwarding(true);
      (void)co_await (*ch)->wait_reply();
      (void)(*ch)->request_exec(cmd);
      (void)co_await (*ch)->wait_reply();
      // sshd may send the exit status before the last of the output.
      std::string out, status;
      while (auto m = co_await (*ch)->next_message()) {
        if (m->kind == proto::ChannelMessage::Kind::Data) out.append(as_text(m->data));
        // Kept apart from the output and joined after the loop, so the text ends with the status
        // whatever the arrival order. For output "x\n" and exit code 0 the result is
        // "x\n\nstatus=0".
        if (m->kind == proto::ChannelMessage::Kind::ExitStatus) status = "\nstatus=" + std::to_string(m->code);
        if (m->kind == proto::ChannelMessage::Kind::Close) break;
      }
      outputs.push_back(out + status);
    }
    co_await (*c)->disconnect();
  });
  return outputs;
}

TEST(ForwardedAgent, ServerListsSignsAndFileSignsThroughOurChannel) {
  NEED_SSHD();
  ts::Sshd sshd;
  auto login = sshd.make_client_key("root", "ed25519");
  auto source = std::make_shared<TestKeySource>();
  // Differs from the login key, so a signature by this key must have come through the forwarded
  // channel.
  source->key = std::move(*keys::generate_private_key(keys::KeyType::ed25519));
  std::string pub = keys::format_public_key_line(source->key.public_key, source->comment);
  // ssh-add -T and ssh-keygen get only this public half; the private key stays in this process, so
  // they must ask the agent to sign.
  ts::write_file(sshd.dir() / "fwd.pub", pub + "\n");
  // The already listed key again as an extra: listed once. A certificate of
  // it (no sign request could use it): not listed.
  auto ca = ts::generate_key(sshd.dir(), "fwd-ca");
  auto cert = keys::parse_public_key_line(
      ts::read_file(ts::sign_user_certificate(ca.private_key, sshd.dir() / "fwd.pub", {"root"})));
  ASSERT_TRUE(cert && cert->is_certificate());
  source->extra = {{keys::encode_public_key(source->key.public_key), source->comment},
                   {cert->certificate, "fwd certificate"}};
  std::string f = (sshd.dir() / "msg").string();
  ts::write_file(f, "hello\n");
  auto out = run_forwarded(sshd, login, source,
                           {"ssh-add -L", "ssh-add -T " + (sshd.dir() / "fwd.pub").string(),
                            "ssh-keygen -Y sign -n file -f " + (sshd.dir() / "fwd.pub").string() + " " + f,
                            "ssh-add -D"});
  ASSERT_EQ(out.size(), 4u) << sshd.log();
  // An exact match: a repeated key or a listed certificate would add a line and fail here.
  EXPECT_EQ(out[0], pub + "\n\nstatus=0");
  EXPECT_NE(out[1].find("status=0"), std::string::npos) << out[1];
  EXPECT_NE(out[2].find("status=0"), std::string::npos) << out[2];
  EXPECT_NE(out[3].find("status=1"), std::string::npos) << "remove all is refused: " << out[3];
  // ssh-keygen itself checks the file signature was made by the forwarded key.
  ts::write_file(sshd.dir() / "allowed_signers", "fwd " + pub + "\n");
  // Runs outside the session, with no agent involved. The message comes on standard input and must
  // be the same bytes as the signed file; ssh-keygen -Y sign wrote the signature next to that file
  // with .sig added.
  auto check = ts::run({"ssh-keygen", "-Y", "verify", "-f", (sshd.dir() / "allowed_signers").string(), "-I", "fwd", "-n",
                        "file", "-s", f + ".sig"},
                       std::string("hello\n"));
  EXPECT_EQ(check.status, 0) << check.output;
  // ssh-add -T (other data) and the file signature are asked apart.
  EXPECT_EQ(source->approvals, 2);
}

}  // namespace
}  // namespace korvane::ssh::auth
