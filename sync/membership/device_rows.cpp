/*
 * Reads and changes the device rows of the shared document, and keeps two device-local lists
 * beside them: removed devices and pinned public keys. Rows are decoded strictly field by field,
 * but a bad row is skipped so that it cannot block the others. A removal is written to both the
 * document and the local set, which lets a mark missing from the document be written again later.
 * Local entries that do not decode read as empty and are set aside before being replaced. Changes
 * to the document go through journal commits, several of them held back when writer_outdated is
 * set.
 */
#include "sync/membership/device_rows.h"

#include <nlohmann/json.hpp>

#include "common/crypto/curve25519.h"
#include "common/log.h"
#include "vault/doc/roots.h"
#include "vault/records/text_rules.h"
#include "vault/storage/local_store_object.h"

namespace korvane::sync::membership {
namespace {
using K = VaultError::Kind;
using vault::crdt::Value;
using vault::crdt::ValueMap;
namespace roots = vault::doc::roots;

// Null and absent are the same to callers. The pointer refers into m, so m must outlive it.
const Value* field(const ValueMap& m, std::string_view name) {
  auto it = m.find(name);
  if (it == m.end() || it->second.template get_if<std::monostate>()) return nullptr;
  return &it->second;
}
// Takes a byte value or a list of integers from 0 to 255. A single element out of range, such as
// 256, rejects the whole list, so no shortened key comes out.
std::optional<crypto::Bytes> bytes_of(const Value& v) {
  if (const auto* b = v.get_if<crypto::Bytes>()) return *b;
  const auto* l = v.get_if<vault::crdt::List>();
  if (!l) return std::nullopt;
  crypto::Bytes out;
  for (const auto& x : *l) {
    const auto* n = x.get_if<std::int64_t>();
    if (!n || *n < 0 || *n > 255) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(*n));
  }
  return out;
}
// Optional fields: absent or null is none, another kind fails the row.
template <class T, class F>
bool optional_field(const ValueMap& m, std::string_view name, std::optional<T>& out, F read) {
  const Value* v = field(m, name);
  if (!v) return true;
  auto r = read(*v);
  if (!r) return false;
  out = std::move(*r);
  return true;
}
// Like text_of and bytes_of, gives none for another kind, which optional_field turns into a failed
// row.
std::optional<std::int64_t> int_of(const Value& v) {
  if (const auto* n = v.get_if<std::int64_t>()) return *n;
  return std::nullopt;
}
std::optional<std::string> text_of(const Value& v) {
  if (const auto* t = v.get_if<std::string>()) return *t;
  return std::nullopt;
}

// Both public keys must be present and readable, but their length is left to the users of the row;
// list_members asks for 32 bytes. A missing created_at becomes 0, whereas one of another kind
// fails the row.
std::optional<DeviceRow> decode_row(const ValueMap& m) {
  DeviceRow r;
  const Value* sign = field(m, "sign_public_key");
  const Value* kex = field(m, "kex_public_key");
  if (!sign || !kex) return std::nullopt;
  auto sb = bytes_of(*sign), kb = bytes_of(*kex);
  if (!sb || !kb) return std::nullopt;
  r.sign_public_key = std::move(*sb);
  r.kex_public_key = std::move(*kb);
  std::optional<std::int64_t> created;
  if (!optional_field(m, "created_at", created, int_of)) return std::nullopt;
  r.created_at = created.value_or(0);
  if (!optional_field(m, "removed_at", r.removed_at, int_of) || !optional_field(m, "removed_by", r.removed_by, text_of) ||
      !optional_field(m, "identity_sig", r.identity_sig, bytes_of) ||
      !optional_field(m, "confirmed_at", r.confirmed_at, int_of) ||
      !optional_field(m, "enrolled_via", r.enrolled_via, text_of))
    return std::nullopt;
  return r;
}

// Marks the rows removed by this device, in one change.
VaultResult<void> mark_removed(Storage& s, const std::vector<RecordId>& ids, std::int64_t now, bool keep_first) {
  const std::string by = s.keys().device_id.to_string();
  return vault::storage::journal::commit(s, [&](vault::doc::VaultDoc& vd) -> VaultResult<void> {
    auto devices = vd.doc.root(roots::devices);
    for (const auto& id : ids) {
      auto row = devices.child_map(id.to_string());
      if (!row) return verr(K::document_invalid);
      // With keep_first, a row that already has a removal time keeps it together with its
      // removed_by, so the first removal stays on record.
      if (keep_first && row->get("removed_at").value.get_if<std::int64_t>()) continue;
      if (!row->set("removed_at", now) || !row->set("removed_by", by)) return verr(K::document_invalid);
    }
    return {};
  });
}

// The local store's entry, and whether it was there but did not decode.
template <class T, class F>
VaultResult<std::pair<T, bool>> load_entry(const Storage& s, std::string_view name, F decode) {
  // The flag tells the writers how to save: an absent entry gives an empty value and false, a
  // damaged one an empty value and true. Damage is not an error here, so callers carry on with the
  // empty value.
  auto store = TRY(vault::storage::local_store::load(s));
  auto it = store.find(name);
  if (it == store.end()) return std::pair<T, bool>{};
  auto v = decode(*it);
  if (v) return std::pair<T, bool>{std::move(*v), false};
  log::logger("korvane_sync::membership")->warn("device-local entry {} is damaged; it reads as empty and is kept aside", name);
  return std::pair<T, bool>{T{}, true};
}

VaultResult<void> store_entry(const Storage& s, std::string_view name, vault::Value value) {
  auto store = TRY(vault::storage::local_store::load(s));
  auto it = store.find(name);
  if (it != store.end()) {
    // A value this version could not read is not dropped: it may be a newer writer's.
    const std::string aside = std::string(name) + ".damaged";
    // The first copy set aside stays; later damage does not overwrite it.
    if (!store.contains(aside)) store[aside] = *it;
  }
  store[std::string(name)] = std::move(value);
  return vault::storage::local_store::save(s, store);
}

// One bad element fails the whole list instead of being dropped, since a shortened set would read
// as intact and the next save would lose the rest.
std::optional<RemovedSet> decode_removed(const vault::Value& v) {
  if (!v.is_array()) return std::nullopt;
  RemovedSet out;
  for (const auto& x : v) {
    if (!x.is_string()) return std::nullopt;
    auto id = RecordId::parse(x.get_ref<const std::string&>());
    if (!id) return std::nullopt;
    out.insert(*id);
  }
  return out;
}

// Accepts non-negative integers up to 255; -1, 256 and 1.0 each fail the entry.
std::optional<crypto::Bytes> json_bytes(const vault::Value& v) {
  if (!v.is_array()) return std::nullopt;
  crypto::Bytes out;
  for (const auto& x : v) {
    if (!x.is_number_unsigned() || x.get<std::uint64_t>() > 255) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(x.get<std::uint64_t>()));
  }
  return out;
}
// Each key is a device id and each value a pair: the signing key first, the key exchange key
// second. Readers and save_device_pins rely on that order.
std::optional<PinMap> decode_pins(const vault::Value& v) {
  if (!v.is_object()) return std::nullopt;
  PinMap out;
  for (const auto& [key, pair] : v.items()) {
    auto id = RecordId::parse(key);
    if (!id || !pair.is_array() || pair.size() != 2) return std::nullopt;
    auto a = json_bytes(pair[0]), b = json_bytes(pair[1]);
    if (!a || !b) return std::nullopt;
    out[*id] = {std::move(*a), std::move(*b)};
  }
  return out;
}

}  // namespace

