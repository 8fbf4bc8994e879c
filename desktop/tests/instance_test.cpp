#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <poll.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <thread>

#include "desktop/instance/protocol.h"
#include "desktop/instance/socket.h"
#include "testsupport/testsupport.h"

namespace korvane::desktop::instance {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string H = "korvane-instance 1\n";

TEST(InstanceProtocol, MessageTable) {
  struct Case { std::string msg; std::optional<InstanceRequest> want; };
  const std::string link2048(2048, 'x');
  const std::vector<Case> cases = {
      {H + "\n", InstanceRequest{}},
      {H + "local\n\n", InstanceRequest{{}, true}},
      {H + "link korvane://h/1\nlocal\n\n", InstanceRequest{"korvane://h/1", true}},
      {H + "link " + link2048 + "\n\n", InstanceRequest{link2048, false}},
      {H + "local\nlocal\n\n", {}},
      {H + "link a\nlink b\n\n", {}},
      {H + "link " + link2048 + "x\n\n", {}},
      {H + "link a b\n\n", {}},
      {H + "link a\x7f\n\n", {}},
      {H + "link \n\n", {}},
      {H + "\nlocal\n\n", {}},
      {H + "loca\n\n", {}},
      {H + "other\n\n", {}},
      {"korvane-instance 2\n\n", {}},
      {"korvane-instance 1\n", {}},
      {"korvane-instance 1", {}},
      {"\n\n", {}},
      {"\n", {}},
      {H + "link \xff\n\n", {}},
      {H + std::string(4096 - H.size() - 1, 'a') + "\n", {}},
  };
  for (const auto& c : cases) {
    auto got = parse_request(c.msg);
    if (c.want) {
      ASSERT_TRUE(got) << c.msg.substr(0, 60);
      EXPECT_EQ(*got, *c.want);
    } else {
      EXPECT_FALSE(got) << c.msg.substr(0, 60);
    }
  }
  EXPECT_EQ(parse_request(std::string(4097, 'a')).error(), ParseError::too_long);
  EXPECT_EQ(parse_request(H + "local\nlocal\n\n").error(), ParseError::malformed);
}

TEST(InstanceProtocol, BuildRoundTrips) {
  EXPECT_EQ(build_request({}), H + "\n");
  EXPECT_EQ(build_request({"korvane://x", true}), H + "local\nlink korvane://x\n\n");
  EXPECT_EQ(build_request({"bad link", false}), H + "\n");
  InstanceRequest r{std::string(2048, 'q'), true};
  EXPECT_EQ(parse_request(build_request(r)), r);
}

int connect_to(const fs::path& p) {
  int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  std::strncpy(sa.sun_path, p.c_str(), sizeof(sa.sun_path) - 1);
  if (::connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

// Everything the server sends until it closes (or 3 s pass).
std::string drain(int s) {
  std::string out;
  char buf[64];
  for (;;) {
    pollfd p{s, POLLIN, 0};
    if (::poll(&p, 1, 3000) <= 0) break;
    ssize_t n = ::recv(s, buf, sizeof(buf), 0);
    if (n <= 0) break;
    out.append(buf, n);
  }
  return out;
}

struct ServerFixture : ::testing::Test {
  testsupport::TempDir dir{"kvi"};
  fs::path sock = dir / "korvane" / "instance.sock";
  std::mutex mu;
  std::vector<InstanceRequest> got;
  std::unique_ptr<Server> server;

  void start(std::chrono::milliseconds deadline = 5s) {
    auto b = bind_socket(sock, ::getuid());
    ASSERT_EQ(b.status, BindStatus::bound);
    server = std::make_unique<Server>(std::move(b.listener), ::getuid(), [this](InstanceRequest r) {
      std::lock_guard l(mu);
      got.push_back(std::move(r));
      return true;
    }, deadline);
  }
  std::string exchange(const std::vector<std::string>& pieces) {
    int s = connect_to(sock);
    EXPECT_GE(s, 0);
    for (const auto& p : pieces) {
      ::send(s, p.data(), p.size(), MSG_NOSIGNAL);
      std::this_thread::sleep_for(20ms);
    }
    auto reply = drain(s);
    ::close(s);
    return reply;
  }
};

TEST_F(ServerFixture, AnswersValidRequestsOnly) {
  start();
  EXPECT_EQ(exchange({H + "\n"}), "ok\n");
  EXPECT_EQ(exchange({H, "link korvane://a\n", "\n"}), "ok\n");
  EXPECT_EQ(exchange({H + "local\nlocal\n\n"}), "");
  EXPECT_EQ(exchange({H + "link a\nlink b\n\n"}), "");
  EXPECT_EQ(exchange({H + "link " + std::string(2049, 'l') + "\n\n"}), "");
  EXPECT_EQ(exchange({std::string(4097, 'a')}), "");
  EXPECT_EQ(exchange({H + "local\n\n"}), "ok\n");
  std::lock_guard l(mu);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], InstanceRequest{});
  EXPECT_EQ(got[1], (InstanceRequest{"korvane://a", false}));
  EXPECT_EQ(got[2], (InstanceRequest{{}, true}));
}

TEST_F(ServerFixture, EndsWhenTheUiSideIsGone) {
  auto b = bind_socket(sock, ::getuid());
  ASSERT_EQ(b.status, BindStatus::bound);
  Server s(std::move(b.listener), ::getuid(), [](InstanceRequest) { return false; });
  EXPECT_EQ(exchange({H + "\n"}), "ok\n");  // answered, then dropped
  for (int i = 0; i < 200 && s.running(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(s.running());
  EXPECT_EQ(connect_to(sock), -1);  // the listener is closed and its file removed
}

TEST_F(ServerFixture, SlowPeerIsDroppedAtTheDeadline) {
  start(300ms);
  int s = connect_to(sock);
  ::send(s, H.data(), H.size(), MSG_NOSIGNAL);  // never finishes
  EXPECT_EQ(drain(s), "");
  ::close(s);
  EXPECT_EQ(exchange({H + "\n"}), "ok\n");  // the loop goes on
}

TEST_F(ServerFixture, ClientHandsOverAndStaleSocketIsReplaced) {
  start();
  EXPECT_EQ(send_request(sock, {"korvane://x", true}, ::getuid()), ClientOutcome::accepted);
  // The server answers first and hands the request on right after.
  for (int i = 0; i < 200; ++i) {
    {
      std::lock_guard l(mu);
      if (!got.empty()) break;
    }
    std::this_thread::sleep_for(10ms);
  }
  {
    std::lock_guard l(mu);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], (InstanceRequest{"korvane://x", true}));
  }
  // A second bind while the server runs: in use.
  EXPECT_EQ(bind_socket(sock, ::getuid()).status, BindStatus::in_use);
  server.reset();
  EXPECT_FALSE(fs::exists(sock));
  // A socket file nobody listens on is replaced.
  {
    int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::strncpy(sa.sun_path, sock.c_str(), sizeof(sa.sun_path) - 1);
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)), 0);
    ::close(s);
  }
  EXPECT_EQ(bind_socket(sock, ::getuid()).status, BindStatus::bound);
}

