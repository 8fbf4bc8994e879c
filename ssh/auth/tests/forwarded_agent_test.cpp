/*
 * Checks how a forwarded SSH agent frames its messages, which requests it refuses, how it answers
 * extensions and how it classifies data to be signed. For the framing cases exchange() joins two
 * ends with a socket pair, runs serve() on one through run_serve(), writes raw bytes into the
 * other and gathers the reply until the stream ends. Source plays the user's key store and counts
 * approvals, so a refusal can be shown to happen before anyone is asked. The extension and
 * classification tests call their functions directly, with no socket.
 */
#include <cstddef>  // before asio

#include <sys/socket.h>

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "keys/private_key.h"
#include "ssh/agent/forwarded_agent.h"
#include "ssh/proto/tests/client_util.h"

namespace korvane::ssh::agent {
namespace {

using proto::testing::run_io;

struct Source : AgentKeySource {
  keys::PrivateKey key;
  int approvals = 0;
  asio::awaitable<SshResult<std::vector<AgentIdentity>>> list_keys() override {
    co_return std::vector<AgentIdentity>{{keys::encode_public_key(key.public_key), "k"}};
  }
  asio::awaitable<SshResult<std::vector<std::string>>> trusted_host_names(Bytes) override { co_return std::vector<std::string>{}; }
  asio::awaitable<SshResult<bool>> approve_use(AgentUseRequest) override {
    ++approvals;
    co_return true;
  }
  asio::awaitable<SshResult<std::optional<Bytes>>> credential(AgentSignRequest r) override {
    auto s = key.sign(r.data);
    co_return std::optional<Bytes>(std::move(*s));
  }
  asio::awaitable<SshResult<std::vector<AgentIdentity>>> list_extra() override { co_return std::vector<AgentIdentity>{}; }
  std::shared_ptr<SecurityKeyBackend> security_key_backend() override { return nullptr; }
};

// Puts the four-byte big-endian length of an SSH string in front, so frame({17}) yields 0, 0, 0,
// 1, 17.
Bytes frame(Bytes body) {
  Bytes out;
  wire::Writer(out).string(body);
  return out;
}

struct Outcome {
  SshResult<void> result;
  Bytes reply;
};

// Owns the stream and the source in its coroutine frame, because serve() works on a reference to
// the stream. The target of out must outlive the task.
asio::awaitable<void> run_serve(std::unique_ptr<proto::ByteStream> s, std::shared_ptr<Source> src, SshResult<void>* out) {
  AgentPeer peer{"h", 22, {}};
  auto op = serve(*s, src, std::move(peer));
  *out = co_await std::move(op);
}

// Writes `input`, closes our side, and collects what the served agent answered.
Outcome exchange(std::shared_ptr<Source> src, Bytes input) {
  // Begins as a failure, so a served task that never stores its result cannot pass for a normal
  // end.
  Outcome o{fail(SshErrorKind::Transport), {}};
  int fds[2];
  // EXPECT rather than ASSERT, since gtest's ASSERT macros need a function that returns void.
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  run_io([&](asio::io_context& io) -> asio::awaitable<void> {
    auto ours = proto::unix_stream_from_fd(io.get_executor(), fds[0]);
    auto theirs = proto::unix_stream_from_fd(io.get_executor(), fds[1]);
    // Both ends share one io_context, so the agent runs while the coroutine below waits on its
    // writes and reads.
    asio::co_spawn(io, run_serve(std::move(theirs), src, &o.result), asio::detached);
    std::error_code ec;
    co_await ours->write_all(input, ec);
    // Closes the sending direction alone: the agent sees the end of its input, while its answers
    // can still be read.
    ours->shutdown_send();
    std::uint8_t buf[4096];
    for (;;) {
      std::size_t n = co_await ours->read_some(buf, ec);
      if (n == 0) break;
      o.reply.insert(o.reply.end(), buf, buf + n);
    }
  });
  return o;
}

// A complete framed reply: body length 1, then byte 5, the agent protocol's general failure.
const Bytes kFailure{0, 0, 0, 1, 5};

TEST(ForwardedAgentServe, FramesAndRefusals) {
  auto src = std::make_shared<Source>();
  src->key = std::move(*keys::generate_private_key(keys::KeyType::ed25519));
  // The largest body still read. Its length is 0, 4, 0, 0 on the wire, one less than the 0, 4, 0,
  // 1 case below. The zeros after byte 11 are surplus, hence a failure reply instead of a broken
  // stream.
  Bytes big(262144, 0);
  big[0] = 11;
  // A sign request: byte 13, key blob, data, flags. Flag 2 asks for an RSA SHA-2 signature, which
  // an ed25519 key cannot give.
  Bytes sign_body{13};
  wire::Writer w(sign_body);
  w.string(keys::encode_public_key(src->key.public_key)).string(std::string_view("data")).u32(2);
  struct Case {
    const char* name;
    Bytes input;
    // Whether serve() ended without error. A refused request still counts as a normal end; a
    // broken frame does not.
    bool ok;
    std::optional<Bytes> reply;
  };
  std::vector<Case> cases{
      {"length 0 ends the task", Bytes{0, 0, 0, 0}, false, Bytes{}},
      {"length 262145 ends the task", Bytes{0, 4, 0, 1}, false, Bytes{}},
      {"two length bytes: normal end", Bytes{0, 0}, true, Bytes{}},
      {"end inside a body", Bytes{0, 0, 0, 5, 11}, false, Bytes{}},
      {"identities with an extra byte", frame({11, 0}), true, kFailure},
      {"add identity refused", frame({17}), true, kFailure},
      {"remove all refused", frame({19}), true, kFailure},
      {"lock refused", frame({22, 0, 0, 0, 1, 'x'}), true, kFailure},
      {"ed25519 with RSA flags refused", frame(sign_body), true, kFailure},
      {"262144 bytes are read", frame(big), true, kFailure},
  };
  for (auto& c : cases) {
    auto o = exchange(src, c.input);
    EXPECT_EQ(bool(o.result), c.ok) << c.name;
    if (c.reply) EXPECT_EQ(o.reply, *c.reply) << c.name;
  }
  // The source is shared by the whole table, so this covers the refused sign request as well.
  EXPECT_EQ(src->approvals, 0);
}

TEST(ForwardedAgentServe, Extensions) {
  std::vector<SessionBinding> bindings;
  Bytes q;
  wire::Writer(q).string(std::string_view("query"));
  auto r = handle_extension(q, bindings);
  Bytes want;
  {
    // The body's length is known only once it is written, so begin_string() opens the string and
    // end_string() closes it.
    wire::Writer w(want);
    auto m = w.begin_string();
    w.u8(29).string(std::string_view("query")).string(std::string_view("session-bind@openssh.com"));
    w.end_string(m);
  }
  EXPECT_EQ(r, want);
  q.push_back(0);
  EXPECT_EQ(handle_extension(q, bindings), kFailure) << "query with extra bytes";

  // A verified binding; the 17th is refused and the list keeps 16.
  auto host = std::move(*keys::generate_private_key(keys::KeyType::ed25519));
  Bytes sid{1, 2, 3};
  // Field order matters: extension name, host key, session id, the host's signature over that id,
  // forwarding flag.
  Bytes bind;
  wire::Writer bw(bind);
  bw.string(std::string_view("session-bind@openssh.com"))
      .string(keys::encode_public_key(host.public_key))
      .string(sid)
      .string(*host.sign(sid))
      .u8(1);
  // The same binding is sent again and again, so duplicates take up places in the list too.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(handle_extension(bind, bindings), (Bytes{0, 0, 0, 1, 6}));
  EXPECT_EQ(handle_extension(bind, bindings), (Bytes{0, 0, 0, 1, 28}));
  EXPECT_EQ(bindings.size(), 16u);
  // A forged signature is refused.
  std::vector<SessionBinding> fresh;
  Bytes forged = bind;
  // The last byte is the flag, so the third from the end lies inside the signature. Flipping one
  // bit leaves the lengths intact, and the empty list rules out a refusal for being full.
  forged[forged.size() - 3] ^= 1;
  EXPECT_EQ(handle_extension(forged, fresh), (Bytes{0, 0, 0, 1, 28}));
}

TEST(ForwardedAgentServe, Purposes) {
  EXPECT_EQ(classify_sign_data(as_bytes(std::string_view("SSHSIGxyz"))).kind, SignPurposeKind::file_signature);
  Bytes auth;
  // The start of a user authentication request: session id, byte 50, user, service. It stops there
  // and must still be recognised.
  wire::Writer(auth).string(Bytes{1}).u8(50).string(std::string_view("alice")).string(std::string_view("ssh-connection"));
  auto p = classify_sign_data(auth);
  EXPECT_EQ(p.kind, SignPurposeKind::user_authentication);
  EXPECT_EQ(p.user, "alice");
  EXPECT_EQ(classify_sign_data(Bytes{1, 2, 3}).kind, SignPurposeKind::other);
}

}  // namespace
}  // namespace korvane::ssh::agent
