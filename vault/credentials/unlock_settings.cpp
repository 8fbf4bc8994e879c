/*
 * Changes how a vault is unlocked and runs the confirmation of its recovery phrase. A mode change
 * rewraps the header, brings the document's password record into step, replaces the header and
 * last updates the device's local copy of the password keys. Confirmation takes two calls that
 * share a challenge kept in the storage object: one draws three word positions, the other consumes
 * them and, on a match, records the time and drops the secret from the device.
 */
#include "vault/credentials/unlock_settings.h"

#include <chrono>

#include "common/crypto/random.h"
#include "vault/unlock/access.h"
#include "vault/credentials/password_keys.h"
#include "vault/sealed_files/sealed.h"

namespace korvane::vault::credentials {
using K = VaultError::Kind;

namespace {
// Points into the credential, so the result lives only as long as c does; null means it carries no
// password.
const SecretString* password_in(const unlock::UnlockCredential& c) {
  if (auto* p = std::get_if<unlock::PasswordCredential>(&c)) return &p->password;
  if (auto* p = std::get_if<unlock::PlatformAndPassword>(&c)) return &p->password;
  return nullptr;
}

VaultResult<void> usable(const storage::Storage& s) {
  if (s.closed()) return verr(K::storage_failed);
  if (s.vdoc().writer_outdated) return verr(K::newer_writer_required);
  return {};
}
}  // namespace

VaultResult<void> change_mode(storage::Storage& s, const unlock::UnlockCredential& current, const unlock::UnlockCredential& next) {
  TRY(usable(s));
  auto header = TRY(unlock::load_header(s.dir(), s.keys().vault_id));
  // Runs before the document is touched, so a refused current credential changes nothing.
  auto fresh = TRY(unlock::rewrap(header, current, next));
  const SecretString* old_pw = password_in(current);
  const SecretString* new_pw = password_in(next);
  auto step = [&](doc::VaultDoc& vd) -> VaultResult<void> {
    auto access = vd.doc.root(doc::roots::access);
    auto e = access.get("password");
    if (!new_pw) {
      if (!e.absent() && !access.remove("password")) return verr(K::document_invalid);
      return {};
    }
    const bool same = old_pw && old_pw->view() == new_pw->view();
    // The record already belongs to this password; leaving it keeps key_version and the document
    // as they are.
    if (same && !e.absent()) return {};
    std::int64_t version = 1;
    if (auto rec = access.get_map("password")) {
      auto kv = rec->get("key_version");
      auto* n = kv.is_value() ? kv.value.get_if<std::int64_t>() : nullptr;
      // Version 4 becomes 5; a record without an integer version starts again at 1.
      version = n ? *n + 1 : 1;
    } else if (!e.absent()) {
      return verr(K::document_invalid);
    }
    return unlock::write_password(fresh, access, s.field_key(), new_pw->view(), version);
  };
  TRY(storage::journal::commit(s, step));
  // Serialized first, since the next line moves fresh away.
  auto json = TRY(fresh.serialize());
  TRY(s.replace_header(std::move(fresh), header, json));
  return record_password_keys(s);
}

VaultResult<std::array<std::uint8_t, 3>> recovery_challenge(storage::Storage& s) {
  if (!s.device_keys().recovery) return std::unexpected(VaultError::invalid("recovery"));
  // Only words that open the vault are worth writing down: a damaged
  // recovery wrap that could not be renewed at open fails here.
  auto phrase = TRY(unlock::recovery_phrase(s.device_keys()));
  TRY(unlock::unwrap_lmk(s.header(), unlock::RecoveryPhrase{std::move(phrase)}));
  std::array<std::uint8_t, 3> picks{};
  std::size_t held = 0;
  while (held < 3) {
    std::uint8_t b = 0;
    if (!crypto::random_bytes(std::span<std::uint8_t>(&b, 1))) return verr(K::authentication_failed);
    // 240 is ten times 24. Keeping 240 to 255 would give positions 0 to 15 an eleventh byte value
    // each and make them likelier.
    if (b >= 240) continue;
    std::uint8_t pos = b % 24;
    // Searches the filled part alone; the zeros after it would make position 0 look taken.
    if (std::find(picks.begin(), picks.begin() + held, pos) != picks.begin() + held) continue;
    picks[held++] = pos;
  }
  s.recovery_challenge() = picks;
  return picks;
}

VaultResult<void> confirm_recovery_key(storage::Storage& s, const std::array<std::string_view, 3>& words) {
  TRY(usable(s));
  // Taken out before the words are compared, so a wrong answer uses up the challenge too. The
  // check above comes first, so a closed storage does not cost the challenge.
  auto picks = std::exchange(s.recovery_challenge(), std::nullopt);
  if (!picks || !s.device_keys().recovery) return verr(K::recovery_unconfirmed);
  auto phrase = unlock::recovery_phrase(s.device_keys());
  if (!phrase) return verr(K::recovery_unconfirmed);
  // These are views into phrase, which must outlive them.
  std::vector<std::string_view> all;
  std::string_view rest = phrase->view();
  while (!rest.empty()) {
    auto sp = rest.find(' ');
    all.push_back(rest.substr(0, sp));
    rest = sp == std::string_view::npos ? std::string_view{} : rest.substr(sp + 1);
  }
  // Drawn positions run from 0 to 23, so this check also keeps the indexing below in range.
  if (all.size() != 24) return verr(K::document_invalid);
  for (int i = 0; i < 3; ++i)
    if (all[(*picks)[static_cast<std::size_t>(i)]] != words[static_cast<std::size_t>(i)])
      return verr(K::recovery_key_rejected);
  auto now = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  // Recorded before the secret goes: if this commit fails, the device still holds the phrase and a
  // new challenge can be drawn.
  TRY(storage::journal::commit_access(s, now.count()));
  if (auto r = s.drop_recovery_secret(); !r) {
    // The secret is still here, so the same positions are put back and can be answered again
    // without a new draw.
    if (s.device_keys().recovery) s.recovery_challenge() = picks;
    return r;
  }
  return {};
}

// Empty when the record is missing, or its time is missing or null. A wrong type at either level
// is an error, so a malformed record is not taken for an unconfirmed one.
VaultResult<std::optional<std::int64_t>> recovery_confirmed_at(const storage::Storage& s) {
  if (s.closed()) return verr(K::storage_failed);
  auto access = s.vdoc().doc.root(doc::roots::access);
  auto e = access.get("recovery");
  std::optional<std::int64_t> at;
  if (!e.absent()) {
    if (!e.is_container() || e.container_kind != crdt::ContainerKind::Map) return verr(K::document_invalid);
    auto rec = access.get_map("recovery");
    auto c = rec->get("confirmed_at");
    if (c.is_container()) return verr(K::document_invalid);
    if (c.is_value() && !c.value.is_null()) {
      auto* n = c.value.get_if<std::int64_t>();
      if (!n) return verr(K::document_invalid);
      at = *n;
    }
  }
  return at;
}

VaultResult<RecoveryStatus> recovery_status(const storage::Storage& s) {
  auto at = TRY(recovery_confirmed_at(s));
  RecoveryStatus st;
  st.mode = s.header().mode;
  // The time belongs to the state confirmed: once this device let go of the
  // secret there is nothing here left to have confirmed.
  if (s.device_keys().recovery) {
    st.state = at ? RecoveryState::confirmed : RecoveryState::pending;
    if (at) st.confirmed_at = at;
  }
  return st;
}

}  // namespace korvane::vault::credentials