// The socket file is the user's alone, and a copy that goes removes only its
// own file: not the socket of a copy that took the path after it.
TEST(InstanceSocket, PrivateAndRemovedOnlyWhileItIsOurs) {
  testsupport::TempDir dir{"kvi"};
  const fs::path sock = dir / "korvane" / "instance.sock";
  ::umask(0);  // the mode must not depend on the caller's mask
  auto first = bind_socket(sock, ::getuid());
  ::umask(022);
  ASSERT_EQ(first.status, BindStatus::bound);
  struct stat st {};
  ASSERT_EQ(::lstat(sock.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  first.listener.reset();
  EXPECT_FALSE(fs::exists(sock));

  auto older = bind_socket(sock, ::getuid());
  ASSERT_EQ(older.status, BindStatus::bound);
  // Another copy found the path stale and bound its own socket there.
  fs::remove(sock);
  auto newer = bind_socket(sock, ::getuid());
  ASSERT_EQ(newer.status, BindStatus::bound);
  older.listener.reset();
  ASSERT_TRUE(fs::exists(fs::symlink_status(sock))) << "the newer copy's socket was removed";
  const int probe = connect_to(sock);
  EXPECT_GE(probe, 0) << "the newer copy's socket no longer answers";
  if (probe >= 0) ::close(probe);
  newer.listener.reset();
  EXPECT_FALSE(fs::exists(fs::symlink_status(sock)));
}

// A scripted server that answers with the given pieces.
struct ScriptedServer {
  std::unique_ptr<Listener> listener;
  std::thread thread;
  ScriptedServer(const fs::path& sock, std::vector<std::string> pieces) {
    auto b = bind_socket(sock, ::getuid());
    EXPECT_EQ(b.status, BindStatus::bound);
    listener = std::move(b.listener);
    thread = std::thread([this, pieces] {
      pollfd p{listener->fd(), POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0) return;
      int c = ::accept(listener->fd(), nullptr, nullptr);
      if (c < 0) return;
      char buf[4096];
      (void)::recv(c, buf, sizeof(buf), 0);
      for (const auto& piece : pieces) {
        if (piece == "wait") {
          std::this_thread::sleep_for(500ms);
          continue;
        }
        ::send(c, piece.data(), piece.size(), MSG_NOSIGNAL);
        std::this_thread::sleep_for(30ms);
      }
      ::close(c);
    });
  }
  ~ScriptedServer() { thread.join(); }
};

TEST(InstanceClient, ReplyTable) {
  struct Case { std::vector<std::string> pieces; ClientOutcome want; };
  const std::vector<Case> cases = {
      {{"ok\n"}, ClientOutcome::accepted},
      {{"o", "k", "\n"}, ClientOutcome::accepted},
      {{"ok\nX"}, ClientOutcome::failed},
      {{"ok"}, ClientOutcome::failed},
      {{"no\n"}, ClientOutcome::failed},
      {{}, ClientOutcome::failed},
      {{"wait", "ok\n"}, ClientOutcome::failed},  // past a 200 ms deadline
  };
  for (const auto& c : cases) {
    testsupport::TempDir dir{"kvc"};
    auto sock = dir / "korvane" / "instance.sock";
    ScriptedServer srv(sock, c.pieces);
    EXPECT_EQ(send_request(sock, {}, ::getuid(), 200ms), c.want) << (c.pieces.empty() ? "" : c.pieces[0]);
  }
  testsupport::TempDir dir{"kvc"};
  EXPECT_EQ(send_request(dir / "none.sock", {}, ::getuid(), 200ms), ClientOutcome::failed);
}

// Peers of another user: we are root here, so a child can become "nobody".
constexpr uid_t kNobody = 65534;

TEST(InstanceForeignUser, ServerRefusesAndClientGivesUp) {
  KORVANE_REQUIRE_PEER(::geteuid() == 0, "root, to run a peer under another uid");
  testsupport::TempDir dir{"kvf"};
  ::chmod(dir.path().c_str(), 0755);
  auto sock = dir / "korvane" / "instance.sock";
  std::mutex mu;
  int delivered = 0;
  {
    auto b = bind_socket(sock, ::getuid());
    ASSERT_EQ(b.status, BindStatus::bound);
    ::chmod(sock.parent_path().c_str(), 0755);
    ::chmod(sock.c_str(), 0777);
    Server server(std::move(b.listener), ::getuid(), [&](InstanceRequest) {
      std::lock_guard l(mu);
      ++delivered;
      return true;
    });
    pid_t pid = ::fork();
    if (pid == 0) {
      if (::setuid(kNobody) != 0) ::_exit(2);
      int s = connect_to(sock);
      if (s < 0) ::_exit(3);
      std::string m = H + "local\n\n";
      ::send(s, m.data(), m.size(), MSG_NOSIGNAL);
      char buf[8];
      ssize_t n = ::recv(s, buf, sizeof(buf), 0);
      ::_exit(n <= 0 ? 0 : 4);  // closed (or reset) without a reply
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(send_request(sock, {}, ::getuid()), ClientOutcome::accepted);  // still serving us
  }
  EXPECT_EQ(delivered, 1);

  // A server run by another user: the client sends nothing and gives up.
  testsupport::TempDir dir2{"kvf"};
  auto sock2 = dir2 / "korvane" / "instance.sock";
  fs::create_directories(sock2.parent_path());
  int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  std::strncpy(sa.sun_path, sock2.c_str(), sizeof(sa.sun_path) - 1);
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)), 0);
  int pipefd[2];
  ASSERT_EQ(::pipe(pipefd), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipefd[0]);
    if (::setuid(kNobody) != 0 || ::listen(s, 4) != 0) ::_exit(2);
    (void)!::write(pipefd[1], "r", 1);
    int c = ::accept(s, nullptr, nullptr);
    char buf[64];
    ssize_t n = c >= 0 ? ::recv(c, buf, sizeof(buf), 0) : -1;
    if (n > 0) (void)!::send(c, "ok\n", 3, MSG_NOSIGNAL);
    ::_exit(n > 0 ? 5 : 0);  // 5: the client sent its request to a stranger
  }
  ::close(pipefd[1]);
  char r;
  ASSERT_EQ(::read(pipefd[0], &r, 1), 1);
  ::close(pipefd[0]);
  ::close(s);
  EXPECT_EQ(send_request(sock2, {"korvane://secret", false}, ::getuid(), 2s), ClientOutcome::gave_up);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace korvane::desktop::instance