// Keys that are no record id, entries that are no map and rows that do not decode are left out
// without an error. A device missing from the result can therefore still have an entry in the
// document.
DeviceRows read_device_rows(const vault::doc::VaultDoc& vd) {
  DeviceRows out;
  auto devices = vd.doc.root(roots::devices);
  for (const auto& key : devices.keys()) {
    auto id = RecordId::parse(key);
    if (!id) continue;
    auto entry = devices.get_map(key);
    if (!entry) continue;
    if (auto row = decode_row(entry->deep_value())) out.emplace(*id, std::move(*row));
  }
  return out;
}

// Reads a single entry for display and editing. It does not ask for the public keys, and it tells
// an absent device (none) from a damaged one (an error), which read_device_rows does not.
VaultResult<std::optional<DeviceEntry>> read_device_entry(const Storage& s, const RecordId& device_id) {
  if (s.closed()) return verr(K::storage_failed);
  auto devices = s.vdoc().doc.root(roots::devices);
  const auto key = device_id.to_string();
  if (devices.get(key).absent()) return std::optional<DeviceEntry>{};
  auto entry = devices.get_map(key);
  if (!entry) return verr(K::document_invalid);
  const auto m = entry->deep_value();
  DeviceEntry out;
  // Collects failures from the text fields, as the lambda cannot return from the method itself. A
  // missing or null field is no failure and leaves the default.
  bool ok = true;
  auto text = [&](std::string_view name, std::string& into) {
    if (const Value* v = field(m, name)) {
      if (auto t = text_of(*v)) into = *t;
      else ok = false;
    }
  };
  text("name", out.name);
  text("platform", out.platform);
  ok = ok && optional_field(m, "created_at", out.created_at, int_of) &&
       optional_field(m, "updated_at", out.updated_at, int_of) && optional_field(m, "removed_at", out.removed_at, int_of);
  // A field of an unexpected kind is taken as written by a newer version, not as damage.
  if (!ok) return verr(K::newer_writer_required);
  return std::optional(std::move(out));
}

