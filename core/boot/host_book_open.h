#pragma once
// Handing out the open host book: the first call finds or creates the vault
// under the data directory, unlocks it with the keyring key or the password
// and keeps the host book; later calls return the same one.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>
#include <functional>

#include <asio/awaitable.hpp>

#include "common/async/mutex.h"
#include "common/coded_error.h"
#include "common/crypto/argon2id.h"
#include "common/record_id.h"
#include "common/secret.h"
#include "core/boot/entered.h"
#include "core/hostbook/host_book.h"
#include "platform-desktop/keyring/platform_keyring.h"
#include "vault/sealed_files/fs.h"
#include "vault/storage/storage.h"

namespace korvane::core::boot {

enum class VaultState : std::uint8_t { unknown = 0, locked = 1, open = 2 };
struct VaultStatus {
  VaultState state = VaultState::unknown;
  std::optional<RecordId> vault_id;
};

struct BootContext {
  std::filesystem::path data_dir;
  std::optional<std::string> device_name;  // this computer's name; none: the platform label
  // None: no Secret Service; a new vault then needs a password.
  std::shared_ptr<::korvane::keyring::PlatformKeyring> keyring;
  hostbook::trust::Matcher matcher = hostbook::trust::known_hosts_matcher();

  mutable std::mutex status_mutex;
  VaultStatus status;
  // Callers queue here, so only one open runs at a time.
  async::AsyncMutex slot_lock;
  std::shared_ptr<hostbook::HostBook> slot;
  // The book of a locked vault, which the next unlock fills again.
  std::shared_ptr<hostbook::HostBook> kept;
  // The password hash's working memory, made ready while the password is typed.
  std::mutex hash_memory_mutex;
  std::shared_ptr<crypto::Argon2Memory> hash_memory;
  bool hash_memory_coming = false;
  // Run each time the vault locks, once its keys are gone (what was kept
  // for the open vault only, like remembered PINs, goes with them).
  std::mutex lock_listeners_mutex;
  std::vector<std::function<void()>> lock_listeners;
  // Run each time the vault opens (not for a caller handed the open book).
  std::vector<std::function<void(std::shared_ptr<hostbook::HostBook>)>> open_listeners;
};

// Adds a listener of the vault's lock, or of its opening.
void on_vault_lock(BootContext& boot, std::function<void()> listener);
void on_vault_open(BootContext& boot, std::function<void(std::shared_ptr<hostbook::HostBook>)> listener);

struct CoreContext {
  std::unique_ptr<BootContext> boot;  // none: started without storage
  std::mutex shared_mutex;
  bool closing = false;
  bool broken = false;  // a holder of shared_mutex failed half-way
};

VaultStatus vault_status(const BootContext& boot);

// The password is moved in and wiped when the operation ends, whatever its
// outcome. `key_proven` runs on the blocking pool once the secret has opened
// the vault's key, before its document is read (not for a vault already open).
asio::awaitable<Result<std::shared_ptr<hostbook::HostBook>>> open_task(std::shared_ptr<CoreContext> core,
                                                                       std::optional<SecretString> password,
                                                                       Entered entered = Entered::password,
                                                                       std::function<void()> key_proven = {});

// Whether the vault under `data_dir` exists and opens with the keyring's key
// alone, no question asked (blocking: reads its header).
bool opens_without_question(const std::filesystem::path& data_dir);

// Makes the working memory of the password's hash ready for the open to come,
// so the open spends no time faulting it in (the lock screen asks once the
// password is being typed). Nothing for an open vault or one without a
// password. The memory goes once the vault is open.
asio::awaitable<void> prepare_password_open(std::shared_ptr<CoreContext> core);

// The blocking job of the open: create, or open; an opened vault gets this
// device's row refreshed (its platform, and a name nobody chose).
struct OpenRequest {
  std::filesystem::path dir;
  RecordId vault_id;
  vault::unlock::UnlockCredential credential;
  vault::storage::DeviceLabel device;
  std::optional<vault::sealed_files::CreationLock> lock;  // released when the job ends
  bool create = false;
  std::int64_t now_ms = 0;
  std::function<void()> key_proven;  // see open_task
};
Result<std::unique_ptr<vault::storage::Storage>> open_vault_job(OpenRequest request);

// Locks the vault: no caller gets the host book any more, the layout still
// pending is written (within `save_limit`), then the vault's keys go. They go
// whatever the save answers; the answer is the save's. Without an open vault
// there is nothing to do.
asio::awaitable<Result<void>> lock_task(std::shared_ptr<CoreContext> core,
                                        std::chrono::milliseconds save_limit = std::chrono::seconds(2));

// The guard of the vault and sync facades: the core must still exist
// ("core.cancelled") and the vault be open ("core.vault_locked"); then the open
// host book.
asio::awaitable<Result<std::shared_ptr<hostbook::HostBook>>> open_host_book(std::weak_ptr<CoreContext> core);

}  // namespace korvane::core::boot
