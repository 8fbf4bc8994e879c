/*
 * Reads and replaces the two lock settings, each call being one closure run through with_vault.
 * Both calls answer through the same small helper, which cuts the full local record down to these
 * two values.
 */
#include "core/hostbook/lock_settings.h"

#include "core/hostbook/host_book.h"
#include "vault/ops/settings_ops.h"

namespace korvane::core::hostbook {
namespace {
// Filled by position, so the order must follow the fields of StoredLockSettings.
StoredLockSettings of(const vault::records::LocalSettings& l) {
  return {l.security_auto_lock_minutes, l.security_lock_with_screen};
}
}  // namespace

asio::awaitable<Result<StoredLockSettings>> lock_settings(HostBook& book) {
  // Named before the co_await (see CO_VALUE in common/result.h).
  auto op = [](vault::storage::Storage& s) -> vault::VaultResult<StoredLockSettings> {
    return of(TRY(vault::ops::settings::load_local(s)));
  };
  co_return co_await book.with_vault(std::move(op));
}

asio::awaitable<Result<StoredLockSettings>> set_lock_settings(HostBook& book, StoredLockSettings values) {
  auto op = [values](vault::storage::Storage& s) -> vault::VaultResult<StoredLockSettings> {
    // The whole record is loaded first, so the write below carries the other local settings along
    // unchanged.
    auto local = TRY(vault::ops::settings::load_local(s));
    local.security_auto_lock_minutes = values.auto_lock_minutes;
    local.security_lock_with_screen = values.lock_with_screen;
    TRY(vault::ops::settings::update_local(s, local));
    return of(TRY(vault::ops::settings::load_local(s)));
  };
  co_return co_await book.with_vault(std::move(op));
}

}  // namespace korvane::core::hostbook
