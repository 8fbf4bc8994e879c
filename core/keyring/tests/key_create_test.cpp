// New keys made here: ssh-keygen reads back the same public key and
// fingerprint, and boundary values are refused before the vault is touched.
#include <chrono>
#include <functional>
#include <thread>

#include "core/connect/key_file.h"
#include "core/keyring/tests/keyring_fixture.h"
#include "vault/software_keys/software_keys.h"

namespace korvane::core::keyring::testing {
namespace {
using vault::records::ConfirmPolicy;

struct Made {
  NewKeyType type;
  unsigned bits;
  std::string algorithm;
  const char* keygen_type;  // ssh-keygen -l's last field
};

class CreateKey : public KeyringFixture, public ::testing::WithParamInterface<Made> {};

TEST_P(CreateKey, SshKeygenReadsTheStoredKeyBack) {
  need_keygen();
  const auto& p = GetParam();
  NewKey req{"laptop key", ConfirmPolicy::timed(600), p.type, p.bits, "me@laptop"};
  auto row = run(keys->create_key(req, 1700000000123));
  ASSERT_TRUE(row) << row.error().key;
  EXPECT_EQ(row->name, "laptop key");
  EXPECT_EQ(row->algorithm, p.algorithm);
  EXPECT_EQ(row->created_at, 1700000000123);
  EXPECT_FALSE(row->public_only);
  ASSERT_TRUE(row->confirm_policy);
  EXPECT_EQ(*row->confirm_policy, ConfirmPolicy::timed(600));
  EXPECT_EQ(row->public_line, key_part(row->public_line) + " me@laptop");

  auto file = export_private(row->id, "made");
  auto y = kts::run_stdout({keygen->string(), "-y", "-f", file.string()});
  ASSERT_EQ(y.status, 0) << y.errors;
  EXPECT_EQ(key_part(y.output), key_part(row->public_line));
  kts::write_file(files / "made.pub", row->public_line + "\n");
  auto l = kts::run_stdout({keygen->string(), "-l", "-E", "sha256", "-f", (files / "made.pub").string()});
  ASSERT_EQ(l.status, 0) << l.errors;
  // "<bits> SHA256:... comment (TYPE)"
  EXPECT_NE(l.output.find(" " + row->fingerprint + " me@laptop (" + p.keygen_type + ")"), std::string::npos)
      << l.output << " vs " << row->fingerprint;
  EXPECT_EQ(l.output.substr(0, l.output.find(' ')), std::to_string(p.bits));
}

INSTANTIATE_TEST_SUITE_P(Types, CreateKey,
                         ::testing::Values(Made{NewKeyType::ed25519, 256, "ssh-ed25519", "ED25519"},
                                           Made{NewKeyType::ecdsa_p256, 256, "ecdsa-sha2-nistp256", "ECDSA"},
                                           Made{NewKeyType::ecdsa_p384, 384, "ecdsa-sha2-nistp384", "ECDSA"},
                                           Made{NewKeyType::ecdsa_p521, 521, "ecdsa-sha2-nistp521", "ECDSA"},
                                           Made{NewKeyType::rsa, 2048, "ssh-rsa", "RSA"}));

// Multibyte characters count as one each.
std::string repeat(std::string_view unit, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += unit;
  return s;
}

TEST_F(KeyringFixture, BoundaryValuesAreRefusedAsInvalidInput) {
  struct Case {
    std::string name;
    ConfirmPolicy policy;
    NewKeyType type;
    unsigned bits;
    bool ok;
  } cases[] = {
      {repeat("ä", 128), ConfirmPolicy::device_unlock(), NewKeyType::ed25519, 0, true},
      {repeat("ä", 129), ConfirmPolicy::device_unlock(), NewKeyType::ed25519, 0, false},
      {"", ConfirmPolicy::device_unlock(), NewKeyType::ed25519, 0, false},
      {" padded", ConfirmPolicy::device_unlock(), NewKeyType::ed25519, 0, false},
      {"tab\there", ConfirmPolicy::device_unlock(), NewKeyType::ed25519, 0, false},
      {"bell\x07", ConfirmPolicy::device_unlock(), NewKeyType::ed25519, 0, false},
      {"c1 \xc2\x85 next line", ConfirmPolicy::device_unlock(), NewKeyType::ed25519, 0, false},
      {"t29", ConfirmPolicy::timed(29), NewKeyType::ed25519, 0, false},
      {"t30", ConfirmPolicy::timed(30), NewKeyType::ed25519, 0, true},
      {"t3599", ConfirmPolicy::timed(3599), NewKeyType::ed25519, 0, true},
      {"t3600", ConfirmPolicy::timed(3600), NewKeyType::ed25519, 0, true},
      {"t3601", ConfirmPolicy::timed(3601), NewKeyType::ed25519, 0, false},
      {"rsa small", ConfirmPolicy::every_use(), NewKeyType::rsa, 2047, false},
  };
  for (const auto& c : cases) {
    auto row = run(keys->create_key(NewKey{c.name, c.policy, c.type, c.bits, ""}, 1700000000000));
    EXPECT_EQ(row.has_value(), c.ok) << c.name;
    if (!c.ok && !row) {
      EXPECT_EQ(row.error().code, ErrorCode::invalid_input) << c.name;
    }
  }
  auto rows = run(keys->key_rows(false));
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->size(), 4u);
}

TEST_F(KeyringFixture, RefusedNamesNeverReachTheVaultLock) {
  // A vault that can no longer be written: a value that gets past the checks
  // would fail with the storage error instead.
  ASSERT_TRUE(on_vault([](vault::storage::Storage& st) -> vault::VaultResult<void> {
    st.set_closed(true);
    return {};
  }));
  auto bad = run(keys->create_key(NewKey{repeat("x", 129), ConfirmPolicy::device_unlock(), NewKeyType::ed25519, 0, ""}, 1));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, ErrorCode::invalid_input);
  auto good = run(keys->create_key(NewKey{"fine", ConfirmPolicy::device_unlock(), NewKeyType::ed25519, 0, ""}, 1));
  ASSERT_FALSE(good);
  EXPECT_NE(good.error().code, ErrorCode::invalid_input);
}

