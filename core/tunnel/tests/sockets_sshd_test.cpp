// Unix socket ends of tunnels (both sides), and the failures a start reports.
#include <pwd.h>
#include <sys/stat.h>

#include "core/tunnel/tests/tunnel_fixture.h"
#include "core/tunnel/transport.h"

namespace korvane::core::tunnel {
namespace {

using namespace testing;
using ssh::proto::testing::Sshd;
using ssh::proto::testing::SshdOptions;
using K = rec::TunnelKind;

// A listening socket on 127.0.0.1:port held by the test.
struct Taken {
  // Owned by this object: the port stays taken until the destructor closes the socket.
  int fd = -1;
  explicit Taken(int port) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(std::uint16_t(port));
    // A failed bind is recorded but does not stop the test; an assertion that ends the function
    // cannot be used in a constructor.
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::listen(fd, 1);
  }
  ~Taken() { ::close(fd); }
};

TEST(TunnelSockets, LocalSocketListenerToAServerSocket) {
  Sshd sshd;
  KORVANE_REQUIRE_PEER(sshd.ok(), "OpenSSH sshd");
  testsupport::TempDir dir("korvane-tunnel-sock");
  ::chmod(dir.path().c_str(), 0755);
  EchoServer server_side((dir / "server.sock").string());
  Runtime rt;
  auto link = connect(rt, sshd);
  ASSERT_TRUE(link.connection);
  const std::string here = (dir / "here.sock").string();
  // Both ends are sockets: a client of here.sock goes through the SSH connection, and sshd
  // connects to server.sock, where the echo server answers.
  auto started = start_on(rt, link, make_tunnel(K::local, unix_at(here), unix_at((dir / "server.sock").string())));
  ASSERT_TRUE(started) << started.error().kind;
  struct stat st {};
  // lstat looks at the path itself, so a symlink to a socket would not pass the check below.
  ASSERT_EQ(::lstat(here.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  // On Linux connecting to a Unix socket needs write permission on its file, so the mode decides
  // who may use the tunnel.
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // this user only
  EXPECT_EQ(round_trip(connect_unix(here), "over a socket"), "over a socket");
  // A socket listener has no port to report.
  EXPECT_FALSE((*started)->snapshot().bound_port);
  // A second tunnel on the same path: in use.
  auto again = start_on(rt, link, make_tunnel(K::local, unix_at(here), tcp("127.0.0.1", 1)));
  // The first tunnel still listens on the path, so its file is not a leftover to replace. The
  // start fails at the listener, and the target does not matter.
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), TunnelStartError::of(StartErrorKind::path_in_use));
  // Stopping removes the socket file.
  (*started)->stop();
  EXPECT_TRUE(eventually([&] { return ::lstat(here.c_str(), &st) != 0; }));
  close(rt, link);
}

TEST(TunnelSockets, StaleSocketFileIsReplaced) {
  testsupport::TempDir dir("korvane-tunnel-sock");
  const std::string path = (dir / "left.sock").string();
  {
    // Closing a Unix socket does not remove its file, and a plain bind to an existing path fails,
    // so the start has to clear the leftover first.
    EchoServer gone(path);  // its file stays behind with nobody listening
  }
  Runtime rt;
  // No connection is ever set on this watch: a local tunnel can listen without one, so this test
  // needs no sshd.
  auto session = std::make_shared<session::TransportWatch>();
  auto started = rt.run(start(StartRequest{make_tunnel(K::local, unix_at(path), tcp("127.0.0.1", 1)), session, rt.executor()}));
  ASSERT_TRUE(started);
  EXPECT_GE(connect_unix(path), 0);
  // A regular file is somebody's: never replaced.
  (*started)->stop();
  // Wait until the stopped tunnel has removed its socket file; otherwise the file written next
  // would meet the old socket or be deleted by the late cleanup.
  EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(path); }));
  testsupport::write_file(path, "data");
  auto refused = rt.run(start(StartRequest{make_tunnel(K::local, unix_at(path), tcp("127.0.0.1", 1)), session, rt.executor()}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), TunnelStartError::of(StartErrorKind::path_in_use));
  // The refusal left the file's content as it was.
  EXPECT_EQ(testsupport::read_file(path), "data");
}

