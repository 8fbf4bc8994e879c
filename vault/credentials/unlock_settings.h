#pragma once
// Changing the unlock mode or password of an open vault, the recovery
// confirmation and its status.
#include "vault/storage/storage.h"

namespace korvane::vault::credentials {

VaultResult<void> change_mode(storage::Storage& s, const unlock::UnlockCredential& current, const unlock::UnlockCredential& next);
// Three distinct positions 0..23, stored as the vault's pending challenge.
VaultResult<std::array<std::uint8_t, 3>> recovery_challenge(storage::Storage& s);

VaultResult<void> confirm_recovery_key(storage::Storage& s, const std::array<std::string_view, 3>& words);

enum class RecoveryState : std::uint8_t { none, confirmed, pending };
struct RecoveryStatus {
  unlock::UnlockMode mode = unlock::UnlockMode::Password;
  RecoveryState state = RecoveryState::none;
  std::optional<std::int64_t> confirmed_at;
};
VaultResult<RecoveryStatus> recovery_status(const storage::Storage& s);
// The confirmation the document records, whichever device made it and
// whether or not this one still holds the secret.
VaultResult<std::optional<std::int64_t>> recovery_confirmed_at(const storage::Storage& s);

}  // namespace korvane::vault::credentials
