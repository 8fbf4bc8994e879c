#pragma once
// What the security page reads and changes of the open vault: how it unlocks,
// whether its recovery words are written down, the host key checking of the
// vault, and the vault password.
#include <cstddef>  // before asio

#include <cstdint>
#include <optional>

#include <asio/awaitable.hpp>

#include "common/coded_error.h"
#include "common/secret.h"

namespace korvane::keyring { class PlatformKeyring; }

namespace korvane::core::hostbook {

class HostBook;

// The system credential store only, the vault password only, or both.
enum class UnlockMode : std::uint8_t { Platform = 0, Password = 1, Combined = 2 };
// Not written down yet, confirmed, or no recovery secret kept on this device.
enum class RecoveryState : std::uint8_t { NotConfirmed = 0, Confirmed = 1, Unavailable = 2 };

struct SecurityOverview {
  UnlockMode unlock_mode = UnlockMode::Platform;
  RecoveryState recovery = RecoveryState::Unavailable;
  std::uint8_t host_key_checking = 2;  // 0 ask, 1 strict, 2 not known (the read failed)
  std::optional<std::int64_t> recovery_confirmed_ms;  // when the words were last confirmed
};

// The unlock mode and recovery state (their failure fails the call); the
// host key checking read on its own, its failure answered as 2.
asio::awaitable<Result<SecurityOverview>> security_overview(HostBook& book);
// 0 ask, 1 strict (anything else is "core.invalid_input"); answers the mode stored.
asio::awaitable<Result<std::uint8_t>> set_host_key_checking(HostBook& book, std::uint8_t mode);

// Sets, changes or removes the vault password. The pair must fit the mode:
// Platform takes only a new password, Password both, Combined the current one
// with or without a new one; any other pair is "core.invalid_input" and
// changes nothing. Where the vault's keyring key is needed and cannot be had
// (no keyring, no entry, not 32 bytes) the answer is "core.key_unavailable".
// A wrong current password is "core.vault_locked", a new one outside the
// length rule "core.invalid_input". The secrets are wiped on every path; no
// lock is held while the keyring answers.
asio::awaitable<Result<void>> change_vault_password(HostBook& book, std::shared_ptr<::korvane::keyring::PlatformKeyring> ring,
                                                    std::optional<SecretString> current,
                                                    std::optional<SecretString> next);

}  // namespace korvane::core::hostbook
