/*
 * Renames and deletes key entries without decoding them as a particular kind of key. Both public
 * operations first inspect the current document, so a call that would change nothing returns
 * before a journal commit is opened. The writes then happen inside the commit callback, on the
 * document it is handed. Deletion is a separate step, delete_key_records, which can also run
 * inside a commit that does other work.
 */
#include "vault/inventory/key_changes.h"

#include <vector>

#include "vault/doc/records_access.h"
#include "vault/inventory/key_inventory.h"
#include "vault/records/text_rules.h"

namespace korvane::vault::inventory {
namespace {
using K = VaultError::Kind;

VaultResult<void> writable(const storage::Storage& s) {
  if (s.closed()) return verr(K::storage_failed);
  if (s.vdoc().writer_outdated) return verr(K::newer_writer_required);
  return {};
}
}  // namespace

VaultResult<void> rename_key(storage::Storage& s, const RecordId& key_id, std::string_view name, std::int64_t now) {
  if (!records::text::is_valid_name(name)) return std::unexpected(VaultError::invalid("name"));
  TRY(writable(s));
  const auto text = key_id.to_string();
  // A deleted or absent key is an error here, while remove_key treats the same state as success: a
  // rename has nothing left to act on, but a removal has already reached its goal.
  if (doc::is_tombstoned(s.vdoc(), text)) return verr(K::import_preview_stale);
  auto entry = TRY(doc::child_map(s.vdoc().doc.root(doc::roots::keys), text));
  if (!entry) return verr(K::import_preview_stale);
  auto key = TRY(get_key_metadata(s.vdoc(), key_id));
  if (!key) return verr(K::import_preview_stale);
  if (key->name == name) return {};
  return storage::journal::commit(s, [&](doc::VaultDoc& vd) -> VaultResult<void> {
    // The two fields are set directly on the entry's map, so the rest of the entry is neither
    // decoded nor rewritten and this works for every kind that get_key_metadata accepts.
    auto m = vd.doc.root(doc::roots::keys).get_map(text);
    if (!m) return verr(K::document_invalid);
    if (!m->set("name", crdt::Value(name)) || !m->set("updated_at", crdt::Value(now))) return verr(K::document_invalid);
    return {};
  });
}

VaultResult<void> remove_key(storage::Storage& s, const RecordId& key_id, std::int64_t now) {
  TRY(writable(s));
  const auto text = key_id.to_string();
  if (doc::is_tombstoned(s.vdoc(), text)) return {};
  auto entry = TRY(doc::child_map(s.vdoc().doc.root(doc::roots::keys), text));
  if (!entry) return {};
  const RecordId device = s.header().device_id;
  return storage::journal::commit(
      s, [&](doc::VaultDoc& vd) { return delete_key_records(vd, key_id, now, device); });
}

VaultResult<void> delete_key_records(doc::VaultDoc& vd, const RecordId& key_id, std::int64_t now,
                                     const RecordId& device) {
  const auto text = key_id.to_string();
  // Certificate ids are gathered before the first write, so an unreadable id among them fails the
  // step before this function has changed anything.
  std::vector<RecordId> certificates;
  auto croot = vd.doc.root(doc::roots::certificates);
  for (const auto& key : croot.keys()) {
    auto m = croot.get_map(key);
    if (!m) continue;
    auto owner = m->get("key_id");
    const auto* owner_text = owner.is_value() ? std::get_if<std::string>(&owner.value.v) : nullptr;
    // Certificates whose "key_id" is missing or is not text count as belonging to some other key
    // and stay.
    if (!owner_text || *owner_text != text) continue;
    auto id = RecordId::parse(key);
    if (!id) return verr(K::document_invalid);
    certificates.push_back(*id);
  }
  TRY(doc::put_tombstone(vd, doc::roots::keys, "key", key_id, now, device));
  for (const auto& c : certificates) TRY(doc::put_tombstone(vd, doc::roots::certificates, "certificate", c, now, device));
  auto deployments = vd.doc.root(doc::roots::key_deployments);
  // Deployment entries are named "<key>:<host>". Including the colon ties the match to the whole
  // key id, and the entries are removed outright, without tombstones.
  for (const auto& key : deployments.keys())
    if (key.starts_with(text + ":") && !deployments.remove(key)) return verr(K::document_invalid);
  return {};
}

}  // namespace korvane::vault::inventory
