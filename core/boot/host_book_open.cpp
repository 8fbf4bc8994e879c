#include "core/boot/host_book_open.h"

#include <chrono>
#include <future>

#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_future.hpp>

#include "common/async/hop.h"
#include "common/crypto/random.h"
#include "common/local_files.h"
#include "common/log.h"
#include "core/boot/this_device.h"
#include "core/hostbook/errors.h"
#include "sync/membership/device_rows.h"
#include "vault/unlock/header.h"

namespace korvane::core::boot {
namespace fs = std::filesystem;
using hostbook::HostBook;

namespace {

Result<void> check_shared(CoreContext& core) {
  std::lock_guard l(core.shared_mutex);
  if (core.broken) return fail(CodedError::internal());
  if (core.closing) return fail_core(ErrorCode::cancelled);
  return {};
}

// One blocking job; a fault of the job or of the runtime is "core.internal".
template <class F>
asio::awaitable<std::invoke_result_t<F&>> blocking(F f) {
  using R = std::invoke_result_t<F&>;
  auto rt = async::core_runtime();
  if (!rt) co_return R(std::unexpected(CodedError::internal()));
  std::optional<R> out;
  try {
    out.emplace(co_await async::run_blocking(**rt, std::move(f)));
  } catch (...) {
    co_return R(std::unexpected(CodedError::internal()));
  }
  co_return std::move(*out);
}

// From a blocking job: runs a keyring call on the core workers and waits.
template <class T>
std::optional<T> wait_on_runtime(asio::awaitable<T> a) {
  auto rt = async::core_runtime();
  if (!rt) return std::nullopt;
  try {
    return asio::co_spawn((*rt)->executor(), std::move(a), asio::use_future).get();
  } catch (...) {
    return std::nullopt;
  }
}

// The keyring key of an existing vault: exactly 32 bytes, or "core.key_unavailable".
Result<vault::key_tree::Key32> keyring_key(keyring::PlatformKeyring* ring, const std::string& id_text) {
  if (!ring) return fail_core(ErrorCode::key_unavailable);
  auto got = wait_on_runtime(ring->get(keyring::vault_key_entry(id_text)));
  if (!got || !*got || !**got || (**got)->size() != vault::key_tree::Key32::size())
    return fail_core(ErrorCode::key_unavailable);
  return vault::key_tree::Key32((**got)->span());  // the SecretBytes wipes itself
}

Result<vault::unlock::UnlockCredential> choose_secret(keyring::PlatformKeyring* ring,
                                              const vault::sealed_files::CreationLock& folder, const fs::path& dir,
                                              std::optional<SecretString>& password, Entered entered) {
  const std::string id_text = folder.vault_id.to_string();
  if (entered == Entered::recovery_phrase) {
    // A new vault has no phrase yet: it is made with a password or the keyring.
    if (folder.is_new || !password) return fail_core(ErrorCode::vault_locked);
    return vault::unlock::RecoveryPhrase{std::move(*password)};
  }
  if (folder.is_new) {
    if (password) return vault::unlock::PasswordCredential{std::move(*password)};
    if (!ring) return fail_core(ErrorCode::vault_locked);
    SecretBytes key(vault::key_tree::Key32::size());
    if (!crypto::random_bytes(key.span())) return fail(CodedError::internal());
    vault::key_tree::Key32 k(key.span());
    auto stored = wait_on_runtime(ring->store(keyring::vault_key_entry(id_text), std::move(key), false));
    if (!stored || !*stored) return fail_core(ErrorCode::vault_locked);
    return vault::unlock::PlatformSecret{std::move(k)};
  }
  auto header = vault::unlock::load_header(dir, folder.vault_id);
  if (!header) return fail(hostbook::to_coded(header.error()));
  switch (header->mode) {
    case vault::unlock::UnlockMode::Password:
      if (!password) return fail_core(ErrorCode::vault_locked);
      return vault::unlock::PasswordCredential{std::move(*password)};
    case vault::unlock::UnlockMode::Platform:
      return vault::unlock::PlatformSecret{TRY(keyring_key(ring, id_text))};
    case vault::unlock::UnlockMode::PlatformAndPassword: {
      auto key = TRY(keyring_key(ring, id_text));
      if (!password) return fail_core(ErrorCode::vault_locked);
      return vault::unlock::PlatformAndPassword{std::move(key), std::move(*password)};
    }
  }
  return fail(CodedError::internal());
}

// The hash works in the memory made ready for it, when there is some.
void lend_memory(vault::unlock::UnlockCredential& c, std::shared_ptr<crypto::Argon2Memory> memory) {
  if (auto* p = std::get_if<vault::unlock::PasswordCredential>(&c)) p->memory = std::move(memory);
  else if (auto* p = std::get_if<vault::unlock::PlatformAndPassword>(&c)) p->memory = std::move(memory);
}

// Unmapped on the pool, a while later: unmapping interrupts every thread of
// the program, the ones drawing the host list too.
void release_later(std::shared_ptr<crypto::Argon2Memory> memory) {
  auto rt = async::core_runtime();
  if (!memory || !rt) return;
  auto timer = std::make_shared<asio::steady_timer>((*rt)->executor(), std::chrono::seconds(2));
  timer->async_wait([timer, pool = (*rt)->pool_executor(), m = std::move(memory)](auto) mutable {
    asio::post(pool, [m = std::move(m)] {});
  });
}

// The header of the vault under `data_dir`, when there is one.
std::optional<vault::unlock::UnlockHeader> existing_header(const fs::path& data_dir) {
  auto id = vault_dir::locate(data_dir);
  if (!id || !*id) return std::nullopt;
  auto header = vault::unlock::load_header(data_dir / "vault" / (*id)->to_string(), **id);
  if (!header) return std::nullopt;
  return std::move(*header);
}

struct JobOutcome {
  std::unique_ptr<vault::storage::Storage> storage;
  bool created = false;
  std::optional<hostbook::BookRead> read;  // taken while the vault is fresh in memory
};

struct OpenJob {
  fs::path data_dir;
  std::shared_ptr<keyring::PlatformKeyring> keyring;
  std::optional<SecretString> password;
  Entered entered = Entered::password;
  vault::storage::DeviceLabel device;
  hostbook::trust::Matcher matcher;
  std::shared_ptr<crypto::Argon2Memory> memory;
  std::function<void()> key_proven;

