#pragma once
// The secret that will unlock a joined vault on this device, by the unlock
// mode the user chose: a new platform key kept in the desktop keyring, the
// vault password, or both. The membership code asks an UnlockSource; the
// facade answers with FacadeUnlockSource over its keyring.
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include <asio/awaitable.hpp>

#include "common/component_errors/sync_error.h"
#include "common/record_id.h"
#include "common/result.h"
#include "vault/key_tree/local_keys.h"
#include "vault/unlock/header.h"

namespace korvane::sync::membership {

struct PlatformMaterial {
  vault::key_tree::Key32 key;
};
struct PasswordMaterial {
  SecretBytes password;
};
struct PlatformAndPasswordMaterial {
  SecretBytes password;
  vault::key_tree::Key32 key;
};
using UnlockMaterial = std::variant<PlatformMaterial, PasswordMaterial, PlatformAndPasswordMaterial>;

class UnlockSource {
public:
  virtual ~UnlockSource() = default;
  virtual asio::awaitable<Expected<UnlockMaterial, SyncError>> material(RecordId vault_id) = 0;
  virtual asio::awaitable<Expected<void, SyncError>> confirm(RecordId vault_id, RecordId device_id);
};

// Stores a keyring entry (name, secret); false when the keyring refused.
using StoreSecret = std::function<asio::awaitable<bool>(std::string name, SecretBytes secret)>;

class FacadeUnlockSource final : public UnlockSource {
public:
  // `keyring` empty: no keyring handle.
  FacadeUnlockSource(std::optional<SecretBytes> password, StoreSecret keyring, vault::unlock::UnlockMode mode)
      : password_(std::move(password)), keyring_(std::move(keyring)), mode_(mode) {}
  asio::awaitable<Expected<UnlockMaterial, SyncError>> material(RecordId vault_id) override;

private:
  asio::awaitable<Expected<vault::key_tree::Key32, SyncError>> platform_key(const RecordId& vault_id);
  std::optional<SecretBytes> password_;
  StoreSecret keyring_;
  vault::unlock::UnlockMode mode_;
};

}  // namespace korvane::sync::membership
