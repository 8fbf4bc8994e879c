/*
 * Connects the open host book's vault to a sync target and carries out the user's sync actions on
 * it. Target, status and cycle operations first go through engine(), which builds a sync engine
 * for the current book on demand and keeps it in engine_ until the book changes or stop() is
 * called. Changes to a device name, password or recovery key run as jobs on the book's vault.
 * Engine status events are turned into views and handed to the registered listeners. Where stored
 * state and credentials both change, the state is saved before the old credentials are forgotten.
 */
#include "core/sync/sync_facade.h"

#include "common/log.h"
#include "common/text.h"
#include "core/hostbook/host_book.h"
#include "sync/engine/run_steps.h"
#include "sync/engine/run_storage.h"
#include "sync/membership/access.h"
#include "sync/membership/device_key_rows.h"
#include "vault/inventory/deployments.h"
#include "sync/membership/device_rows.h"
#include "sync/membership/enrollment.h"
#include "sync/membership/errors.h"
#include "sync/membership/password_access.h"
#include "sync/storage/cancellable.h"
#include "vault/credentials/unlock_settings.h"
#include "vault/unlock/access.h"
#include "vault/unlock/unlock.h"

namespace korvane::core::sync {

namespace st = ::korvane::sync::storage;
using ::korvane::sync::SyncError;
using ::korvane::sync::StorageError;

namespace {

std::unexpected<CodedError> coded(const SyncError& e) { return std::unexpected(CodedError::from_sync(e)); }

// An absent target counts as not WebDAV, so callers can pass the old and the new target without
// checking them first.
bool is_webdav(const std::optional<TargetConfig>& t) { return t && std::holds_alternative<st::WebDavTarget>(*t); }

// What the target's meta record says, read before anything changes.
struct Found {
  ConnectResult result;
};

// A WebDAV target given again without a certificate (the form names none):
// the certificate trusted for the same server and account stays trusted.
void keep_trusted_certificate(TargetConfig& target, const eng::PersistedState& known) {
  auto* dav = std::get_if<st::WebDavTarget>(&target);
  // Other kinds of target, and a WebDAV target that brings its own certificate, are left as given.
  if (!dav || dav->pinned_certificate) return;
  // The configured target is looked at before the one being joined, and the first match wins.
  for (const auto* t : {&known.target, &known.joining}) {
    const auto* was = *t ? std::get_if<st::WebDavTarget>(&**t) : nullptr;
    // Trimming lets a URL with stray blanks around it still match. Any other difference in URL or
    // user means no certificate is carried over, so trust given to one server does not reach
    // another.
    if (was && was->pinned_certificate && text::trim(was->url) == text::trim(dav->url) && was->user == dav->user) {
      dav->pinned_certificate = was->pinned_certificate;
      return;
    }
  }
}

}  // namespace

SyncFacade::SyncFacade(BookSource books, std::shared_ptr<::korvane::keyring::PlatformKeyring> keyring,
                       StepsSource steps, asio::any_io_executor executor)
    : books_(std::move(books)), keyring_(std::move(keyring)), steps_(std::move(steps)), executor_(std::move(executor)) {
  // An empty source is replaced here, so engine() can call steps_ without a check. The default
  // makes a new DocumentRun for each engine built.
  if (!steps_) steps_ = [] { return std::make_shared<eng::DocumentRun>(); };
}

SyncFacade::SyncFacade(BookSource books, std::shared_ptr<::korvane::keyring::PlatformKeyring> keyring,
                       asio::any_io_executor executor)
    : SyncFacade(std::move(books), std::move(keyring), StepsSource{}, std::move(executor)) {}

// Uses the mutex that the event callback in engine() takes for its copy of the list. A new
// listener is not told the current status; it hears from the next status event on.
void SyncFacade::on_status(StatusListener listener) {
  std::lock_guard lock(listeners_mutex_);
  listeners_.push_back(std::move(listener));
}

// Returns the engine for the book that is open now, building it when there is none or the book has
// changed. The result is a copy that shares the handle, so an operation already under way keeps
// its engine even if stop() or a rebuild resets engine_.
asio::awaitable<Result<SyncFacade::Engine>> SyncFacade::engine() {
  // Held across the whole build, so that two callers arriving together don't each make an engine.
  auto guard = co_await engine_lock_.lock();
  CO_TRY(book, books_());
  // The book is remembered weakly: once the old one is gone, lock() gives null, which does not
  // match the open book, and a new engine is made.
  if (engine_ && engine_->book.lock() == book) co_return *engine_;

  auto vault = std::make_shared<HostBookVault>(book);
  // A vault opened by its password alone keeps the WebDAV password itself:
  // the keyring holds nothing else of it. Asked each time: a join puts a
  // vault that may open otherwise under the same book.
  auto mode = eng::locked(*vault, [](vault::storage::Storage& s) -> vault::VaultResult<vault::unlock::UnlockMode> {
    return s.header().mode;
  });
  // A vault whose header can't be read ends the build here, with engine_ still as it was.
  if (!mode) co_return coded(mode.error());
  std::shared_ptr<st::SecretStore> ring;
  if (keyring_) ring = std::make_shared<KeyringSecretStore>(keyring_);
  std::weak_ptr<HostBookVault> held = vault;
  // True only for a mode that was read and is not Password. A vault object that is gone or a
  // failed read gives false.
  auto use_keyring = [held] {
    auto v = held.lock();
    if (!v) return false;
    auto m = eng::locked(*v, [](vault::storage::Storage& s) -> vault::VaultResult<vault::unlock::UnlockMode> {
      return s.header().mode;
    });
    return m && *m != vault::unlock::UnlockMode::Password;
  };
  auto factory = std::make_shared<st::BackendFactory>(ring, std::make_shared<eng::VaultSecretStore>(vault), nullptr,
                                                      std::move(use_keyring));
  auto clock = clock_ ? clock_ : std::make_shared<eng::SystemClock>();
  auto made = eng::SyncEngine::make(vault, clock,
                                    std::make_shared<eng::FactoryProvider>(factory), steps_());
  if (!made) co_return coded(made.error());
  // Held weakly because the facade owns the engine through engine_ and the engine holds this
  // callback; a strong pointer would close a circle and neither would be freed.
  std::weak_ptr<SyncFacade> weak = weak_from_this();
  (*made)->subscribe(std::make_shared<std::function<void(const eng::SyncEvent&)>>([weak](const eng::SyncEvent& ev) {
    const auto* status = std::get_if<eng::SyncStatus>(&ev);
    auto self = weak.lock();
    if (!status || !self) return;
    const auto view = status_view(*status);
    // The listeners are called from a copy, outside the lock, so one of them may call on_status
    // without blocking on the mutex.
    std::vector<StatusListener> copy;
    {
      std::lock_guard lock(self->listeners_mutex_);
      copy = self->listeners_;
    }
    for (const auto& l : copy) l(view);
  }));
  // The previous engine (another host book) stops when its handle goes.
  engine_.reset();
  auto handle = std::make_shared<eng::SyncHandle>(*made);
  handle->start(executor_);
  // Set only after the new handle has been started, so later callers are handed a running engine.
  engine_ = Engine{book, handle, factory};
  co_return *engine_;
}

// Gives out the shared handle. As it goes through engine(), the first call also builds and starts
// the engine.
asio::awaitable<Result<std::shared_ptr<eng::SyncHandle>>> SyncFacade::load_state() {
  CO_TRY(e, co_await engine());
  co_return std::move(e.handle);
}

// Reports the status the engine already holds and does not run a cycle; sync_now does that.
asio::awaitable<Result<SyncStatusView>> SyncFacade::refresh_status() {
  CO_TRY(e, co_await engine());
  co_return status_view(e.handle->engine()->status());
}

asio::awaitable<Result<SyncTargetView>> SyncFacade::current_target() {
  CO_TRY(e, co_await engine());
  auto t = e.handle->engine()->target();
  if (!t) co_return coded(t.error());
  co_return target_view(*t);
}

// Joins three sources: the vault's device rows, the times last seen from the persisted sync state,
// and the hosts on which each device's hardware keys are deployed. The last seen times are copied
// into the job, as they are loaded outside it.
asio::awaitable<Result<std::vector<DeviceSummary>>> SyncFacade::device_summaries() {
  CO_TRY(e, co_await engine());
  auto persisted = eng::load_persisted_state(e.handle->engine()->vault());
  if (!persisted) co_return coded(persisted.error());
  auto read = [seen = persisted->device_seen](vault::storage::Storage& s) -> vault::VaultResult<std::vector<DeviceSummary>> {
    namespace mb = ::korvane::sync::membership;
    auto rows = TRY(mb::device_key_rows(s));
    auto deployed = TRY(vault::inventory::deployed_hosts(s.vdoc()));
    std::vector<DeviceSummary> out;
    for (const auto& r : rows) {
      DeviceSummary d;
      // A device with no recorded time keeps the field's default.
      if (auto it = seen.find(r.id); it != seen.end()) d.last_seen_ms = it->second;
      d.id = r.id.to_string();
      d.name = r.name;
      d.detail = r.enrolled_via;
      d.added_ms = r.created_at;
      d.removed = r.removed;
      d.pending = !r.confirmed;
      d.this_device = r.is_this_device;
      d.platform = r.platform;
      auto keys = TRY(mb::device_hardware_keys(s, r.id));
      d.has_device_key = !keys.empty();
      // A set, so that a host reached by several keys counts once: one key on hosts A and B and
      // another on B and C give 3, not 4.
      std::set<RecordId> hosts;
      for (const auto& k : keys)
        if (auto it = deployed.find(k); it != deployed.end()) hosts.insert(it->second.begin(), it->second.end());
      d.key_host_count = static_cast<std::uint32_t>(std::min<std::size_t>(hosts.size(), 0xffffffffu));
      out.push_back(std::move(d));
    }
    return out;
  };
  // The engine copy holds the book weakly, so it may have been closed since engine() returned;
  // that is reported as a locked vault.
  auto book = e.book.lock();
  if (!book) co_return std::unexpected(CodedError::core(ErrorCode::vault_locked));
  auto rows = co_await book->with_vault(std::move(read));
  co_return rows;
}

// A password given now goes through the factory's connect; without one, open gets only the vault
// id and the target.
asio::awaitable<Result<std::shared_ptr<st::StorageBackend>>> SyncFacade::open_for_connect(
    const Engine& e, const RecordId& vault_id, const TargetConfig& target, std::optional<SecretString> password) {
  // No co_await inside a conditional expression: GCC 12 gets its temporaries wrong.
  eng::SyncResult<std::shared_ptr<st::StorageBackend>> opened = std::unexpected(SyncError{});
  if (password) {
    SecretString given = std::move(*password);
    opened = co_await e.factory->connect(vault_id, target, std::move(given));
  } else {
    opened = co_await e.factory->open(vault_id, target);
  }
  if (!opened) co_return coded(opened.error());
  std::shared_ptr<st::StorageBackend> b = std::move(*opened);
  co_return b;
}

// Works in a fixed order: remember the old password, open the backend, read the target's meta
// record, save the new state, switch the engine over, drop the old credentials, then sync. Another
// vault's target is stored as well, but its sync is left out and the caller learns from the result
// what was found.
asio::awaitable<Result<ConnectResult>> SyncFacade::connect_target(TargetConfig target,
                                                                  std::optional<SecretString> password) {
  CO_TRY(e, co_await engine());
  auto engine = e.handle->engine();
  auto& vault = engine->vault();
  auto vault_id = eng::locked(vault, [](vault::storage::Storage& s) -> vault::VaultResult<RecordId> {
    return s.header().vault_id;
  });
  if (!vault_id) co_return coded(vault_id.error());
  // A failed load only means no certificate is carried over here; the state is loaded again below,
  // where a failure does end the call.
  if (auto known = eng::load_persisted_state(vault)) keep_trusted_certificate(target, *known);

  // The WebDAV password has one slot per vault: what it held before is put
  // back when this connect does not go through.
  st::SecretStore* slot = e.factory->where();
  const std::string slot_key = e.factory->key_for(*vault_id);
  // Two levels with different meanings: an empty outer value means the slot is not to be touched,
  // an empty inner one means the slot held nothing and restoring it means removing the entry.
  std::optional<std::optional<SecretBytes>> previous;
  const bool new_password = password && std::holds_alternative<st::WebDavTarget>(target);
  if (new_password && slot) {
    auto held = co_await slot->get(slot_key);
    // If the old password can't be read it could not be put back either, so the call stops before
    // the backend is opened.
    if (!held) co_return coded(held.error());
    previous = std::move(*held);
  }
  // A failed restore is only logged, so the caller still gets the error that caused it.
  auto put_back = [&]() -> asio::awaitable<void> {
    if (!previous) co_return;
    eng::SyncResult<void> r;
    if (*previous) {
      SecretBytes old((**previous).data(), (**previous).size());
      r = co_await slot->store(slot_key, std::move(old));
    } else {
      r = co_await slot->remove(slot_key);
    }
    if (!r) log::logger("korvane_sync::engine")->info("sync: the previous password could not be put back: {}", r.error().display());
  };

  CO_TRY(backend, co_await open_for_connect(e, *vault_id, target, std::move(password)));

  Cancel cancel;
  ConnectResult found;
  std::optional<TargetConfig> old_target;
  {
    // Keeps engine runs out while the state and backend are exchanged. The guard ends with this
    // block, ahead of the run_cycle call further down.
    auto runs = co_await engine->hold_runs();
    auto meta = co_await st::cancellable(backend, backend->read("meta.json"), cancel);
    std::optional<SyncError> failed;
    // A missing meta record is a normal answer and marks an empty target; any other read error
    // fails the connect.
    if (!meta && meta.error().kind != StorageError::Kind::not_found) {
      failed = st::sync_error_of(meta.error());
    } else if (!meta) {
      // An empty target gets this vault from this device: not before its
      // recovery words are written down, the way back in for every device.
      auto words = eng::locked(vault, [](vault::storage::Storage& s) { return vault::credentials::recovery_status(s); });
      if (!words)
        failed = words.error();
      else if (words->state == vault::credentials::RecoveryState::pending)
        failed = ::korvane::sync::membership::sync_error_of(vault::VaultError::of(vault::VaultError::Kind::recovery_unconfirmed));
      else
        found.kind = ConnectResult::Kind::empty_target;
    } else {
      auto decoded = ::korvane::sync::engine::decode_target_meta(meta->bytes);
      if (!decoded) {
        failed = decoded.error();
      } else if (decoded->vault_id == *vault_id) {
        found.kind = ConnectResult::Kind::this_vault;
      } else {
        // The caller needs the other vault's id, and whether it has a password record, to offer a
        // way to join it.
        found.kind = ConnectResult::Kind::other_vault;
        found.vault_id = decoded->vault_id.to_string();
        found.password_join = decoded->password.has_value();
      }
    }
    // An earlier failure is folded into this result, so one branch below handles it together with
    // a failed load and restores the password for both.
    auto persisted = failed ? eng::SyncResult<eng::PersistedState>(std::unexpected(*failed))
                            : eng::load_persisted_state(vault);
    if (!persisted) {
      co_await put_back();
      co_return coded(persisted.error());
    }
    // Taken before the new state is saved, since the cleanup after this block needs to know which
    // credentials belonged to the old target.
    old_target = persisted->target;
    // For another vault the existing state is kept and only its target changes. For an empty
    // target or this vault's own, a new state is started, so nothing recorded against the former
    // target is carried along.
    auto fresh = found.kind == ConnectResult::Kind::other_vault ? *persisted : eng::PersistedState::for_target(target);
    fresh.target = target;
    auto saved = eng::save_persisted_state(vault, fresh);
    if (!saved) {
      co_await put_back();
      co_return coded(saved.error());
    }
    // Follows the save, so a failed save leaves the engine on the backend it had.
    engine->adopt_backend(backend);
    // A join prepared for the target before is not this one's.
    engine->set_pending_join(std::nullopt);
    auto status = engine->build_status(fresh, eng::SyncState::of(eng::SyncState::Kind::idle), {});
    // A status that can't be built is skipped: the new state is already saved and the connect goes
    // on.
    if (status) engine->set_status(*status);
  }
  // Both WebDAV: the slot now holds the new password, and forgetting the old
  // target would delete it.
  if (old_target && *old_target != target && !(is_webdav(old_target) && is_webdav(target))) {
    auto forgot = co_await e.factory->forget(*vault_id, *old_target);
    if (!forgot) log::logger("korvane_sync::engine")->info("sync: old credentials stay: {}", forgot.error().display());
  }
  if (found.kind == ConnectResult::Kind::other_vault) co_return found;
  // The target is saved and adopted by now, so an error from this first cycle is returned without
  // undoing the connect.
  auto cycle = co_await engine->run_cycle(cancel);
  if (!cycle) co_return coded(cycle.error());
  co_return found;
}

asio::awaitable<Result<SyncStatusView>> SyncFacade::sync_now() {
  CO_TRY(e, co_await engine());
  auto engine = e.handle->engine();
  // Clears a block or a waiting retry time left by earlier runs before the cycle that the user
  // asked for.
  engine->with_schedule([](eng::SyncSchedule& s, eng::ProblemTracker&) {
    s.blocked = false;
    s.retry_at.reset();
  });
  auto r = co_await engine->run_cycle(Cancel());
  if (!r) co_return coded(r.error());
  co_return status_view(*r);
}

asio::awaitable<Result<void>> SyncFacade::disconnect_target() {
  CO_TRY(e, co_await engine());
  auto engine = e.handle->engine();
  // Held to the end of the method, so no run works with the target while its state, backend and
  // credentials are taken away.
  auto runs = co_await engine->hold_runs();
  auto& vault = engine->vault();
  // Read before the entry is cleared, because forget needs the old target and it can't be read
  // from the vault afterwards.
  auto persisted = eng::load_persisted_state(vault);
  if (!persisted) co_return coded(persisted.error());
  // The state first: a password forgotten before a save that fails would
  // leave a target without its password.
  auto cleared = eng::locked(vault, [](vault::storage::Storage& s) {
    return ::korvane::sync::membership::put_sync_entry(s, std::nullopt);
  });
  if (!cleared) co_return coded(cleared.error());
  engine->drop_backend();
  engine->set_pending_join(std::nullopt);
  auto status = engine->build_status({}, eng::SyncState::of(eng::SyncState::Kind::unconfigured), {});
  if (status) engine->set_status(*status);
  if (persisted->target) {
    auto vault_id = eng::locked(vault, [](vault::storage::Storage& s) -> vault::VaultResult<RecordId> {
      return s.header().vault_id;
    });
    if (!vault_id) co_return coded(vault_id.error());
    // The target is already gone from the state here; an error means only that its stored
    // credentials could not be removed.
    auto forgot = co_await e.factory->forget(*vault_id, *persisted->target);
    if (!forgot) co_return coded(forgot.error());
  }
  co_return Result<void>{};
}

asio::awaitable<Result<void>> SyncFacade::cancel_join() {
  CO_TRY(e, co_await engine());
  auto engine = e.handle->engine();
  auto& vault = engine->vault();
  auto persisted = eng::load_persisted_state(vault);
  if (!persisted) co_return coded(persisted.error());
  // A link offer goes with the join.
  auto cleared = eng::locked(vault, [](vault::storage::Storage& s) {
    return ::korvane::sync::membership::clear_enrollment(s);
  });
  if (!cleared) co_return coded(cleared.error());
  // Moves the joining target out and leaves it empty in the state: the save below then writes a
  // state without the join, while the local copy still names the credentials to forget.
  auto joining = std::exchange(persisted->joining, std::nullopt);
  auto saved = eng::save_persisted_state(vault, *persisted);
  if (!saved) co_return coded(saved.error());
  engine->set_pending_join(std::nullopt);
  // One slot per vault: a join's WebDAV password beside a configured WebDAV
  // target is that target's slot, and forgetting it would cut the target off.
  if (joining && joining != persisted->target && !(is_webdav(joining) && is_webdav(persisted->target))) {
    auto vault_id = eng::locked(vault, [](vault::storage::Storage& s) -> vault::VaultResult<RecordId> {
      return s.header().vault_id;
    });
    // The join is cancelled and saved at this point, so trouble with its credentials does not fail
    // the call.
    if (vault_id) {
      auto forgot = co_await e.factory->forget(*vault_id, *joining);
      if (!forgot) log::logger("korvane_sync::members")->info("sync: join credentials stay: {}", forgot.error().display());
    }
  }
  co_return Result<void>{};
}

// Needs only the book, so it works without building an engine. The time is taken before the job is
// queued and passed in with the new name.
asio::awaitable<Result<void>> SyncFacade::rename_device(std::string device_id, std::string name) {
  CO_TRY(book, books_());
  auto id = RecordId::parse(device_id);
  if (!id) co_return std::unexpected(CodedError::from_vault(vault::VaultError::invalid("id")));
  const auto now = hostbook::epoch_millis(std::chrono::system_clock::now());
  auto step = [id = *id, name = std::move(name), now](vault::storage::Storage& s) {
    return ::korvane::sync::membership::set_device_name(s, id, name, now);
  };
  auto renamed = co_await book->with_vault(std::move(step));
  co_return renamed;
}

asio::awaitable<Result<void>> SyncFacade::adopt_new_vault_password(SecretString current, SecretString next) {
  namespace un = vault::unlock;
  CO_TRY(book, books_());
  auto read_header = [](vault::storage::Storage& s) -> vault::VaultResult<std::pair<un::UnlockMode, RecordId>> {
    return std::pair{s.header().mode, s.header().vault_id};
  };
  CO_TRY(header, co_await book->with_vault(std::move(read_header)));
  // Builds the credential in the form the vault's mode calls for. It is used for the current and
  // the next password with the same platform key, so only the password part changes.
  auto credential = [](std::optional<vault::key_tree::Key32> platform, SecretString password) -> un::UnlockCredential {
    if (platform) return un::PlatformAndPassword{*platform, std::move(password)};
    return un::PasswordCredential{std::move(password)};
  };
  std::optional<vault::key_tree::Key32> platform;
  // In the other modes platform stays empty and the password is used alone.
  if (header.first == un::UnlockMode::PlatformAndPassword) {
    if (!keyring_) co_return std::unexpected(CodedError::core(ErrorCode::key_unavailable));
    auto key = co_await keyring_->get(::korvane::keyring::vault_key_entry(header.second.to_string()));
    // A failed read, a missing entry and a key that is not 32 bytes long all give key_unavailable.
    // The length check also has to come before the copy below, which reads exactly 32 bytes.
    if (!key || !*key || (*key)->size() != 32) co_return std::unexpected(CodedError::core(ErrorCode::key_unavailable));
    std::array<std::uint8_t, 32> raw{};
    std::copy((*key)->data(), (*key)->data() + 32, raw.begin());
    platform.emplace(raw);
    // The working copy is wiped once its bytes are in platform.
    secure_zero(raw.data(), raw.size());
  }
  // Two jobs: the current password proven first, then the new one taken.
  auto proven = credential(platform, std::move(current));
  auto prove = [proven = std::move(proven)](vault::storage::Storage& s) -> vault::VaultResult<void> {
    // Only the success of the unwrap matters, so the key it yields is dropped. A wrong current
    // password fails here, and the check after this job ends the call before adopt_password runs.
    auto lmk = TRY(un::unwrap_lmk(s.header(), proven));
    (void)lmk;
    return {};
  };
  CO_CHECK(co_await book->with_vault(std::move(prove)));
  auto taken = credential(platform, std::move(next));
  auto adopt = [taken = std::move(taken)](vault::storage::Storage& s) {
    return ::korvane::sync::membership::adopt_password(s, taken);
  };
  auto adopted = co_await book->with_vault(std::move(adopt));
  co_return adopted;
}

asio::awaitable<Result<SecretString>> SyncFacade::regenerate_recovery_key() {
  CO_TRY(book, books_());
  auto renew = [](vault::storage::Storage& s) -> vault::VaultResult<SecretString> {
    // The new key is made and its words are read in the same job, so nothing can change the vault
    // in between and the words belong to the key just made.
    TRY(::korvane::sync::membership::new_recovery_key(s));
    return vault::unlock::recovery_phrase(s.device_keys());
  };
  CO_TRY(words, co_await book->with_vault(std::move(renew)));
  // The other devices get the new recovery record with the next cycle.
  CO_TRY(e, co_await engine());
  e.handle->engine()->notify(eng::SyncTrigger::local_change);
  co_return words;
}

// A later operation finds engine_ empty and has engine() build a new one, so stopping is not
// final.
void SyncFacade::stop() {
  // Without the async lock: dropping the handle is all it takes.
  engine_.reset();
}

}  // namespace korvane::core::sync
