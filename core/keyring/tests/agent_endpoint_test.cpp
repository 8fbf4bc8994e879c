// The client's own agent socket served to OpenSSH's programs: ssh-add lists
// what the key source offers, ssh signs in to a real sshd through it after
// the approval, ssh-keygen -Y sign makes a signature ssh-keygen verifies.
#include <sys/stat.h>

#include <cstddef>  // before asio

#include <atomic>
#include <mutex>

#include <gtest/gtest.h>

#include "core/keyring/agent_endpoint.h"
#include "core/keyring/tests/endpoint_runner.h"
#include "core/keyring/tests/keyring_fixture.h"
#include "keys/private_key.h"
#include "keys/public_key.h"
#include "testsupport/sshd.h"
#include "testsupport/testsupport.h"

namespace korvane::core::keyring {
namespace {

namespace fs = std::filesystem;
namespace kts = korvane::testsupport;
using namespace std::chrono_literals;
using testing::Endpoint;

// One software key, each use answered as the test says.
class OneKeySource : public ssh::AgentKeySource {
public:
  OneKeySource() : key_(std::move(*keys::generate_private_key(keys::KeyType::ed25519))) {}
  std::string line() const { return keys::format_public_key_line(key_.public_key, "agent-test"); }

  std::atomic<bool> allow{true};
  std::mutex m;
  std::vector<ssh::AgentUseRequest> asked;

