/*
 * Compares the password access in the shared document with what this device last recorded, and
 * moves the local unlock header to a new password. password_changed_elsewhere tells whether the
 * two differ. adopt_password first proves the given password against the document's public key,
 * then builds a new header around the unchanged local master key, replaces the old one and records
 * the adoption last.
 */
#include "sync/membership/password_access.h"

#include <nlohmann/json.hpp>

#include "common/crypto/ct.h"
#include "vault/credentials/password_keys.h"
#include "vault/doc/roots.h"
#include "vault/unlock/access.h"

namespace korvane::sync::membership {
namespace {
using K = VaultError::Kind;
namespace roots = vault::doc::roots;

std::string hex_of(crypto::ByteView b) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (auto x : b) {
    out.push_back(kHex[x >> 4]);
    out.push_back(kHex[x & 15]);
  }
  return out;
}

// The view points into the credential, which must outlive it. A credential without a password
// gives an empty view.
std::string_view password_text(const vault::unlock::UnlockCredential& c) {
  if (const auto* p = std::get_if<vault::unlock::PasswordCredential>(&c)) return p->password.view();
  if (const auto* p = std::get_if<vault::unlock::PlatformAndPassword>(&c)) return p->password.view();
  return {};
}
}  // namespace

std::optional<PasswordAccessInfo> password_access_info(const vault::doc::VaultDoc& vd) {
  auto pw = vd.doc.root(roots::access).get_map("password");
  if (!pw) return std::nullopt;
  auto v = pw->get("key_version");
  auto k = pw->get("public_key");
  const auto* n = v.value.get_if<std::int64_t>();
  const auto* key = k.value.get_if<crypto::Bytes>();
  // The document holds signed 64-bit numbers, so the range is checked before narrowing: -1 or
  // 4294967296 reads as no password access instead of as a wrapped version.
  if (!n || *n < 0 || *n > 0xffffffffll || !key || key->size() != 32) return std::nullopt;
  return PasswordAccessInfo{static_cast<std::uint32_t>(*n), hex_of(*key)};
}

vault::Value password_access_values(const vault::doc::VaultDoc& vd) {
  vault::Value o = vault::Value::object();
  if (auto info = password_access_info(vd)) {
    o["password_key_version"] = info->key_version;
    o["password_public_key"] = info->public_key_hex;
  }
  return o;
}

VaultResult<void> remember_password_access(Storage& s) { return vault::credentials::record_password_keys(s); }

VaultResult<bool> password_changed_elsewhere(const Storage& s) {
  if (s.header().mode == vault::unlock::UnlockMode::Platform) return false;
  const auto info = password_access_info(s.vdoc());
  if (!info) return false;
  auto key = TRY(get_local_value(s, "password_public_key"));
  // A different public key counts as a change whatever the versions say. Otherwise the version
  // decides: 3 stored here against 4 in the document gives true, 5 against 4 gives false, and a
  // missing or malformed stored version gives true.
  if (key && key->is_string() && key->get<std::string>() != info->public_key_hex) return true;
  auto version = TRY(get_local_value(s, "password_key_version"));
  if (!version || !version->is_number_unsigned()) return true;
  return version->get<std::uint64_t>() < info->key_version;
}

VaultResult<void> adopt_password(Storage& s, const vault::unlock::UnlockCredential& credential) {
  if (s.closed()) return verr(K::storage_failed);
  auto pw = s.vdoc().doc.root(roots::access).get_map("password");
  if (!pw) return std::unexpected(VaultError::invalid("password"));
  auto kdf = pw->get_map("kdf");
  if (!kdf) return verr(K::document_invalid);
  // A number of the wrong type or outside 32 bits reads as missing and ends in document_invalid,
  // instead of being cut down to a different cost.
  auto num = [](const vault::crdt::Map& m, std::string_view key) -> std::optional<std::uint32_t> {
    auto e = m.get(key);
    const auto* n = e.value.get_if<std::int64_t>();
    if (!n || *n < 0 || *n > 0xffffffffll) return std::nullopt;
    return static_cast<std::uint32_t>(*n);
  };
  auto m_kib = num(*kdf, "m_kib"), t = num(*kdf, "t"), p = num(*kdf, "p"), version = num(*pw, "key_version");
  auto salt = pw->get("salt");
  auto pub = pw->get("public_key");
  const auto* salt_b = salt.value.get_if<crypto::Bytes>();
  const auto* pub_b = pub.value.get_if<crypto::Bytes>();
  if (!m_kib || !t || !p || !version || !salt_b || salt_b->size() != 16 || !pub_b || pub_b->size() != 32)
    return verr(K::document_invalid);
  // Parameters out of bounds are refused before Argon2 runs.
  auto derived = TRY(vault::unlock::password_public_key(s.keys().vault_id, {*m_kib, *t, *p}, *salt_b,
                                                        password_text(credential)));
  // Without this comparison a mistyped password would be sealed into the header and become the one
  // this device opens with.
  if (!crypto::ct_eq(derived, *pub_b)) return verr(K::password_rejected);
  auto mode = TRY(vault::unlock::mode_of(credential));
  if (mode == vault::unlock::UnlockMode::Platform) return std::unexpected(VaultError::invalid("mode"));
  // A copy is edited, so the header in use stays untouched if a step before replace_header fails.
  // Only the wrap of the local master key is made anew; the key itself stays.
  vault::unlock::UnlockHeader fresh = s.header();
  fresh.mode = mode;
  TRY(vault::key_tree::random_fill(fresh.salt));
  TRY(vault::unlock::seal_lmk_wrap(fresh, credential, s.local_master_key()));
  // Serialized after the mode, the salt and the wrap are set, since this text is what
  // replace_header is given for the new header.
  auto json = TRY(fresh.serialize());
  const auto on_disk = s.header();
  TRY(s.replace_header(std::move(fresh), on_disk, json));
  // An error here reaches the caller although the new header is already in place.
  return remember_password_access(s);
}

}  // namespace korvane::sync::membership
