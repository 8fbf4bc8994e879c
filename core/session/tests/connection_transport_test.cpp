// A session over the connection layer, signed in by the sign-in sequence, against a real sshd.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <sstream>

#include <gtest/gtest.h>

#include "core/session/connection_transport.h"
#include "core/session/service.h"
#include "core/session/tests/session_support.h"
#include "keys/known_hosts.h"
#include "keys/private_key.h"
#include "ssh/proto/tests/client_util.h"
#include "ssh/proto/tests/sshd_fixture.h"
#include "testsupport/testsupport.h"

namespace korvane::core::session {
namespace {

using namespace std::chrono_literals;
using ssh::proto::testing::run_io;
using ssh::proto::testing::Sshd;
namespace conn = ssh::connection;

// Trusts exactly the keys it was given; asks nothing.
class KnownStore : public ssh::HostKeyStore {
public:
  explicit KnownStore(const std::string& known_hosts) {
    std::istringstream in(known_hosts);
    std::string line;
    while (std::getline(in, line)) {
      auto l = keys::parse_known_hosts_line(line);
      if (l && *l) entries_.push_back(ssh::KnownHostEntry{(*l)->hosts.patterns, (*l)->marker, (*l)->key});
    }
  }
  ssh::SshResult<std::vector<ssh::KnownHostEntry>> known_keys(const std::string&) override { return entries_; }
  ssh::SshResult<ssh::HostKeyPolicy> host_key_policy() override { return ssh::HostKeyPolicy::Ask; }
  asio::awaitable<ssh::SshResult<ssh::UnknownHostAnswer>> confirm_unknown(std::string, ssh::HostKeyInfo) override {
    co_return ssh::fail(ssh::SshErrorKind::Cancelled);
  }
  asio::awaitable<ssh::SshResult<ssh::ChangedKeyAnswer>> confirm_changed(std::string, std::vector<ssh::HostKeyInfo>,
                                                                          ssh::HostKeyInfo) override {
    co_return ssh::ChangedKeyAnswer::DontConnect;
  }
  asio::awaitable<ssh::SshResult<bool>> ask_host(std::string) override { co_return false; }
  ssh::SshResult<void> record_key(const std::string&, const keys::PublicKey&,
                                  const std::vector<ssh::KnownHostEntry>&) override {
    return {};
  }

private:
  std::vector<ssh::KnownHostEntry> entries_;
};

Dialer signed_in_dialer(Sshd& sshd) {
  auto text = testsupport::read_file(sshd.client_key());
  auto key = keys::import_private_key(text);
  EXPECT_TRUE(key);
  std::shared_ptr<const keys::PrivateKey> pk;
  if (key) pk = std::make_shared<keys::PrivateKey>(std::move(*key));
  conn::HopTarget hop;
  hop.host = "127.0.0.1";
  hop.port = std::uint16_t(sshd.port());
  hop.user = "root";
  hop.connect_timeout = 10s;
  conn::ConnectServices services;
  services.store = std::make_shared<KnownStore>(sshd.server().known_hosts());
  services.sign_in = auth_sign_in(
      [pk] {
        ssh::auth::AuthParams p;
        p.auth_order = {ssh::auth::Method::publickey};
        if (pk) p.credentials.push_back(ssh::auth::HostCredential{pk->public_key, {}, ssh::auth::InMemoryKey{pk}, {}});
        return p;
      },
      ssh::auth::SignInUser{}, true);
  return connection_dialer({hop}, services);
}

asio::awaitable<void> pause(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

TEST(ConnectionTransport, OpensAShellThroughTheConnectionAndReadsItsOutput) {
  Sshd sshd;
  KORVANE_REQUIRE_PEER(sshd.ok(), "OpenSSH sshd");
  run_io([&](asio::io_context& io) -> asio::awaitable<void> {
    SessionService service(executor_scheduler(io.get_executor()), testing::inline_dispatch(), pty::ShellSources{});
    RemoteRequest r;
    r.terminal.size = {100, 30, 9, 18};
    r.title = "sshd";
    r.dial = signed_in_dialer(sshd);
    auto opened = co_await service.open_session(std::move(r));
    EXPECT_TRUE(opened) << (opened ? "" : opened.error().key) << sshd.log();
    if (!opened) co_return;
    EXPECT_TRUE(service.write_input(opened->attachment, "stty size; echo V''IA-CONN", true));
    bool seen = false;
    for (int i = 0; i < 500 && !seen; ++i) {
      seen = testing::screen(*opened->link).find("VIA-CONN\n") != std::string::npos;
      if (!seen) co_await pause(20ms);
    }
    EXPECT_TRUE(seen) << testing::screen(*opened->link);
    EXPECT_NE(testing::screen(*opened->link).find("30 100"), std::string::npos) << testing::screen(*opened->link);
    EXPECT_TRUE(service.shutdown({}, {}));
  });
}

}  // namespace
}  // namespace korvane::core::session