TEST(TunnelSockets, RemoteSocketForwardAndBindUnlink) {
  struct Case {
    const char* setting;
    // Whether the server grants the forward although a socket file already sits at the path.
    bool granted_over_old_file;
  };
  // With yes, sshd removes the old file before it binds; with no, the bind fails on it and the
  // forward is refused.
  const std::vector<Case> cases = {{"StreamLocalBindUnlink yes", true}, {"StreamLocalBindUnlink no", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    // Each case gets its own server, started with the setting under test.
    Sshd sshd(SshdOptions{.extra_config = {c.setting}});
    KORVANE_REQUIRE_PEER(sshd.ok(), "OpenSSH sshd");
    testsupport::TempDir dir("korvane-tunnel-sock");
    ::chmod(dir.path().c_str(), 0755);
    const std::string remote = (dir / "remote.sock").string();
    { EchoServer old(remote); }  // a socket file from an earlier listener
    EchoServer echo;
    Runtime rt;
    auto link = connect(rt, sshd);
    ASSERT_TRUE(link.connection);
    auto started = start_on(rt, link, make_tunnel(K::remote, unix_at(remote), tcp("127.0.0.1", echo.port())));
    if (!c.granted_over_old_file) {
      ASSERT_FALSE(started);
      EXPECT_EQ(started.error(), TunnelStartError::of(StartErrorKind::remote_refused));
      // A refused request leaves no entry behind in the connection's table of forwards.
      EXPECT_FALSE(link.connection->forwards()->has_streamlocal(remote));
    } else {
      ASSERT_TRUE(started) << sshd.log();
      EXPECT_TRUE(link.connection->forwards()->has_streamlocal(remote));
      // The client connects to sshd's socket, and the data returns over the SSH connection to the
      // echo server on this side.
      EXPECT_EQ(round_trip(connect_unix(remote), "back home"), "back home");
      (*started)->stop();
      // First the entry on this side goes, then the wait below checks the server's own listener.
      EXPECT_TRUE(eventually([&] { return !link.connection->forwards()->has_streamlocal(remote); }));
      // The server was asked to stop listening there.
      EXPECT_TRUE(eventually([&] { return connect_unix(remote) < 0; }));
    }
    close(rt, link);
  }
}

TEST(TunnelSockets, RemotePathsAndOneForwardPerPath) {
  Sshd sshd;
  KORVANE_REQUIRE_PEER(sshd.ok(), "OpenSSH sshd");
  Runtime rt;
  auto link = connect(rt, sshd);
  ASSERT_TRUE(link.connection);
  auto conn = link.connection;
  auto exec = conn->executor();
  auto in_home = [&](std::string p) {
    return rt.run(asio::co_spawn(exec, resolve_remote_path(conn, std::move(p)), asio::use_awaitable));
  };
  const std::string home = ::getpwnam("root")->pw_dir;
  auto resolved = in_home("~/app.sock");
  ASSERT_TRUE(resolved);
  // Avoids a double slash when the home is the root directory: "/" gives "/app.sock", while
  // "/root" gives "/root/app.sock".
  EXPECT_EQ(*resolved, (home == "/" ? "" : home) + "/app.sock");
  EXPECT_EQ(*in_home("/run/x.sock"), "/run/x.sock");
  // A relative path comes back unchanged; it is the forward request further down that refuses it.
  EXPECT_EQ(*in_home("relative.sock"), "relative.sock");

  testsupport::TempDir dir("korvane-tunnel-sock");
  ::chmod(dir.path().c_str(), 0755);
  const std::string path = (dir / "once.sock").string();
  auto link_state = std::make_shared<TunnelLink>();
  // The transport reaches the connection through this link, so it must be set before the first
  // request.
  link_state->set(conn);
  CoreTunnelTransport transport(link_state, Cancel{});
  auto first = rt.run(transport.request_streamlocal_forward(path));
  ASSERT_TRUE(first);
  // The first forward is still held, so a second one for the same path fails.
  auto second = rt.run(transport.request_streamlocal_forward(path));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), ssh::ForwardError::Failed);
  auto relative = rt.run(transport.request_streamlocal_forward("relative.sock"));
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error(), ssh::ForwardError::Failed);
  // Stopping the forward gives the path up again, which the wait below sees in the table.
  first->stop();
  EXPECT_TRUE(eventually([&] { return !conn->forwards()->has_streamlocal(path); }));
  close(rt, link);
}

TEST(TunnelStart, PortInUseNamesThePort) {
  Runtime rt;
  const int port = testsupport::free_port();
  // Must listen before the starts below, as it is what makes the port busy.
  Taken taken(port);
  auto session = std::make_shared<session::TransportWatch>();
  for (auto kind : {K::local, K::dynamic}) {
    std::optional<rec::Endpoint> target;
    // Only a local tunnel has a fixed target; a dynamic one keeps the empty optional.
    if (kind == K::local) target = tcp("127.0.0.1", 22);
    auto r = rt.run(start(StartRequest{make_tunnel(kind, tcp("127.0.0.1", port), target), session, rt.executor()}));
    ASSERT_FALSE(r);
    // The error carries the port as well as the kind, so the message can name it.
    EXPECT_EQ(r.error(), TunnelStartError::of(StartErrorKind::port_in_use, std::uint16_t(port)));
  }
}

// Run by the test below, without the privilege of binding low ports.
TEST(TunnelStart, DISABLED_PrivilegedPortWithoutTheCapability) {
  Runtime rt;
  auto session = std::make_shared<session::TransportWatch>();
  auto r = rt.run(start(StartRequest{make_tunnel(K::local, tcp("127.0.0.1", 1), tcp("127.0.0.1", 22)), session, rt.executor()}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), TunnelStartError::of(StartErrorKind::privileged_port, 1));
}

TEST(TunnelStart, PrivilegedPortIsRefused) {
  auto capsh = testsupport::find_program("capsh");
  KORVANE_REQUIRE_PEER(capsh.has_value(), "capsh");
  // The tests run as root, which may bind any port: the child drops the capability.
  const auto self = std::filesystem::read_symlink("/proc/self/exe").string();
  // The capability is dropped from the bounding set, so the program started next lacks it even as
  // root. With exec the test binary replaces the shell and its exit status is what run reports.
  // The inner test is disabled, so it has to be asked for explicitly.
  auto r = testsupport::run({capsh->string(), "--drop=cap_net_bind_service", "--", "-c",
                             "exec '" + self + "' --gtest_also_run_disabled_tests "
                             "--gtest_filter=TunnelStart.DISABLED_PrivilegedPortWithoutTheCapability"});
  EXPECT_EQ(r.status, 0) << r.output;
  // The exit status alone is not enough: gtest also returns 0 when the filter matches no test, for
  // instance after a rename.
  EXPECT_NE(r.output.find("[  PASSED  ] 1 test"), std::string::npos) << r.output;
}

}  // namespace
}  // namespace korvane::core::tunnel
