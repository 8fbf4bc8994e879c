// The private agent socket against real clients: socat as a live server
// and as a client of another user (runuser), ssh -G as the reader of the
// configuration line.
#include "platform-desktop/agent/private_socket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>  // before asio

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <cstdlib>
#include <cstring>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "testsupport/test_user.h"
#include "testsupport/testsupport.h"

namespace korvane::agent {
namespace {

namespace fs = std::filesystem;
namespace kts = korvane::testsupport;
using namespace std::chrono_literals;

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// A blocking client connect; true when a server accepted it.
bool connects(const fs::path& p) {
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  std::memcpy(sa.sun_path, p.c_str(), p.native().size());
  UniqueFd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  return ::connect(s.get(), reinterpret_cast<const sockaddr*>(&sa), sizeof(sa)) == 0;
}

std::errc code_of(const Expected<PrivateSocket, std::error_code>& r) {
  EXPECT_FALSE(r);
  return r ? std::errc{} : static_cast<std::errc>(r.error().value());
}

TEST(AgentSocketPath, FollowsHome) {
  {
    kts::ScopedEnv env({"HOME=/home/user"});
    EXPECT_EQ(socket_path(), fs::path("/home/user/.korvane/agent.sock"));
  }
  {
    kts::ScopedEnv env({"HOME="});
    EXPECT_EQ(socket_path(), std::nullopt);
  }
  const char* was = std::getenv("HOME");
  const std::optional<std::string> saved = was ? std::optional<std::string>(was) : std::nullopt;
  ::unsetenv("HOME");
  EXPECT_EQ(socket_path(), std::nullopt);
  if (saved) ::setenv("HOME", saved->c_str(), 1);
}

TEST(PrivateSocketBind, MakesAPrivateFolderAndSocketAndRemovesItsOwnFileOnly) {
  kts::TempDir dir;
  asio::io_context io;
  const auto folder = dir / "home/.korvane";
  const auto path = folder / "agent.sock";
  {
    auto s = bind_socket(io.get_executor(), path);
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_TRUE(connects(path));
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(path)));

