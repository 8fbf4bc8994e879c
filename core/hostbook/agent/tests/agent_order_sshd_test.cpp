// The agent's keys as OpenSSH sees them: ssh-add lists them in the order the
// user chose, and ssh signs in to sshd with the first of them.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros


#include <gtest/gtest.h>


#include "common/crypto/base64.h"
#include "core/hostbook/agent/forwarding_keys.h"
#include "core/hostbook/agent/tests/socket_server.h"
#include "core/hostbook/tests/book_fixture.h"
#include "ssh/agent/forwarded_agent.h"
#include "testsupport/sshd.h"
#include "vault/inventory/tests/key_helpers.h"
#include "vault/ops/settings_ops.h"
#include "vault/software_keys/software_keys.h"
#include "vault/software_keys/tests/key_vault.h"

namespace korvane::core::hostbook::agent {
namespace {

using namespace vault::test_access;
namespace kl = ::korvane::keys;

// Serves a key source on a Unix socket, as the client's own agent would.
class SocketAgent {
public:
  // The handler keeps its own reference to the source and speaks the agent protocol on the stream
  // it is given; serving that ends in an error fails the test.
  SocketAgent(const std::string& path, std::shared_ptr<ssh::AgentKeySource> source)
      : server_(path, [source](ssh::proto::ByteStream& stream) -> asio::awaitable<void> {
          // Named first: gcc 12 frees temporaries of a co_await operand too early.
          ssh::agent::AgentPeer peer{"local"};
          auto serving = ssh::agent::serve(stream, source, std::move(peer));
          auto served = co_await std::move(serving);
          EXPECT_TRUE(served);
        }) {}

private:
  testing::SocketServer server_;
};

struct AgentOrderTest : KeyVault {
  kts::TempDir keydir;
  void SetUp() override {
    KeyVault::SetUp();
    KORVANE_REQUIRE_PEER(keygen().has_value() && kts::find_program("ssh-add").has_value() &&
                             testsupport::Sshd::available(),
                         "ssh-keygen, ssh-add, sshd");
  }
  // Stores both halves of a generated key. The policy is set before storing so that the vault's
  // copy carries it, and the returned record supplies the id for the chosen order.
  vault::records::SoftwareKey store(const KeyFiles& k, const std::string& name) {
    auto rec = software_record(k, name);
    rec.confirm_policy = vault::records::ConfirmPolicy::every_use();
    EXPECT_TRUE(vault::software_keys::store_software_key(*s, rec, private_blob(k)));
    return rec;
  }
};

TEST_F(AgentOrderTest, OpenSshGetsTheKeysInTheChosenOrder) {
  auto a = make_key(keydir, "a");
  auto b = make_key(keydir, "b", "ecdsa");
  auto unchosen = make_key(keydir, "unchosen");
  auto rec_a = store(a, "a"), rec_b = store(b, "b");
  store(unchosen, "unchosen");
  testsupport::Sshd sshd;
  // Both chosen keys may sign in. Were only one authorized, ssh would reach it in either order and
  // the login would say nothing about which came first.
  for (const auto* k : {&a, &b}) sshd.authorize("root", kts::read_file(k->pub.string()));

  // The key as ssh-add -L prints it, without the trailing comment, so it is searched for as a
  // substring.
  auto line = [](const KeyFiles& k) { return k.algorithm + " " + crypto::base64_encode(k.blob); };
  struct Case {
    std::vector<RecordId> chosen;
    std::vector<const KeyFiles*> listed;
  };
  // One of the two orders differs from the vault's, whichever ids the keys drew.
  const Case cases[] = {{{rec_b.id, rec_a.id}, {&b, &a}}, {{rec_a.id, rec_b.id}, {&a, &b}}};
  // Takes the vault out of the fixture: keys must be stored before this line, and later changes go
  // through with_vault.
  auto book = std::make_unique<HostBook>(std::move(s), testing::fnmatch_host, std::make_shared<testing::VirtualClock>());
  // The true is agent_keys_only; without it the choice would not apply and the unchosen key would
  // be listed.
  auto config = std::make_shared<KeySourceConfig>(KeySourceConfig{true});
  int asked = 0;
  UseQuestion ask = [&](UseAsk) -> asio::awaitable<UseAnswer> {
    ++asked;
    co_return UseAnswer::once;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.listed.front()->algorithm);
    auto chosen = c.chosen;
    auto set = book->with_vault([chosen](vault::storage::Storage& st) -> Result<void> {
      // The settings are loaded, changed in one field and written back, so the other local
      // settings keep their values.
      auto local = vault::ops::settings::load_local(st);
      if (!local) return fail(CodedError::from_vault(local.error()));
      local->agent_key_ids = chosen;
      if (auto r = vault::ops::settings::update_local(st, *local); !r) return fail(CodedError::from_vault(r.error()));
      return {};
    });
    ASSERT_TRUE(testing::run(std::move(set)));

    // Each case gets a new source and key store, so no remembered approval or cached key carries
    // over from the case before.
    auto source = std::make_shared<ForwardingKeySource>(
        KeyBook{book->cell(), std::make_shared<AgentKeyStore>(nullptr), config}, "local", ask);
    const std::string sock = (keydir / "agent.sock").string();
    // The second case uses the same path, and a socket cannot be bound where a file already
    // exists.
    std::filesystem::remove(sock);
    kts::CommandResult listed, login;
    // Marks where this case's log begins. Otherwise the second case would also find the first
    // login's fingerprint, and the check that the other key is absent would fail.
    const auto log_before = sshd.log().size();
    {
      // The agent lives just for the two commands; their results are declared outside the block so
      // they can be checked afterwards.
      SocketAgent agent(sock, source);
      listed = kts::run({"ssh-add", "-L"}, std::nullopt, {"SSH_AUTH_SOCK=" + sock});
      // The empty config and IdentityFile=none leave this agent as the source of keys, and
      // BatchMode makes ssh fail instead of prompting.
      login = kts::run({"ssh", "-F", "/dev/null", "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
                        "-o", "BatchMode=yes", "-o", "IdentityAgent=" + sock, "-o", "IdentityFile=none", "-o",
                        "LogLevel=ERROR", "-p", std::to_string(sshd.port()), "root@127.0.0.1", "true"});
    }
    ASSERT_EQ(listed.status, 0) << listed.output;
    std::vector<std::size_t> at;
    for (const auto* k : c.listed) at.push_back(listed.output.find(line(*k)));
    ASSERT_NE(at[0], std::string::npos) << listed.output;
    // Needed before the comparison: npos is the largest size_t, so a missing second key would pass
    // as coming later.
    ASSERT_NE(at[1], std::string::npos) << listed.output;
    EXPECT_LT(at[0], at[1]) << listed.output;
    EXPECT_EQ(listed.output.find(line(unchosen)), std::string::npos) << listed.output;

    // Both keys would do: the server takes the first one offered, signed after one approval.
    ASSERT_EQ(login.status, 0) << login.output << sshd.log();
    auto first = kl::decode_public_key(c.listed.front()->blob);
    ASSERT_TRUE(first);
    const std::string log = sshd.log_once(log_before, "Accepted publickey for root");
    EXPECT_NE(log.find("Accepted publickey for root"), std::string::npos) << log;
    EXPECT_NE(log.find(kl::fingerprint(*first)), std::string::npos) << log;
    auto second = kl::decode_public_key(c.listed.back()->blob);
    EXPECT_EQ(log.find(kl::fingerprint(*second)), std::string::npos) << log;
  }
  // One question for each login, 1 + 1 = 2. Listing the keys asks nothing, and a question for a
  // second key would raise the count.
  EXPECT_EQ(asked, 2);
}

}  // namespace
}  // namespace korvane::core::hostbook::agent
