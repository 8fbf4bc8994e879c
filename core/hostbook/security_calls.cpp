/*
 * Serves the security page's reads and changes of the open vault. read_status comes first in both
 * the overview and a password change: the one maps its answer to the page's own enums, the other
 * uses the mode to decide which secrets are needed and the vault id to find the keyring entry. A
 * password change then asks the keyring between two vault jobs, and only the second of these
 * writes.
 */
#include "core/hostbook/security_calls.h"

#include "core/hostbook/host_book.h"
#include "platform-desktop/keyring/platform_keyring.h"
#include "vault/credentials/unlock_settings.h"
#include "vault/ops/settings_ops.h"

namespace korvane::core::hostbook {
namespace {
namespace un = vault::unlock;

// Carries the confirmation apart from the recovery state, because the state alone does not tell
// whether the words were ever confirmed.
struct Status {
  un::UnlockMode mode = un::UnlockMode::Platform;
  vault::credentials::RecoveryState recovery = vault::credentials::RecoveryState::none;
  bool confirmed = false;  // the confirmation is in the vault, whether or not the words are still here
  RecordId vault_id;
  std::optional<std::int64_t> confirmed_at;
};

asio::awaitable<Result<Status>> read_status(HostBook& book) {
  // Named before the co_await (see CO_VALUE in common/result.h).
  auto op = [](vault::storage::Storage& s) -> vault::VaultResult<Status> {
    auto st = TRY(vault::credentials::recovery_status(s));
    auto at = TRY(vault::credentials::recovery_confirmed_at(s));
    // The confirmed flag is derived from the time, so the two cannot disagree.
    return Status{st.mode, st.state, at.has_value(), s.keys().vault_id, at};
  };
  co_return co_await book.with_vault(std::move(op));
}

UnlockMode page_mode(un::UnlockMode m) {
  // Without a default case, a compiler that warns about unhandled enumerators points here when a
  // mode is added. The return below serves values outside the enum.
  switch (m) {
    case un::UnlockMode::Platform: return UnlockMode::Platform;
    case un::UnlockMode::Password: return UnlockMode::Password;
    case un::UnlockMode::PlatformAndPassword: return UnlockMode::Combined;
  }
  return UnlockMode::Platform;
}

RecoveryState page_recovery(vault::credentials::RecoveryState r, bool confirmed) {
  // A stored confirmation wins over the state: none with a confirmation shows Confirmed, none
  // without one shows Unavailable.
  if (confirmed) return RecoveryState::Confirmed;
  switch (r) {
    case vault::credentials::RecoveryState::pending: return RecoveryState::NotConfirmed;
    case vault::credentials::RecoveryState::confirmed: return RecoveryState::Confirmed;
    case vault::credentials::RecoveryState::none: break;
  }
  return RecoveryState::Unavailable;
}

// The vault's keyring key; outside every lock.
asio::awaitable<Result<vault::key_tree::Key32>> platform_key(::korvane::keyring::PlatformKeyring* ring, RecordId vault_id) {
  if (!ring) co_return fail_core(ErrorCode::key_unavailable);
  auto getting = ring->get(::korvane::keyring::vault_key_entry(vault_id.to_string()));
  auto got = co_await std::move(getting);
  // The order matters: each test makes the next dereference valid, and the length is known to fit
  // before the key is built from the bytes.
  if (!got || !*got || (*got)->size() != vault::key_tree::Key32::size()) co_return fail_core(ErrorCode::key_unavailable);
  co_return vault::key_tree::Key32((*got)->span());  // the SecretBytes wipes itself
}
}  // namespace

asio::awaitable<Result<SecurityOverview>> security_overview(HostBook& book) {
  auto reading = read_status(book);
  CO_TRY(status, co_await std::move(reading));
  SecurityOverview out{page_mode(status.mode), page_recovery(status.recovery, status.confirmed), 2, status.confirmed_at};
  auto op = [](vault::storage::Storage& s) -> vault::VaultResult<std::uint8_t> {
    auto settings = TRY(vault::ops::settings::read_settings(s));
    return settings.host_key_policy == vault::records::HostKeyPolicy::strict ? 1 : 0;
  };
  auto policy = co_await book.with_vault(std::move(op));
  // An error is dropped on purpose, which leaves the 2 set above in place.
  if (policy) out.host_key_checking = *policy;
  co_return out;
}

asio::awaitable<Result<std::uint8_t>> set_host_key_checking(HostBook& book, std::uint8_t mode) {
  // The type is unsigned, so this one test leaves just 0 and 1, and the choice below may take "not
  // 1" as ask.
  if (mode > 1) co_return fail_core(ErrorCode::invalid_input);
  auto op = [mode](vault::storage::Storage& s) -> vault::VaultResult<std::uint8_t> {
    auto settings = TRY(vault::ops::settings::read_settings(s));
    settings.host_key_policy = mode == 1 ? vault::records::HostKeyPolicy::strict : vault::records::HostKeyPolicy::ask;
    TRY(vault::ops::settings::update_portable(s, settings));
    // Read again after the write, so the answer comes from the vault and not from the argument.
    auto now = TRY(vault::ops::settings::read_settings(s));
    return now.host_key_policy == vault::records::HostKeyPolicy::strict ? 1 : 0;
  };
  co_return co_await book.with_vault(std::move(op));
}

asio::awaitable<Result<void>> change_vault_password(HostBook& book, std::shared_ptr<::korvane::keyring::PlatformKeyring> ring,
                                                    std::optional<SecretString> current,
                                                    std::optional<SecretString> next) {
  // Moved in here: the optionals' buffers are wiped when this frame ends.
  std::optional<SecretString> cur = std::move(current), nxt = std::move(next);
  // Moving from an optional leaves it engaged with a moved-from value; the reset destroys that as
  // well.
  current.reset(), next.reset();
  auto reading = read_status(book);
  CO_TRY(status, co_await std::move(reading));
  bool fits = false, needs_key = false;
  // Sets which secrets the mode calls for. In Platform mode a current password makes the pair
  // unfit even when a new one is given; in PlatformAndPassword mode the current one alone fits and
  // means removal.
  switch (status.mode) {
    case un::UnlockMode::Platform: fits = !cur && nxt, needs_key = true; break;
    case un::UnlockMode::Password: fits = cur && nxt; break;
    case un::UnlockMode::PlatformAndPassword: fits = bool(cur), needs_key = true; break;
  }
  // Refused before the keyring is asked, so an unfit pair causes no keyring access.
  if (!fits) co_return fail_core(ErrorCode::invalid_input);
  std::optional<vault::key_tree::Key32> key;
  if (needs_key) {
    auto asking = platform_key(ring.get(), status.vault_id);
    CO_TRY(k, co_await std::move(asking));
    key.emplace(std::move(k));
  }
  // Placeholders only; each branch below assigns both.
  un::UnlockCredential from = un::PasswordCredential{SecretString()}, to = un::PasswordCredential{SecretString()};
  // Having a key stands for the two platform modes. With no current and a new password this goes
  // from PlatformSecret to PlatformAndPassword, which sets one; with only a current password it
  // goes the other way, which removes it.
  if (key) {
    if (cur) from = un::PlatformAndPassword{*key, SecretString(cur->view())};
    else from = un::PlatformSecret{*key};
    if (nxt) to = un::PlatformAndPassword{*key, SecretString(nxt->view())};
    else to = un::PlatformSecret{*key};
  } else {
    // Both dereferences are valid, since the pair fits Password mode only when both are given.
    from = un::PasswordCredential{SecretString(cur->view())};
    to = un::PasswordCredential{SecretString(nxt->view())};
  }
  // From here on the credentials hold the only copies this function still needs.
  cur.reset(), nxt.reset();
  // The credentials are shared with the closure, so one copy goes when it does.
  auto creds = std::make_shared<std::pair<un::UnlockCredential, un::UnlockCredential>>(std::move(from), std::move(to));
  auto op = [creds](vault::storage::Storage& s) -> vault::VaultResult<void> {
    return vault::credentials::change_mode(s, creds->first, creds->second);
  };
  auto changing = book.with_vault(std::move(op));
  auto r = co_await std::move(changing);
  creds.reset();
  co_return r;
}

}  // namespace korvane::core::hostbook
