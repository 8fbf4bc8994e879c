// The keys of this device a host does not name, at the host's sign-in
// against sshd: after the host's own, in the device's order, asked about
// before they sign, and never so many that sshd's MaxAuthTries (6) cuts the
// sign-in before the password has its try.
#include <cstddef>  // before asio

#include <gtest/gtest.h>

#include <atomic>
#include <regex>

#include "core/connect/prepare.h"
#include "core/connect/tests/refusing_ui.h"
#include "core/connect/tests/vault_key_file.h"
#include "core/hostbook/signing_keys.h"
#include "core/hostbook/tests/run_on_core.h"
#include "core/hostbook/tests/trusted_sshd.h"
#include "core/hostbook/trust/trust_store.h"
#include "testsupport/ssh_keys.h"
#include "testsupport/sshd.h"
#include "testsupport/test_user.h"
#include "vault/doc/records_access.h"
#include "vault/inventory/tests/key_helpers.h"
#include "vault/secrets/passwords.h"
#include "vault/storage/tests/vault_fixture.h"

namespace korvane::core::connect {
namespace {

using hostbook::testing::run;
namespace kts = korvane::testsupport;
using vault::records::AuthMethod;
using vault::records::ConfirmPolicy;

// Answers the password question and any question about using a key.
class PasswordUi : public testing::RefusingUi {
public:
  std::string password;
  std::atomic<int> passwords{0}, key_uses{0};
  void enter_secret(prompt::SecretEntryPrompt, prompt::Reply<prompt::SecretReply> reply) override {
    ++passwords;
    reply.send(prompt::SecretReply{SecretString(password), false});
  }
  void confirm(prompt::ConfirmPrompt, prompt::Reply<std::uint8_t> reply) override {
    ++key_uses;
    reply.send(1);  // allowed
  }
};

struct DeviceKeysTest : vault::test_access::VaultFixture {
  std::shared_ptr<hostbook::HostBook> book;
  kts::TempDir keydir{"korvane-device-keys"};
  std::shared_ptr<PasswordUi> ui = std::make_shared<PasswordUi>();

  void SetUp() override {
    VaultFixture::SetUp();
    if (HasFatalFailure()) return;
    KORVANE_REQUIRE_PEER(kts::Sshd::available(), "OpenSSH sshd");
    ASSERT_TRUE(vault::test_access::confirm_recovery(*s));
    book = std::make_shared<hostbook::HostBook>(std::move(s), hostbook::trust::known_hosts_matcher());
  }

  struct Key {
    RecordId id;
    kts::KeyPair pair;
  };
  Key key(const std::string& name, ConfirmPolicy policy = ConfirmPolicy::device_unlock()) {
    auto pair = kts::generate_key(keydir.path(), name);
    return {testing::store_key_file(*book, pair.private_key, policy), pair};
  }

  RecordId save_host(const kts::Sshd& sshd, const std::string& user, vault::records::KeySelection keys,
                     std::vector<AuthMethod> order, std::string name = "box") {
    vault::records::Host h;
    h.id = RecordId::make();
    h.name = std::move(name);
    h.address = "127.0.0.1";
    h.params.port = std::uint16_t(sshd.port());
    h.params.user = user;
    h.params.key_ids = std::move(keys);
    h.params.auth_order = std::move(order);
    auto saved = run(book->save_host(h, std::nullopt, {}, 1700000000000));
    EXPECT_TRUE(saved) << (saved ? "" : saved.error().key);
    auto trusted = hostbook::testing::trust_sshd_host_key(*book, sshd);
    EXPECT_TRUE(trusted) << (trusted ? "" : trusted.error().key);
    return h.id;
  }

