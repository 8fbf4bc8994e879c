#pragma once
// The core's one entry to sync for the desktop (reached through the bridge):
// one engine per open host book, started on first use and started again
// after the vault was locked and unlocked; its status and target as plain
// views; connecting a target, syncing now, disconnecting, the local-content
// check and renaming this device. Every operation runs on the core runtime
// and hands back CodedError only.
#include <cstddef>  // before asio

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "common/async/mutex.h"
#include "common/coded_error.h"
#include "common/secret.h"
#include "core/sync/vault_bridge.h"
#include "core/sync/views.h"
#include "sync/engine/engine.h"
#include "sync/engine/secrets.h"

namespace korvane::core::sync {

using ::korvane::sync::storage::TargetConfig;

struct ConnectResult {
  enum class Kind : std::uint8_t { empty_target, this_vault, other_vault };
  Kind kind = Kind::empty_target;
  std::string vault_id;        // other_vault: the target's vault, as id text
  bool password_join = false;  // other_vault: it can be joined with its password
  bool operator==(const ConnectResult&) const = default;
};

class SyncFacade : public std::enable_shared_from_this<SyncFacade> {
public:
  // The open host book, or "core.vault_locked".
  using BookSource = std::function<Result<std::shared_ptr<hostbook::HostBook>>()>;
  // The run steps a cycle carries out against the target.
  using StepsSource = std::function<std::shared_ptr<eng::RunSteps>()>;
  // Every status the engine publishes, as the page shows it; runs on the
  // publishing thread with no lock held.
  using StatusListener = std::function<void(const SyncStatusView&)>;

  // `keyring` may be null (no desktop keyring): the vault keeps the password.
  SyncFacade(BookSource books, std::shared_ptr<::korvane::keyring::PlatformKeyring> keyring, StepsSource steps,
             asio::any_io_executor executor);

  void on_status(StatusListener listener);

  // The engine of the open host book, started when needed.
  asio::awaitable<Result<std::shared_ptr<eng::SyncHandle>>> load_state();
  asio::awaitable<Result<SyncStatusView>> refresh_status();
  asio::awaitable<Result<SyncTargetView>> current_target();
  // The vault's devices in the vault's order, with when sync last saw each.
  asio::awaitable<Result<std::vector<DeviceSummary>>> device_summaries();

  // Opens the target and looks at what it holds. An empty target or one of
  // this vault becomes the target and gets a first cycle; one of another
  // vault becomes the target without a cycle, to be joined. A WebDAV
  // password is kept only once the connect went through.
  asio::awaitable<Result<ConnectResult>> connect_target(TargetConfig target, std::optional<SecretString> password);
  // Forgets any waiting time and runs a cycle now.
  asio::awaitable<Result<SyncStatusView>> sync_now();
  // No target any more; the WebDAV password goes after the state is saved.
  asio::awaitable<Result<void>> disconnect_target();
  asio::awaitable<Result<bool>> local_vault_empty();
  // Leaves no join in progress; the join target's WebDAV password goes
  // unless it shares the slot of the configured WebDAV target.
  asio::awaitable<Result<void>> cancel_join();
  // Any device of the vault (its id text); the name must be vault text.
  asio::awaitable<Result<void>> rename_device(std::string device_id, std::string name);
  // The password was changed on another device: `current` must open this
  // device's unlock.json, `next` must match the vault's password record; it
  // then opens this device too. With a platform key beside the password, the
  // keyring's key for the vault is needed ("core.key_unavailable").
  asio::awaitable<Result<void>> adopt_new_vault_password(SecretString current, SecretString next);
  // A new recovery key, unconfirmed; its words are handed back to be shown.
  asio::awaitable<Result<SecretString>> regenerate_recovery_key();

  // Stops the engine (shutdown, or the host book went away).
  void stop();

private:
  struct Engine {
    std::weak_ptr<hostbook::HostBook> book;
    std::shared_ptr<eng::SyncHandle> handle;
    std::shared_ptr<::korvane::sync::storage::BackendFactory> factory;
  };
  asio::awaitable<Result<Engine>> engine();
  asio::awaitable<Result<std::shared_ptr<::korvane::sync::storage::StorageBackend>>> open_for_connect(
      const Engine& e, const RecordId& vault_id, const TargetConfig& target, std::optional<SecretString> password);

  BookSource books_;
  std::shared_ptr<::korvane::keyring::PlatformKeyring> keyring_;
  StepsSource steps_;
  asio::any_io_executor executor_;

  async::AsyncMutex engine_lock_;
  std::optional<Engine> engine_;

  std::mutex listeners_mutex_;
  std::vector<StatusListener> listeners_;
};

}  // namespace korvane::core::sync