  // One job from the creation lock to the open vault: the vault layer's own
  // creation lock is per thread, so taking and using it must not change threads.
  Result<JobOutcome> operator()() {
    // A join cut short is settled under the lock, before the folder is read.
    auto lock = TRY(vault::sealed_files::creation_lock(data_dir, vault_dir::SettleJoin(settle_interrupted_join)));
    const fs::path dir = data_dir / "vault" / lock.vault_id.to_string();
    if (password && password->empty()) return fail_core(ErrorCode::invalid_input);
    auto credential = TRY(choose_secret(keyring.get(), lock, dir, password, entered));
    password.reset();
    lend_memory(credential, std::exchange(memory, nullptr));
    OpenRequest request{dir, lock.vault_id, std::move(credential), device, std::nullopt, lock.is_new,
                        hostbook::epoch_millis(std::chrono::system_clock::now()), std::move(key_proven)};
    JobOutcome out;
    out.created = request.create;
    request.lock.emplace(std::move(lock));
    out.storage = TRY(open_vault_job(std::move(request)));
    // The first read of the book comes right after; made here it finds the
    // document still in the caches. Without it the read is made then.
    if (auto read = hostbook::read_book(*out.storage)) out.read = std::move(*read);
    return out;
  }
};

asio::awaitable<Result<std::shared_ptr<HostBook>>> open_locked(std::shared_ptr<CoreContext> core,
                                                               std::optional<SecretString>& password,
                                                               Entered entered, std::function<void()> key_proven) {
  BootContext& boot = *core->boot;
  CO_CHECK(check_shared(*core));
  if (boot.slot) co_return boot.slot;

  const vault::storage::DeviceLabel device = this_device(boot.device_name);

  std::shared_ptr<crypto::Argon2Memory> memory;
  if (password) {
    std::lock_guard l(boot.hash_memory_mutex);
    memory = boot.hash_memory;
  }
  OpenJob job{boot.data_dir, boot.keyring, std::move(password), entered, device, boot.matcher, std::move(memory),
              std::move(key_proven)};
  password.reset();
  CO_TRY(opened, co_await blocking(std::move(job)));
  auto storage = std::move(opened.storage);
  const std::uint64_t read_at = storage->current_seq();
  // After a lock the same book takes the vault again, so every handle to its
  // cell (running sessions, their agents) works again too.
  std::shared_ptr<HostBook> book;
  if (boot.kept && boot.kept->vault_dir() == storage->dir()) {
    book = std::exchange(boot.kept, nullptr);
    book->reopen(std::move(storage));
  } else {
    book = std::make_shared<HostBook>(std::move(storage), boot.matcher);
  }
  if (opened.read) book->keep_opened_read(std::move(*opened.read), read_at);

  CO_CHECK(check_shared(*core));
  auto find_job = [dir = boot.data_dir] { return vault_dir::locate(dir); };
  CO_TRY(found, co_await blocking(std::move(find_job)));
  if (!found) co_return fail(CodedError::internal());
  {
    std::lock_guard l(boot.status_mutex);
    boot.status = {VaultState::open, *found};
  }
  // Open: the hash's memory goes once the host list has been drawn.
  {
    std::lock_guard l(boot.hash_memory_mutex);
    memory = std::exchange(boot.hash_memory, nullptr);
  }
  release_later(std::move(memory));
  boot.slot = book;
  std::vector<std::function<void(std::shared_ptr<HostBook>)>> listeners;
  {
    std::lock_guard l(boot.lock_listeners_mutex);
    listeners = boot.open_listeners;
  }
  for (auto& f : listeners) f(book);
  co_return book;
}

}  // namespace

bool opens_without_question(const fs::path& data_dir) {
  auto header = existing_header(data_dir);
  return header && header->mode == vault::unlock::UnlockMode::Platform;
}

asio::awaitable<void> prepare_password_open(std::shared_ptr<CoreContext> core) {
  if (!core || !core->boot) co_return;
  BootContext& boot = *core->boot;
  {
    std::lock_guard l(boot.hash_memory_mutex);
    if (boot.hash_memory || boot.hash_memory_coming) co_return;
    boot.hash_memory_coming = true;
  }
  auto job = [dir = boot.data_dir]() -> Result<std::shared_ptr<crypto::Argon2Memory>> {
    auto header = existing_header(dir);
    if (!header || header->mode == vault::unlock::UnlockMode::Platform) return nullptr;
    auto memory = crypto::Argon2Memory::map({header->kdf.m_kib, header->kdf.t, header->kdf.p});
    if (!memory) return nullptr;  // the hash allocates its own
    return std::shared_ptr<crypto::Argon2Memory>(std::move(*memory));
  };
  auto made = co_await blocking(std::move(job));
  const bool open = vault_status(boot).state == VaultState::open;
  std::shared_ptr<crypto::Argon2Memory> unused;
  {
    std::lock_guard l(boot.hash_memory_mutex);
    boot.hash_memory_coming = false;
    if (made && *made) (open ? unused : boot.hash_memory) = std::move(*made);
  }
  release_later(std::move(unused));
}

VaultStatus vault_status(const BootContext& boot) {
  std::lock_guard l(boot.status_mutex);
  return boot.status;
}

Result<std::unique_ptr<vault::storage::Storage>> open_vault_job(OpenRequest request) {
  // The lock and the secret go when the request does, on every path.
  OpenRequest r = std::move(request);
  if (r.create) {
    auto s = vault::storage::create(r.dir, r.vault_id, r.credential, r.now_ms, r.device);
    if (!s) return fail(CodedError::from_vault(s.error()));
    return std::move(*s);
  }
  auto s = vault::storage::open(r.dir, r.vault_id, r.credential, r.key_proven);
  if (!s) return fail(CodedError::from_vault(s.error()));
  // The row's platform, and a name nobody chose, follow this computer. Mostly
  // nothing changes and nothing is written. A vault of a newer writer refuses
  // the change; it is open all the same.
  auto refreshed = ::korvane::sync::membership::refresh_own_device(**s, r.device, r.now_ms);
  if (!refreshed) log::logger("korvane_core::boot")->warn("device row not refreshed: {}", refreshed.error().display());
  return std::move(*s);
}

asio::awaitable<Result<std::shared_ptr<HostBook>>> open_task(std::shared_ptr<CoreContext> core,
                                                             std::optional<SecretString> password,
                                                             Entered entered, std::function<void()> key_proven) {
  if (!core || !core->boot) co_return fail_core(ErrorCode::invalid_input);
  std::optional<async::AsyncMutex::Guard> guard;
  try {
    guard.emplace(co_await core->boot->slot_lock.lock());
  } catch (...) {
    co_return fail_core(ErrorCode::cancelled);
  }
  auto r = co_await open_locked(core, password, entered, std::move(key_proven));
  password.reset();
  co_return r;
}

asio::awaitable<Result<void>> lock_task(std::shared_ptr<CoreContext> core, std::chrono::milliseconds save_limit) {
  if (!core || !core->boot) co_return Result<void>{};
  BootContext& boot = *core->boot;
  std::optional<async::AsyncMutex::Guard> guard;
  try {
    guard.emplace(co_await boot.slot_lock.lock());
  } catch (...) {
    co_return fail_core(ErrorCode::cancelled);
  }
  // From here no caller gets the book, and nothing below can keep the keys.
  std::shared_ptr<HostBook> book = std::exchange(boot.slot, nullptr);
  {
    std::lock_guard l(boot.status_mutex);
    if (boot.status.state == VaultState::open) boot.status.state = VaultState::locked;
  }
  if (!book) co_return Result<void>{};
  boot.kept = book;
  // The layout still pending is sealed with the vault's keys, so it is
  // written first, within its bound; its outcome never holds the keys back.
  Result<void> saved = std::unexpected(CodedError::internal());
  try {
    saved = co_await book->flush_pending_workspace(save_limit);
  } catch (...) {
  }
  co_await book->close_vault();
  std::vector<std::function<void()>> listeners;
  {
    std::lock_guard l(boot.lock_listeners_mutex);
    listeners = boot.lock_listeners;
  }
  for (auto& f : listeners) f();
  co_return saved;
}

void on_vault_lock(BootContext& boot, std::function<void()> listener) {
  std::lock_guard l(boot.lock_listeners_mutex);
  boot.lock_listeners.push_back(std::move(listener));
}

void on_vault_open(BootContext& boot, std::function<void(std::shared_ptr<HostBook>)> listener) {
  std::lock_guard l(boot.lock_listeners_mutex);
  boot.open_listeners.push_back(std::move(listener));
}

asio::awaitable<Result<std::shared_ptr<HostBook>>> open_host_book(std::weak_ptr<CoreContext> weak) {
  CO_TRY(core, weak_upgrade_or_cancelled(weak));
  if (!core->boot || vault_status(*core->boot).state != VaultState::open) co_return fail_core(ErrorCode::vault_locked);
  co_return co_await open_task(std::move(core), std::nullopt);
}

}  // namespace korvane::core::boot
