/*
 * Opens the back end a target configuration asks for and looks after the WebDAV password that goes
 * with it. Both connect and open end in build, which picks the back end by the target's type:
 * connect passes on the user's password and stores it afterwards, while open fetches the stored
 * one first. The other operations delete, read or move that password, and do nothing for targets
 * that are not WebDAV. Which store and which entry name apply is asked anew through where and
 * key_for in each operation.
 */
#include "sync/storage/factory.h"

#include "common/text.h"
#include "sync/storage/folder.h"

namespace korvane::sync::storage {

namespace {

std::unexpected<SyncError> storage_failure(StorageError::Kind k) {
  return std::unexpected(SyncError::from_storage(StorageError::of(k)));
}

}  // namespace

std::string webdav_secret_key(const RecordId& vault) { return "korvane/sync/" + vault.to_string() + "/webdav"; }

SyncError sync_error_of(const StorageError& e) {
  if (e.kind == StorageError::Kind::cancelled) return SyncError::of(SyncError::Kind::cancelled);
  return SyncError::from_storage(e);
}

// target is a reference held across suspensions. That works because connect and open own the
// configuration in their coroutine frames and await this call before they end.
asio::awaitable<SyncResult<std::shared_ptr<StorageBackend>>> BackendFactory::build(
    const TargetConfig& target, std::optional<SecretString> password) {
  if (const auto* f = std::get_if<FolderTarget>(&target)) {
    const std::filesystem::path path(f->path);
    auto opened = co_await FolderBackend::open(path);
    if (!opened) co_return std::unexpected(sync_error_of(opened.error()));
    co_return std::shared_ptr<StorageBackend>(std::move(*opened));
  }
  if (std::holds_alternative<ICloudTarget>(target)) {
    if (!platform_) co_return std::unexpected(SyncError::of(SyncError::Kind::not_configured));
    co_return platform_;
  }
  const auto& w = std::get<WebDavTarget>(target);
  if (!password) co_return storage_failure(StorageError::Kind::unauthorized);
  const std::chrono::seconds poll(w.poll_seconds ? *w.poll_seconds : 60);
  SecretString secret = std::move(*password);
  auto opened = co_await WebDavBackend::open(w, std::move(secret), poll);
  if (!opened) co_return std::unexpected(sync_error_of(opened.error()));
  co_return std::shared_ptr<StorageBackend>(std::move(*opened));
}

asio::awaitable<SyncResult<std::shared_ptr<StorageBackend>>> BackendFactory::connect(RecordId vault,
                                                                                     TargetConfig target,
                                                                                     SecretString password) {
  const bool webdav = std::holds_alternative<WebDavTarget>(target);
  // Without a place to keep the password this fails before build, so no back end is opened that a
  // later open could not open again.
  if (webdav && !where()) co_return storage_failure(StorageError::Kind::unauthorized);
  // A copy for the store, made first because build consumes the password.
  SecretBytes keep(password.bytes());
  std::optional<SecretString> given(std::move(password));
  CO_TRY(backend, co_await build(target, std::move(given)));
  if (webdav) {
    // Stored only after build succeeded, so a password the back end refuses does not replace the
    // one kept before. If storing fails, connect fails too, although the back end did open.
    const std::string key = key_for(vault);
    CO_CHECK(co_await where()->store(key, std::move(keep)));
  }
  co_return backend;
}

asio::awaitable<SyncResult<std::shared_ptr<StorageBackend>>> BackendFactory::open(RecordId vault,
                                                                                  TargetConfig target) {
  if (!std::holds_alternative<WebDavTarget>(target)) {
    std::optional<SecretString> none;
    auto built = co_await build(target, std::move(none));
    co_return built;
  }
  if (!where()) co_return storage_failure(StorageError::Kind::unauthorized);
  const std::string key = key_for(vault);
  CO_TRY(got, co_await where()->get(key));
  if (!got) co_return storage_failure(StorageError::Kind::unauthorized);
  SecretBytes bytes = std::move(*got);
  // A view into bytes, not a copy: the password has to be built from it before bytes is cleared
  // below.
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!text::is_valid_utf8(text)) co_return std::unexpected(SyncError::verification("the stored password is not text"));
  std::optional<SecretString> password(SecretString{text});
  bytes.clear();
  auto built = co_await build(target, std::move(password));
  co_return built;
}

asio::awaitable<SyncResult<void>> BackendFactory::forget(RecordId vault, TargetConfig target) {
  // Nothing to delete counts as success, so the caller need not know the kind of target.
  if (!std::holds_alternative<WebDavTarget>(target) || !where()) co_return SyncResult<void>{};
  const std::string key = key_for(vault);
  auto removed = co_await where()->remove(key);
  co_return removed;
}

asio::awaitable<SyncResult<std::optional<SecretBytes>>> BackendFactory::held_credentials(RecordId vault,
                                                                                         TargetConfig target) {
  if (!std::holds_alternative<WebDavTarget>(target) || !where()) co_return std::optional<SecretBytes>{};
  auto got = co_await where()->get(key_for(vault));
  co_return got;
}

asio::awaitable<SyncResult<void>> BackendFactory::carry_credentials(RecordId from, RecordId to, TargetConfig target,
                                                                    std::optional<SecretBytes> held) {
  if (!std::holds_alternative<WebDavTarget>(target) || !held) co_return SyncResult<void>{};
  if (!where()) co_return storage_failure(StorageError::Kind::unauthorized);
  SecretBytes secret = std::move(*held);
  held.reset();
  // The new entry is written before the old one is removed, so a failed store leaves the previous
  // vault's item where it was.
  CO_CHECK(co_await where()->store(key_for(to), std::move(secret)));
  // With the same vault on both sides, the removal could delete the item stored just above, under
  // the same name. The removal goes to keyring_ and not through where(), because the joined vault
  // may keep its password locally while the previous one's item is in the keyring.
  if (!keyring_ || from == to) co_return SyncResult<void>{};
  auto removed = co_await keyring_->remove(webdav_secret_key(from));
  co_return removed;
}

}  // namespace korvane::sync::storage