  // A folder that is too open is narrowed.
  fs::permissions(folder, fs::perms(0755));
  {
    auto s = bind_socket(io.get_executor(), path);
    ASSERT_TRUE(s);
    EXPECT_EQ(mode_of(folder), 0700u);
    // Another server took the name meanwhile: its socket stays when ours goes.
    fs::remove(path);
    auto other = bind_socket(io.get_executor(), path);
    ASSERT_TRUE(other);
    std::optional<PrivateSocket> first(std::move(*s));
    first.reset();
    EXPECT_TRUE(connects(path));
  }
}

TEST(PrivateSocketBind, RefusesWhatIsNotOurs) {
  kts::TempDir dir;
  asio::io_context io;
  // A link to a folder of ours is still a link.
  fs::create_directories(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "link");
  EXPECT_EQ(code_of(bind_socket(io.get_executor(), dir / "link/agent.sock")), std::errc::permission_denied);
  EXPECT_TRUE(fs::is_empty(dir / "real"));
  // A folder of another user.
  fs::create_directories(dir / "theirs");
  ASSERT_EQ(::chown((dir / "theirs").c_str(), 4242, 4242), 0);
  EXPECT_EQ(code_of(bind_socket(io.get_executor(), dir / "theirs/agent.sock")), std::errc::permission_denied);
  // A regular file at the path is left as it is.
  fs::create_directories(dir / "k");
  kts::write_file(dir / "k/agent.sock", "keep");
  EXPECT_EQ(code_of(bind_socket(io.get_executor(), dir / "k/agent.sock")), std::errc::file_exists);
  EXPECT_EQ(kts::read_file(dir / "k/agent.sock"), "keep");
  // A bare name has no folder to check.
  EXPECT_EQ(code_of(bind_socket(io.get_executor(), "agent.sock")), std::errc::invalid_argument);
}

TEST(PrivateSocketBind, ReplacesAStaleSocketButNotALiveOne) {
  auto socat = kts::find_program("socat");
  KORVANE_REQUIRE_PEER(socat, "socat");
  kts::TempDir dir;
  asio::io_context io;
  const auto path = dir / "s/agent.sock";
  fs::create_directories(path.parent_path());
  fs::permissions(path.parent_path(), fs::perms(0700));
  {
    kts::Process live({socat->string(), "UNIX-LISTEN:" + path.string() + ",fork", "SYSTEM:echo live"});
    // socat binds before it listens: wait for an answer, or the file looks stale for a moment.
    ASSERT_TRUE(kts::wait_started(live, [&] { return connects(path); }, 30s));
    EXPECT_EQ(code_of(bind_socket(io.get_executor(), path)), std::errc::address_in_use);
    auto out = kts::run({socat->string(), "-", "UNIX-CONNECT:" + path.string()}, std::string());
    EXPECT_EQ(out.output, "live\n");
  }
  // A crashed server's file: nobody answers, so it is replaced.
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  std::memcpy(sa.sun_path, path.c_str(), path.native().size());
  fs::remove(path);
  {
    UniqueFd stale(::socket(AF_UNIX, SOCK_STREAM, 0));
    ASSERT_EQ(::bind(stale.get(), reinterpret_cast<const sockaddr*>(&sa), sizeof(sa)), 0);
  }
  auto s = bind_socket(io.get_executor(), path);
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_TRUE(connects(path));
}

TEST(PrivateSocketBind, PathLengthLimit) {
  kts::TempDir dir;
  asio::io_context io;
  const std::string base = (dir / "f").string() + "/";
  ASSERT_LT(base.size(), 100u);
  const auto path_of = [&](std::size_t n) { return fs::path(base + std::string(n - base.size(), 'a')); };
  auto longest = bind_socket(io.get_executor(), path_of(107));
  ASSERT_TRUE(longest) << longest.error().message();
  EXPECT_TRUE(connects(path_of(107)));
  EXPECT_EQ(code_of(bind_socket(io.get_executor(), path_of(108))), std::errc::invalid_argument);
  EXPECT_FALSE(fs::exists(path_of(108)));
}

TEST(PrivateSocketAccept, OnlyPeersOfOurUserAreAccepted) {
  auto socat = kts::find_program("socat");
  KORVANE_REQUIRE_PEER(socat && kts::can_make_test_user(), "socat and a second user");
  const auto user = kts::ensure_test_user();
  kts::TempDir dir;
  fs::permissions(dir.path(), fs::perms(0755));
  asio::io_context io;
  const auto path = dir / "a/agent.sock";
  auto s = bind_socket(io.get_executor(), path);
  ASSERT_TRUE(s);
  // Let the other user reach the socket at all: the check must be the credentials.
  fs::permissions(path.parent_path(), fs::perms(0755));
  fs::permissions(path, fs::perms(0666));

  std::promise<Expected<PeerConnection, std::error_code>> done;
  auto got = done.get_future();
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { done.set_value(co_await accept_peer(*s)); }, asio::detached);
  std::jthread runner([&] { io.run(); });

  // socat ends once we close its connection (it would wait a minute otherwise),
  // often before its first write gets through.
  auto theirs = kts::run({"runuser", "-u", user.name, "--", socat->string(), "-t", "60", "-",
                          "UNIX-CONNECT:" + path.string()},
                         std::string("hello"));
  EXPECT_NE(theirs.status, -1);
  EXPECT_EQ(got.wait_for(0s), std::future_status::timeout);

  ASSERT_TRUE(connects(path));
  ASSERT_EQ(got.wait_for(60s), std::future_status::ready);
  auto peer = got.get();
  ASSERT_TRUE(peer) << peer.error().message();
  EXPECT_EQ(peer->pid, ::getpid());
  EXPECT_EQ(peer->label, fs::read_symlink("/proc/self/exe").string() + " (PID " + std::to_string(::getpid()) + ")");
  io.stop();
}