// The name must pass the text rule with limits 1 and 64, and the device must exist and not be
// removed. The same name again succeeds without a commit, so updated_at does not move.
VaultResult<void> set_device_name(Storage& s, const RecordId& device_id, std::string_view name, std::int64_t now) {
  if (!vault::records::text::is_valid_text(name, 1, 64)) return std::unexpected(VaultError::invalid("name"));
  auto entry = TRY(read_device_entry(s, device_id));
  if (!entry) return std::unexpected(VaultError::invalid("id"));
  if (entry->removed_at) return std::unexpected(VaultError::invalid("removed_at"));
  if (entry->name == name) return {};
  return vault::storage::journal::commit(s, [&](vault::doc::VaultDoc& vd) -> VaultResult<void> {
    auto devices = vd.doc.root(roots::devices);
    const auto key = device_id.to_string();
    // Looked up again inside the change, because it works on the document passed to it, not on the
    // entry read before.
    if (devices.get(key).absent()) return std::unexpected(VaultError::invalid("id"));
    auto row = devices.get_map(key);
    if (!row) return verr(K::document_invalid);
    if (!row->set("name", std::string(name)) || !row->set("updated_at", now)) return verr(K::document_invalid);
    return {};
  });
}

// Brings this device's own row up to date with the computer's name and platform. Without a row it
// succeeds and does nothing, and when both already match it makes no commit.
VaultResult<void> refresh_own_device(Storage& s, const DeviceLabel& hint, std::int64_t now) {
  auto entry = TRY(read_device_entry(s, s.keys().device_id));
  if (!entry) return {};
  const std::string name = vault::storage::clean_device_name(hint);
  const std::string platform = hint.platform.empty() ? std::string("linux") : hint.platform;
  // Only a name nobody chose gives way: "Desktop" never changed since the row
  // was made, or this platform's label, which every row of this program was
  // called (and called again at each start) before rows took the computer's name.
  const bool untouched = entry->created_at && entry->updated_at && *entry->created_at == *entry->updated_at;
  const bool placeholder = (entry->name == "Desktop" && untouched) || entry->name == vault::storage::platform_name().name;
  // "Desktop" is not taken as a new name, so a hint that yields just the generic name cannot
  // replace the platform label.
  const bool rename = placeholder && name != entry->name && name != "Desktop";
  const bool replatform = entry->platform != platform;
  if (!rename && !replatform) return {};
  std::int64_t updated = std::max<std::int64_t>(now, 1);
  // The time moves forward even if the clock went back: with 5000 stored and now at 1000 the row
  // gets 5001. At INT64_MAX it stays there, since adding one would overflow.
  if (entry->updated_at) updated = std::max(now, *entry->updated_at == INT64_MAX ? INT64_MAX : *entry->updated_at + 1);
  return vault::storage::journal::commit(s, [&](vault::doc::VaultDoc& vd) -> VaultResult<void> {
    auto row = vd.doc.root(roots::devices).get_map(s.keys().device_id.to_string());
    if (!row) return verr(K::document_invalid);
    if ((rename && !row->set("name", name)) || (replatform && !row->set("platform", platform)) ||
        !row->set("updated_at", updated))
      return verr(K::document_invalid);
    return {};
  });
}

