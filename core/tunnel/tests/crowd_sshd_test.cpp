// More clients at once than a tunnel has slots, through a real sshd: the
// ones beyond the slots wait (in the listen backlog, or as opens the server
// made) and are served once earlier ones close; none is refused or reset.
#include <poll.h>

#include "core/tunnel/tests/tunnel_fixture.h"

namespace korvane::core::tunnel {
namespace {

using namespace testing;
using ssh::proto::testing::Sshd;
using K = rec::TunnelKind;

// A crowd of clients that each send their own line and keep the connection
// open; a client counts as served once its line came back.
class Crowd {
public:
  Crowd(int port, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      Client c;
      c.fd = connect_tcp(port);
      c.line = "client " + std::to_string(i) + "\n";
      if (c.fd >= 0) send_all(c.fd, c.line);
      clients_.push_back(std::move(c));
    }
  }
  ~Crowd() {
    for (auto& c : clients_)
      if (c.fd >= 0) ::close(c.fd);
  }
  std::size_t connected() const {
    return std::size_t(std::count_if(clients_.begin(), clients_.end(), [](const Client& c) { return c.fd >= 0; }));
  }
  // Reads what is there without waiting; how many have their line back.
  std::size_t served() {
    std::size_t n = 0;
    for (auto& c : clients_) {
      if (c.fd < 0) continue;
      pollfd p{c.fd, POLLIN, 0};
      while (c.echo.size() < c.line.size() && ::poll(&p, 1, 0) == 1) {
        char buf[256];
        ssize_t got = ::read(c.fd, buf, sizeof buf);
        if (got <= 0) {
          c.reset = true;
          break;
        }
        c.echo.append(buf, std::size_t(got));
      }
      if (c.echo == c.line) ++n;
    }
    return n;
  }
  std::size_t reset() const {
    return std::size_t(std::count_if(clients_.begin(), clients_.end(), [](const Client& c) { return c.reset; }));
  }
  // Closes every client that was served: their slots come free.
  void close_served() {
    for (auto& c : clients_)
      if (c.fd >= 0 && c.echo == c.line) {
        ::close(c.fd);
        c.fd = -1;
        c.closed = true;
      }
  }
  std::size_t closed() const {
    return std::size_t(std::count_if(clients_.begin(), clients_.end(), [](const Client& c) { return c.closed; }));
  }

private:
  struct Client {
    int fd = -1;
    std::string line, echo;
    bool reset = false, closed = false;
  };
  std::vector<Client> clients_;
};

TEST(TunnelCrowd, ClientsBeyondTheSlotsWaitAndAreServedWhenOthersClose) {
  struct Case {
    const char* name;
    K kind;
  };
  for (const Case& c : {Case{"local", K::local}, Case{"remote", K::remote}}) {
    SCOPED_TRACE(c.name);
    Sshd sshd;
    KORVANE_REQUIRE_PEER(sshd.ok(), "OpenSSH sshd");
    Runtime rt;
    EchoServer echo;
    auto link = connect(rt, sshd);
    ASSERT_TRUE(link.connection);
    const int port = testsupport::free_port();
    auto started = start_on(rt, link, make_tunnel(c.kind, tcp("127.0.0.1", port), tcp("127.0.0.1", echo.port())));
    ASSERT_TRUE(started);
    auto tunnel = *started;

    const std::size_t extra = 44;
    Crowd crowd(port, kConnectionSlots + extra);
    ASSERT_EQ(crowd.connected(), kConnectionSlots + extra);
    // Every slot is in use; the rest wait, still connected.
    EXPECT_TRUE(eventually([&] { return crowd.served() == kConnectionSlots; })) << crowd.served();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(crowd.served(), kConnectionSlots);
    EXPECT_EQ(crowd.reset(), 0u);
    EXPECT_EQ(tunnel->snapshot().open_connections, kConnectionSlots);

    // Closing the served ones lets the waiting ones in.
    crowd.close_served();
    EXPECT_TRUE(eventually([&] { return crowd.served() == extra; })) << crowd.served();
    EXPECT_EQ(crowd.reset(), 0u);
    crowd.close_served();
    EXPECT_EQ(crowd.closed(), kConnectionSlots + extra);
    EXPECT_TRUE(eventually([&] { return tunnel->snapshot().open_connections == 0; }));
    const auto s = tunnel->snapshot();
    EXPECT_EQ(s.admitted, kConnectionSlots + extra);
    EXPECT_EQ(s.refused, 0u);
    EXPECT_EQ(s.failed, 0u);
    tunnel->stop();
    close(rt, link);
  }
}

// A remote forward whose local target does not answer: every connection the
// server offers is refused back to it and counted, none is lost silently.
TEST(TunnelCrowd, RemoteOpensWhoseTargetIsDownAreCountedAsFailed) {
  Sshd sshd;
  KORVANE_REQUIRE_PEER(sshd.ok(), "OpenSSH sshd");
  Runtime rt;
  auto link = connect(rt, sshd);
  ASSERT_TRUE(link.connection);
  const int port = testsupport::free_port();
  const int nobody = testsupport::free_port();
  auto started = start_on(rt, link, make_tunnel(K::remote, tcp("127.0.0.1", port), tcp("127.0.0.1", nobody)));
  ASSERT_TRUE(started);
  auto tunnel = *started;
  const int tries = 5;
  for (int i = 0; i < tries; ++i) EXPECT_EQ(round_trip(connect_tcp(port), "lost"), "");
  EXPECT_TRUE(eventually([&] { return tunnel->snapshot().failed == std::uint64_t(tries); }))
      << tunnel->snapshot().failed;
  EXPECT_EQ(tunnel->snapshot().admitted, std::uint64_t(tries));
  EXPECT_EQ(tunnel->snapshot().state, TunnelState::running);
  tunnel->stop();
  close(rt, link);
}

}  // namespace
}  // namespace korvane::core::tunnel
