// The security page's calls over a real vault: the overview, host key
// checking, and the vault password in each unlock mode, with the keyring key
// present, missing or of the wrong size.
#include <map>
#include <mutex>

#include "core/hostbook/recovery_words.h"
#include "core/hostbook/security_calls.h"
#include "core/hostbook/tests/memory_keyring.h"
#include "core/hostbook/tests/book_fixture.h"
#include "platform-desktop/keyring/platform_keyring.h"
#include "testsupport/memory_scan.h"
#include "vault/ops/settings_ops.h"
#include "vault/unlock/header.h"

namespace korvane::core::hostbook {
namespace {
using namespace testing;
namespace un = vault::unlock;

using FakeKeyring = MemoryKeyring;

std::optional<SecretString> secret(std::optional<std::string> s) {
  if (!s) return std::nullopt;
  return SecretString(*s);
}

struct SecurityCalls : BookFixture {
  std::shared_ptr<FakeKeyring> ring = std::make_shared<FakeKeyring>();
  const std::string entry = keyring::vault_key_entry(vault::test_access::kVaultId.to_string());

  void SetUp() override {
    BookFixture::SetUp();
    ring->entries[entry] = std::vector<std::uint8_t>(32, 1);  // the fixture's platform key
  }
  Result<void> change(std::optional<std::string> current, std::optional<std::string> next) {
    return run(change_vault_password(*book, ring, secret(std::move(current)), secret(std::move(next))));
  }
  UnlockMode mode() { return run(security_overview(*book))->unlock_mode; }
  // What unlock.json on disk says, as the next start reads it.
  un::UnlockMode mode_on_disk() {
    return un::load_header(book->vault_dir(), vault::test_access::kVaultId)->mode;
  }
};

TEST_F(SecurityCalls, OverviewOfAFreshVaultAndTheRecoveryStates) {
  auto o = run(security_overview(*book));
  ASSERT_TRUE(o) << o.error().key;
  EXPECT_EQ(o->unlock_mode, UnlockMode::Platform);
  EXPECT_EQ(o->recovery, RecoveryState::NotConfirmed);
  EXPECT_EQ(o->host_key_checking, 0);
  ASSERT_TRUE(on_vault([](vault::storage::Storage& s) { return vault::test_access::confirm_recovery(s); }));
  // Confirmed, though the words themselves are dropped from the device.
  EXPECT_EQ(run(security_overview(*book))->recovery, RecoveryState::Confirmed);
  EXPECT_FALSE(run(recovery_words(*book)));
}

TEST_F(SecurityCalls, HostKeyCheckingIsStoredInTheVault) {
  EXPECT_EQ(run(set_host_key_checking(*book, 1)).value(), 1);
  EXPECT_EQ(run(security_overview(*book))->host_key_checking, 1);
  auto read = on_vault([](vault::storage::Storage& s) { return vault::ops::settings::read_settings(s); });
  EXPECT_EQ(read->host_key_policy, vault::records::HostKeyPolicy::strict);
  EXPECT_EQ(run(set_host_key_checking(*book, 0)).value(), 0);
  EXPECT_EQ(run(set_host_key_checking(*book, 2)).error().code, ErrorCode::invalid_input);
  EXPECT_EQ(run(security_overview(*book))->host_key_checking, 0);
}

// Pairs that do not fit the mode change nothing and never ask the keyring.
TEST_F(SecurityCalls, PairsThatDoNotFitThePlatformModeAreRefused) {
  const std::string pw = "a good vault password";
  EXPECT_EQ(change(pw, pw).error().code, ErrorCode::invalid_input);
  EXPECT_EQ(change(std::nullopt, std::nullopt).error().code, ErrorCode::invalid_input);
  EXPECT_EQ(ring->gets, 0);
  EXPECT_EQ(mode(), UnlockMode::Platform);
}

TEST_F(SecurityCalls, AKeyringKeyMissingOrOfTheWrongSizeIsUnavailable) {
  const std::string pw = "a good vault password";
  for (std::size_t size : {0ul, 31ul, 33ul}) {
    if (size == 0) ring->entries.erase(entry);
    else ring->entries[entry] = std::vector<std::uint8_t>(size, 1);
    EXPECT_EQ(change(std::nullopt, pw).error().code, ErrorCode::key_unavailable) << size;
  }
  EXPECT_EQ(run(change_vault_password(*book, nullptr, std::nullopt, secret(pw))).error().code,
            ErrorCode::key_unavailable);
  EXPECT_EQ(mode(), UnlockMode::Platform);
  EXPECT_EQ(mode_on_disk(), un::UnlockMode::Platform);
}

// Platform → both (set) → both with another password (change) → platform (remove),
// with the wrong current password and a new one outside the rule refused on the way.
TEST_F(SecurityCalls, SetChangeAndRemoveThePassword) {
  const std::string first = "a good vault password", second = "another good password";
  ASSERT_TRUE(change(std::nullopt, first));
  EXPECT_EQ(mode(), UnlockMode::Combined);
  EXPECT_EQ(mode_on_disk(), un::UnlockMode::PlatformAndPassword);

  EXPECT_EQ(change(std::nullopt, second).error().code, ErrorCode::invalid_input);  // the current one is needed now
  EXPECT_EQ(change("not the password", second).error().code, ErrorCode::vault_locked);
  EXPECT_EQ(change(first, "short").error().code, ErrorCode::invalid_input);
  EXPECT_EQ(change(first, std::string(300, 'x')).error().code, ErrorCode::invalid_input);
  ASSERT_TRUE(change(first, second));
  // The next start opens with the new password only.
  std::array<std::uint8_t, 32> k{};
  k.fill(1);
  const un::UnlockCredential with_new = un::PlatformAndPassword{vault::key_tree::Key32(k), SecretString(second)};
  const un::UnlockCredential with_old = un::PlatformAndPassword{vault::key_tree::Key32(k), SecretString(first)};
  auto header = un::load_header(book->vault_dir(), vault::test_access::kVaultId);
  ASSERT_TRUE(header);
  EXPECT_TRUE(un::unwrap_lmk(*header, with_new));
  EXPECT_FALSE(un::unwrap_lmk(*header, with_old));

  ring->entries.erase(entry);
  EXPECT_EQ(change(second, std::nullopt).error().code, ErrorCode::key_unavailable);
  EXPECT_EQ(mode(), UnlockMode::Combined);
  ring->entries[entry] = std::vector<std::uint8_t>(32, 1);
  ASSERT_TRUE(change(second, std::nullopt));
  EXPECT_EQ(mode(), UnlockMode::Platform);
  EXPECT_EQ(mode_on_disk(), un::UnlockMode::Platform);
}

// The canary typed as the new and current password is in no writable memory
// of the process once the password tasks are done: every copy was wiped.
TEST_F(SecurityCalls, NoCanaryPasswordLeftInMemoryAfterThePasswordTasks) {
  // Built in place, so no unwiped copy of it is made here.
  char canary[] = "Qz7!canary-vault-password-5d1e";
  auto typed = [&] { return std::optional<SecretString>(SecretString(std::string_view(canary))); };
  ASSERT_TRUE(run(change_vault_password(*book, ring, std::nullopt, typed())));
  EXPECT_EQ(run(change_vault_password(*book, ring, typed(), secret("short"))).error().code, ErrorCode::invalid_input);
  ASSERT_TRUE(run(change_vault_password(*book, ring, typed(), std::nullopt)));
  EXPECT_EQ(mode(), UnlockMode::Platform);
  EXPECT_EQ(testsupport::count_in_writable_memory(std::string_view(canary)), 0);
}

}  // namespace
}  // namespace korvane::core::hostbook