// Derives the public keys from this device's private keys instead of reading them from its row, so
// the signature covers the keys it really holds. The creation time does come from the row, which
// must therefore exist and decode.
VaultResult<DeviceIdentity> build_identity(const Storage& s) {
  const auto& dk = s.device_keys();
  DeviceIdentity id;
  auto sign_pub = crypto::ed25519_public_key(dk.sign_private);
  auto kex_pub = crypto::x25519_public_key(dk.kex_private);
  if (!sign_pub || !kex_pub) return verr(K::authentication_failed);
  const auto rows = read_device_rows(s.vdoc());
  auto it = rows.find(s.keys().device_id);
  if (it == rows.end()) return verr(K::document_invalid);
  id.sign_public_key = *sign_pub;
  id.kex_public_key = *kex_pub;
  id.created_at = it->second.created_at;
  const auto input = vault::devices::identity_signing_input(s.keys().vault_id, s.keys().device_id, id.sign_public_key,
                                                            id.kex_public_key, id.created_at);
  id.signature = TRY(vault::key_tree::sign(dk.sign_private, input));
  return id;
}

// Can be called repeatedly: a row that already has a signature is left alone. With writer_outdated
// set it succeeds without signing.
VaultResult<void> sign_own_device_row(Storage& s) {
  if (s.vdoc().writer_outdated) return {};
  const auto rows = read_device_rows(s.vdoc());
  if (auto it = rows.find(s.keys().device_id); it != rows.end() && it->second.identity_sig) return {};
  auto id = TRY(build_identity(s));
  return vault::storage::journal::commit(s, [&](vault::doc::VaultDoc& vd) -> VaultResult<void> {
    auto row = vd.doc.root(roots::devices).child_map(s.keys().device_id.to_string());
    if (!row || !row->set_bytes("identity_sig", id.signature)) return verr(K::document_invalid);
    return {};
  });
}

// A device cannot remove itself, and the target must have a readable row. The document is marked
// first and the local set second; if the second step fails, the mark in the document remains.
VaultResult<void> remove_device(Storage& s, const RecordId& device_id, std::int64_t now) {
  if (device_id == s.keys().device_id) return std::unexpected(VaultError::invalid("device"));
  if (!read_device_rows(s.vdoc()).contains(device_id)) return std::unexpected(VaultError::invalid("device"));
  TRY(mark_removed(s, {device_id}, now, true));
  return add_removed_devices(s, {device_id});
}

// Marks again those rows that the local set names as removed but the document shows as active, and
// returns how many. Ids without a readable row are passed over.
VaultResult<std::size_t> apply_local_removals(Storage& s, std::int64_t now) {
  if (s.closed()) return verr(K::storage_failed);
  if (s.vdoc().writer_outdated) return std::size_t{0};
  const auto removed = TRY(load_removed_devices(s));
  const auto rows = read_device_rows(s.vdoc());
  std::vector<RecordId> selected;
  for (const auto& id : removed) {
    auto it = rows.find(id);
    if (it != rows.end() && !it->second.marked_removed()) selected.push_back(id);
  }
  if (selected.empty()) return std::size_t{0};
  // The selected rows are not marked as removed, so there is no earlier removal to keep and any
  // leftover time is replaced.
  TRY(mark_removed(s, selected, now, false));
  return selected.size();
}

VaultResult<RemovedSet> load_removed_devices(const Storage& s) {
  auto [set, damaged] = TRY(load_entry<RemovedSet>(s, "removed_devices", decode_removed));
  return std::move(set);
}

// Only ever grows the set. This device's own id is left out, and if nothing new was added the
// store is not written, even when the old entry was damaged.
VaultResult<void> add_removed_devices(Storage& s, const std::vector<RecordId>& ids) {
  if (s.closed()) return verr(K::storage_failed);
  auto [set, damaged] = TRY(load_entry<RemovedSet>(s, "removed_devices", decode_removed));
  const auto before = set.size();
  for (const auto& id : ids)
    if (id != s.keys().device_id) set.insert(id);
  if (set.size() == before) return {};
  vault::Value list = vault::Value::array();
  for (const auto& id : set) list.push_back(id.to_string());
  if (!damaged) {
    // An entry that reads well is replaced in place.
    auto store = TRY(vault::storage::local_store::load(s));
    store["removed_devices"] = std::move(list);
    return vault::storage::local_store::save(s, store);
  }
  // The set was built from an empty start here, so store_entry first puts the unreadable entry
  // aside.
  return store_entry(s, "removed_devices", std::move(list));
}

