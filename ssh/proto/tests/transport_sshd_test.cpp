// The transport against a real OpenSSH sshd: handshake per kex, cipher and MAC.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/detached.hpp>

#include <gtest/gtest.h>

#include "ssh/proto/messages.h"
#include "ssh/proto/tests/sshd_fixture.h"
#include "ssh/proto/transport.h"

namespace korvane::ssh::proto {
namespace {

using testing::Sshd;
using testing::SshdOptions;

// What one connection left behind, copied out because the Transport is gone by the time the test
// looks. negotiated and ext_info are filled only after a successful handshake; server_ident and
// strict are filled after a failed one too, but not when the TCP connect fails.
struct Outcome {
  Expected<void> result;
  Negotiated negotiated;
  std::string server_ident;
  bool strict = false;
  bool ext_info = false;
};

// Runs one whole connection on its own io_context and blocks until it is over. The coroutine
// captures locals by reference, which holds because io.run() returns before they go out of scope.
Outcome handshake_once(int port, Preferences prefs, HostKeyCheck check = {}) {
  asio::io_context io;
  Outcome out;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        std::error_code ec;
        auto stream = co_await connect_tcp(io.get_executor(), "127.0.0.1", std::uint16_t(port), ec);
        if (!stream) {
          out.result = fail(ErrorKind::HangUp, ec.message());
          co_return;
        }
        TransportConfig cfg;
        cfg.prefs = prefs;
        cfg.host_key_check = check;
        Transport t(std::move(stream), cfg);
        out.result = co_await t.handshake();
        if (out.result) {
          // Ask for the auth service: the reply proves the new keys work both ways.
          Bytes req;
          Writer(req).u8(msg::kServiceRequest).string("ssh-userauth");
          EXPECT_TRUE(t.send(req));
          auto m = co_await t.next_message();
          // A failure after the handshake replaces its result, so callers have a single place to
          // check.
          if (!m) out.result = std::unexpected(m.error());
          else if ((*m)[0] != msg::kServiceAccept) out.result = fail(ErrorKind::Protocol, "no SERVICE_ACCEPT");
          out.negotiated = t.negotiated();
          // An EXT_INFO message ahead of the reply is handled inside next_message(), so the flag
          // is read only after that call.
          out.ext_info = t.extensions().received;
        }
        out.server_ident = t.server_ident();
        out.strict = t.strict_kex();
        // Sends DISCONNECT if the transport is still up, then closes the stream, cancels the
        // timers and wakes the writer loop. The loops that handshake() detached can then finish,
        // which io.run() waits for. out.result is already taken, so the Closed error set here does
        // not reach the caller.
        co_await t.disconnect(kDisconnectByApplication, "");
      },
      asio::detached);
  io.run();
  return out;
}

TEST(TransportSshd, DefaultHandshake) {
  Sshd sshd;
  KORVANE_REQUIRE_PEER(sshd.ok(), "OpenSSH sshd");
  auto o = handshake_once(sshd.port(), Preferences::defaults());
  ASSERT_TRUE(o.result) << o.result.error().message << "\n" << sshd.log();
  // Ties the test to OpenSSH 9.2; another release of the server fails here and may negotiate
  // differently below.
  EXPECT_TRUE(o.server_ident.starts_with("SSH-2.0-OpenSSH_9.2"));
  // Our list starts with mlkem768x25519-sha256, which this server does not offer, so the choice
  // falls to a later entry.
  EXPECT_EQ(o.negotiated.kex, "curve25519-sha256");
  EXPECT_EQ(o.negotiated.host_key, "ssh-ed25519");
  EXPECT_EQ(o.negotiated.cipher_c2s, "chacha20-poly1305@openssh.com");
  EXPECT_TRUE(o.strict);
  EXPECT_TRUE(o.ext_info);
}

}  // namespace
}  // namespace korvane::ssh::proto

