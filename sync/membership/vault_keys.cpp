/*
 * Joins the open storage's device keys and document to the object and wrap code. Sealing, opening
 * and exporting work on the current generation; document_version() and spans_between() decide what
 * an export covers. accept_device_wrap() is the path by which a newer generation replaces the
 * current one, and it writes through change_device_keys(), as set_local_secret() does.
 */
#include "sync/membership/vault_keys.h"

#include <algorithm>


namespace korvane::sync::membership {
namespace {
using K = VaultError::Kind;

// Run first by the operations that return a VaultResult, so a closed storage gives storage_failed
// before its keys or document are touched. The plain getters below have no error to return and
// leave this to their caller.
VaultResult<void> usable(const Storage& s) {
  if (s.closed()) return verr(K::storage_failed);
  return {};
}
}  // namespace

KeyMaterial current_material(const Storage& s) {
  const auto& dk = s.device_keys();
  return {dk.generation, Key32(dk.vk.span()), Key32(dk.fk.span())};
}

SyncKey sync_key(const Storage& s) {
  return sync_key_of(s.keys().vault_id, s.device_keys().generation, Key32(s.device_keys().vk.span()));
}

KeyRef current_key_id(const Storage& s) {
  return {s.keys().vault_id, s.keys().device_id, key_id(s.device_keys().vk), s.device_keys().generation};
}

// The id is computed from the pending key itself, and the key stays in the storage.
std::optional<NextKeyId> next_key_id(const Storage& s) {
  const auto& next = s.device_keys().next;
  if (!next) return std::nullopt;
  return NextKeyId{next->generation, key_id(next->vk)};
}

VaultResult<crypto::Bytes> seal_object_current(const Storage& s, ObjectKind kind, std::uint64_t sequence,
                                               ObjectContent content) {
  TRY(usable(s));
  content.version = 1;
  return seal_object(sync_key(s), kind, s.keys().device_id, sequence, content);
}

VaultResult<OpenedObject> open_object_current(const Storage& s, const ObjectExpect& expect, crypto::ByteView object) {
  TRY(usable(s));
  return open_object(sync_key(s), expect, object);
}

// The pairs are sorted because VersionMap promises peer order, which spans_between() relies on;
// the peer is the first member, so the default comparison does it.
VersionMap document_version(const Storage& s) {
  VersionMap out;
  const auto vv = s.vdoc().doc.version_vector();
  for (const auto& [peer, counter] : vv.entries())
    if (counter > 0) out.emplace_back(peer, counter);
  std::sort(out.begin(), out.end());
  return out;
}

// With the document at {7: 10}, a `since` of {7: 4} gives the span [4, 10) of peer 7, while {7:
// 10} gives no span and so no export.
VaultResult<std::optional<Export>> export_updates_since(const Storage& s, const VersionMap& since) {
  TRY(usable(s));
  auto spans = spans_between(document_version(s), since);
  if (spans.empty()) return std::optional<Export>{};
  vault::crdt::VersionVector v;
  // The body is exported against the same `since` as the spans, so that both describe one range.
  for (const auto& [peer, counter] : since) v.set(peer, counter);
  return std::optional(Export{std::move(spans), s.vdoc().doc.export_updates(v)});
}

// An empty starting version makes the spans cover each peer from counter 0.
VaultResult<Export> export_snapshot(const Storage& s) {
  TRY(usable(s));
  return Export{spans_between(document_version(s), {}), s.vdoc().doc.export_snapshot()};
}

VaultResult<WrapEntry> wrap_for_device(const Storage& s, const Recipient& recipient) {
  TRY(usable(s));
  return wrap_key(s.keys().vault_id, current_material(s), {s.keys().device_id, s.device_keys().sign_private},
                  recipient);
}

// entry.sig is not looked at here; verify_wrap() checks it against the sponsor's public key.
VaultResult<void> accept_device_wrap(Storage& s, std::uint32_t generation, const KeyId& announced_key_id,
                                     const RecordId& vault_id, const WrapEntry& entry) {
  TRY(usable(s));
  // The clear fields must match the announcement and this vault before any private key is used.
  if (entry.kind != WrapKind::device || entry.generation != generation || entry.key_id != announced_key_id ||
      vault_id != s.keys().vault_id)
    return verr(K::authentication_failed);
  // The psk comes from our own fk, as wrap_key() derives it from the sponsor's, so a wrap made
  // under a different fk does not open.
  const Key32 fk(s.device_keys().fk.span());
  const Key32 psk = device_wrap_psk(vault_id, fk);
  auto opened = TRY(open_wrap(WrapKind::device, vault_id, s.keys().device_id, s.device_keys().kex_private, psk,
                              generation, entry.enc, entry.ct));
  // The key id in the entry is only a claim, so it is recomputed from the opened vk. The fk has to
  // stay the same across generations, which is why the change below writes none.
  if (key_id(opened.material.vk) != announced_key_id || !(opened.material.fk == fk))
    return verr(K::authentication_failed);
  // A wrap for the current or an older generation is still checked in full but changes nothing: at
  // generation 5, wraps for 4 and 5 succeed without a write and 6 is adopted.
  if (generation <= s.device_keys().generation) return {};
  return s.change_device_keys([&](vault::records::DeviceKeys& dk) {
    dk.generation = generation;
    dk.vk = SecretBytes(opened.material.vk.view());
  });
}

// Erasing before appending leaves at most one secret of the name; without a value, removing an
// absent name also goes through as a normal change.
VaultResult<void> set_local_secret(Storage& s, std::string_view name, std::optional<crypto::ByteView> value) {
  TRY(usable(s));
  return s.change_device_keys([&](vault::records::DeviceKeys& dk) {
    std::erase_if(dk.secrets, [&](const vault::records::LocalSecret& x) { return x.name == name; });
    if (value) dk.secrets.push_back({std::string(name), SecretBytes(*value)});
  });
}

}  // namespace korvane::sync::membership
