// Dynamic tunnels: curl as the SOCKS client, a raw client for the reply
// codes, and the limits on handshakes.
#include "core/tunnel/tests/tunnel_fixture.h"

namespace korvane::core::tunnel {
namespace {

using namespace testing;
using ssh::proto::testing::Sshd;
using ssh::proto::testing::SshdOptions;
using K = rec::TunnelKind;

// python3's http.server on 127.0.0.1 serving one file.
struct HttpServer {
  testsupport::TempDir dir{"korvane-http"};
  int port = testsupport::free_port();
  testsupport::Process proc;
  explicit HttpServer(const std::string& body) {
    testsupport::write_file(dir / "file.txt", body);
    proc = testsupport::Process({"python3", "-m", "http.server", "--bind", "127.0.0.1", std::to_string(port),
                                 "--directory", dir.path().string()});
  }
  bool ready() { return testsupport::wait_for_port(port, 10s); }
};

// The SOCKS5 greeting and a CONNECT to IPv4 127.0.0.1:port; the reply code,
// or -1 when the connection ended first.
int socks_connect_code(int proxy, int port) {
  int fd = connect_tcp(proxy);
  if (fd < 0) return -1;
  const std::uint8_t req[] = {5, 1, 0, 5, 1, 0, 1, 127, 0, 0, 1, std::uint8_t(port >> 8), std::uint8_t(port & 0xff)};
  send_all(fd, std::string_view(reinterpret_cast<const char*>(req), sizeof req));
  std::uint8_t rep[12] = {};
  std::size_t got = 0;
  while (got < 12) {
    ssize_t n = ::read(fd, rep + got, 12 - got);
    if (n <= 0) break;
    got += std::size_t(n);
  }
  ::close(fd);
  return got == 12 && rep[0] == 5 && rep[1] == 0 ? rep[3] : -1;
}

struct Dynamic {
  Runtime rt;
  Link link;
  int port = testsupport::free_port();
  std::shared_ptr<RunningTunnel> tunnel;
  explicit Dynamic(Sshd& sshd) {
    link = connect(rt, sshd);
    if (!link.connection) return;
    auto started = start_on(rt, link, make_tunnel(K::dynamic, tcp("127.0.0.1", port), std::nullopt));
    EXPECT_TRUE(started);
    if (started) tunnel = *started;
  }
  ~Dynamic() {
    tunnel.reset();
    close(rt, link);
  }
};

TEST(TunnelSocks, CurlFetchesThroughTheTunnel) {
  Sshd sshd;
  KORVANE_REQUIRE_PEER(sshd.ok(), "OpenSSH sshd");
  KORVANE_REQUIRE_PEER(testsupport::find_program("curl").has_value(), "curl");
  HttpServer http(std::string(200000, 'w') + "end");
  ASSERT_TRUE(http.ready());
  Dynamic d(sshd);
  ASSERT_TRUE(d.tunnel);
  const std::string proxy = "127.0.0.1:" + std::to_string(d.port);
  // The name resolved on the server's side, and an address resolved here.
  for (const std::string option : {"--socks5-hostname", "--socks5"}) {
    SCOPED_TRACE(option);
    auto r = testsupport::run_stdout({"curl", "-sS", "--max-time", "20", option, proxy,
                                      "http://localhost:" + std::to_string(http.port) + "/file.txt"});
    EXPECT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(r.output.size(), 200003u);
    EXPECT_TRUE(r.output.ends_with("end"));
  }
  EXPECT_TRUE(eventually([&] { return d.tunnel->snapshot().open_connections == 0; }));
  auto s = d.tunnel->snapshot();
  EXPECT_EQ(s.admitted, 2u);
  EXPECT_EQ(s.failed, 0u);
  EXPECT_GT(s.bytes_in, 2u * 200003u);
}

TEST(TunnelSocks, FailedOpensAnswerWithTheirCode) {
  struct Case {
    const char* name;
    std::vector<std::string> config;
    int expected;
  };
  const std::vector<Case> cases = {
      {"closed port", {}, 0x05},
      {"forwarding refused", {"AllowTcpForwarding no"}, 0x02},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sshd sshd(SshdOptions{.extra_config = c.config});
    KORVANE_REQUIRE_PEER(sshd.ok(), "OpenSSH sshd");
    Dynamic d(sshd);
    ASSERT_TRUE(d.tunnel);
    const int closed = testsupport::free_port();
    EXPECT_EQ(socks_connect_code(d.port, closed), c.expected);
    EXPECT_TRUE(eventually([&] { return d.tunnel->snapshot().failed == 1u; }));
    // A SOCKS target refused is the client's business: the tunnel goes on.
    EXPECT_EQ(d.tunnel->snapshot().state, TunnelState::running);
    EXPECT_EQ(d.tunnel->snapshot().bytes_in, 0u);
  }
}

TEST(TunnelSocks, HandshakesAreBounded) {
  Sshd sshd;
  KORVANE_REQUIRE_PEER(sshd.ok(), "OpenSSH sshd");
  EchoServer echo;
  Dynamic d(sshd);
  ASSERT_TRUE(d.tunnel);
  // 64 clients that greet and then say nothing hold every handshake slot.
  std::vector<int> idle;
  for (std::size_t i = 0; i < kHandshakeSlots; ++i) {
    int fd = connect_tcp(d.port);
    ASSERT_GE(fd, 0);
    send_all(fd, std::string("\x05\x01\x00", 3));
    std::uint8_t chosen[2];
    ASSERT_EQ(::read(fd, chosen, 2), 2);
    idle.push_back(fd);
  }
  // The next one is closed at once, without an answer.
  int extra = connect_tcp(d.port);
  ASSERT_GE(extra, 0);
  send_all(extra, std::string("\x05\x01\x00", 3));
  EXPECT_TRUE(closed_by_peer(extra));
  ::close(extra);
  EXPECT_TRUE(eventually([&] { return d.tunnel->snapshot().failed == 1u; }));
  // One handshake that ends frees its slot: a new client gets through.
  ::close(idle.back());
  idle.pop_back();
  EXPECT_TRUE(eventually([&] { return d.tunnel->snapshot().failed == 2u; }));
  EXPECT_EQ(socks_connect_code(d.port, echo.port()), 0x00);
  for (int fd : idle) ::close(fd);
}

TEST(TunnelSocks, SilentClientIsClosedAfterTheHandshakeLimit) {
  Sshd sshd;
  KORVANE_REQUIRE_PEER(sshd.ok(), "OpenSSH sshd");
  Dynamic d(sshd);
  ASSERT_TRUE(d.tunnel);
  int fd = connect_tcp(d.port);
  ASSERT_GE(fd, 0);
  send_all(fd, std::string("\x05\x01\x00", 3));
  std::uint8_t chosen[2];
  ASSERT_EQ(::read(fd, chosen, 2), 2);
  // Nothing more: the tunnel gives up on it and counts it as failed.
  EXPECT_TRUE(closed_by_peer(fd));
  ::close(fd);
  EXPECT_TRUE(eventually([&] { return d.tunnel->snapshot().failed == 1u; }));
}

TEST(TunnelSocks, StopDuringHandshakeClosesWithoutCounting) {
  Sshd sshd;
  KORVANE_REQUIRE_PEER(sshd.ok(), "OpenSSH sshd");
  Dynamic d(sshd);
  ASSERT_TRUE(d.tunnel);
  int fd = connect_tcp(d.port);
  ASSERT_GE(fd, 0);
  send_all(fd, std::string("\x05\x01\x00", 3));
  std::uint8_t chosen[2];
  ASSERT_EQ(::read(fd, chosen, 2), 2);
  auto stats = d.tunnel->stats();
  d.tunnel->stop();
  EXPECT_TRUE(closed_by_peer(fd));
  ::close(fd);
  EXPECT_TRUE(eventually([&] { return stats->active.load() == 0; }));
  EXPECT_EQ(stats->failed.load(), 0u);
  EXPECT_EQ(stats->admitted.load(), 1u);
}

}  // namespace
}  // namespace korvane::core::tunnel