// Each refused value must be turned away before the vault lock is taken:
// the cell counts every acquisition.
TEST_F(KeyringFixture, BoundaryValuesNeverTakeTheVaultLock) {
  auto cell = book->cell().lock();
  ASSERT_TRUE(cell);
  auto kept = run(keys->create_key(NewKey{"kept", ConfirmPolicy::device_unlock(), NewKeyType::ed25519, 0, ""}, 1));
  ASSERT_TRUE(kept);
  const RecordId id = kept->id;
  // The commit's journal reach is written down a moment later, under the lock:
  // let it land before counting.
  auto reach = [&] {
    auto r = on_vault([](vault::storage::Storage& st) -> vault::VaultResult<std::pair<std::uint64_t, std::uint64_t>> {
      return std::pair{st.recorded_seq(), st.current_seq()};
    });
    return r.value_or(std::pair<std::uint64_t, std::uint64_t>{0, 1});
  };
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       reach().first != reach().second && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto import_with = [&](std::string name, ConfirmPolicy policy, std::string text) {
    return run(keys->import_key(KeyImport{std::move(name), policy, SecretString(std::move(text))}, nullptr, 1));
  };
  using Attempt = std::function<std::optional<CodedError>()>;
  auto error_of = [](const auto& r) -> std::optional<CodedError> {
    if (r) return std::nullopt;
    return r.error();
  };
  struct Case {
    const char* what;
    Attempt attempt;
  } cases[] = {
      {"create, 129 characters",
       [&] { return error_of(run(keys->create_key(NewKey{repeat("ä", 129), ConfirmPolicy::device_unlock(), NewKeyType::ed25519, 0, ""}, 1))); }},
      {"create, empty name",
       [&] { return error_of(run(keys->create_key(NewKey{"", ConfirmPolicy::device_unlock(), NewKeyType::ed25519, 0, ""}, 1))); }},
      {"create, 29 s",
       [&] { return error_of(run(keys->create_key(NewKey{"t", ConfirmPolicy::timed(29), NewKeyType::ed25519, 0, ""}, 1))); }},
      {"create, 3601 s",
       [&] { return error_of(run(keys->create_key(NewKey{"t", ConfirmPolicy::timed(3601), NewKeyType::ed25519, 0, ""}, 1))); }},
      {"create, RSA 2047",
       [&] { return error_of(run(keys->create_key(NewKey{"r", ConfirmPolicy::every_use(), NewKeyType::rsa, 2047, ""}, 1))); }},
      {"import, 129 characters", [&] { return error_of(import_with(repeat("ä", 129), ConfirmPolicy::device_unlock(), "x")); }},
      {"import, 3601 s", [&] { return error_of(import_with("i", ConfirmPolicy::timed(3601), "x")); }},
      {"import, file over the limit",
       [&] { return error_of(import_with("i", ConfirmPolicy::device_unlock(), std::string(connect::kMaxKeyFileBytes + 1, 'a'))); }},
      {"rename, 129 characters", [&] { return error_of(run(keys->rename_key(id, repeat("ä", 129), 2))); }},
      {"rename, control character", [&] { return error_of(run(keys->rename_key(id, "bell\x07", 2))); }},
  };
  for (const auto& c : cases) {
    const auto before = cell->acquisitions();
    auto e = c.attempt();
    ASSERT_TRUE(e) << c.what;
    EXPECT_EQ(e->code, ErrorCode::invalid_input) << c.what;
    EXPECT_EQ(cell->acquisitions(), before) << c.what;
  }
  // The count is live: a value just inside the bounds does take the lock.
  const auto before = cell->acquisitions();
  ASSERT_TRUE(run(keys->rename_key(id, repeat("ä", 128), 3)));
  EXPECT_GT(cell->acquisitions(), before);
}