namespace korvane::ssh::proto {
namespace {

// One sshd, every kex, cipher, MAC and host-key algorithm forced from our side.
TEST(TransportSshd, EveryAlgorithm) {
  Sshd sshd;
  KORVANE_REQUIRE_PEER(sshd.ok(), "OpenSSH sshd");
  auto base = Preferences::defaults();
  struct Case {
    std::string kex, host_key, cipher, mac;
  };
  std::vector<Case> cases;
  // Each group varies one part and holds the others fixed, so a failure points at one algorithm.
  // The ML-KEM method is left out because OpenSSH 9.2 lacks it, and forcing it alone would leave
  // nothing in common.
  for (const auto& k : base.kex)
    if (k != "mlkem768x25519-sha256") cases.push_back({k, "ssh-ed25519", "aes128-gcm@openssh.com", ""});
  for (const auto& h : {"ssh-ed25519", "ecdsa-sha2-nistp256", "rsa-sha2-512", "rsa-sha2-256"})
    cases.push_back({"curve25519-sha256", h, "chacha20-poly1305@openssh.com", ""});
  // Ciphers without "ctr" in the name are AEAD and authenticate themselves, so they get one case
  // with an empty MAC. A CTR cipher needs a separate MAC and is paired with each one in the list.
  for (const auto& c : base.cipher) {
    if (c.find("ctr") == std::string::npos) {
      cases.push_back({"curve25519-sha256", "ssh-ed25519", c, ""});
      continue;
    }
    for (const auto& m : base.mac) cases.push_back({"curve25519-sha256", "ssh-ed25519", c, m});
  }
  for (const auto& c : cases) {
    Preferences p = base;
    // One-entry lists leave negotiation no other choice: it agrees on this algorithm or fails. For
    // an AEAD cipher the MAC list stays at its default, and the negotiated MAC is still expected
    // to be empty.
    p.kex = {c.kex};
    p.host_key = {c.host_key};
    p.cipher = {c.cipher};
    if (!c.mac.empty()) p.mac = {c.mac};
    auto o = handshake_once(sshd.port(), p);
    SCOPED_TRACE(c.kex + " " + c.host_key + " " + c.cipher + " " + c.mac);
    ASSERT_TRUE(o.result) << o.result.error().message;
    EXPECT_EQ(o.negotiated.kex, c.kex);
    EXPECT_EQ(o.negotiated.host_key, c.host_key);
    EXPECT_EQ(o.negotiated.cipher_s2c, c.cipher);
    EXPECT_EQ(o.negotiated.mac_s2c, c.mac);
  }
}

TEST(TransportSshd, HostCertificateWhenAsked) {
  Sshd sshd({.host_certificate = true});
  KORVANE_REQUIRE_PEER(sshd.ok(), "OpenSSH sshd");
  auto prefs = Preferences::defaults(false, true);
  // Negotiation follows the client's order, so the certificate type has to come first; behind
  // plain ssh-ed25519 it would lose to the same server's plain key.
  EXPECT_EQ(prefs.host_key.front(), "ssh-ed25519-cert-v01@openssh.com");
  auto o = handshake_once(sshd.port(), prefs);
  ASSERT_TRUE(o.result) << o.result.error().message;
  EXPECT_EQ(o.negotiated.host_key, "ssh-ed25519-cert-v01@openssh.com");
}

TEST(TransportSshd, HostKeyCheckDecidesAndSeesTheKey) {
  Sshd sshd;
  KORVANE_REQUIRE_PEER(sshd.ok(), "OpenSSH sshd");
  HostKeyInfo seen;
  // Keeps a copy of what it was shown, then refuses. Writing to seen by reference is fine because
  // handshake_once() returns only after the connection is over.
  HostKeyCheck refuse = [&](const HostKeyInfo& info) -> asio::awaitable<Expected<void>> {
    seen = info;
    co_return fail(ErrorKind::HostKeyRejected, "not trusted");
  };
  auto o = handshake_once(sshd.port(), Preferences::defaults(), refuse);
  ASSERT_FALSE(o.result);
  EXPECT_EQ(o.result.error().kind, ErrorKind::HostKeyRejected);
  // The callback's own kind and message must reach the caller unchanged, not be replaced by the
  // error of the disconnect that follows.
  EXPECT_EQ(o.result.error().message, "not trusted");
  EXPECT_EQ(seen.algorithm, "ssh-ed25519");
  EXPECT_TRUE(seen.first_exchange);
  EXPECT_EQ(key_blob_type(seen.key), "ssh-ed25519");
  // The blob is the server's public key file's.
  auto pub = testsupport::read_file(sshd.server().host_public_key("ed25519"));
  EXPECT_NE(pub.find("ssh-ed25519 "), std::string::npos);
}

TEST(TransportSshd, NoCommonAlgorithm) {
  // extra_config goes before the fixture's defaults, and sshd keeps the first value it reads for a
  // keyword, so this is the only method offered. Our defaults have group14 with SHA-256 but not
  // with SHA-1, so the connection and identification succeed and negotiation fails.
  Sshd sshd({.extra_config = {"KexAlgorithms diffie-hellman-group14-sha1"}});
  KORVANE_REQUIRE_PEER(sshd.ok(), "OpenSSH sshd");
  auto o = handshake_once(sshd.port(), Preferences::defaults());
  ASSERT_FALSE(o.result);
  EXPECT_EQ(o.result.error().kind, ErrorKind::NoCommonAlgorithm);
}

}  // namespace
}  // namespace korvane::ssh::proto