TEST(PeerLabel, NamesWhatIsKnown) {
  EXPECT_EQ(peer_label(fs::path("/usr/bin/ssh"), 42), "/usr/bin/ssh (PID 42)");
  EXPECT_EQ(peer_label(std::nullopt, 42), "(PID 42)");
  EXPECT_EQ(peer_label(fs::path("/usr/bin/ssh"), std::nullopt), "/usr/bin/ssh");
  EXPECT_EQ(peer_label(std::nullopt, std::nullopt), "");
  EXPECT_EQ(peer_label(fs::path("/tmp/a\xff"), 1), "/tmp/a\xEF\xBF\xBD (PID 1)");
  EXPECT_EQ(peer_executable(0x7ffffff0), std::nullopt);
}

TEST(IdentityAgentLine, Forms) {
  struct Case {
    const char* socket;
    std::optional<const char*> home;
    const char* want;
  };
  const Case cases[] = {
      {"/home/user/.korvane/agent.sock", "/home/user", "IdentityAgent ~/.korvane/agent.sock"},
      {"/home/user/.korvane/agent.sock", "/home/user/", "IdentityAgent ~/.korvane/agent.sock"},
      {"/home/user", "/home/user", "IdentityAgent /home/user"},
      {"/home/user2/.korvane/agent.sock", "/home/user", "IdentityAgent /home/user2/.korvane/agent.sock"},
      {"/home/my user/.korvane/agent.sock", "/home/my user", "IdentityAgent ~/.korvane/agent.sock"},
      {"/home/my user/.korvane/agent.sock", std::nullopt, "IdentityAgent \"/home/my user/.korvane/agent.sock\""},
      {"/tmp/a%b.sock", std::nullopt, "IdentityAgent /tmp/a%%b.sock"},
      {"/tmp/a\"b'c\\d.sock", std::nullopt, "IdentityAgent /tmp/a\\\"b\\'c\\\\d.sock"},
      {"/tmp/a\xC2\xA0" "b.sock", std::nullopt, "IdentityAgent \"/tmp/a\xC2\xA0" "b.sock\""},
  };
  for (const auto& c : cases) {
    std::optional<fs::path> home;
    if (c.home) home = fs::path(*c.home);
    EXPECT_EQ(identity_agent_line(c.socket, home), c.want) << c.socket;
  }
}

// ssh reads the line back as the socket path, "~" expanded from passwd.
TEST(IdentityAgentLine, SshReadsItBack) {
  auto ssh = kts::find_program("ssh");
  KORVANE_REQUIRE_PEER(ssh, "ssh");
  kts::TempDir dir;
  const std::optional<fs::path> home = tilde_home();
  ASSERT_TRUE(home) << "HOME differs from the passwd home here";
  const fs::path sockets[] = {*home / ".korvane/agent.sock", dir / "with space/a%b\"c.sock",
                              dir / "tab\there.sock"};
  for (const auto& socket : sockets) {
    kts::write_file(dir / "cfg", "Host h\n  " + identity_agent_line(socket, home) + "\n");
    auto out = kts::run_stdout({ssh->string(), "-G", "-F", (dir / "cfg").string(), "h"});
    ASSERT_EQ(out.status, 0) << out.errors;
    auto at = out.output.find("\nidentityagent ");
    ASSERT_NE(at, std::string::npos) << out.output;
    auto end = out.output.find('\n', at + 1);
    EXPECT_EQ(out.output.substr(at + 15, end - at - 15), socket.string());
  }
  // With HOME elsewhere, "~" would name the passwd home: no shortening then.
  kts::ScopedEnv env({"HOME=" + dir.path().string()});
  EXPECT_EQ(tilde_home(), std::nullopt);
}

}  // namespace
}  // namespace korvane::agent
