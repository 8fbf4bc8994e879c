#pragma once
// The host book's open vault as the sync engine reaches it, and the desktop
// keyring as the place for a target's password.
#include <memory>

#include "core/hostbook/host_book.h"
#include "platform-desktop/keyring/platform_keyring.h"
#include "sync/engine/vault_access.h"
#include "sync/storage/factory.h"

namespace korvane::core::sync {

namespace eng = ::korvane::sync::engine;

// Runs each step under the host book's cell lock on the calling thread; a
// locked vault fails as the vault's storage failure. Local changes reach the
// engine through the host book's change hook.
class HostBookVault final : public eng::VaultAccess {
public:
  explicit HostBookVault(std::shared_ptr<hostbook::HostBook> book) : book_(std::move(book)) {}
  vault::VaultResult<void> with_vault(const std::function<vault::VaultResult<void>(vault::storage::Storage&)>& body) override;
  void set_change_hook(std::function<void()> hook) override { book_->on_local_change(std::move(hook)); }
  const std::shared_ptr<hostbook::HostBook>& book() const { return book_; }

private:
  std::shared_ptr<hostbook::HostBook> book_;
};

class KeyringSecretStore final : public ::korvane::sync::storage::SecretStore {
public:
  explicit KeyringSecretStore(std::shared_ptr<::korvane::keyring::PlatformKeyring> keyring)
      : keyring_(std::move(keyring)) {}
  asio::awaitable<eng::SyncResult<void>> store(std::string key, SecretBytes secret) override;
  asio::awaitable<eng::SyncResult<std::optional<SecretBytes>>> get(std::string key) override;
  asio::awaitable<eng::SyncResult<void>> remove(std::string key) override;

private:
  std::shared_ptr<::korvane::keyring::PlatformKeyring> keyring_;
};

}  // namespace korvane::core::sync
