/*
 * Turns ids of vault keys into sign-in credentials, appended to one output list. Both public list
 * functions go through `load_key`, which reads the record's kind and passes the id to the loader
 * for it; the loaders end in `add_with_certificates`. A loader has two ways to give nothing: an
 * error, which ends the whole call, or success with the list left as it was, which means the key
 * has nothing to offer here. `vault_keys` tells the second case by the list's size, so a loader
 * that skips a key must append nothing.
 */
#include "core/connect/vault_keys.h"

#include <algorithm>

#include "core/hostbook/agent/inventory.h"
#include "keys/private_key.h"
#include "keys/security_key.h"
#include "ssh/auth/security_key.h"
#include "vault/doc/records_access.h"
#include "vault/inventory/key_inventory.h"
#include "vault/records/decode_entry.h"
#include "vault/security_keys/security_keys.h"
#include "vault/software_keys/software_keys.h"

namespace korvane::core::connect {
namespace {

// The key's certificates that hold now go first: a server that trusts their
// authority takes one, any other server still gets the plain key.
Result<void> add_with_certificates(const vault::storage::Storage& s, const RecordId& id, const vault::Bytes& blob,
                                   const keys::PublicKey& key, const ssh::auth::SignerCredential& source,
                                   std::vector<ssh::auth::HostCredential>& out) {
  const std::vector<hostbook::InventoryEntry> entry{{id, vault::inventory::KeyClass::software, false, {}, blob}};
  // Looked up before the first append, so a failed lookup leaves `out` as it was.
  auto certs = hostbook::certificates_for_key(s, entry, hostbook::now_seconds());
  if (!certs) return fail(CodedError::from_vault(certs.error()));
  // A key with two current certificates gives three credentials: certificate, certificate, plain
  // key. They carry the same id and copies of the same `source`.
  for (auto& c : *certs) out.push_back(ssh::auth::HostCredential{key, std::move(c.certificate), source, id.bytes()});
  out.push_back(ssh::auth::HostCredential{key, std::nullopt, source, id.bytes()});
  return {};
}

// A key the user allows per use (or for a while) is asked for before it signs.
std::shared_ptr<ssh::auth::GuardedKey> guard_for(const vault::records::ConfirmPolicy& policy, const std::string& name) {
  // Null means no approval step; callers use the pointer itself as the test.
  if (policy.kind == vault::records::ConfirmPolicy::Kind::device_unlock) return nullptr;
  auto guard = std::make_shared<ssh::auth::GuardedKey>();
  guard->name = name;
  // A timed policy of 300 seconds gives 300; the remaining kinds give 0, so that an approval does
  // not carry over to a later use.
  guard->approval_validity_s = policy.kind == vault::records::ConfirmPolicy::Kind::timed ? policy.seconds : 0;
  return guard;
}

Result<void> software_key(const vault::storage::Storage& s, const RecordId& id,
                          std::vector<ssh::auth::HostCredential>& out) {
  // Two layers to check: the outer result is a read failure, the inner one is empty when no such
  // record exists.
  auto rec = vault::doc::get<vault::records::SoftwareKey>(s.vdoc(), id);
  if (!rec) return fail(CodedError::from_vault(rec.error()));
  // A public-only key signs nowhere.
  if (!*rec || (*rec)->kind != vault::records::SoftwareKeyKind::software) return {};
  auto plain = vault::software_keys::open_private_key(s, id);
  if (!plain) return fail(CodedError::from_vault(plain.error()));
  // Decoding reads the plaintext through a span, so it must come before the clear. The decode
  // result is checked after the clear, which therefore runs for a key that does not decode as
  // well.
  auto key = keys::decode_private_key(plain->span());
  plain->clear();
  if (!key) return fail(CodedError::core(ErrorCode::key_unavailable).with_detail("key", id.to_string()));
  auto pk = std::make_shared<const keys::PrivateKey>(std::move(*key));
  // The public half of the opened key must match the record byte for byte. Otherwise the server
  // would be offered one key and get signatures from another.
  if (keys::encode_public_key(pk->public_key) != (*rec)->public_key)
    return fail(CodedError::core(ErrorCode::vault_corrupt));
  ssh::auth::SignerCredential source = ssh::auth::InMemoryKey{pk};
  // With a policy other than device unlock, the guard takes over as the source and holds the key
  // itself. `guard_for` leaves `key` unset, so it has to be filled here before the guard is moved.
  if (auto guard = guard_for((*rec)->confirm_policy, (*rec)->name)) {
    guard->key = pk;
    source = ssh::auth::Guarded{std::move(guard)};
  }
  return add_with_certificates(s, id, (*rec)->public_key, pk->public_key, source, out);
}

// A key of this computer's hardware; the dialer's key store signs with it (plan_dialer).
Result<void> hardware_key(const vault::storage::Storage& s, const RecordId& id, std::vector<ssh::auth::HostCredential>& out) {
  auto rec = vault::doc::get<vault::records::HardwareKey>(s.vdoc(), id);
  if (!rec) return fail(CodedError::from_vault(rec.error()));
  // Three reasons to skip without an error: no record, a key made on another device, or one that
  // is not active. The null test must stay first, as the others read the record.
  if (!*rec || (*rec)->device_id != s.header().device_id || (*rec)->state != vault::records::KeyState::active) return {};
  auto refs = vault::inventory::hardware_key_refs(s, id);
  if (!refs) return fail(CodedError::from_vault(refs.error()));
  // No reference counts as nothing to offer, while a reference that does not parse, below, counts
  // as a damaged vault.
  if (!*refs || (*refs)->empty()) return {};
  const std::string reference = (**refs)[0];
  auto key = keys::decode_public_key((*rec)->public_key);
  if (!keys::parse_hardware_ref(reference) || !key) return fail(CodedError::core(ErrorCode::vault_corrupt));
  // The guard travels inside the hardware credential, with no private key in it: there is none in
  // memory to put there.
  ssh::auth::HardwareKey held{reference, {}, guard_for((*rec)->confirm_policy, (*rec)->name)};
  return add_with_certificates(s, id, (*rec)->public_key, *key, held, out);
}

// The device that signs is the dialer's to supply (plan_dialer).
Result<void> security_key(const vault::storage::Storage& s, const RecordId& id, std::vector<ssh::auth::HostCredential>& out) {
  auto material = vault::security_keys::open_security_key(s, id);
  if (!material) return fail(CodedError::from_vault(material.error()));
  if (!*material) return {};  // public only
  auto pub = keys::decode_public_key((*material)->public_key);
  // The type is checked here because the fields read below, such as `application`, belong to
  // security keys.
  if (!pub || !keys::is_security_key(pub->type)) return fail(CodedError::core(ErrorCode::vault_corrupt));
  auto rec = std::make_shared<ssh::auth::SecurityKeyRecord>();
  rec->application = pub->application;
  const auto handle = (*material)->key_handle.span();
  // `handle` views the buffer inside `material`, so the bytes must be copied before that buffer is
  // cleared.
  rec->key_handle.assign(handle.begin(), handle.end());
  (*material)->key_handle.clear();
  rec->public_key = *pub;
  // The check above let only security key types through, so this just tells the Ed25519 kind (1)
  // from the others (0).
  rec->algorithm = pub->type == keys::KeyType::sk_ed25519 ? 1 : 0;
  rec->key_flags = (*material)->flags;
  return add_with_certificates(s, id, (*material)->public_key, *pub, ssh::auth::SecurityKey{rec}, out);
}

}  // namespace

// One key, loaded its kind's way; nothing added for one deleted or not here.
Result<void> load_key(const vault::storage::Storage& s, const RecordId& id, std::vector<ssh::auth::HostCredential>& out) {
  const std::string text = id.to_string();
  // Asked before the entry is read, so an id marked as deleted counts as deleted even if an entry
  // is still there.
  if (vault::doc::is_tombstoned(s.vdoc(), text)) return {};
  auto m = vault::doc::child_map(s.vdoc().doc.root(vault::doc::roots::keys), text);
  if (!m) return fail(CodedError::from_vault(m.error()));
  if (!*m) return {};
  // Decoded here just to learn the kind; the loader then reads the record again in the form it
  // needs.
  auto kind = vault::records::decode_entry<vault::records::PublicRecord>(vault::crdt::Value((*m)->deep_value()));
  if (!kind) return fail(CodedError::from_vault(kind.error()));
  switch (kind->kind) {
    case vault::records::PublicRecord::Kind::software: return software_key(s, id, out);
    case vault::records::PublicRecord::Kind::security_key: return security_key(s, id, out);
    case vault::records::PublicRecord::Kind::hardware: return hardware_key(s, id, out);
  }
  // Reached for a kind outside the three above: nothing is added, so `vault_keys` reports the key
  // as unavailable.
  return {};
}

// For the list A, B, C with B deleted, the result holds A's credentials, then C's, and
// `unavailable` gains B. Ids are appended to `unavailable`; what it held before stays.
Result<std::vector<ssh::auth::HostCredential>> vault_keys(const vault::storage::Storage& s, const vault::params::EffectiveParams& e,
                                                          std::vector<RecordId>& unavailable) {
  std::vector<ssh::auth::HostCredential> out;
  for (const auto& id : e.key_list()) {
    const auto before = out.size();
    // An error in one key ends the call without a list. Just the keys that load without error but
    // add nothing go on to the size test.
    TRY(load_key(s, id, out));
    if (out.size() == before) unavailable.push_back(id);
  }
  return out;
}

Result<std::vector<ssh::auth::HostCredential>> device_keys(const vault::storage::Storage& s,
                                                           const std::vector<RecordId>& signing,
                                                           const std::vector<RecordId>& named) {
  std::vector<ssh::auth::HostCredential> out;
  for (const auto& id : signing) {
    // Skips keys the host already names, so they are not offered a second time. Here a key that
    // adds nothing is passed over without being reported.
    if (std::ranges::find(named, id) == named.end()) {
      TRY(load_key(s, id, out));
    }
  }
  // Set after loading because the loaders are shared with `vault_keys`, which leaves the flag
  // alone. Certificates and plain keys are marked alike.
  for (auto& c : out) c.query_first = true;
  return out;
}

}  // namespace korvane::core::connect
