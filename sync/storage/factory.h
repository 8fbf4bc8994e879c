#pragma once
// Turns a target configuration into a ready back end, and keeps the WebDAV
// password out of the configuration: in the desktop's keyring under a key
// made from the vault's identifier, or, without a keyring, in the vault's
// device-local secret entry "sync/webdav".
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "common/component_errors/sync_error.h"
#include "common/record_id.h"
#include "common/secret.h"
#include "sync/storage/target.h"

namespace korvane::sync::storage {

template <class T>
using SyncResult = Expected<T, SyncError>;

// A place for secrets by name: the keyring, or the vault's device-local entries.
class SecretStore {
public:
  virtual ~SecretStore() = default;
  virtual asio::awaitable<SyncResult<void>> store(std::string key, SecretBytes secret) = 0;
  virtual asio::awaitable<SyncResult<std::optional<SecretBytes>>> get(std::string key) = 0;
  virtual asio::awaitable<SyncResult<void>> remove(std::string key) = 0;
};

// "korvane/sync/<vault id>/webdav"
std::string webdav_secret_key(const RecordId& vault);
inline constexpr const char* kLocalWebDavEntry = "sync/webdav";

// A storage failure as the sync error that wraps it; "cancelled" is its own.
SyncError sync_error_of(const StorageError& e);

class BackendFactory {
public:
  // keyring: the desktop's secret store (may be null); local: the vault's
  // device-local secret entries, used when there is no keyring (may be null);
  // platform: a ready back end for the cloud-drive target (none on Linux);
  // use_keyring: whether the vault in use keeps its password in the keyring,
  // asked each time since a join puts another vault under the factory (none:
  // always, when there is a keyring).
  BackendFactory(std::shared_ptr<SecretStore> keyring, std::shared_ptr<SecretStore> local,
                 std::shared_ptr<StorageBackend> platform = nullptr, std::function<bool()> use_keyring = {})
      : keyring_(std::move(keyring)), local_(std::move(local)), platform_(std::move(platform)),
        use_keyring_(std::move(use_keyring)) {}

  // Opens with a password the user gave and keeps it on success.
  asio::awaitable<SyncResult<std::shared_ptr<StorageBackend>>> connect(RecordId vault, TargetConfig target,
                                                                       SecretString password);
  // Opens with the kept password.
  asio::awaitable<SyncResult<std::shared_ptr<StorageBackend>>> open(RecordId vault, TargetConfig target);
  asio::awaitable<SyncResult<void>> forget(RecordId vault, TargetConfig target);
  // A join replaces the vault, and with it the device-local entries: the
  // password is read before (none: not WebDAV, or nothing kept) and put
  // after where the joined vault looks for it; the previous vault's keyring
  // item goes.
  asio::awaitable<SyncResult<std::optional<SecretBytes>>> held_credentials(RecordId vault, TargetConfig target);
  asio::awaitable<SyncResult<void>> carry_credentials(RecordId from, RecordId to, TargetConfig target,
                                                      std::optional<SecretBytes> held);

  // Where a vault's WebDAV password is kept (null: nowhere), under which name.
  SecretStore* where() const { return in_keyring() ? keyring_.get() : local_.get(); }
  std::string key_for(const RecordId& vault) const {
    return in_keyring() ? webdav_secret_key(vault) : std::string(kLocalWebDavEntry);
  }

private:
  asio::awaitable<SyncResult<std::shared_ptr<StorageBackend>>> build(const TargetConfig& target,
                                                                     std::optional<SecretString> password);

  std::shared_ptr<SecretStore> keyring_;
  std::shared_ptr<SecretStore> local_;
  std::shared_ptr<StorageBackend> platform_;
  std::function<bool()> use_keyring_;

  bool in_keyring() const { return keyring_ && (!use_keyring_ || use_keyring_()); }
};

}  // namespace korvane::sync::storage
