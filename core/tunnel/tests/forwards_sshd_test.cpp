// Local, dynamic and remote forwards through a real sshd, with its
// forwarding settings as the server states them.
#include "core/tunnel/tests/tunnel_fixture.h"

namespace korvane::core::tunnel {
namespace {

using namespace testing;
using ssh::proto::testing::Sshd;
using ssh::proto::testing::SshdOptions;
using K = rec::TunnelKind;

TEST(TunnelForwards, LocalForwardCarriesBothWaysAndCounts) {
  Sshd sshd;
  KORVANE_REQUIRE_PEER(sshd.ok(), "OpenSSH sshd");
  Runtime rt;
  EchoServer echo;
  auto link = connect(rt, sshd);
  ASSERT_TRUE(link.connection);
  const int port = testsupport::free_port();
  auto started = start_on(rt, link, make_tunnel(K::local, tcp("127.0.0.1", port), tcp("127.0.0.1", echo.port())));
  ASSERT_TRUE(started) << started.error().kind;
  auto tunnel = *started;
  EXPECT_EQ(tunnel->snapshot().state, TunnelState::running);
  EXPECT_EQ(tunnel->snapshot().bound_port, std::optional<std::uint16_t>(port));

  // Far more than fits in one 32 KiB channel packet, so the transfer has to be split up and put
  // together again in both directions.
  const std::string big(300000, 'x');
  EXPECT_EQ(round_trip(connect_tcp(port), "hello"), "hello");
  EXPECT_EQ(round_trip(connect_tcp(port), big).size(), big.size());
  // The end of a connection reaches the tunnel a little after the client has closed, so the totals
  // are read once both are gone. The echo sends everything back, which makes each direction 5 +
  // 300000 = 300005 bytes.
  EXPECT_TRUE(eventually([&] { return tunnel->snapshot().open_connections == 0; }));
  auto s = tunnel->snapshot();
  EXPECT_EQ(s.admitted, 2u);
  EXPECT_EQ(s.failed, 0u);
  EXPECT_EQ(s.bytes_out, 5u + big.size());
  EXPECT_EQ(s.bytes_in, 5u + big.size());

  // Stopped: the port closes and the state cell says so.
  auto receiver = tunnel->status();
  tunnel->stop();
  // Checked without waiting: the state must already say ended when stop() returns. The port gets
  // some time to close.
  EXPECT_TRUE(receiver.current().ended);
  EXPECT_TRUE(eventually([&] { return !testsupport::port_accepts(port); }));
  close(rt, link);
}

// A remote forward on the server's loopback, the server's choice of port.
Expected<std::shared_ptr<RunningTunnel>, TunnelStartError> start_remote(Runtime& rt, const Link& link, int port,
                                                                       const EchoServer& echo) {
  return start_on(rt, link, make_tunnel(K::remote, tcp("127.0.0.1", port), tcp("127.0.0.1", echo.port())));
}

TEST(TunnelForwards, ServerForwardingSettings) {
  struct Case {
    const char* setting;
    bool local_allowed, remote_allowed;
  };
  const std::vector<Case> cases = {
      {"AllowTcpForwarding yes", true, true},
      {"AllowTcpForwarding local", true, false},
      {"AllowTcpForwarding remote", false, true},
      {"AllowTcpForwarding no", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    // Each setting gets its own sshd and its own connection, so a tunnel lost under one setting
    // cannot affect the next.
    Sshd sshd(SshdOptions{.extra_config = {c.setting}});
    KORVANE_REQUIRE_PEER(sshd.ok(), "OpenSSH sshd");
    Runtime rt;
    EchoServer echo;
    auto link = connect(rt, sshd);
    ASSERT_TRUE(link.connection);

    const int port = testsupport::free_port();
    auto local = start_on(rt, link, make_tunnel(K::local, tcp("127.0.0.1", port), tcp("127.0.0.1", echo.port())));
    ASSERT_TRUE(local);  // the listener is ours; the server decides per connection
    if (c.local_allowed) {
      EXPECT_EQ(round_trip(connect_tcp(port), "ping"), "ping");
    } else {
      // The local listener accepts the client, but the server refuses the channel, so the
      // connection closes without a byte coming back.
      EXPECT_EQ(round_trip(connect_tcp(port), "ping"), "");
      // A refused fixed target: the server no longer forwards for this tunnel.
      auto receiver = (*local)->status();
      EXPECT_TRUE(eventually([&] { return receiver.current().lost; }));
      EXPECT_EQ((*local)->snapshot().failed, 1u);
      EXPECT_TRUE(eventually([&] { return !testsupport::port_accepts(port); }));
    }

    // Port 0 leaves the choice to the server, so the real port has to be read from the snapshot
    // before anyone can connect.
    auto remote = start_remote(rt, link, 0, echo);
    if (c.remote_allowed) {
      ASSERT_TRUE(remote) << remote.error().kind << sshd.log();
      auto bound = (*remote)->snapshot().bound_port;
      ASSERT_TRUE(bound);
      EXPECT_NE(*bound, 0);
      EXPECT_EQ(round_trip(connect_tcp(*bound), "from the server side"), "from the server side");
      EXPECT_TRUE(eventually([&] { return (*remote)->snapshot().open_connections == 0; }));
      // "from the server side" is 20 characters long, and this connection is the only one the
      // tunnel has carried.
      EXPECT_EQ((*remote)->snapshot().bytes_in, 20u);
      // Stopped: the server stops listening.
      (*remote)->stop();
      EXPECT_TRUE(eventually([&] { return !testsupport::port_accepts(*bound); }));
    } else {
      // For a remote forward the server must agree to listen first, so a refusal already shows at
      // the start, not at the first connection. The error carries the requested port, here 0.
      ASSERT_FALSE(remote);
      EXPECT_EQ(remote.error(), TunnelStartError::of(StartErrorKind::remote_refused, 0));
    }
    close(rt, link);
  }
}

TEST(TunnelForwards, PermitListenNamesTheOnlyPort) {
  const int allowed = testsupport::free_port();
  // sshd grants remote listeners on this address and port only, so the same request succeeds for
  // one port and fails for another over a single connection.
  Sshd sshd(SshdOptions{.extra_config = {"PermitListen 127.0.0.1:" + std::to_string(allowed)}});
  KORVANE_REQUIRE_PEER(sshd.ok(), "OpenSSH sshd");
  Runtime rt;
  EchoServer echo;
  auto link = connect(rt, sshd);
  ASSERT_TRUE(link.connection);
  auto granted = start_remote(rt, link, allowed, echo);
  ASSERT_TRUE(granted) << sshd.log();
  EXPECT_EQ((*granted)->snapshot().bound_port, std::optional<std::uint16_t>(allowed));
  EXPECT_EQ(round_trip(connect_tcp(allowed), "ok"), "ok");
  const int other = testsupport::free_port();
  // The first forward is still running, which shows that a refused request does not depend on the
  // connection having failed. The error names the port that was asked for.
  auto refused = start_remote(rt, link, other, echo);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), TunnelStartError::of(StartErrorKind::remote_refused, std::uint16_t(other)));
  close(rt, link);
}

}  // namespace
}  // namespace korvane::core::tunnel
