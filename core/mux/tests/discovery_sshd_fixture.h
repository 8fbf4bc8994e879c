#pragma once
// A real sshd and a login user whose bash start-up files greet, with stub
// multiplexers in ~/.local/bin and a socket file where herdr keeps its own;
// the tests on it run one at a time on this machine.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/awaitable.hpp>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "core/mux/agent_service.h"
#include "core/services/mux_transport.h"
#include "ssh/connection/tests/conn_util.h"
#include "ssh/proto/tests/sshd_fixture.h"
#include "testsupport/test_user.h"
#include "testsupport/testsupport.h"
#include "testsupport/core_mux/audit_file.h"

namespace korvane::core::multiplexer {
namespace {

constexpr const char* kHostId = "01890a5d-ac96-774b-bcce-b302099a8057";

namespace fs = std::filesystem;
using namespace ssh::connection;
using ssh::proto::testing::Sshd;
using ssh::proto::testing::SshdOptions;

constexpr const char* kUser = "kmuxhub";

void write_file(const fs::path& p, const std::string& text, const testsupport::TestUser& u, fs::perms mode) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
  fs::permissions(p, mode);
  EXPECT_EQ(::chown(p.c_str(), u.uid, u.gid), 0);
  EXPECT_EQ(::chown(p.parent_path().c_str(), u.uid, u.gid), 0);
}

// A listening socket file where herdr keeps its own.
int bind_socket(const fs::path& p) {
  fs::create_directories(p.parent_path());
  fs::remove(p);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", p.c_str());
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  return fd;
}

// The manager as the program starts it, over the program's transport, with its
// audit in `dir`, no desktop notifier and no device-local state kept.
inline AgentServiceOptions service_options(const fs::path& dir) {
  AgentServiceOptions o;
  o.audit_file = testsupport::plain_audit_file(dir / "approval-audit.json");
  o.device_id = "01890a5d-ac96-774b-bcce-b302099a8058";
  o.transport = core::services::mux_transport;
  o.notifier = nullptr;
  o.local_file.load = []() -> asio::awaitable<Result<std::optional<LocalStateFile::Bytes>>> { co_return std::nullopt; };
  o.local_file.save = [](LocalStateFile::Bytes) -> asio::awaitable<Result<void>> { co_return Result<void>{}; };
  return o;
}

class DiscoverySshd : public ::testing::Test {
protected:
  void SetUp() override {
    if (!testsupport::can_make_test_user()) GTEST_SKIP() << "needs root to make a login user";
    user_ = testsupport::ensure_login_user(kUser);
    // The tests share one home, herdr socket and "slow" switch, and other test
    // processes run them too: one at a time on this machine.
    home_lock_.emplace(fs::temp_directory_path() / (std::string("korvane-") + kUser + "-home.lock"));
    const auto& h = user_.home;
    const auto exec = fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read |
                      fs::perms::group_exec | fs::perms::others_exec;
    const auto plain = fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read;
    write_file(h / ".local/bin/tmux", "#!/bin/sh\n[ \"$1\" = -V ] && echo 'tmux 3.3a'\n", user_, exec);
    write_file(h / ".local/bin/herdr", "#!/bin/sh\necho 'herdr 0.5.1'\necho 'second line' >&2\n", user_, exec);
    write_file(h / ".local/bin/hc", "#!/bin/sh\nprintf 'hc 1.0\\r\\n'\n", user_, exec);
    // Greetings on both streams, in the files bash reads for a command over sshd.
    write_file(h / ".bashrc",
               "echo 'Welcome to the test host'\necho 'uid=0'\necho 'motd' >&2\n"
               "[ -f \"$HOME/slow\" ] && sleep 3\n",
               user_, plain);
    write_file(h / ".profile", "echo 'profile greeting'\n", user_, plain);
    fs::remove(h / "slow");
    sock_fd_ = bind_socket(h / ".config/herdr/herdr.sock");
    sshd_ = std::make_unique<Sshd>(SshdOptions{.user = kUser});
    if (!sshd_->ok()) GTEST_SKIP() << "sshd: " << sshd_->log();
  }
  void TearDown() override {
    if (sock_fd_ >= 0) ::close(sock_fd_);
    fs::remove(user_.home / "slow");
  }

  void on_connection(const std::function<asio::awaitable<void>(Connection&)>& body) {
    on_shared_connection([&](std::shared_ptr<Connection> c) -> asio::awaitable<void> { co_await body(*c); });
  }
  void on_shared_connection(const std::function<asio::awaitable<void>(std::shared_ptr<Connection>)>& body) {
    ConnectServices svc;
    auto store = std::make_shared<testing::FakeStore>();
    store->entries = testing::entries_from(sshd_->server().known_hosts());
    svc.store = store;
    svc.sign_in = testing::key_sign_in(sshd_->client_key());
    HopTarget t;
    t.host = "127.0.0.1";
    t.port = std::uint16_t(sshd_->port());
    t.user = kUser;
    t.connect_timeout = std::chrono::seconds(10);
    bool connected = false;
    testing::run([&]() -> asio::awaitable<void> {
      auto c = co_await Connection::connect(t, nullptr, svc, Cancel{});
      if (!c) co_return;
      connected = true;
      co_await body(*c);
      co_await (*c)->close();
    });
    EXPECT_TRUE(connected) << sshd_->log();
  }

  std::optional<testsupport::FileLock> home_lock_;  // first: released last
  // tmux of the login user on its default socket, run as that user.
  int user_tmux(const std::string& cmd) const {
    return std::system(
        fmt::format("su -s /bin/sh {} -c 'LANG=C /usr/bin/tmux -u {}' >/dev/null 2>&1", kUser, cmd).c_str());
  }

  testsupport::TestUser user_;
  std::unique_ptr<Sshd> sshd_;
  int sock_fd_ = -1;
};

}  // namespace
}  // namespace korvane::core::multiplexer
