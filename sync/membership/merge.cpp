/*
 * Imports downloaded updates into the open document and reports what they changed. merge_documents
 * first records the version, the compared roots, this device's hardware keys and the device rows,
 * then imports, checks and saves, and only afterwards compares the new state with that record. A
 * failed check or save goes back through rollback_document. Pins, removed devices and the recovery
 * wrap follow the save, so an error in one of them is returned with the merge itself left in
 * place.
 */
#include "sync/membership/merge.h"

#include "sync/membership/access.h"

#include "vault/doc/key_records.h"
#include "vault/doc/roots.h"
#include "vault/doc/records_access.h"
#include "vault/merge/journal_merge.h"

namespace korvane::sync::membership {
namespace {
using K = VaultError::Kind;
namespace roots = vault::doc::roots;

constexpr std::string_view kCompared[] = {"meta",         "hosts",        "groups",   "tags",       "tunnels",
                                          "snippets",     "known_hosts",  "keys",     "certificates", "devices",
                                          "key_deployments", "settings",  "access",   "tombstones", "sessions"};

// Taken before the import, because keys already tombstoned are skipped here: a deletion then
// raises its alert in the merge that brings it and not in later ones.
std::vector<RecordId> own_live_hardware_keys(const Storage& s) {
  std::vector<RecordId> out;
  const std::string self = s.keys().device_id.to_string();
  for (const auto& key : s.vdoc().doc.root(roots::keys).keys()) {
    auto id = RecordId::parse(key);
    if (!id || vault::doc::is_tombstoned(s.vdoc(), key)) continue;
    auto row = vault::doc::read_key_row(s.vdoc(), key);
    if (!row || !*row || (*row)->kind != "hardware" || (*row)->device_id != self) continue;
    out.push_back(*id);
  }
  return out;
}

// Every blob's bytes are zeroed when the list goes (the secret buffers wipe
// their storage on release).
struct Wiped {
  // The list is a by-value parameter of merge_documents, which is destroyed after the function's
  // locals, so the reference is still valid in the destructor.
  std::vector<SecretBytes>& blobs;
  ~Wiped() {
    for (auto& b : blobs) b.clear();
    blobs.clear();
  }
};

}  // namespace

VaultResult<void> rollback_document(Storage& s, const vault::crdt::Frontiers& frontiers) {
  // Set first and cleared last, so each early return leaves the vault closed, and merge_documents
  // then refuses to run.
  s.set_closed(true);
  auto& vd = s.vdoc_for_merge();
  auto back = vd.doc.fork_at(frontiers);
  if (!back) return verr(K::document_invalid);
  vd.doc = std::move(*back);
  vault::doc::touch_roots(vd.doc);
  TRY(vault::doc::read_meta(vd, s.keys().vault_id));
  s.set_closed(false);
  return {};
}

VaultResult<MergeOutcome> merge_documents(Storage& s, std::vector<SecretBytes> blobs) {
  Wiped wipe{blobs};
  if (s.closed()) return verr(K::storage_failed);
  if (s.pending_dir()) TRY(s.sync_dir());
  MergeOutcome out;
  if (blobs.empty()) return out;
  auto& vd = s.vdoc_for_merge();
  // The version vector tells whether the import added anything and is handed to the save; the
  // frontiers name the state a rollback forks from.
  const auto v0 = vd.doc.version_vector();
  const auto f0 = vd.doc.frontiers();
  std::vector<vault::crdt::ValueMap> before;
  for (auto name : kCompared) before.push_back(vd.doc.root(name).value());
  const auto hardware = own_live_hardware_keys(s);
  const auto rows0 = read_device_rows(vd);

  // Each blob by itself: one that does not import changes nothing and is
  // reported by its position.
  for (std::size_t i = 0; i < blobs.size(); ++i) {
    auto r = vd.doc.import(blobs[i].span());
    if (!r) {
      out.not_applied.push_back(i);
      continue;
    }
    out.pending = r->has_pending();
  }
  blobs.clear();
  // Updates the document already holds leave the version as it was. Nothing is written then and
  // saved stays false, but not_applied and pending may still be set.
  if (vd.doc.version_vector() == v0) return out;

  if (auto meta = vault::doc::read_meta(vd, s.keys().vault_id); !meta) {
    TRY(rollback_document(s, f0));
    return std::unexpected(meta.error());
  }
  bool in_place = false;
  if (auto saved = vault::merge::save_after_merge(s, v0, &in_place); !saved) {
    // With in_place set, the document stays as merged although the save reported an error;
    // otherwise memory returns to the state before the import.
    if (!in_place) TRY(rollback_document(s, f0));
    return std::unexpected(saved.error());
  }
  out.saved = true;

  for (std::size_t i = 0; i < std::size(kCompared); ++i)
    if (!(vd.doc.root(kCompared[i]).value() == before[i])) out.changed.emplace_back(kCompared[i]);
  for (const auto& id : hardware)
    if (vault::doc::is_tombstoned(vd, id.to_string()))
      out.alerts.push_back({MergeAlert::Kind::hardware_key_deleted, id});

  auto pins = TRY(load_device_pins(s));
  bool pins_changed = false;
  const auto rows1 = read_device_rows(vd);
  for (const auto& [id, row] : rows1) {
    const KeyPair current{row.sign_public_key, row.kex_public_key};
    auto b = rows0.find(id);
    std::optional<KeyPair> previous;
    if (b != rows0.end()) previous = KeyPair{b->second.sign_public_key, b->second.kex_public_key};
    auto p = pins.find(id);
    KeyPair pinned;
    if (p != pins.end()) {
      pinned = p->second;
    } else {
      // An unpinned device is pinned at its keys from before the merge, so a change arriving right
      // now still counts: pair A before and B after pins A and raises the alert below. A device
      // first seen with B is pinned at B without an alert.
      pinned = previous.value_or(current);
      pins[id] = pinned;
      pins_changed = true;
    }
    if (previous && current != *previous && current != pinned)
      out.alerts.push_back({MergeAlert::Kind::device_keys_changed, id});
  }
  if (pins_changed) TRY(save_device_pins(s, pins));

  // Collected from the whole document and not from this merge's changes, so an id that an earlier
  // failure kept from being recorded is offered again.
  std::vector<RecordId> removed;
  for (const auto& [id, row] : read_device_rows(vd))
    if (row.marked_removed()) removed.push_back(id);
  TRY(add_removed_devices(s, removed));
  // After every saved merge, not only when "access" itself changed: a new
  // recovery key is written inside the existing "recovery" map, which the
  // shallow compare does not see. The version compare makes it cheap.
  TRY(refresh_recovery_wrap(s));
  return out;
}

}  // namespace korvane::sync::membership