  // One dial of the host: the error kind, or "" once signed in.
  std::string dial(const RecordId& host) {
    auto plan = run(book->with_vault([&](const vault::storage::Storage& st) { return plan_dial(st, host); }));
    EXPECT_TRUE(plan) << (plan ? "" : plan.error().key);
    if (!plan) return "no plan";
    return dial_with(plan_dialer(*plan, ConnectContext{book, ui}));
  }
  std::string dial_with(const session::Dialer& dialer) {
    return run([&]() -> asio::awaitable<std::string> {
      auto d = dialer(Cancel{});
      auto t = co_await std::move(d);
      if (!t) co_return std::string(ssh::kind_name(t.error().kind));
      (*t)->close();
      co_return std::string();
    }());
  }

  // The fingerprints sshd logged as refused or accepted since `from`, in order.
  static std::vector<std::string> tried(const std::string& log) {
    std::vector<std::string> out;
    static const std::regex line(R"((Failed|Accepted) publickey for \S+ from .* (SHA256:[A-Za-z0-9+/]+))");
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it)
      out.push_back((*it)[2].str());
    return out;
  }
};

// The device's keys come in its order (security, then software keys oldest
// first, then its hardware key); public parts are not among them.
TEST_F(DeviceKeysTest, TheDeviceSignsWithItsSoftwareKeysOldestFirst) {
  const auto a = key("a"), b = key("b");
  auto public_only = vault::test_access::software_record(vault::test_access::make_key(keydir, "pub"), "pub", true);
  ASSERT_TRUE(run(book->with_vault([&](vault::storage::Storage& st) -> Result<void> {
    vault::test_access::put_record(st, public_only);
    return {};
  })));
  auto ids = run(book->with_vault([](const vault::storage::Storage& st) { return hostbook::signing_key_ids(st); }));
  ASSERT_TRUE(ids) << ids.error().key;
  EXPECT_EQ(*ids, (std::vector<RecordId>{a.id, b.id}));
}

// Eight keys here, none of them the server's: the host's own key, then four
// of the device's, are refused, and the password still signs in: sshd never
// cuts the sign-in for too many failures. The keys past the limit are not offered.
TEST_F(DeviceKeysTest, TheHostsKeyThenTheDevicesOthersUpToTheLimitAndThePasswordStillSignsIn) {
  const auto user = kts::ensure_test_user();
  ui->password = user.password;
  kts::Sshd sshd({.host_key_types = {"ed25519"}});
  const auto own = key("own");
  std::vector<Key> device;
  for (int i = 0; i < 7; ++i) device.push_back(key("device" + std::to_string(i)));
  const auto host = save_host(sshd, user.name, std::vector<RecordId>{own.id}, {AuthMethod::public_key, AuthMethod::password});
  const auto from = sshd.log().size();
  EXPECT_EQ(dial(host), "");
  const auto log = sshd.log_once(from, "Accepted password for " + user.name);
  EXPECT_EQ(log.find("Too many authentication failures"), std::string::npos) << log;
  EXPECT_EQ(log.find("maximum authentication attempts exceeded"), std::string::npos) << log;
  std::vector<std::string> expected{kts::key_fingerprint(own.pair.public_key)};
  for (int i = 0; i < 4; ++i) expected.push_back(kts::key_fingerprint(device[i].pair.public_key));
  EXPECT_EQ(tried(log), expected) << log;
  EXPECT_EQ(ui->passwords.load(), 1);
}

// A key of the device that the host does not name signs in when the server
// takes it; one that asks before each use asks nothing of a server that
// refuses it, and asks once where the server takes it.
TEST_F(DeviceKeysTest, ADeviceKeyTheServerTakesSignsInAndAGuardedOneAsksOnlyThen) {
  kts::Sshd sshd({.host_key_types = {"ed25519"}});
  const auto own = key("own");
  const auto guarded = key("guarded", ConfirmPolicy::every_use());
  const auto plain = key("plain");
  sshd.authorize("root", kts::read_file(plain.pair.public_key));
  const auto host = save_host(sshd, "root", std::vector<RecordId>{own.id}, {AuthMethod::public_key});
  auto from = sshd.log().size();
  EXPECT_EQ(dial(host), "");
  auto log = sshd.log_once(from, "Accepted publickey for root");
  EXPECT_EQ(tried(log), (std::vector<std::string>{kts::key_fingerprint(own.pair.public_key),
                                                  kts::key_fingerprint(guarded.pair.public_key),
                                                  kts::key_fingerprint(plain.pair.public_key)}))
      << log;
  EXPECT_EQ(ui->key_uses.load(), 0) << "the refused guarded key asked nothing";

  sshd.authorize("root", kts::read_file(guarded.pair.public_key));
  from = sshd.log().size();
  EXPECT_EQ(dial(host), "");
  log = sshd.log_once(from, "Accepted publickey for root");
  EXPECT_NE(log.find("Accepted publickey for root from 127.0.0.1 port"), std::string::npos);
  EXPECT_EQ(tried(log).back(), kts::key_fingerprint(guarded.pair.public_key)) << log;
  EXPECT_EQ(ui->key_uses.load(), 1);
}

// A host whose key choice is "none" (an ssh_config block that turns its
// identities off) is offered none of the device's keys: sshd sees no key and
// the password signs in. The same host with an empty list of its own takes them.
TEST_F(DeviceKeysTest, AHostThatTakesNoKeysIsOfferedNoneOfTheDevices) {
  const auto user = kts::ensure_test_user();
  ui->password = user.password;
  kts::Sshd sshd({.host_key_types = {"ed25519"}});
  const auto device = key("device");
  struct Row {
    const char* name;
    vault::records::KeySelection keys;
    bool offered;
  };
  const std::vector<Row> rows = {{"none", vault::records::NoKeys{}, false}, {"empty", std::vector<RecordId>{}, true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto host = save_host(sshd, user.name, row.keys, {AuthMethod::public_key, AuthMethod::password}, row.name);
    const auto from = sshd.log().size();
    EXPECT_EQ(dial(host), "");
    const auto log = sshd.log_once(from, "Accepted password for " + user.name);
    EXPECT_EQ(tried(log), row.offered ? std::vector<std::string>{kts::key_fingerprint(device.pair.public_key)}
                                      : std::vector<std::string>{})
        << log;
  }
}

// The saved password is read at each dial, not when the dial was planned: one
// mended since signs in without a question, and one cleared since is asked
// for (the typed one is not kept here).
TEST_F(DeviceKeysTest, EachDialSendsTheSavedPasswordAsItStandsThen) {
  const auto user = kts::ensure_test_user();
  kts::Sshd sshd({.host_key_types = {"ed25519"}});
  const auto host = save_host(sshd, user.name, std::vector<RecordId>{}, {AuthMethod::password});
  const vault::params::ParamLayer layer{vault::params::ParamLayer::Kind::host, host};
  auto set = [&](std::optional<std::string> pw) {
    return run(book->with_vault([&](vault::storage::Storage& st) -> Result<void> {
      auto r = pw ? vault::secrets::set_password(st, layer, crypto::as_bytes(*pw))
                  : vault::secrets::set_password(st, layer, std::nullopt);
      if (!r) return fail(CodedError::from_vault(r.error()));
      return {};
    }));
  };
  ASSERT_TRUE(set("an old password"));
  auto plan = run(book->with_vault([&](const vault::storage::Storage& st) { return plan_dial(st, host); }));
  ASSERT_TRUE(plan) << plan.error().key;
  const auto dialer = plan_dialer(*plan, ConnectContext{book, ui});
  ASSERT_TRUE(set(user.password));
  auto from = sshd.log().size();
  EXPECT_EQ(dial_with(dialer), "");
  EXPECT_NE(sshd.log_once(from, "Accepted password for " + user.name).find("Accepted password"), std::string::npos);
  EXPECT_EQ(ui->passwords.load(), 0);

  ASSERT_TRUE(set(std::nullopt));
  ui->password = user.password;
  from = sshd.log().size();
  EXPECT_EQ(dial_with(dialer), "");
  EXPECT_NE(sshd.log_once(from, "Accepted password for " + user.name).find("Accepted password"), std::string::npos);
  EXPECT_EQ(ui->passwords.load(), 1);
}

}  // namespace
}  // namespace korvane::core::connect
