// The server a program of this computer is connected to, read from its
// sockets: OpenSSH's own client against sshd on loopback, dialled directly and
// through a proxy command (which leaves it no TCP socket of its own).
#include "platform-desktop/agent/peer_server.h"

#include <thread>

#include <gtest/gtest.h>

#include "testsupport/ssh_client.h"
#include "testsupport/ssh_keys.h"
#include "testsupport/sshd.h"
#include "testsupport/testsupport.h"

namespace korvane::agent {
namespace {

namespace kts = korvane::testsupport;
using namespace std::chrono_literals;

// What peer_server says of `p` once its connection has stood for a while.
std::optional<std::string> settled_server(kts::Process& p, const std::string& want) {
  std::optional<std::string> seen;
  for (int i = 0; i < 100 && p.running(); ++i) {
    seen = peer_server(p.pid());
    if (seen == want) return seen;
    std::this_thread::sleep_for(100ms);
  }
  return seen;
}

TEST(PeerServer, NamesWhatOpenSshDialledAndNothingBehindAProxy) {
  KORVANE_REQUIRE_PEER(kts::Sshd::available() && kts::find_program("socat").has_value(), "OpenSSH sshd, socat");
  kts::Sshd sshd({.host_key_types = {"ed25519"}});
  kts::TempDir dir{"korvane-peer-server"};
  auto key = kts::generate_key(dir.path(), "k");
  sshd.authorize("root", key.public_line);
  const std::string dialled = "[127.0.0.1]:" + std::to_string(sshd.port());

  kts::Process direct(kts::ssh_key_command(sshd.port(), "root", key.private_key, {"sleep", "20"}));
  EXPECT_EQ(settled_server(direct, dialled), dialled);

  // Through a proxy the program holds pipes only: no server is named, rather than the proxy's.
  kts::Process proxied(kts::ssh_key_command(
      sshd.port(), "root", key.private_key, {"sleep", "20"},
      {"-o", "ProxyCommand=socat - TCP:127.0.0.1:" + std::to_string(sshd.port())}));
  std::this_thread::sleep_for(2s);
  ASSERT_TRUE(proxied.running());
  EXPECT_EQ(peer_server(proxied.pid()), std::nullopt);
  EXPECT_EQ(peer_server(0), std::nullopt);
}

TEST(PeerServer, TableLines) {
  const std::string tail = " 00000000:00000000 00:00000000 00000000     0        0 4242 1 0000000000000000 20 4 30 10 -1";
  struct Case {
    std::string line;
    bool v6;
    std::optional<std::string> remote;
  } cases[] = {
      {"0: 0100007F:A1B2 0100007F:0016 01" + tail, false, "127.0.0.1"},
      {"1: 0100007F:A1B2 0100007F:7586 01" + tail, false, "[127.0.0.1]:30086"},
      {"2: 0100007F:A1B2 0101A8C0:0016 01" + tail, false, "192.168.1.1"},
      // Listening, or closing: not a connection the program dials out on.
      {"3: 0100007F:0016 00000000:0000 0A" + tail, false, std::nullopt},
      {"4: 0100007F:A1B2 0100007F:0016 06" + tail, false, std::nullopt},
      {"5: 00000000000000000000000001000000:A1B2 00000000000000000000000001000000:0016 01" + tail, true, "[::1]:22"},
      {"6: 0000000000000000FFFF00000100007F:A1B2 0000000000000000FFFF00000100007F:0016 01" + tail, true, "127.0.0.1"},
      {"7: garbage", false, std::nullopt},
  };
  for (const auto& c : cases) {
    auto t = parse_tcp_line(c.line, c.v6);
    EXPECT_EQ(t ? std::optional(t->remote) : std::nullopt, c.remote) << c.line;
    if (t) EXPECT_EQ(t->inode, 4242u);
  }
}

}  // namespace
}  // namespace korvane::agent