  asio::awaitable<ssh::SshResult<std::vector<ssh::AgentIdentity>>> list_keys() override {
    co_return std::vector<ssh::AgentIdentity>{{keys::encode_public_key(key_.public_key), "agent-test"}};
  }
  // Every host key is trusted as this name, so a sign-in's destination shows it.
  asio::awaitable<ssh::SshResult<std::vector<std::string>>> trusted_host_names(Bytes) override {
    co_return std::vector<std::string>{"far.example"};
  }
  asio::awaitable<ssh::SshResult<bool>> approve_use(ssh::AgentUseRequest r) override {
    std::lock_guard l(m);
    asked.push_back(std::move(r));
    co_return allow.load();
  }
  asio::awaitable<ssh::SshResult<std::optional<Bytes>>> credential(ssh::AgentSignRequest r) override {
    auto s = key_.sign(r.data, r.flags == 2 ? keys::RsaHash::sha256 : keys::RsaHash::sha512);
    if (!s) co_return std::optional<Bytes>{};
    co_return std::optional<Bytes>(std::move(*s));
  }
  asio::awaitable<ssh::SshResult<std::vector<ssh::AgentIdentity>>> list_extra() override {
    co_return std::vector<ssh::AgentIdentity>{};
  }
  std::shared_ptr<ssh::SecurityKeyBackend> security_key_backend() override { return nullptr; }

private:
  keys::PrivateKey key_;
};

TEST(AgentEndpoint, OpenSshProgramsUseIt) {
  KORVANE_REQUIRE_PEER(kts::Sshd::available(), "sshd");
  kts::TempDir dir;
  auto source = std::make_shared<OneKeySource>();
  const auto sock = dir / "home/.korvane/agent.sock";
  Endpoint ep(source, {sock, {}});
  ASSERT_EQ(ep.report(), (EndpointReport{EndpointReport::Kind::bound, sock.string()}));
  EXPECT_EQ(serving_agent_path(), sock);

  auto listed = kts::run_stdout({"ssh-add", "-L"}, std::nullopt, {"SSH_AUTH_SOCK=" + sock.string()});
  ASSERT_EQ(listed.status, 0) << listed.errors;
  EXPECT_EQ(listed.output, source->line() + "\n");
  EXPECT_TRUE(source->asked.empty()) << "listing asks nothing";

  kts::Sshd sshd;
  sshd.authorize("root", source->line());
  const std::vector<std::string> ssh = {"ssh", "-F", "/dev/null", "-o", "IdentityAgent=" + sock.string(),
                                        "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
                                        "-o", "BatchMode=yes", "-o", "PasswordAuthentication=no",
                                        "-p", std::to_string(sshd.port()), "root@127.0.0.1"};
  auto with = [&](std::vector<std::string> tail) {
    auto argv = ssh;
    argv.insert(argv.end(), tail.begin(), tail.end());
    return argv;
  };
  auto in = kts::run_stdout(with({"echo", "in"}));
  EXPECT_EQ(in.status, 0) << in.errors << sshd.log();
  EXPECT_EQ(in.output, "in\n");
  {
    std::lock_guard l(source->m);
    ASSERT_EQ(source->asked.size(), 1u);
    EXPECT_EQ(source->asked[0].user, "root");
    EXPECT_NE(source->asked[0].host.find("ssh (PID "), std::string::npos) << source->asked[0].host;
    // A sign-in, to the server ssh dialled: not another name the same server key is trusted under.
    EXPECT_EQ(source->asked[0].target, ssh::AgentUseTarget::sign_in);
    EXPECT_EQ(source->asked[0].destination, "[127.0.0.1]:" + std::to_string(sshd.port()));
  }

  // A refused approval is a refused signature: ssh finds no other way in.
  source->allow = false;
  auto refused = kts::run_stdout(with({"true"}));
  EXPECT_NE(refused.status, 0);
  source->allow = true;

  // A file signature through the agent verifies with OpenSSH's own check.
  kts::write_file(dir / "key.pub", source->line() + "\n");
  kts::write_file(dir / "data", "signed through the endpoint\n");
  auto sig = kts::run({"ssh-keygen", "-Y", "sign", "-f", (dir / "key.pub").string(), "-n", "file",
                       (dir / "data").string()},
                      std::nullopt, {"SSH_AUTH_SOCK=" + sock.string()});
  ASSERT_EQ(sig.status, 0) << sig.output;
  {
    std::lock_guard l(source->m);
    ASSERT_FALSE(source->asked.empty());
    EXPECT_EQ(source->asked.back().target, ssh::AgentUseTarget::file);
    EXPECT_EQ(source->asked.back().user, "");
    EXPECT_NE(source->asked.back().host.find("ssh-keygen (PID "), std::string::npos) << source->asked.back().host;
  }
  kts::write_file(dir / "allowed", "me " + source->line() + "\n");
  auto verified = kts::run({"ssh-keygen", "-Y", "verify", "-f", (dir / "allowed").string(), "-I", "me", "-n",
                            "file", "-s", (dir / "data.sig").string()},
                           kts::read_file(dir / "data"));
  EXPECT_EQ(verified.status, 0) << verified.output;

  ep.stop();
  EXPECT_FALSE(fs::exists(fs::symlink_status(sock))) << "the socket goes with the endpoint";
  EXPECT_EQ(serving_agent_path(), std::nullopt);
}

TEST(AgentEndpoint, OnePerProcessAndReportsWhyItDoesNotServe) {
  kts::TempDir dir;
  auto source = std::make_shared<OneKeySource>();
  const auto sock = dir / "a/agent.sock";
  Endpoint first(source, {sock, {}});
  ASSERT_EQ(first.report().kind, EndpointReport::Kind::bound);
  {
    // Another start reuses the serving endpoint's path, even when asked for another one.
    Endpoint second(source, {dir / "b/agent.sock", {}});
    EXPECT_EQ(second.report(), (EndpointReport{EndpointReport::Kind::bound, sock.string()}));
    second.stop();
    EXPECT_FALSE(fs::exists(dir / "b"));
  }
  auto listed = kts::run_stdout({"ssh-add", "-L"}, std::nullopt, {"SSH_AUTH_SOCK=" + sock.string()});
  EXPECT_EQ(listed.output, source->line() + "\n") << "the first one still serves";
  first.stop();

  // A folder of another user: the bind error's words, no socket.
  fs::create_directories(dir / "theirs");
  ASSERT_EQ(::chown((dir / "theirs").c_str(), 4242, 4242), 0);
  Endpoint refused(source, {dir / "theirs/agent.sock", {}});
  auto r = refused.report();
  EXPECT_EQ(r.kind, EndpointReport::Kind::failed);
  EXPECT_EQ(r.text, std::make_error_code(std::errc::permission_denied).message());
  refused.stop();

  // Without HOME there is no path and nothing is made.
  {
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::unsetenv("HOME");
    Endpoint none(source, {});
    EXPECT_EQ(none.report().kind, EndpointReport::Kind::no_path);
    none.stop();
    if (!home.empty()) ::setenv("HOME", home.c_str(), 1);
  }
}

using KeyringFixture = testing::KeyringFixture;

TEST_F(KeyringFixture, TheAgentSwitchIsStoredAsSet) {
  for (bool on : {true, true, false, true, false}) {
    ASSERT_TRUE(testing::run(set_agent_enabled(*book, on)));
    auto settings = testing::run(book->load_local_settings());
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->agent_enabled, on);
  }
}

}  // namespace
}  // namespace korvane::core::keyring
