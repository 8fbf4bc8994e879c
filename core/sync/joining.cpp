// Joining the vault a connected target holds: the device link (this device's
// offer shown as a QR code, the wait for a member's answer) and the join by
// the answer's wrap, the vault password or the recovery phrase.
#include <cstddef>  // before asio

#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "common/crypto/base64.h"
#include "common/crypto/random.h"
#include "common/log.h"
#include "core/boot/vault_key_copies.h"
#include "core/sync/sync_facade.h"
#include "sync/engine/run_steps.h"
#include "sync/engine/state.h"
#include "sync/membership/enrollment.h"
#include "sync/membership/join.h"
#include "sync/membership/rotation.h"
#include "sync/storage/cancellable.h"
#include "vault/devices/devices.h"
#include "vault/sync_paths/sync_path.h"
#include "vault/unlock/access.h"

namespace korvane::core::sync {

namespace st = ::korvane::sync::storage;
namespace mb = ::korvane::sync::membership;
using ::korvane::sync::SyncError;
using ::korvane::sync::StorageError;

namespace {

std::unexpected<CodedError> coded(const SyncError& e) { return std::unexpected(CodedError::from_sync(e)); }

constexpr std::string_view kLinkPrefix = "KORVANE-ENROLL:1:";

void put_u64(crypto::Bytes& out, std::uint64_t v) {
  for (int i = 7; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The offer as the link carries it: version 1, the vault and device ids, the
// one-time secret and the signing key (six 16-byte values), the time, the
// key-agreement key, the identity signature, the platform and the name.
SecretString link_text(const mb::EnrollmentOffer& o) {
  crypto::Bytes p;
  p.reserve(203 + o.name.size());
  p.push_back(1);
  p.insert(p.end(), o.vault_id.bytes().begin(), o.vault_id.bytes().end());
  p.insert(p.end(), o.device_id.bytes().begin(), o.device_id.bytes().end());
  const auto secret = o.secret.span();
  p.insert(p.end(), secret.begin(), secret.end());
  p.insert(p.end(), o.sign_public_key.begin(), o.sign_public_key.end());
  put_u64(p, static_cast<std::uint64_t>(o.created_at));
  p.insert(p.end(), o.kex_public_key.begin(), o.kex_public_key.end());
  p.insert(p.end(), o.self_sig.begin(), o.self_sig.end());
  auto platform = vault::devices::platform_from_text(o.platform);
  p.push_back(platform ? static_cast<std::uint8_t>(*platform) : 0);
  p.push_back(static_cast<std::uint8_t>(o.name.size()));
  p.insert(p.end(), o.name.begin(), o.name.end());
  std::string encoded = crypto::base64url_encode(crypto::ByteView(p.data(), p.size()));
  SecretString text(kLinkPrefix);
  text.append(encoded);
  secure_zero(p.data(), p.size());
  secure_zero(encoded.data(), encoded.size());
  return text;
}

// The target's meta record (the vault being joined).
asio::awaitable<eng::SyncResult<vault::sync_meta::Meta>> read_meta(st::StorageBackend& backend,
                                                                    std::shared_ptr<st::StorageBackend> owner,
                                                                    const Cancel& cancel) {
  auto read = co_await st::cancellable(owner, backend.read("meta.json"), cancel);
  if (!read) co_return std::unexpected(st::sync_error_of(read.error()));
  co_return eng::decode_target_meta(read->bytes);
}

// The current generation's newest snapshot per device (ascending device id)
// and its logs in listing order, opened with the joined key; objects that do
// not open, or vanished since the listing, are left out. What was read is
// recorded as the cache the joined copy starts with: its first run reads none
// of it again.
struct Fetched {
  std::vector<SecretBytes> blobs;
  std::map<std::string, eng::CacheEntry> cache;
};
asio::awaitable<eng::SyncResult<Fetched>> fetch_generation(std::shared_ptr<st::StorageBackend> backend,
                                                           const vault::sync_meta::Meta& meta, const mb::SyncKey& key,
                                                           const Cancel& cancel) {
  using vault::sync_paths::SyncPath;
  auto listed = co_await st::cancellable(backend, backend->list(""), cancel);
  if (!listed) co_return std::unexpected(st::sync_error_of(listed.error()));
  std::map<RecordId, std::pair<std::uint64_t, const st::ObjectInfo*>> snapshots;
  std::vector<std::pair<const st::ObjectInfo*, mb::ObjectExpect>> logs;
  for (const auto& o : *listed) {
    auto path = vault::sync_paths::classify(o.key);
    if (!path) continue;
    if (const auto* l = std::get_if<SyncPath::LogEntry>(&path->value)) {
      if (l->generation == meta.generation)
        logs.push_back({&o, {mb::ObjectKind::log, l->generation, l->device_id, l->sequence}});
    } else if (const auto* s = std::get_if<SyncPath::Snapshot>(&path->value)) {
      if (s->generation != meta.generation) continue;
      auto& kept = snapshots[s->device_id];
      if (!kept.second || s->time_ms >= kept.first) kept = {s->time_ms, &o};
    }
  }
  std::vector<std::pair<const st::ObjectInfo*, mb::ObjectExpect>> order;
  for (const auto& [device, snap] : snapshots)
    order.push_back({snap.second, {mb::ObjectKind::snapshot, meta.generation, device, snap.first}});
  order.insert(order.end(), logs.begin(), logs.end());
  Fetched out;
  for (const auto& [info, expect] : order) {
    std::string k = info->key;
    auto data = co_await st::cancellable(backend, backend->read(std::move(k)), cancel);
    if (!data && data.error().kind == StorageError::Kind::not_found) continue;
    if (!data) co_return std::unexpected(st::sync_error_of(data.error()));
    auto opened = mb::open_object(key, expect, crypto::ByteView(data->bytes.data(), data->bytes.size()));
    if (!opened) continue;
    out.cache[info->key] = eng::cache_entry_of(*data, *info, expect.kind, *opened);
    out.blobs.push_back(SecretBytes(opened->body()));
  }
  co_return out;
}

}  // namespace

asio::awaitable<Result<ProtectionSummary>> SyncFacade::protection_summary() {
  CO_TRY(book, books_());
  auto read = [](vault::storage::Storage& s) -> vault::VaultResult<vault::unlock::UnlockMode> {
    return s.header().mode;
  };
  CO_TRY(mode, co_await book->with_vault(std::move(read)));
  CO_TRY(wait, co_await book->recovery_wait());
  co_return ProtectionSummary{mode, std::move(wait), keyring_};
}

asio::awaitable<Result<DeviceLink>> SyncFacade::start_enrollment_op() {
  CO_TRY(e, co_await engine());
  auto engine = e.handle->engine();
  auto backend = co_await engine->prepare();
  if (!backend) co_return coded(backend.error());
  Cancel cancel;
  auto meta = co_await read_meta(**backend, *backend, cancel);
  if (!meta) co_return coded(meta.error());
  const auto now = engine->clock().now_wall_ms();
  auto offer = eng::locked(engine->vault(), [&](vault::storage::Storage& s) -> vault::VaultResult<mb::EnrollmentOffer> {
    auto entry = TRY(mb::read_device_entry(s, s.keys().device_id));
    vault::storage::DeviceLabel label{"", "linux"};
    if (entry) label = {entry->name, entry->platform};
    return mb::start_enrollment(s, meta->vault_id, label, now);
  });
  if (!offer) co_return coded(offer.error());
  auto text = link_text(*offer);
  auto qr = qr_image(text.view(), now);
  if (!qr) co_return std::unexpected(CodedError::internal());
  // The image keeps the text for the page to show or copy; nothing else does.
  DeviceLink link{std::move(*qr), now};
  co_return link;
}

namespace {

// How this device opens its copy of the joined vault: the password given
// for it, else the vault password it joined with.
Result<vault::unlock::UnlockCredential> join_credential(std::optional<SecretString> vault_password,
                                                        std::optional<SecretString> local) {
  if (local && !local->empty()) return vault::unlock::UnlockCredential(vault::unlock::PasswordCredential{std::move(*local)});
  if (vault_password) return vault::unlock::UnlockCredential(vault::unlock::PasswordCredential{std::move(*vault_password)});
  // The page asks for the missing password by this field.
  return std::unexpected(CodedError::core(ErrorCode::invalid_input).with_detail("field", "local_password"));
}

// Without a password for its copy, a device whose vault opens by the desktop
// keyring alone has the joined copy open the same way.
bool opens_by_keyring(eng::SyncEngine& engine, const std::shared_ptr<::korvane::keyring::PlatformKeyring>& ring) {
  if (!ring) return false;
  auto mode = eng::locked(engine.vault(), [](vault::storage::Storage& s) -> vault::VaultResult<vault::unlock::UnlockMode> {
    return s.header().mode;
  });
  return mode && *mode == vault::unlock::UnlockMode::Platform;
}

// The joined vault's key in the keyring under its name, there before the copy
// is made with it (the copy would not open otherwise). A key already there
// belongs to another copy of this vault opened by the same keyring: it is
// taken as it is, since a new one would lock that copy out. `stored` tells
// whether this join put the key there.
asio::awaitable<Result<vault::unlock::UnlockCredential>> keyring_credential(::korvane::keyring::PlatformKeyring& ring,
                                                                            const RecordId& vault_id, bool& stored) {
  stored = false;
  const std::string entry = ::korvane::keyring::vault_key_entry(vault_id.to_string());
  using VS = ::korvane::sync::VaultSideError;
  auto held = co_await ring.get(entry);
  // Not readable: a key of this join's own is stored, as when there is none.
  if (!held) log::logger("korvane_sync::members")->info("keyring: {}", ::korvane::keyring::describe(held.error()));
  else if (*held && (*held)->size() == vault::key_tree::Key32::size())
    co_return vault::unlock::UnlockCredential(vault::unlock::PlatformSecret{vault::key_tree::Key32((*held)->span())});
  SecretBytes key(vault::key_tree::Key32::size());
  if (!crypto::random_bytes(key.span())) co_return std::unexpected(CodedError::internal());
  vault::key_tree::Key32 k(key.span());
  auto put = co_await ring.store(entry, std::move(key), false);
  if (!put) {
    log::logger("korvane_sync::members")->info("keyring: {}", ::korvane::keyring::describe(put.error()));
    co_return coded(SyncError::from_vault(VS::of(VS::Kind::secure_storage)));
  }
  stored = true;
  co_return vault::unlock::UnlockCredential(vault::unlock::PlatformSecret{std::move(k)});
}

// A joined copy that took the key another copy left in the keyring is counted,
// so that either copy's erase leaves the key to the other. A copy of this very
// vault joining again had the key already and is not counted twice.
asio::awaitable<void> count_shared_key(::korvane::keyring::PlatformKeyring& ring, const RecordId& joined_id,
                                       const std::optional<RecordId>& own_id) {
  if (own_id && *own_id == joined_id) co_return;
  auto added = co_await ::korvane::core::boot::add_vault_key_copy(ring, joined_id.to_string());
  if (!added)
    log::logger("korvane_sync::members")->warn("keyring: the copies of the vault's key were not counted: {}",
                                               ::korvane::keyring::describe(added.error()));
}

// This copy's vault id, before a join puts the joined one in its place.
std::optional<RecordId> own_vault_id(eng::SyncEngine& engine) {
  auto id = eng::locked(engine.vault(), [](vault::storage::Storage& s) -> vault::VaultResult<RecordId> {
    return s.header().vault_id;
  });
  if (!id) return std::nullopt;
  return *id;
}

// A join that failed after its key went into the keyring takes it out again.
asio::awaitable<void> forget_keyring_key(::korvane::keyring::PlatformKeyring& ring, const RecordId& vault_id) {
  auto removed = co_await ring.remove(::korvane::keyring::vault_key_entry(vault_id.to_string()));
  if (!removed) log::logger("korvane_sync::members")->info("keyring: {}", ::korvane::keyring::describe(removed.error()));
}

// Waits `period` unless the token fires first (then false).
asio::awaitable<bool> pause(std::chrono::steady_clock::duration period, const Cancel& cancel) {
  auto timer = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor, period);
  auto reg = cancel.on_cancel([timer] { asio::post(timer->get_executor(), [timer] { timer->cancel(); }); });
  std::error_code ec;
  co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
  co_return !cancel.is_cancelled();
}

// The sponsor's own object on the target, when it has one: its identity
// checked, the wrap's signature verified with its key.
asio::awaitable<bool> sponsor_signed(std::shared_ptr<st::StorageBackend> backend, const mb::WrapEntry& wrap,
                                     const RecordId& vault_id, const RecordId& own, const Cancel& cancel) {
  const std::string key = vault::sync_paths::SyncPath{vault::sync_paths::SyncPath::Device{wrap.sponsor}}.fmt();
  auto read = co_await st::cancellable(backend, backend->read(key), cancel);
  if (!read) co_return read.error().kind == StorageError::Kind::not_found;
  auto file = mb::parse_wrap_file(crypto::ByteView(read->bytes.data(), read->bytes.size()));
  if (!file || file->device_id != wrap.sponsor || file->vault_id != vault_id) co_return false;
  if (!vault::devices::check_identity(file->identity, vault_id, wrap.sponsor)) co_return false;
  co_return mb::verify_wrap(wrap, vault_id, own,
                            crypto::ByteView(file->identity.sign_public_key.data(), file->identity.sign_public_key.size()))
      .has_value();
}

}  // namespace

asio::awaitable<Result<ConnectResult>> SyncFacade::join_offer() {
  CO_TRY(e, co_await engine());
  auto engine = e.handle->engine();
  auto to = co_await eng::joining_backend(engine);
  if (!to) co_return coded(to.error());
  Cancel cancel;
  auto meta = co_await read_meta(*to->backend, to->backend, cancel);
  if (!meta) co_return coded(meta.error());
  const auto own = own_vault_id(*engine);
  if (!own) co_return std::unexpected(CodedError::core(ErrorCode::vault_locked));
  ConnectResult found;
  found.kind = meta->vault_id == *own ? ConnectResult::Kind::this_vault : ConnectResult::Kind::other_vault;
  if (found.kind == ConnectResult::Kind::other_vault) {
    found.vault_id = meta->vault_id.to_string();
    found.password_join = meta->password.has_value();
  }
  co_return found;
}

asio::awaitable<Result<std::uint32_t>> SyncFacade::check_device_link(Cancel cancel) {
  CO_TRY(e, co_await engine());
  auto engine = e.handle->engine();
  auto backend = co_await engine->prepare();
  if (!backend) co_return coded(backend.error());
  auto own = eng::locked(engine->vault(), [](vault::storage::Storage& s) -> vault::VaultResult<RecordId> {
    return s.keys().device_id;
  });
  if (!own) co_return coded(own.error());
  const std::string answer_key = vault::sync_paths::SyncPath{vault::sync_paths::SyncPath::Device{*own}}.fmt();
  for (;;) {
    const bool go_on = co_await pause(kLinkPoll, cancel);
    if (!go_on) co_return coded(SyncError::of(SyncError::Kind::cancelled));
    const auto now = engine->clock().now_wall_ms();
    auto started = eng::locked(engine->vault(), [](vault::storage::Storage& s) -> vault::VaultResult<std::int64_t> {
      const auto& pending = s.device_keys().enrollment;
      if (!pending) return std::unexpected(vault::VaultError::invalid("enrollment"));
      return pending->created_at;
    });
    if (!started) co_return coded(SyncError::of(SyncError::Kind::no_enrollment));
    std::int64_t age = 0;
    if (!__builtin_sub_overflow(now, *started, &age) && age > mb::kEnrollmentLifetimeMs)
      co_return coded(SyncError::of(SyncError::Kind::enrollment_expired));
    auto meta = co_await read_meta(**backend, *backend, cancel);
    if (!meta) co_return coded(meta.error());
    auto read = co_await st::cancellable(*backend, (*backend)->read(answer_key), cancel);
    if (!read && read.error().kind == StorageError::Kind::not_found) continue;
    if (!read) co_return coded(st::sync_error_of(read.error()));
    auto file = mb::parse_wrap_file(crypto::ByteView(read->bytes.data(), read->bytes.size()));
    if (!file) continue;
    // The answer must be this device's own identity, for this vault, with a
    // wrap of the target's generation and key that opens with the offer's secret.
    if (!vault::devices::check_identity(file->identity, meta->vault_id, *own)) continue;
    std::optional<mb::AcceptedWrap> accepted;
    auto took = eng::locked(engine->vault(), [&](vault::storage::Storage& s) -> vault::VaultResult<bool> {
      auto a = mb::accept_qr_wrap(s, *file, {meta->vault_id, meta->generation, mb::key_id_bytes(meta->key_id)}, now);
      if (!a && a.error().kind == vault::VaultError::Kind::enrollment_expired) return std::unexpected(a.error());
      if (!a) return false;
      accepted.emplace(std::move(*a));
      return true;
    });
    if (!took) co_return coded(SyncError::of(SyncError::Kind::enrollment_expired));
    if (!*took) continue;
    const bool signed_ok = co_await sponsor_signed(*backend, accepted->wrap, meta->vault_id, *own, cancel);
    if (!signed_ok) continue;
    co_return accepted->code;
  }
}

namespace {

// The replaced vault lies under its backup name; the new one is in the book.
asio::awaitable<eng::SyncResult<eng::SyncStatus>> finish_join(std::shared_ptr<hostbook::HostBook> book,
                                                         std::shared_ptr<eng::SyncEngine> engine,
                                                         std::shared_ptr<st::StorageBackend> backend,
                                                         std::shared_ptr<st::BackendFactory> factory,
                                                         TargetConfig target, mb::JoinMaterial material,
                                                         std::map<std::string, eng::CacheEntry> read,
                                                         vault::unlock::UnlockCredential credential,
                                                         SyncFacade::ReplacedListener replaced) {
  Cancel cancel;
  // The joined copy is made with its target and what of it was read: a stop
  // after the copy is in place still syncs with the target at the next start.
  eng::PersistedState state = eng::PersistedState::for_target(target);
  state.cache = std::move(read);
  if (auto j = eng::state_to_json(state)) material.sync_state = j->dump();
  RecordId previous_id;
  std::filesystem::path backup;
  std::optional<SecretBytes> held;
  const RecordId joined_id = material.vault_id;
  {
    auto runs = co_await engine->hold_runs();
    auto before = eng::locked(engine->vault(), [](vault::storage::Storage& s) -> vault::VaultResult<RecordId> {
      return s.header().vault_id;
    });
    CO_CHECK(before);
    // The replaced vault's device-local entries go with it: its password is read first.
    auto kept = co_await factory->held_credentials(*before, target);
    held = CO_VALUE(kept);
    auto failed = std::make_shared<std::optional<vault::VaultError>>();
    auto step = [&, failed](vault::storage::Storage& s) -> vault::VaultResult<std::unique_ptr<vault::storage::Storage>> {
      previous_id = s.header().vault_id;
      auto entry = mb::read_device_entry(s, s.keys().device_id);
      vault::storage::DeviceLabel label{"", "linux"};
      if (entry && *entry) label = {(*entry)->name, (*entry)->platform};
      auto joined = mb::complete_join(s, credential, std::move(material), label);
      if (!joined) *failed = joined.error();
      return joined;
    };
    auto replaced = co_await book->replace_vault(std::move(step));
    if (!replaced) {
      using VK = vault::VaultError::Kind;
      if (!*failed) co_return std::unexpected(SyncError::from_vault(::korvane::sync::VaultSideError::of(
          ::korvane::sync::VaultSideError::Kind::vault, replaced.error().key)));
      const auto kind = (*failed)->kind;
      if (kind == VK::authentication_failed || kind == VK::document_invalid)
        co_return std::unexpected(SyncError::verification("join"));
      if (kind == VK::enrollment_expired) co_return std::unexpected(SyncError::of(SyncError::Kind::enrollment_expired));
      co_return std::unexpected(mb::sync_error_of(**failed));
    }
    auto retired = mb::retire_vault(std::move(*replaced));
    if (!retired) co_return std::unexpected(mb::sync_error_of(retired.error()));
    backup = *retired;
  }
  if (replaced) replaced(previous_id, joined_id, backup);
  auto moved = co_await factory->carry_credentials(previous_id, joined_id, target, std::move(held));
  if (!moved) log::logger("korvane_sync::members")->info("sync: credentials did not move: {}", moved.error().display());
  CO_CHECK(eng::save_persisted_state(engine->vault(), state));
  engine->adopt_backend(std::move(backend));
  engine->set_pending_join(std::nullopt);
  co_return co_await engine->run_cycle(cancel);
}

}  // namespace

asio::awaitable<Result<SyncStatusView>> SyncFacade::join_with_secret(SecretString secret, bool recovery,
                                                                     JoinChoice choice) {
  CO_TRY(e, co_await engine());
  auto engine = e.handle->engine();
  auto to = co_await eng::joining_backend(engine);
  if (!to) co_return coded(to.error());
  auto& [target, backend] = *to;
  // This device's own content goes along only when the user said so.
  auto empty = engine->check_local_empty(choice.merge_local);
  if (!empty) co_return coded(empty.error());
  Cancel cancel;
  auto meta = co_await read_meta(*backend, backend, cancel);
  if (!meta) co_return coded(meta.error());
  const bool no_password = recovery && (!choice.local_password || choice.local_password->empty());
  const bool by_keyring = no_password && opens_by_keyring(*engine, keyring_);
  auto local = by_keyring ? Result<vault::unlock::UnlockCredential>(vault::unlock::PasswordCredential{})
                          : join_credential(recovery ? std::nullopt : std::optional<SecretString>(secret.clone()),
                                            std::move(choice.local_password));
  CO_CHECK(local);
  auto key = recovery ? vault::unlock::open_with_recovery(*meta, secret.view())
                      : vault::unlock::open_with_password(*meta, secret.view());
  if (!key) {
    using VS = ::korvane::sync::VaultSideError;
    co_return coded(SyncError::from_vault(VS::of(recovery ? VS::Kind::wrong_recovery_key : VS::Kind::wrong_password)));
  }
  mb::JoinMaterial m;
  m.access = *meta;
  m.vault_id = meta->vault_id;
  m.joined_at = engine->clock().now_wall_ms();
  m.material.generation = key->generation;
  m.material.vk = mb::Key32(key->key_material.span().first(32));
  m.material.fk = mb::Key32(key->key_material.span().subspan(32, 32));
  m.method = recovery ? mb::JoinMethod::recovery : mb::JoinMethod::password;
  m.bring_along = choice.merge_local;
  auto blobs = co_await fetch_generation(backend, *meta, mb::sync_key_of(meta->vault_id, key->generation, m.material.vk),
                                         cancel);
  if (!blobs) co_return coded(blobs.error());
  m.blobs = std::move(blobs->blobs);
  auto book = e.book.lock();
  if (!book) co_return std::unexpected(CodedError::core(ErrorCode::vault_locked));
  bool key_stored = false;
  const auto own_id = own_vault_id(*engine);
  if (by_keyring) {
    auto platform = co_await keyring_credential(*keyring_, meta->vault_id, key_stored);
    local = CO_VALUE(platform);
  }
  auto joined = co_await finish_join(book, engine, backend, e.factory, target, std::move(m), std::move(blobs->cache),
                                     std::move(*local), replaced_);
  if (!joined && key_stored) co_await forget_keyring_key(*keyring_, meta->vault_id);
  if (!joined) co_return coded(joined.error());
  if (by_keyring && !key_stored) co_await count_shared_key(*keyring_, meta->vault_id, own_id);
  co_return status_view(*joined);
}

asio::awaitable<Result<SyncStatusView>> SyncFacade::complete_enrollment(JoinChoice choice) {
  CO_TRY(e, co_await engine());
  auto engine = e.handle->engine();
  auto to = co_await eng::joining_backend(engine);
  if (!to) co_return coded(to.error());
  auto& [target, backend] = *to;
  Cancel cancel;
  auto meta = co_await read_meta(*backend, backend, cancel);
  if (!meta) co_return coded(meta.error());
  auto empty = engine->check_local_empty(choice.merge_local);
  if (!empty) co_return coded(empty.error());
  auto own = eng::locked(engine->vault(), [](vault::storage::Storage& s) -> vault::VaultResult<RecordId> {
    if (!s.device_keys().enrollment) return std::unexpected(vault::VaultError::invalid("enrollment"));
    return s.keys().device_id;
  });
  if (!own) co_return coded(SyncError::of(SyncError::Kind::no_enrollment));
  const std::string answer_key = vault::sync_paths::SyncPath{vault::sync_paths::SyncPath::Device{*own}}.fmt();
  auto read = co_await st::cancellable(backend, backend->read(answer_key), cancel);
  if (!read && read.error().kind == StorageError::Kind::not_found) co_return coded(SyncError::of(SyncError::Kind::key_missing));
  if (!read) co_return coded(st::sync_error_of(read.error()));
  auto file = mb::parse_wrap_file(crypto::ByteView(read->bytes.data(), read->bytes.size()));
  if (!file || !vault::devices::check_identity(file->identity, meta->vault_id, *own))
    co_return coded(SyncError::verification("join"));
  const auto now = engine->clock().now_wall_ms();
  auto accepted = eng::locked(engine->vault(), [&](vault::storage::Storage& s) {
    return mb::accept_qr_wrap(s, *file, {meta->vault_id, meta->generation, mb::key_id_bytes(meta->key_id)}, now);
  });
  if (!accepted) {
    if (accepted.error().kind == SyncError::Kind::enrollment_expired) co_return coded(accepted.error());
    co_return coded(SyncError::of(SyncError::Kind::key_missing));
  }
  const bool signed_ok = co_await sponsor_signed(backend, accepted->wrap, meta->vault_id, *own, cancel);
  if (!signed_ok) co_return coded(SyncError::verification("join"));
  const bool by_keyring = (!choice.local_password || choice.local_password->empty()) && opens_by_keyring(*engine, keyring_);
  auto local = by_keyring ? Result<vault::unlock::UnlockCredential>(vault::unlock::PasswordCredential{})
                          : join_credential(std::nullopt, std::move(choice.local_password));
  CO_CHECK(local);
  mb::JoinMaterial m;
  m.access = *meta;
  m.vault_id = meta->vault_id;
  m.joined_at = now;
  m.material = std::move(accepted->material);
  m.wrap = accepted->wrap;
  m.method = mb::JoinMethod::qr;
  m.bring_along = choice.merge_local;
  auto blobs = co_await fetch_generation(backend, *meta, mb::sync_key_of(meta->vault_id, m.material.generation, m.material.vk),
                                         cancel);
  if (!blobs) co_return coded(blobs.error());
  m.blobs = std::move(blobs->blobs);
  auto book = e.book.lock();
  if (!book) co_return std::unexpected(CodedError::core(ErrorCode::vault_locked));
  bool key_stored = false;
  const auto own_id = own_vault_id(*engine);
  if (by_keyring) {
    auto platform = co_await keyring_credential(*keyring_, meta->vault_id, key_stored);
    local = CO_VALUE(platform);
  }
  auto joined = co_await finish_join(book, engine, backend, e.factory, target, std::move(m), std::move(blobs->cache),
                                     std::move(*local), replaced_);
  if (!joined && key_stored) co_await forget_keyring_key(*keyring_, meta->vault_id);
  if (!joined) co_return coded(joined.error());
  if (by_keyring && !key_stored) co_await count_shared_key(*keyring_, meta->vault_id, own_id);
  co_return status_view(*joined);
}

}  // namespace korvane::core::sync
