#pragma once
// Where the back-end factory keeps a target's password when the desktop has
// no keyring (or the vault opens by password alone): the vault's own
// device-local secrets, sealed in device.keys. And the engine's provider over
// that factory.
#include <memory>

#include "sync/engine/engine.h"
#include "sync/storage/factory.h"

namespace korvane::sync::engine {

class VaultSecretStore final : public storage::SecretStore {
public:
  explicit VaultSecretStore(std::shared_ptr<VaultAccess> vault) : vault_(std::move(vault)) {}
  // Each step holds the vault's lock on the blocking pool, never on a worker.
  asio::awaitable<SyncResult<void>> store(std::string key, SecretBytes secret) override;
  asio::awaitable<SyncResult<std::optional<SecretBytes>>> get(std::string key) override;
  asio::awaitable<SyncResult<void>> remove(std::string key) override;

private:
  std::shared_ptr<VaultAccess> vault_;
};

class FactoryProvider final : public BackendProvider {
public:
  explicit FactoryProvider(std::shared_ptr<storage::BackendFactory> factory) : factory_(std::move(factory)) {}
  asio::awaitable<SyncResult<std::shared_ptr<StorageBackend>>> open(RecordId vault, TargetConfig target) override {
    co_return co_await factory_->open(vault, std::move(target));
  }
  storage::BackendFactory& factory() { return *factory_; }

private:
  std::shared_ptr<storage::BackendFactory> factory_;
};

}  // namespace korvane::sync::engine