TEST_F(KeyringFixture, NoKeyIsStoredWhileTheRecoveryKeyAwaitsItsCheck) {
  ASSERT_TRUE(on_vault([](vault::storage::Storage& st) -> vault::VaultResult<void> {
    vault::test_access::inside(st).device_keys.recovery.emplace();
    return {};
  }));
  auto row = run(keys->create_key(NewKey{"k", ConfirmPolicy::device_unlock(), NewKeyType::ed25519, 0, ""}, 1));
  ASSERT_FALSE(row);
  EXPECT_EQ(row.error().key, "vault.recovery_unconfirmed");
}

// An encrypted key file whose key the vault cannot keep yet: its passphrase
// is not asked, or the user would type it again once the words are checked.
// The same for a public-only key's private file; once checked, one question each.
TEST_F(KeyringFixture, AKeyFilesPassphraseWaitsForTheRecoveryCheck) {
  need_keygen();
  auto file = keygen_file("enc", {"-t", "ed25519", "-a", "16"}, "pw");
  auto phone = keygen_file("phone", {"-t", "ed25519", "-a", "16"}, "pw2");
  auto public_only = run(keys->add_device_line_key("phone", kts::read_file(phone.string() + ".pub"), 1));
  ASSERT_TRUE(public_only) << public_only.error().key;
  auto recovery = [&](bool pending) {
    return on_vault([pending](vault::storage::Storage& st) -> vault::VaultResult<void> {
      auto& slot = vault::test_access::inside(st).device_keys.recovery;
      if (pending) slot.emplace(); else slot.reset();
      return {};
    });
  };
  ASSERT_TRUE(recovery(true));
  auto asked = std::make_shared<ScriptedPrompt>("pw");
  auto row = run(keys->import_key(import_of(file), asked, 2));
  ASSERT_FALSE(row);
  EXPECT_EQ(row.error().key, "vault.recovery_unconfirmed");
  EXPECT_EQ(row.error().code, ErrorCode::permission_denied);
  auto completing = std::make_shared<ScriptedPrompt>("pw2");
  auto completed = run(keys->set_private_key(*public_only, SecretString(kts::read_file(phone)), completing, 3));
  ASSERT_FALSE(completed);
  EXPECT_EQ(completed.error().key, "vault.recovery_unconfirmed");
  EXPECT_EQ(asked->asked.load(), 0);
  EXPECT_EQ(completing->asked.load(), 0);

  ASSERT_TRUE(recovery(false));
  ASSERT_TRUE(run(keys->import_key(import_of(file), asked, 4)));
  ASSERT_TRUE(run(keys->set_private_key(*public_only, SecretString(kts::read_file(phone)), completing, 5)));
  EXPECT_EQ(asked->asked.load(), 1);
  EXPECT_EQ(completing->asked.load(), 1);
}

}  // namespace
}  // namespace korvane::core::keyring::testing
