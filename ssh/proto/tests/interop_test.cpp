// Other servers than OpenSSH: paramiko (with the ML-KEM hybrid added, so the
// hybrid is proven against code that is not ours), dropbear and tinysshd.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/io_context.hpp>

#include <gtest/gtest.h>

#include <thread>

#include "common/crypto/hash.h"
#include "ssh/proto/tests/client_util.h"
#include "ssh/proto/tests/sshd_fixture.h"
#include "testsupport/dropbear.h"
#include "testsupport/ssh_keys.h"
#include "testsupport/testsupport.h"
#include "testsupport/tinysshd.h"

namespace korvane::ssh::proto {
namespace {

using testing::Login;

// Runs commands over SSH on several servers and checks that output and exit status come back
// intact. exec_on makes a fresh connection for each command, notes what was negotiated and
// disconnects; tests that need one algorithm narrow the login's preference list to it first.
// Paramiko is launched from a script here, while the other servers come from shared fixtures. The
// last test connects by itself, as exec_on has no way to pass input to the remote command.
struct Paramiko {
  testsupport::TempDir tmp{"korvane-paramiko"};
  testsupport::Process proc;
  int port = 0;
  // Goes to the server as an argument and is read back by the test for its login, so both sides
  // use the same value.
  std::string password = "paramiko-test-pw";
  Paramiko() {
    auto key = testsupport::generate_key(tmp.path(), "hk");
    testsupport::Process::Options o;
    o.stdout_path = tmp / "log";
    auto portfile = tmp / "port";
    proc = testsupport::Process({"python3", std::string(KORVANE_SOURCE_DIR) + "/ssh/proto/tests/data/paramiko_server.py",
                                 portfile.string(), key.private_key.string(), password},
                                o);
    for (int i = 0; i < 300 && !std::filesystem::exists(portfile); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (std::filesystem::exists(portfile)) port = std::stoi(testsupport::read_file(portfile));
  }
  std::string log() const { return testsupport::read_file(tmp / "log"); }
};

struct Run {
  Expected<testing::ExecResult> result = fail(ErrorKind::Other, "not run");
  Negotiated negotiated;
};

Run exec_on(int port, const Login& login, std::string command) {
  Run run;
  testing::run_io([&](asio::io_context&) -> asio::awaitable<void> {
    auto c = co_await testing::connect_client(port, login);
    if (!c) {
      // negotiated keeps its defaults on this path, so callers check result before they look at
      // it.
      run.result = std::unexpected(c.error());
      co_return;
    }
    // Taken while the client exists: c is gone once the coroutine ends, and the tests read this
    // after that.
    run.negotiated = (*c)->transport().negotiated();
    run.result = co_await testing::exec(**c, command);
    co_await (*c)->disconnect();
  });
  return run;
}

TEST(Interop, ParamikoHybridAndItsOtherMethods) {
  bool python = testsupport::find_program("python3").has_value();
  KORVANE_REQUIRE_PEER(python, "python3 with paramiko and cryptography 48");
  Paramiko server;
  ASSERT_NE(server.port, 0) << server.log();
  for (std::string kex : {"mlkem768x25519-sha256", "curve25519-sha256@libssh.org", "ecdh-sha2-nistp256",
                          "ecdh-sha2-nistp521", "diffie-hellman-group14-sha256", "diffie-hellman-group16-sha512"}) {
    SCOPED_TRACE(kex);
    Login login{.user = "u", .password = server.password};
    // With a single entry there is nothing to fall back on: a server without this method fails the
    // handshake rather than agreeing on another.
    login.transport.prefs.kex = {kex};
    auto r = exec_on(server.port, login, "echo hybrid");
    ASSERT_TRUE(r.result) << r.result.error().message << "\n" << server.log();
    EXPECT_EQ(r.negotiated.kex, kex);
    EXPECT_EQ(r.result->out, "hybrid\n");
    EXPECT_EQ(r.result->status, 0u);
  }
  // Our default list puts the hybrid first.
  Login login{.user = "u", .password = server.password};
  auto r = exec_on(server.port, login, "exit 4");
  ASSERT_TRUE(r.result);
  EXPECT_EQ(r.negotiated.kex, "mlkem768x25519-sha256");
  EXPECT_EQ(r.result->status, 4u);
}

TEST(Interop, Dropbear) {
  KORVANE_REQUIRE_PEER(testsupport::Dropbear::available(), "dropbear");
  testsupport::Dropbear server;
  auto key = server.make_client_key();
  for (std::string cipher : {"chacha20-poly1305@openssh.com", "aes256-ctr", "aes128-ctr"}) {
    SCOPED_TRACE(cipher);
    Login login{.user = server.user().name, .key = key.private_key};
    // Only the cipher is pinned; key exchange still runs from the default list.
    login.transport.prefs.cipher = {cipher};
    auto r = exec_on(server.port(), login, "echo dropbear");
    ASSERT_TRUE(r.result) << r.result.error().message << "\n" << server.log();
    EXPECT_EQ(r.result->out, "dropbear\n");
    EXPECT_EQ(r.result->status, 0u);
  }
}

TEST(Interop, Tinysshd) {
  KORVANE_REQUIRE_PEER(testsupport::Tinysshd::available(), "tinysshd");
  testsupport::Tinysshd server;
  auto key = server.make_client_key();
  Login login{.user = server.user().name, .key = key.private_key};
  auto r = exec_on(server.port(), login, "echo tiny; exit 2");
  ASSERT_TRUE(r.result) << r.result.error().message << "\n" << server.log();
  // The login sets no preferences, and the hybrid that leads the default list is passed over for a
  // method both sides have.
  EXPECT_EQ(r.negotiated.kex, "curve25519-sha256");
  EXPECT_EQ(r.negotiated.cipher_c2s, "chacha20-poly1305@openssh.com");
  EXPECT_EQ(r.result->out, "tiny\n");
  EXPECT_EQ(r.result->status, 2u);
}

// A long write through each server's window, as an upload makes it: every
// byte arrives once and in order, whether the server gives its window back
// in small steps, large ones, or only once it is spent.
TEST(Interop, ALongWriteArrivesWholeOnEveryServer) {
  std::string input(24 * 1024 * 1024 + 12345, '\0');
  // The seed must not be 0, since xorshift maps 0 to 0 and the input would be all zero bytes; a
  // fixed seed gives the same input on each run.
  std::uint32_t x = 0x9e3779b9u;
  for (auto& ch : input) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    ch = char(x);
  }
  const auto digest = crypto::sha256(as_bytes(input));
  static constexpr char kHex[] = "0123456789abcdef";
  std::string want;
  // High half first, in the lower case sha256sum prints: 0xaf gives indexes 10 and 15, so "af".
  for (auto b : digest) want += {kHex[b >> 4], kHex[b & 15]};
  // The ASSERT inside leaves only this lambda, so a server that fails does not keep the next from
  // being checked.
  auto check = [&](const char* server, int port, const Login& login) {
    SCOPED_TRACE(server);
    Expected<testing::ExecResult> r = fail(ErrorKind::Other, "not run");
    testing::run_io([&](asio::io_context&) -> asio::awaitable<void> {
      auto c = co_await testing::connect_client(port, login);
      if (!c) {
        r = std::unexpected(c.error());
        co_return;
      }
      r = co_await testing::exec(**c, "sha256sum", input);
      co_await (*c)->disconnect();
    });
    ASSERT_TRUE(r) << r.error().message;
    // A 32-byte digest is 64 hex digits; the file name column that sha256sum adds after them is
    // cut off.
    EXPECT_EQ(r->out.substr(0, 64), want);
    EXPECT_EQ(r->status, 0u);
  };
  testing::Sshd sshd;
  if (sshd.ok()) check("OpenSSH", sshd.port(), Login{.key = sshd.client_key()});
  if (testsupport::Dropbear::available()) {
    testsupport::Dropbear server;
    auto key = server.make_client_key();
    check("dropbear", server.port(), Login{.user = server.user().name, .key = key.private_key});
  }
  if (testsupport::Tinysshd::available()) {
    testsupport::Tinysshd server;
    auto key = server.make_client_key();
    check("tinysshd", server.port(), Login{.user = server.user().name, .key = key.private_key});
  }
  // Asked for last, so that a missing sshd is reported only after the other servers had their
  // turn.
  KORVANE_REQUIRE_PEER(sshd.ok(), "OpenSSH sshd");
}

}  // namespace
}  // namespace korvane::ssh::proto
