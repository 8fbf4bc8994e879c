/*
 * Registers hardware keys for the device that holds them and later marks them invalidated. A
 * registration passes the general checks, then the size and form checks, and then searches the
 * "hardware_key_refs" object of the device-local store for the given reference. That search
 * decides between returning an existing id, reusing an id whose record was never committed, and
 * making a fresh one. Only then is the local store saved and the record committed, in that order.
 * Invalidation touches the vault document alone and leaves the stored references as they are.
 */
#include "vault/inventory/hardware_keys.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "vault/doc/records_access.h"
#include "vault/inventory/key_inventory.h"
#include "vault/records/json/strict_json.h"
#include "vault/records/text_rules.h"
#include "vault/storage/journal_device.h"
#include "vault/storage/local_store_object.h"

namespace korvane::vault::inventory {
namespace {
using K = VaultError::Kind;
std::unexpected<VaultError> invalid(std::string field) { return std::unexpected(VaultError::invalid(std::move(field))); }

// The blob is in SSH wire form, where each field follows a four-byte big-endian length. The type
// name has 19 characters, so the first three bytes are 0, the fourth is 19 and the name starts at
// offset 4. The size test comes first because the indexing after it relies on those bytes being
// there.
bool p256_blob(const Bytes& b) {
  static constexpr std::string_view kType = "ecdsa-sha2-nistp256";
  return b.size() == 104 && b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == kType.size() &&
         std::equal(kType.begin(), kType.end(), b.begin() + 4,
                    [](char c, std::uint8_t x) { return static_cast<std::uint8_t>(c) == x; });
}

// What a stored reference says about the key to register.
struct Found {
  std::optional<RecordId> reuse;     // register under this id
  std::optional<RecordId> existing;  // already registered: nothing to write
  bool dropped = false;              // a deleted key's reference was removed
};

// Scans the lists of references, keyed by key id, and settles on the first entry that equals
// `reference`. An empty result means that no entry matched and a new id is needed. The caller's
// `refs` is edited only when the match belongs to a tombstoned key, and that edit lasts only if
// the caller saves the store.
VaultResult<Found> look_up(const storage::Storage& s, Value& refs, std::string_view reference,
                           const records::HardwareKey& wanted) {
  Found out;
  for (auto it = refs.begin(); it != refs.end(); ++it) {
    if (!it->is_array()) return verr(K::document_invalid);
    auto& list = *it;
    for (auto r = list.begin(); r != list.end(); ++r) {
      auto stored = key_ref_bytes(*r);
      if (!stored || std::string_view(reinterpret_cast<const char*>(stored->data()), stored->size()) != reference)
        continue;
      auto id = RecordId::parse(it.key());
      // An id must be spelled exactly as to_string() writes it, since the same text is used to
      // look for the tombstone and to index `refs` later.
      if (!id || id->to_string() != it.key()) return verr(K::document_invalid);
      if (doc::is_tombstoned(s.vdoc(), it.key())) {
        // The id text is copied because it belongs to the element that refs.erase may remove. Both
        // erasures can invalidate the loop iterators, so the function returns at once instead of
        // searching on.
        const std::string entry = it.key();
        list.erase(r);
        if (list.empty()) refs.erase(entry);
        out.dropped = true;
        return out;
      }
      auto meta = TRY(get_key_metadata(s.vdoc(), *id));
      if (!meta) {
        // Saved before a commit that did not happen: the id is still free.
        out.reuse = *id;
        return out;
      }
      if (meta->kind != "hardware") return invalid("reference");
      auto key = TRY(doc::get<records::HardwareKey>(s.vdoc(), *id));
      // The name is not compared, so a retry under another name still gets the first id and the
      // stored name stays. A different public key, device, platform or policy under the same
      // reference is refused, so one reference cannot stand for two different registrations.
      if (key && key->public_key == wanted.public_key && key->device_id == wanted.device_id &&
          key->platform == wanted.platform && key->confirm_policy == wanted.confirm_policy) {
        out.existing = *id;
        return out;
      }
      return invalid("reference");
    }
  }
  return out;
}
}  // namespace

VaultResult<void> hardware_key_allowed(const storage::Storage& s, std::string_view name,
                                       const records::ConfirmPolicy& policy) {
  if (s.closed()) return verr(K::storage_failed);
  if (s.vdoc().writer_outdated) return verr(K::newer_writer_required);
  if (!records::text::is_valid_name(name)) return invalid("name");
  if (policy.kind == records::ConfirmPolicy::Kind::timed && (policy.seconds < 30 || policy.seconds > 3600))
    return invalid("confirm_policy");
  return {};
}

VaultResult<RecordId> add_hardware_key(storage::Storage& s, std::string_view name, const Bytes& public_key,
                                       records::HardwareBackend platform, const records::ConfirmPolicy& policy,
                                       std::string_view reference, std::int64_t now) {
  TRY(hardware_key_allowed(s, name, policy));
  if (reference.empty() || reference.size() > 64) return invalid("reference");
  if (!p256_blob(public_key)) return invalid("public_key");

  records::HardwareKey key;
  key.created_at = key.updated_at = now;
  key.name = std::string(name);
  key.algorithm = "ecdsa-sha2-nistp256";
  key.public_key = public_key;
  key.device_id = s.header().device_id;
  key.platform = platform;
  key.confirm_policy = policy;
  key.state = records::KeyState::active;

  auto store = TRY(storage::local_store::load(s));
  // This starting value is what the caller gets when "hardware_key_refs" is there but is not an
  // object, the one exit below that sets no result of its own.
  VaultResult<RecordId> result = verr(K::document_invalid);
  // The work runs in a lambda called on the spot so that its early returns, failures included,
  // still lead to the scrub of the loaded store below.
  [&] {
    if (!store.contains("hardware_key_refs")) store["hardware_key_refs"] = Value::object();
    auto& refs = store["hardware_key_refs"];
    if (!refs.is_object()) return;
    auto found = look_up(s, refs, reference, key);
    if (!found) {
      result = std::unexpected(found.error());
      return;
    }
    if (found->existing) {
      result = *found->existing;
      return;
    }
    key.id = found->reuse.value_or(RecordId::make());
    // Indexing creates a null value for an id not seen before, and the next line turns it into an
    // array.
    auto& list = refs[key.id.to_string()];
    if (!list.is_array()) list = Value::array();
    list.push_back(std::string(reference));
    // With the opposite order, a failed save would leave a committed record whose private part
    // this device has no reference to. This save also makes the removal of a deleted key's
    // reference permanent.
    if (auto saved = storage::local_store::save(s, store); !saved) {
      result = std::unexpected(saved.error());
      return;
    }
    if (auto c = storage::journal::commit_device_key(s, key.id, key); !c) {
      result = std::unexpected(c.error());
      return;
    }
    result = key.id;
  }();
  records::json::scrub(store);
  return result;
}

VaultResult<void> invalidate_hardware_key(storage::Storage& s, const RecordId& key_id, std::int64_t now) {
  if (s.closed()) return verr(K::storage_failed);
  if (s.vdoc().writer_outdated) return verr(K::newer_writer_required);
  auto meta = TRY(get_key_metadata(s.vdoc(), key_id));
  // The kind is read from the metadata first, so a key of another kind is reported as "key_id"
  // before anything tries to decode it as a hardware key.
  if (!meta || meta->kind != "hardware") return invalid("key_id");
  auto key = TRY(doc::get<records::HardwareKey>(s.vdoc(), key_id));
  if (!key) return invalid("key_id");
  if (key->device_id != s.header().device_id) return invalid("device_id");
  // Repeating the call succeeds without a commit, and updated_at keeps the time of the first
  // invalidation.
  if (key->state == records::KeyState::invalidated) return {};
  key->state = records::KeyState::invalidated;
  key->updated_at = now;
  return storage::journal::commit(s, [&](doc::VaultDoc& vd) { return doc::put<records::HardwareKey>(vd, key_id, *key); });
}

}  // namespace korvane::vault::inventory
