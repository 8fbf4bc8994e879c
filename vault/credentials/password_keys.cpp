/*
 * Copies the password key version and public key from the vault document to the device's local
 * store, or clears them there when the document has no password record. The document is read and
 * checked before the local store is loaded, so a malformed record leaves the store as it was.
 */
#include "vault/credentials/password_keys.h"

#include <nlohmann/json.hpp>

#include "vault/storage/local_store_object.h"

namespace korvane::vault::credentials {
using K = VaultError::Kind;

namespace {
struct PasswordAccess {
  std::int64_t key_version = 0;
  std::string public_key_hex;
};

// A missing record is a valid state and gives an empty optional; an entry that is not a map is an
// error.
VaultResult<std::optional<PasswordAccess>> password_access(const doc::VaultDoc& vd) {
  auto access = vd.doc.root(doc::roots::access);
  auto e = access.get("password");
  if (e.absent()) return std::optional<PasswordAccess>{};
  auto rec = access.get_map("password");
  if (!rec) return verr(K::document_invalid);
  auto kv = rec->get("key_version");
  auto pk = rec->get("public_key");
  auto* version = kv.is_value() ? kv.value.get_if<std::int64_t>() : nullptr;
  auto* key = pk.is_value() ? pk.value.get_if<crdt::Bytes>() : nullptr;
  if (!version || *version < 0 || !key || key->size() != 32) return verr(K::document_invalid);
  static constexpr char kHex[] = "0123456789abcdef";
  PasswordAccess out{*version, {}};
  for (auto b : *key) {
    // High half first: 0xaf becomes a, then f.
    out.public_key_hex.push_back(kHex[b >> 4]);
    out.public_key_hex.push_back(kHex[b & 15]);
  }
  return std::optional(std::move(out));
}
}  // namespace

VaultResult<void> record_password_keys(storage::Storage& s) {
  if (s.closed()) return verr(K::storage_failed);
  auto found = TRY(password_access(s.vdoc()));
  // Loaded whole and saved back, so the other entries stay.
  auto local = TRY(storage::local_store::load(s));
  if (found) {
    local["password_key_version"] = found->key_version;
    local["password_public_key"] = found->public_key_hex;
  } else {
    local.erase("password_key_version");
    local.erase("password_public_key");
  }
  return storage::local_store::save(s, local);
}

}  // namespace korvane::vault::credentials