VaultResult<PinMap> load_device_pins(const Storage& s) {
  auto [pins, damaged] = TRY(load_entry<PinMap>(s, "device_pins", decode_pins));
  return std::move(pins);
}

// Replaces the whole pin map, so callers pass the pins they want to keep as well as new ones. The
// old entry is loaded just to learn whether it has to be set aside.
VaultResult<void> save_device_pins(const Storage& s, const PinMap& pins) {
  auto [old, damaged] = TRY(load_entry<PinMap>(s, "device_pins", decode_pins));
  vault::Value obj = vault::Value::object();
  for (const auto& [id, pair] : pins) obj[id.to_string()] = vault::Value::array({pair.first, pair.second});
  if (!damaged) {
    auto store = TRY(vault::storage::local_store::load(s));
    store["device_pins"] = std::move(obj);
    return vault::storage::local_store::save(s, store);
  }
  return store_entry(s, "device_pins", std::move(obj));
}

// Joins each readable row with the local pins and the removed set. Removed and unconfirmed devices
// stay in the list with their flags, so callers must check these before treating an entry as an
// active member.
VaultResult<std::vector<MemberEntry>> list_members(const Storage& s) {
  if (s.closed()) return verr(K::storage_failed);
  const auto pins = TRY(load_device_pins(s));
  const auto removed = TRY(load_removed_devices(s));
  std::vector<MemberEntry> out;
  for (const auto& [id, row] : read_device_rows(s.vdoc())) {
    auto pin = pins.find(id);
    // A pinned pair takes precedence over the row's keys, so a later change of the row in the
    // document does not change the keys used for a pinned device.
    const auto& sign = pin != pins.end() ? pin->second.first : row.sign_public_key;
    const auto& kex = pin != pins.end() ? pin->second.second : row.kex_public_key;
    // The lengths are checked before copying into the fixed arrays below; a device with a key of
    // another size is left out.
    if (sign.size() != 32 || kex.size() != 32) continue;
    MemberEntry m;
    std::copy(sign.begin(), sign.end(), m.sign_public_key.begin());
    std::copy(kex.begin(), kex.end(), m.kex_public_key.begin());
    m.id = id;
    m.created_at = row.created_at;
    // A signature of another length is treated as absent, and the member still appears.
    if (row.identity_sig && row.identity_sig->size() == 64) {
      m.identity_sig.emplace();
      std::copy(row.identity_sig->begin(), row.identity_sig->end(), m.identity_sig->begin());
    }
    m.removed = row.marked_removed() || removed.contains(id);
    m.confirmed = !(row.enrolled_via == std::optional<std::string>("qr") && !row.confirmed_at);
    out.push_back(m);
  }
  return out;
}

// Drops tombstones older than the retention time and returns their number. One without a readable
// integer deleted_at is kept, as its age is unknown.
VaultResult<std::size_t> purge_tombstones(Storage& s, std::int64_t now) {
  if (s.vdoc().writer_outdated) return std::size_t{0};
  auto tombstones = s.vdoc().doc.root(roots::tombstones);
  std::vector<std::string> selected;
  for (const auto& key : tombstones.keys()) {
    auto entry = tombstones.get_map(key);
    if (!entry) continue;
    const auto at = entry->get("deleted_at");
    const auto* deleted = at.value.get_if<std::int64_t>();
    if (!deleted) continue;
    std::int64_t age = 0;
    // On overflow the age is pinned to the end it passed. A deletion at INT64_MIN seen at time 1
    // counts as oldest and is purged; one at INT64_MAX seen at time -2 counts as newest and is
    // kept.
    if (__builtin_sub_overflow(now, *deleted, &age)) age = *deleted < 0 ? INT64_MAX : INT64_MIN;
    // Strictly greater, so a tombstone exactly at the limit stays. Keys are gathered first and
    // removed in a single change afterwards, which keeps the walk over the keys apart from the
    // removals.
    if (age > kTombstoneRetentionMs) selected.push_back(key);
  }
  if (selected.empty()) return std::size_t{0};
  if (s.closed()) return verr(K::storage_failed);
  TRY(vault::storage::journal::commit(s, [&](vault::doc::VaultDoc& vd) -> VaultResult<void> {
    auto t = vd.doc.root(roots::tombstones);
    for (const auto& key : selected)
      if (!t.remove(key)) return verr(K::document_invalid);
    return {};
  }));
  return selected.size();
}

}  // namespace korvane::sync::membership
