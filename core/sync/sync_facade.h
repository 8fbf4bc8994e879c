#pragma once
// The core's one entry to sync for the desktop (reached through the bridge):
// one engine per open host book, started on first use and started again
// after the vault was locked and unlocked; its status and target as plain
// views; connecting a target, syncing now, disconnecting, the local-content
// check, renaming devices, joining another device's vault (by link, vault
// password or recovery phrase), removing a device and putting device keys on
// hosts. Every operation runs on the core runtime and hands back CodedError
// only.
#include <cstddef>  // before asio

#include <filesystem>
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
#include "core/core_services.h"
#include "core/hostbook/host_book.h"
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

// The link this device shows to be taken in by a member: its text
// ("KORVANE-ENROLL:1:" and the payload) and the QR code of it.
struct DeviceLink {
  QrImage qr;
  std::int64_t started_ms = 0;
};

// How the vault is protected, for the joining steps and the page.
struct ProtectionSummary {
  vault::unlock::UnlockMode mode = vault::unlock::UnlockMode::Password;
  hostbook::RecoveryWait recovery = hostbook::RecoveryWait::settled;
  // The desktop keyring, when there is one.
  std::shared_ptr<::korvane::keyring::PlatformKeyring> secret_store;
};

// One host of a device key task, in the order of the host list.
enum class KeyOutcome : std::uint8_t { added, already_present, removed, not_present };
struct KeyOutcomeRow {
  Result<KeyOutcome> outcome = KeyOutcome::added;
  std::string host_id;
  std::string device_id;
};

// What a join takes besides the secret: whether this device's own records
// come along, and the password this device's copy opens with (none: the
// secret that opened the vault).
struct JoinChoice {
  bool merge_local = false;
  std::optional<SecretString> local_password;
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
  // Without `steps` the cycles run the document runs against the target.
  SyncFacade(BookSource books, std::shared_ptr<::korvane::keyring::PlatformKeyring> keyring, StepsSource steps,
             asio::any_io_executor executor);
  SyncFacade(BookSource books, std::shared_ptr<::korvane::keyring::PlatformKeyring> keyring,
             asio::any_io_executor executor);

  void on_status(StatusListener listener);
  // After a join replaced the vault: the previous and the joined vault's
  // ids and where the previous folder now lies. The host book already works
  // in the joined vault's folder; the owner updates what it shows of it.
  using ReplacedListener =
      std::function<void(const RecordId& previous, const RecordId& joined, const std::filesystem::path& backup)>;
  void on_vault_replaced(ReplacedListener listener) { replaced_ = std::move(listener); }
  // The clock of the engines started from now on (the system's by default).
  void use_clock(std::shared_ptr<eng::SyncClock> clock) { clock_ = std::move(clock); }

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
  asio::awaitable<Result<ProtectionSummary>> protection_summary();

  // Joining the vault the target holds (the connect found another vault).
  // By link: this device's offer is recorded and shown; the wait looks at the
  // target every 2 s until a member answered (the six digits both devices
  // show) or the offer is 10 minutes old ("sync.enrollment_expired");
  // completing takes the answer's key and joins.
  asio::awaitable<Result<DeviceLink>> start_enrollment_op();
  asio::awaitable<Result<std::uint32_t>> check_device_link(Cancel cancel = Cancel());
  asio::awaitable<Result<SyncStatusView>> complete_enrollment(JoinChoice choice);
  // By the vault password (`recovery` clear) or the recovery phrase.
  asio::awaitable<Result<SyncStatusView>> join_with_secret(SecretString secret, bool recovery, JoinChoice choice);
  // What the target being joined (else the configured one) holds, read anew:
  // after a join that was cut short, the vault it still offers to join.
  asio::awaitable<Result<ConnectResult>> join_offer();

  // Another device leaves the vault ("sync.invalid" for this device): marked
  // removed, the key rotation stored as a plan and carried out by the run
  // that follows at once.
  asio::awaitable<Result<SyncStatusView>> remove_device(std::string device_id);
  // The device's key (its public line) put on (`install`) or taken off each
  // host, one after another over SSH; one row per host, a host's failure in
  // its row only.
  asio::awaitable<Result<std::vector<KeyOutcomeRow>>> sync_keys_task(std::string key_line, RecordId device_id,
                                                                     std::vector<RecordId> host_ids, bool install);
  // After a removal: each key of that device taken off the hosts it is
  // deployed on, in the order of its keys ("core.invalid_input" for this
  // device or an id that is not one).
  asio::awaitable<Result<std::vector<KeyOutcomeRow>>> remove_device_keys(std::string device_id);
  // A device's key (a key of the vault, by id text) put on the hosts given
  // by id text from this device; each host that holds it afterwards is
  // recorded as having it ("core.invalid_input" for a text that is not an
  // id, "core.not_found" for a key the vault does not hold).
  asio::awaitable<Result<std::vector<KeyOutcomeRow>>> apply_device_keys(std::string key_id,
                                                                        std::vector<std::string> host_ids);

  // How often the link wait looks at the target.
  static constexpr std::chrono::seconds kLinkPoll{2};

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
  std::shared_ptr<eng::SyncClock> clock_;
  ReplacedListener replaced_;

  async::AsyncMutex engine_lock_;
  std::optional<Engine> engine_;

  std::mutex listeners_mutex_;
  std::vector<StatusListener> listeners_;
};

}  // namespace korvane::core::sync
