// The agent protocol against OpenSSH's own agent and ssh-add, both sides.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

#include <gtest/gtest.h>
#include <sodium.h>

#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "ssh/proto/agent.h"
#include "ssh/proto/hostkey_verify.h"
#include "ssh/proto/tests/client_util.h"
#include "ssh/proto/tests/sshd_fixture.h"
#include "testsupport/ssh_keys.h"
#include "testsupport/testsupport.h"

namespace korvane::ssh::proto {
namespace {

using namespace agent;
using testsupport::Process;
using testsupport::TempDir;

// Takes each request through encode, parse and encode again. Comparing the two encodings byte for
// byte checks every field without the request types needing an equality operator.
TEST(AgentCodec, RoundTripsEveryRequestAndRefusesJunk) {
  std::vector<Request> reqs;
  reqs.push_back(RequestIdentities{});
  reqs.push_back(SignRequest{Bytes{1, 2}, Bytes{3}, kFlagRsaSha512});
  // The key fields are a public and a secret part, each behind a four-byte length: 4 + 32 + 4 + 64
  // = 104 bytes here.
  AddIdentity add;
  add.key_type = "ssh-ed25519";
  Bytes fields;
  Writer(fields).string(Bytes(32, 7)).string(Bytes(64, 9));
  add.key_fields = SecretBytes(fields.data(), fields.size());
  add.comment = "c";
  add.constraints = {{Constraint::Kind::Lifetime, 60}, {Constraint::Kind::Confirm}};
  reqs.push_back(std::move(add));
  reqs.push_back(RemoveIdentity{Bytes{5}});
  reqs.push_back(RemoveAllIdentities{});
  reqs.push_back(Lock{SecretString("pw")});
  // Must stay seventh in the list: the check after the loop picks it out as reqs[6].
  reqs.push_back(make_session_bind({Bytes{1}, Bytes{2}, Bytes{3}, true}));
  for (const auto& r : reqs) {
    Bytes wire = encode(r);
    // encode() gives the whole frame while parse_request() takes only the body, so the outer
    // length is peeled off first. done() proves that the length covers everything that was
    // written.
    Reader frame(wire);
    ByteView body = frame.string();
    ASSERT_TRUE(frame.done());
    auto back = parse_request(body);
    ASSERT_TRUE(back) << r.index();
    EXPECT_EQ(back->index(), r.index());
    EXPECT_EQ(encode(*back), wire);
  }
  // The encoded bytes are a temporary that lives until the end of this statement, so encoding and
  // parsing have to stay in one expression.
  auto bind = parse_session_bind(std::get<Extension>(*parse_request(Reader(encode(reqs[6])).string())));
  ASSERT_TRUE(bind);
  EXPECT_TRUE(bind->forwarding);
  // Truncated or unknown messages.
  for (Bytes junk : {Bytes{}, Bytes{13, 0, 0}, Bytes{99}, Bytes{17, 0, 0, 0, 3, 'f', 'o', 'o'}}) {
    EXPECT_FALSE(parse_request(junk));
  }
  // An identities answer claiming more keys than it can hold.
  Bytes lie{kIdentitiesAnswer, 0xff, 0xff, 0xff, 0xff};
  EXPECT_FALSE(parse_response(lie, kRequestIdentities));
  // A well-formed answer, but to another request: the second argument says which request was sent,
  // and a signature cannot answer a listing.
  EXPECT_FALSE(parse_response(Bytes{kSignResponse, 0, 0, 0, 1, 1}, kRequestIdentities));
}

// Gives each test an ssh-agent of its own on a socket in a temporary directory, so the keys and
// locks of one test never reach another or the user's own agent.
class AgentPeer : public ::testing::Test {
protected:
  void SetUp() override {
    auto agent = testsupport::find_program("ssh-agent");
    KORVANE_REQUIRE_PEER(agent, "ssh-agent");
    sock_ = (tmp_ / "agent.sock").string();
    // -D keeps the agent in the foreground, so proc_ holds the agent itself and not a parent that
    // forks and exits.
    proc_ = Process({agent->string(), "-D", "-a", sock_});
    // The socket file appears some time after the start. Wait up to 100 x 20 ms = 2 s; if it never
    // comes, the first use of the socket in the test fails.
    for (int i = 0; i < 100 && !std::filesystem::exists(sock_); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Declared before proc_, so it is destroyed after it: the directory outlives the process object
  // that uses it.
  TempDir tmp_{"korvane-agent"};
  std::string sock_;
  Process proc_;
};

// One agent goes through all the steps, and each count builds on the one before: 1 key, 2 after
// the add, 1 after the removal, none while locked.
TEST_F(AgentPeer, ListSignAddRemoveLockAndSessionBind) {
  testing::Sshd sshd;
  KORVANE_REQUIRE_PEER(sshd.ok(), "OpenSSH sshd");
  auto added = testsupport::run({"ssh-add", sshd.client_key().string()}, std::nullopt, {"SSH_AUTH_SOCK=" + sock_});
  ASSERT_EQ(added.status, 0) << added.output;
  auto key = testing::load_key(sshd.client_key());
  ASSERT_TRUE(key);
  // The body is a coroutine, where the plain return inside ASSERT_* does not compile. Hence
  // EXPECT_* followed by co_return wherever going on would use a missing value.
  testing::run_io([&](asio::io_context& io) -> asio::awaitable<void> {
    std::error_code ec;
    auto s = co_await connect_unix(io.get_executor(), sock_, ec);
    EXPECT_TRUE(s) << ec.message();
    if (!s) co_return;
    AgentClient client(*s);
    auto ids = co_await client.list_identities();
    EXPECT_TRUE(ids && ids->size() == 1);
    if (!ids || ids->empty()) co_return;
    EXPECT_EQ((*ids)[0].key_blob, key->public_blob());
    Bytes data{'h', 'i'};
    auto sig = co_await client.sign(key->public_blob(), data, 0);
    EXPECT_TRUE(sig);
    // Checked by our own verifier, so the agent's word alone does not decide whether the signature
    // holds.
    EXPECT_TRUE(make_builtin_verifier()->verify("ssh-ed25519", key->public_blob(), *sig, data));

    // Add a key of our own with a lifetime, then remove it again.
    std::uint8_t pk[32], sk[64];
    // libsodium's 64-byte secret key is the seed followed by the public key, the same layout the
    // agent protocol uses for ssh-ed25519, so it goes in unchanged.
    crypto_sign_keypair(pk, sk);
    AddIdentity add;
    add.key_type = "ssh-ed25519";
    Bytes fields;
    Writer(fields).string(ByteView(pk, 32)).string(ByteView(sk, 64));
    add.key_fields = SecretBytes(fields.data(), fields.size());
    add.comment = "ours";
    // 300 seconds is far longer than the test runs, so the key disappears through the removal
    // below and not by expiring.
    add.constraints = {{Constraint::Kind::Lifetime, 300}};
    Request add_req = std::move(add);
    auto r = co_await client.call(add_req);
    EXPECT_TRUE(r && std::holds_alternative<Success>(*r));
    ids = co_await client.list_identities();
    EXPECT_EQ(ids->size(), 2u);
    // The agent finds a key by its public blob (type name, then public key), not by its comment,
    // so the removal has to rebuild exactly that.
    Bytes blob;
    Writer(blob).string("ssh-ed25519").string(ByteView(pk, 32));
    Request rm = RemoveIdentity{blob};
    r = co_await client.call(rm);
    EXPECT_TRUE(r && std::holds_alternative<Success>(*r));
    ids = co_await client.list_identities();
    EXPECT_EQ(ids->size(), 1u);

    // A locked agent answers a listing with an empty list, not with a failure, so the check is for
    // a present but empty answer.
    Request lock = Lock{SecretString("secret")};
    r = co_await client.call(lock);
    EXPECT_TRUE(r && std::holds_alternative<Success>(*r));
    ids = co_await client.list_identities();
    EXPECT_TRUE(ids && ids->empty());
    // The wrong password has to come first: once the agent is unlocked, a refusal would no longer
    // show that the password was compared.
    Request bad_unlock = Unlock{SecretString("wrong")};
    r = co_await client.call(bad_unlock);
    EXPECT_TRUE(r && std::holds_alternative<Failure>(*r));
    Request unlock = Unlock{SecretString("secret")};
    r = co_await client.call(unlock);
    EXPECT_TRUE(r && std::holds_alternative<Success>(*r));

    // session-bind with a real session: the agent checks the host's signature.
    testing::Login login{.key = sshd.client_key()};
    auto c = co_await testing::connect_client(sshd.port(), login);
    EXPECT_TRUE(c);
    if (!c) co_return;
    auto& t = (*c)->transport();
    // All three values come from the live key exchange: the host's signature covers the exchange
    // hash, which is the session id after the first exchange.
    SessionBind bind{Bytes(t.host_key().begin(), t.host_key().end()),
                     Bytes(t.session_id().begin(), t.session_id().end()),
                     Bytes(t.exchange_signature().begin(), t.exchange_signature().end()), false};
    EXPECT_TRUE(co_await client.session_bind(bind));
    // A forged binding is refused.
    bind.session_id[0] ^= 1;
    // Uses a new connection because the first already carries a binding, so the refusal comes from
    // the signature no longer matching the changed session id.
    std::error_code ec2;
    auto s2 = co_await connect_unix(io.get_executor(), sock_, ec2);
    AgentClient second(*s2);
    EXPECT_FALSE(co_await second.session_bind(bind));
    co_await (*c)->disconnect();
  });
}

// Our serving side answers OpenSSH's ssh-add.
TEST(AgentServe, SshAddTalksToOurServer) {
  auto ssh_add = testsupport::find_program("ssh-add");
  KORVANE_REQUIRE_PEER(ssh_add, "ssh-add");
  TempDir tmp("korvane-agent-serve");
  std::string path = (tmp / "s.sock").string();
  auto key = testsupport::generate_key(tmp.path(), "k");
  auto parsed = testing::load_key(key.private_key);
  ASSERT_TRUE(parsed);
  asio::io_context io;
  asio::local::stream_protocol::acceptor acceptor(io, asio::local::stream_protocol::endpoint(path));
  std::vector<std::size_t> seen;
  // Lists one key under the comment "served", accepts removing all keys and answers everything
  // else with a failure.
  AgentHandler handler = [&](const Request& r) -> asio::awaitable<Response> {
    seen.push_back(r.index());
    if (std::holds_alternative<RequestIdentities>(r)) co_return IdentitiesAnswer{{{parsed->public_blob(), "served"}}};
    if (std::holds_alternative<RemoveAllIdentities>(r)) co_return Success{};
    co_return Failure{};
  };
  // Serves one connection after another: each ssh-add run opens its own, and the next accept
  // starts once the previous client has hung up. release() takes the descriptor away from the asio
  // socket, so only the stream holds it.
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    while (true) {
      std::error_code ec;
      auto sock = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      auto stream = unix_stream_from_fd(io.get_executor(), sock.release());
      co_await serve(*stream, handler);
    }
  }, asio::detached);
  // The server needs a thread of its own because running ssh-add blocks this one until the program
  // exits.
  std::thread th([&] { io.run(); });
  auto listed = testsupport::run({ssh_add->string(), "-L"}, std::nullopt, {"SSH_AUTH_SOCK=" + path});
  auto removed = testsupport::run({ssh_add->string(), "-D"}, std::nullopt, {"SSH_AUTH_SOCK=" + path});
  // Closed on the I/O thread, since an acceptor must not be used from two threads at once. The
  // pending accept then fails, the loop returns, and run() ends for lack of work, which lets
  // join() finish.
  asio::post(io, [&] { acceptor.close(); });
  th.join();
  EXPECT_EQ(listed.status, 0) << listed.output;
  // Compares only the start of the line, because the comment at its end is the handler's and need
  // not match the key file's.
  EXPECT_NE(listed.output.find(key.public_line.substr(0, 60)), std::string::npos) << listed.output;
  EXPECT_NE(listed.output.find("served"), std::string::npos);
  EXPECT_EQ(removed.status, 0) << removed.output;
}

// Only a stream that stops between messages ends serving cleanly; one that
// stops inside a length or a body is a transport error.
TEST(AgentServe, StreamEndingInsideAMessageIsAnError) {
  Bytes one = encode(Request{RequestIdentities{}});
  // `requests` counts the handler calls expected before the end. The third case has one whole
  // message and two bytes of the next length, so one call and then the error; the last announces
  // five bytes and delivers one, so no call.
  struct Case {
    const char* name;
    Bytes input;
    bool clean;
    std::size_t requests;
  } cases[] = {
      {"nothing", {}, true, 0},
      {"one whole message", one, true, 1},
      {"inside the next length", [&] { Bytes b = one; b.insert(b.end(), {0, 0}); return b; }(), false, 1},
      {"inside a body", Bytes{0, 0, 0, 5, kRequestIdentities}, false, 0},
  };
  for (const auto& c : cases) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    // The input is a few bytes and fits the socket buffer, so this write completes although nobody
    // reads yet.
    ASSERT_EQ(::write(fds[1], c.input.data(), c.input.size()), ssize_t(c.input.size()));
    ::shutdown(fds[1], SHUT_WR);  // answers can still be written back
    std::size_t seen = 0;
    AgentHandler handler = [&](const Request&) -> asio::awaitable<Response> {
      ++seen;
      co_return Failure{};
    };
    // The outer optional tells whether serve() returned at all, the inner value how it ended.
    std::optional<Expected<void>> result;
    testing::run_io([&](asio::io_context& io) -> asio::awaitable<void> {
      auto stream = unix_stream_from_fd(io.get_executor(), fds[0]);
      result = co_await serve(*stream, handler);
    });
    ::close(fds[1]);
    ASSERT_TRUE(result) << c.name;
    EXPECT_EQ(result->has_value(), c.clean) << c.name;
    if (!c.clean) {
      EXPECT_EQ(result->error().kind, ErrorKind::HangUp) << c.name;
    }
    EXPECT_EQ(seen, c.requests) << c.name;
  }
}

}  // namespace
}  // namespace korvane::ssh::proto
