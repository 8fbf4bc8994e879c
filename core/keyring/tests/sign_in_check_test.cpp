// After an install the key is tried for real: a sign-in to the saved host
// with that key alone, against sshd, whatever else the host would offer.
#include <cstddef>  // before asio

#include "core/hostbook/tests/trusted_sshd.h"
#include "core/hostbook/trust/trust_plan.h"
#include "core/hostbook/trust/trust_store.h"
#include "core/keyring/key_install.h"
#include "core/keyring/tests/keyring_fixture.h"
#include "core/keyring/tpm_keys.h"
#include "testsupport/sshd.h"
#include "testsupport/ssh_keys.h"
#include "testsupport/swtpm.h"

namespace korvane::core::keyring::testing {
namespace {
using vault::records::ConfirmPolicy;

struct SignInCheck : vault::test_access::VaultFixture {
  std::shared_ptr<hostbook::HostBook> book;
  std::unique_ptr<KeyActions> keys;
  std::unique_ptr<kts::Sshd> sshd;
  kts::TempDir keydir{"korvane-sign-in-check"};

  void SetUp() override {
    VaultFixture::SetUp();
    if (HasFatalFailure()) return;
    KORVANE_REQUIRE_PEER(kts::Sshd::available(), "OpenSSH sshd");
    ASSERT_TRUE(vault::test_access::confirm_recovery(*s));
    // Host keys are matched as the window matches them.
    book = std::make_shared<hostbook::HostBook>(std::move(s), hostbook::trust::known_hosts_matcher());
    keys = std::make_unique<KeyActions>(*book);
    sshd = std::make_unique<kts::Sshd>(kts::SshdOptions{.host_key_types = {"ed25519"}});
  }
  void TearDown() override {
    keys.reset();
    book.reset();
  }
  template <class F>
  auto on_vault(F f) {
    return run(book->with_vault(std::move(f)));
  }
  KeyRow new_key(const std::string& name) {
    auto row = run(keys->create_key(NewKey{name, ConfirmPolicy::device_unlock(), NewKeyType::ed25519, 0, ""}, 1));
    EXPECT_TRUE(row) << (row ? "" : row.error().key);
    return row ? std::move(*row) : KeyRow{};
  }
  void authorize(const KeyRow& key) {
    auto line = run(keys->authorized_key_line("box", key.id));
    ASSERT_TRUE(line) << line.error().key;
    sshd->authorize("root", line->line);
  }
  // A host whose own settings sign in by other means than the key checked.
  RecordId save_host(vault::records::Host h) {
    h.id = RecordId::make();
    h.name = "box";
    h.address = "127.0.0.1";
    h.params.port = std::uint16_t(sshd->port());
    h.params.user = "root";
    auto saved = run(book->save_host(h, std::nullopt, {}, 1700000000000));
    EXPECT_TRUE(saved) << (saved ? "" : saved.error().key);
    auto trusted = hostbook::testing::trust_sshd_host_key(*book, *sshd);
    EXPECT_TRUE(trusted) << (trusted ? "" : trusted.error().key);
    return h.id;
  }
  Result<void> check(const RecordId& host, const RecordId& key, KeyDevices devices = {}) {
    return run(check_sign_in(book, host, key, Cancel{}, std::move(devices)));
  }
};

TEST_F(SignInCheck, TheInstalledKeySignsInAndSshdNamesItsFingerprint) {
  auto key = new_key("installed");
  authorize(key);
  auto host = save_host({});
  const auto before = sshd->log().size();
  auto r = check(host, key.id);
  ASSERT_TRUE(r) << r.error().key << "\n" << sshd->log().substr(before);
  const auto log = sshd->log_once(before, "Accepted publickey for root");
  EXPECT_NE(log.find("Accepted publickey for root"), std::string::npos) << log;
  EXPECT_NE(log.find(key.fingerprint), std::string::npos) << log;
}

// Every other way in is open on the host: its own vault key, an IdentityFile
// line, a saved password order. Only the key under test may count.
TEST_F(SignInCheck, AKeyTheServerLacksFailsEvenWhereTheHostSignsInOtherwise) {
  auto assigned = new_key("assigned");
  authorize(assigned);
  auto file = kts::generate_key(keydir.path(), "own");
  sshd->authorize("root", file.public_line);
  vault::records::Host h;
  h.params.key_ids = vault::records::KeySelection(std::vector<RecordId>{assigned.id});
  h.params.auth_order = std::vector<vault::records::AuthMethod>{vault::records::AuthMethod::public_key,
                                                                vault::records::AuthMethod::password};
  h.ssh_config_extra = {{"IdentityFile", file.private_key.string()}};
  auto host = save_host(h);
  // The host itself gets in with what it has.
  ASSERT_TRUE(check(host, assigned.id));

  auto missing = new_key("not installed");
  const auto before = sshd->log().size();
  auto r = check(host, missing.id);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ErrorCode::auth_failed) << r.error().key;
  EXPECT_EQ(sshd->log().substr(before).find("Accepted"), std::string::npos) << sshd->log().substr(before);
}

// What cannot be checked is said so, and is never taken for a refusal.
TEST_F(SignInCheck, WhatCannotBeTriedIsNotARefusal) {
  auto key = new_key("k");
  auto host = save_host({});
  auto other = kts::generate_key(keydir.path(), "public only");
  auto line = run(keys->add_device_line_key("phone", other.public_line, 2));
  ASSERT_TRUE(line) << line.error().key;
  sshd->authorize("root", other.public_line);
  struct Case {
    const char* what;
    RecordId host, key;
    ErrorCode code;
  } cases[] = {
      {"a host that is gone", RecordId::make(), key.id, ErrorCode::not_found},
      {"a key that is gone", host, RecordId::make(), ErrorCode::not_found},
      {"a key without its private half", host, *line, ErrorCode::key_unavailable},
  };
  for (const auto& c : cases) {
    const auto before = sshd->log().size();
    auto r = check(c.host, c.key);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().code, c.code) << c.what << ": " << r.error().key;
    EXPECT_EQ(sshd->log().substr(before).find("Connection from"), std::string::npos) << c.what << ": nothing dialled";
  }
}

