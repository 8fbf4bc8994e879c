// Tunnels on a session that reconnects: taken up again on the new
// connection, and reported lost when the server no longer forwards.
#include <csignal>

#include "common/async/strand.h"
#include "core/session/service.h"
#include "core/session/tests/session_support.h"
#include "core/tunnel/tests/tunnel_fixture.h"

namespace korvane::core::tunnel {
namespace {

using namespace testing;
using ssh::proto::testing::Sshd;
using K = rec::TunnelKind;

// A live session with a terminal, recovering on its own after a cut.
struct LiveSession {
  // Declared first, so destroyed last: the service's scheduler is built on this runtime's executor
  // and must go before it.
  Runtime rt;
  std::unique_ptr<session::SessionService> service;
  RecordId id;
  // Stays null when the session could not be opened, because the constructor returns early. That
  // is why each test asserts it before starting a tunnel.
  std::shared_ptr<session::TransportWatch> transports;

  explicit LiveSession(Sshd& sshd) {
    service = std::make_unique<session::SessionService>(session::executor_scheduler(rt.executor()),
                                                        session::testing::inline_dispatch(), pty::ShellSources{});
    session::RemoteRequest r;
    r.terminal.size = {80, 24, 9, 18};
    r.title = "sshd";
    r.dial = session::testing::signed_in_dialer(sshd.port(), sshd.client_key(), sshd.server().known_hosts());
    r.options.keepalive_interval = 300ms;
    // As the desktop does: the session and its connection keep to one strand.
    auto opened = rt.run_on(async::make_strand(rt.executor()), service->open_session(std::move(r)));
    if (!opened) {
      // ADD_FAILURE and a plain return, since gtest's ASSERT macros cannot be used in a
      // constructor. The test body still runs after this and has to check for itself.
      ADD_FAILURE() << opened.error().key << sshd.log();
      return;
    }
    id = opened->session;
    auto s = service->registry()->find(id);
    auto remote = std::dynamic_pointer_cast<session::RemoteSession>(s->backend());
    transports = remote->transports();
  }
  // Runs before the members are destroyed, so the sessions shut down while the runtime can still
  // carry their work.
  ~LiveSession() {
    if (service) (void)service->shutdown({}, {});
  }
};

// The server's settings change under the running connections: new ones get them.
void reconfigure(Sshd& sshd, const std::string& first_line) {
  auto& server = sshd.server();
  // The size is taken before the signal. The log already holds a "Server listening" line from the
  // first start, and only text past this offset shows that the restart took place.
  const auto from = testsupport::read_file(server.log_path()).size();
  // The new setting goes on top because sshd keeps the first value it reads for a keyword; at the
  // end it could lose to an earlier line or fall inside a Match block.
  testsupport::write_file(server.config_path(), first_line + "\n" + testsupport::read_file(server.config_path()));
  ::kill(server.pid(), SIGHUP);
  auto log = server.log_once(from, "Server listening on 127.0.0.1");
  // A fatal assertion here leaves only this helper, not the test that called it.
  ASSERT_NE(log.find("Server listening"), std::string::npos) << log;
}

// One look at the state at this moment; the tests poll it through eventually because the changes
// happen on other threads.
bool state_is(const std::shared_ptr<RunningTunnel>& t, TunnelState s) { return t->snapshot().state == s; }

TEST(TunnelRecovery, TakenUpAgainAfterAReconnect) {
  Sshd sshd;
  KORVANE_REQUIRE_PEER(sshd.ok(), "OpenSSH sshd");
  EchoServer echo;
  LiveSession live(sshd);
  ASSERT_TRUE(live.transports);
  // Chosen by the test, so the same port can be tried again after the reconnect without asking the
  // tunnel.
  const int local_port = testsupport::free_port();
  auto local = live.rt.run(start(StartRequest{
      make_tunnel(K::local, tcp("127.0.0.1", local_port), tcp("127.0.0.1", echo.port())), live.transports, live.rt.executor()}));
  auto remote = live.rt.run(start(StartRequest{
      make_tunnel(K::remote, tcp("127.0.0.1", 0), tcp("127.0.0.1", echo.port())), live.transports, live.rt.executor()}));
  ASSERT_TRUE(local);
  ASSERT_TRUE(remote);
  // The tunnel asked for port 0, which leaves the choice to the server, so the real port is known
  // only from the snapshot.
  const auto first_port = *(*remote)->snapshot().bound_port;
  EXPECT_EQ(round_trip(connect_tcp(first_port), "before"), "before");

  sshd.server().drop_connections();
  // Seeing the cut first matters: without this wait the next one could be met by the running state
  // from before the connections dropped.
  EXPECT_TRUE(eventually([&] { return state_is(*local, TunnelState::reconnecting); }, 10s));
  // Back on the new connection: the listener stayed, the forward is asked for again.
  EXPECT_TRUE(eventually([&] { return state_is(*local, TunnelState::running) && state_is(*remote, TunnelState::running); }, 30s));
  EXPECT_EQ(round_trip(connect_tcp(local_port), "local again"), "local again");
  // Read again rather than reusing first_port: the forward was requested anew with port 0, and the
  // server may have picked another one.
  const auto second_port = (*remote)->snapshot().bound_port;
  ASSERT_TRUE(second_port);
  EXPECT_EQ(round_trip(connect_tcp(*second_port), "remote again"), "remote again");
}

TEST(TunnelRecovery, LostWhenTheServerNoLongerForwards) {
  Sshd sshd;
  KORVANE_REQUIRE_PEER(sshd.ok(), "OpenSSH sshd");
  EchoServer echo;
  LiveSession live(sshd);
  ASSERT_TRUE(live.transports);
  const int local_port = testsupport::free_port();
  auto local = live.rt.run(start(StartRequest{
      make_tunnel(K::local, tcp("127.0.0.1", local_port), tcp("127.0.0.1", echo.port())), live.transports, live.rt.executor()}));
  auto remote = live.rt.run(start(StartRequest{
      make_tunnel(K::remote, tcp("127.0.0.1", 0), tcp("127.0.0.1", echo.port())), live.transports, live.rt.executor()}));
  ASSERT_TRUE(local);
  ASSERT_TRUE(remote);
  auto remote_events = (*remote)->status();

  // The settings change before the cut. The other way round, the session could reconnect to a
  // server that still forwards, and the remote tunnel would simply come back.
  reconfigure(sshd, "AllowTcpForwarding no");
  sshd.server().drop_connections();
  // The remote forward is refused on the new connection: lost, and it ends.
  EXPECT_TRUE(eventually([&] { return state_is(*remote, TunnelState::lost); }, 30s));
  // Lost is an end state, so the status reports both flags, unlike a tunnel that is reconnecting.
  EXPECT_TRUE(remote_events.current().ended);
  EXPECT_TRUE(remote_events.current().lost);
  // The local listener learns it from its next connection.
  EXPECT_TRUE(eventually([&] { return state_is(*local, TunnelState::running); }, 30s));
  // The listener is on this side, so the tunnel counts as running although the server now forbids
  // forwarding. The client is accepted, then closed without a byte, which reads as an empty
  // answer.
  EXPECT_EQ(round_trip(connect_tcp(local_port), "refused"), "");
  // That one refused connection turns the tunnel from running to lost, and its listener closes
  // after it.
  EXPECT_TRUE(eventually([&] { return state_is(*local, TunnelState::lost); }));
  EXPECT_TRUE(eventually([&] { return !testsupport::port_accepts(local_port); }));
}

TEST(TunnelRecovery, EndsWithItsSession) {
  Sshd sshd;
  KORVANE_REQUIRE_PEER(sshd.ok(), "OpenSSH sshd");
  EchoServer echo;
  LiveSession live(sshd);
  ASSERT_TRUE(live.transports);
  const int port = testsupport::free_port();
  auto local = live.rt.run(start(StartRequest{make_tunnel(K::local, tcp("127.0.0.1", port), tcp("127.0.0.1", echo.port())),
                                              live.transports, live.rt.executor()}));
  ASSERT_TRUE(local);
  // A deliberate close, not a cut: the tunnel must end as stopped instead of waiting for a
  // connection to come back.
  live.service->close_session(live.id);
  EXPECT_TRUE(eventually([&] { return state_is(*local, TunnelState::stopped); }));
  EXPECT_TRUE(eventually([&] { return !testsupport::port_accepts(port); }));
}

}  // namespace
}  // namespace korvane::core::tunnel