// The TPM's answers to a check: the PIN it is asked, and what it was told.
struct TpmAnswers final : TpmPrompter {
  std::string pin;
  int asked = 0;
  std::string target;
  explicit TpmAnswers(std::string p) : pin(std::move(p)) {}
  Result<std::optional<SecretString>> new_pin() override { return std::optional<SecretString>(SecretString(pin)); }
  Result<std::optional<SecretString>> confirm_use(const TpmSignRequest& r, bool needs_pin) override {
    ++asked;
    target = r.target;
    std::optional<SecretString> answer;
    if (needs_pin) answer.emplace(pin);
    return answer;
  }
};

// A key of this computer's TPM is checked as it signs in anywhere: through
// the TPM signer, its PIN asked, and sshd takes it. Without the TPM to sign
// with, the check cannot be made, which is no refusal; a wrong PIN is the
// PIN's, not the server's.
TEST_F(SignInCheck, ATpmKeySignsInThroughTheTpmAndIsNeverTakenForARefusal) {
  KORVANE_REQUIRE_PEER(kts::Swtpm::available(), "swtpm");
  kts::Swtpm tpm;
  const TpmPlace place{tpm.tcti(), keydir.path()};
  auto answers = std::make_shared<TpmAnswers>("2468");
  auto id = run(create_tpm_key(*book, place, "tpm", ConfirmPolicy::device_unlock(), answers, 1700000000000));
  ASSERT_TRUE(id) << id.error().key;
  auto line = run(keys->public_line(*id));
  ASSERT_TRUE(line) << line.error().key;
  sshd->authorize("root", *line);
  auto host = save_host({});

  auto before = sshd->log().size();
  auto without = check(host, *id);
  ASSERT_FALSE(without);
  EXPECT_EQ(without.error().code, ErrorCode::key_unavailable) << without.error().key;
  EXPECT_EQ(sshd->log().substr(before).find("Connection from"), std::string::npos) << "nothing dialled";

  auto signer = std::make_shared<TpmKeySigner>(place, answers);
  before = sshd->log().size();
  auto r = check(host, *id, KeyDevices{signer, nullptr, nullptr});
  ASSERT_TRUE(r) << r.error().key << "\n" << sshd->log().substr(before);
  EXPECT_EQ(answers->asked, 1);
  EXPECT_EQ(answers->target, "root@127.0.0.1:" + std::to_string(sshd->port()));
  auto parsed = ::korvane::keys::parse_public_key_line(*line);
  ASSERT_TRUE(parsed);
  const auto accepted = sshd->log_once(before, "Accepted publickey for root");
  EXPECT_NE(accepted.find(::korvane::keys::fingerprint(parsed->key)), std::string::npos) << accepted;

  // A wrong PIN, asked afresh by another signer: the TPM refused it, the server was never asked.
  auto wrong = std::make_shared<TpmAnswers>("9999");
  before = sshd->log().size();
  auto refused = check(host, *id, KeyDevices{std::make_shared<TpmKeySigner>(place, wrong), nullptr, nullptr});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ErrorCode::device_pin_rejected) << refused.error().key;
  EXPECT_EQ(sshd->log().substr(before).find("Accepted"), std::string::npos);

  // Wrong again and again: the TPM's lockout comes, said as the lockout, not as one more wrong PIN.
  std::optional<ErrorCode> last;
  for (int i = 0; i < 32 && last != ErrorCode::device_pin_locked; ++i) {
    auto again = check(host, *id, KeyDevices{std::make_shared<TpmKeySigner>(place, wrong), nullptr, nullptr});
    ASSERT_FALSE(again);
    last = again.error().code;
    ASSERT_TRUE(last == ErrorCode::device_pin_rejected || last == ErrorCode::device_pin_locked) << again.error().key;
  }
  EXPECT_EQ(last, ErrorCode::device_pin_locked);

  // The TPM gone: said as such, and nobody is asked a PIN for it.
  tpm.stop();
  auto gone_answers = std::make_shared<TpmAnswers>("2468");
  auto gone = check(host, *id, KeyDevices{std::make_shared<TpmKeySigner>(place, gone_answers), nullptr, nullptr});
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().key, "tpm.unavailable");
  EXPECT_EQ(gone_answers->asked, 0);
}

}  // namespace
}  // namespace korvane::core::keyring::testing
