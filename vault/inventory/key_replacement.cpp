/*
 * Keeps a plan for replacing software keys in the device-local store, under one entry of its own.
 * The plan maps each old key to the id of its successor with a done flag, and each device to the
 * keys noted for it. Starting a device fills in both maps and saves them, and the status functions
 * then join the two by following successors. Loading accepts an object form and an array form,
 * while saving writes the object form. No key record is created or changed here.
 */
#include "vault/inventory/key_replacement.h"

#include <algorithm>

#include "vault/doc/records_access.h"
#include "vault/inventory/coverage.h"
#include "vault/inventory/key_changes.h"
#include "vault/inventory/key_inventory.h"
#include "vault/inventory/key_refs.h"
#include "vault/records/key_records.h"
#include "vault/storage/local_store_object.h"

namespace korvane::vault::inventory {
namespace {
using K = VaultError::Kind;
constexpr std::string_view kName = "key_replacement";

std::optional<RecordId> id_of(const Value& v) {
  if (!v.is_string()) return std::nullopt;
  return RecordId::parse(v.get<std::string>());
}

// The object form, or the array form [entries, devices]; a missing part is empty.
VaultResult<std::pair<const Value*, const Value*>> parts(const Value& v) {
  // The returned pointers refer into `v`, which must outlive their use. A null pointer stands for
  // a part that is missing.
  if (v.is_object()) {
    auto e = v.find("entries"), d = v.find("devices");
    return std::pair{e == v.end() ? nullptr : &*e, d == v.end() ? nullptr : &*d};
  }
  // An array may be shorter than two: [] gives two missing parts and [entries] gives no devices.
  // Three or more elements are refused.
  if (v.is_array() && v.size() <= 2)
    return std::pair{v.size() > 0 ? &v[0] : nullptr, v.size() > 1 ? &v[1] : nullptr};
  return verr(K::document_invalid);
}

// Accepts {"new": id, "done": flag} or [id, flag]. Unlike the outer plan, both parts are required
// here, and the flag must be a real boolean.
VaultResult<ReplacementEntry> entry_of(const Value& v) {
  const Value *fresh = nullptr, *done = nullptr;
  if (v.is_object()) {
    if (auto f = v.find("new"); f != v.end()) fresh = &*f;
    if (auto d = v.find("done"); d != v.end()) done = &*d;
  } else if (v.is_array() && v.size() == 2) {
    fresh = &v[0], done = &v[1];
  }
  if (!fresh || !done || !done->is_boolean()) return verr(K::document_invalid);
  auto id = id_of(*fresh);
  if (!id) return verr(K::document_invalid);
  return ReplacementEntry{*id, done->get<bool>()};
}

VaultResult<KeyReplacement> plan_of(const Value& v) {
  auto [entries, devices] = TRY(parts(v));
  KeyReplacement plan;
  if (entries && !entries->is_null()) {
    if (!entries->is_object()) return verr(K::document_invalid);
    for (const auto& [k, e] : entries->items()) {
      auto id = RecordId::parse(k);
      if (!id) return verr(K::document_invalid);
      plan.entries.emplace(*id, TRY(entry_of(e)));
    }
  }
  if (devices && !devices->is_null()) {
    if (!devices->is_object()) return verr(K::document_invalid);
    for (const auto& [k, list] : devices->items()) {
      auto id = RecordId::parse(k);
      if (!id || !list.is_array()) return verr(K::document_invalid);
      // Indexing creates the device's entry even when its list is empty. That matters because
      // start_for_device takes the mere presence of a device as proof that it was already started.
      auto& keys = plan.devices[*id];
      for (const auto& item : list) {
        auto key = id_of(item);
        if (!key) return verr(K::document_invalid);
        keys.push_back(*key);
      }
    }
  }
  return plan;
}

Value value_of(const KeyReplacement& plan) {
  Value entries = Value::object(), devices = Value::object();
  for (const auto& [k, e] : plan.entries) {
    Value entry = Value::object();
    entry["new"] = e.fresh.to_string();
    entry["done"] = e.done;
    entries[k.to_string()] = std::move(entry);
  }
  for (const auto& [d, keys] : plan.devices) {
    Value list = Value::array();
    for (const auto& k : keys) list.push_back(k.to_string());
    devices[d.to_string()] = std::move(list);
  }
  Value out = Value::object();
  out["entries"] = std::move(entries);
  out["devices"] = std::move(devices);
  return out;
}

// A key that cannot be read as a software key counts as not being one, so callers see no error for
// it. The kind test also leaves out other kinds that share the record type.
bool is_software(const storage::Storage& s, const RecordId& id) {
  auto k = doc::get<records::SoftwareKey>(s.vdoc(), id);
  return k && *k && (*k)->kind == records::SoftwareKeyKind::software;
}

}  // namespace

// The first step is taken whether or not it is done, and later steps only through entries marked
// done. With k to a, a to b (done) and b to c (not done), k resolves to b. The hop limit ends the
// walk if done entries form a cycle, such as a to b and b to a.
std::optional<RecordId> resolve_replacement(const std::map<RecordId, ReplacementEntry>& entries, const RecordId& key) {
  auto first = entries.find(key);
  if (first == entries.end()) return std::nullopt;
  RecordId r = first->second.fresh;
  for (int hop = 0; hop < kMaxReplacementHops; ++hop) {
    auto next = entries.find(r);
    if (next == entries.end() || !next->second.done) break;
    r = next->second.fresh;
  }
  return r;
}

std::vector<ReplacementRow> device_key_replacements(const std::vector<RecordId>& keys,
                                                    const std::map<RecordId, ReplacementEntry>& entries) {
  std::vector<ReplacementRow> out;
  for (const auto& k : keys) {
    auto r = resolve_replacement(entries, k);
    if (!r) continue;
    // The flag comes from the key's own entry, while the id is the end of the chain, so the two
    // can stem from different entries. The lookup by at() cannot miss, since resolve_replacement
    // has just found this key.
    out.push_back({entries.at(k).done, k, *r});
  }
  return out;
}

std::vector<ReplacementRow> device_status(const KeyReplacement& plan, const RecordId& device) {
  auto it = plan.devices.find(device);
  if (it == plan.devices.end()) return {};
  return device_key_replacements(it->second, plan.entries);
}

VaultResult<KeyReplacement> load_replacement(const storage::Storage& s) {
  auto store = TRY(storage::local_store::load(s));
  auto it = store.find(kName);
  if (it == store.end() || it->is_null()) return KeyReplacement{};
  return plan_of(*it);
}

VaultResult<void> save_replacement(storage::Storage& s, const KeyReplacement& plan) {
  // The store is loaded afresh and one entry is replaced, so the other data kept there, such as
  // the hardware key references, is carried over.
  auto store = TRY(storage::local_store::load(s));
  store[std::string(kName)] = value_of(plan);
  return storage::local_store::save(s, store);
}

VaultResult<void> check_replacement_device(const storage::Storage& s, const RecordId& device) {
  if (device == s.header().device_id) return {};
  // A device row that is there and marked removed; one still in the vault is no departed device.
  auto row = TRY(doc::read_in(s.vdoc(), doc::roots::devices, device.to_string()));
  // Both conditions are needed: without the row test, an id that was never a device of this vault
  // could pass as a departed one.
  if (row && !TRY(is_member(s.vdoc(), device))) return {};
  return std::unexpected(VaultError::invalid("device_id"));
}

VaultResult<std::vector<RecordId>> software_key_ids(const storage::Storage& s) {
  if (s.closed()) return verr(K::storage_failed);
  std::vector<RecordId> out;
  for (const auto& key : s.vdoc().doc.root(doc::roots::keys).keys()) {
    auto id = RecordId::parse(key);
    if (id && id->to_string() == key && is_software(s, *id)) out.push_back(*id);
  }
  // Sorting makes the result independent of the order in which the container yields its keys.
  std::sort(out.begin(), out.end());
  return out;
}

VaultResult<std::vector<ReplacementRow>> start_for_device(storage::Storage& s, const RecordId& device) {
  if (s.closed()) return verr(K::storage_failed);
  if (s.vdoc().writer_outdated) return verr(K::newer_writer_required);
  TRY(check_replacement_device(s, device));
  auto plan = TRY(load_replacement(s));
  // A device is planned once. Later calls return the saved list, so software keys added since then
  // do not appear in it.
  if (!plan.devices.contains(device)) {
    auto ids = TRY(software_key_ids(s));
    // An entry made for another device is kept with its successor id and done flag, so a key noted
    // for two devices gets one replacement. For a new entry only the id is chosen here.
    for (const auto& id : ids) plan.entries.try_emplace(id, ReplacementEntry{RecordId::make(), false});
    plan.devices[device] = std::move(ids);
    // Saving comes before the rows are returned, because the successor ids are newly made and a
    // later call could not produce the same ones again.
    TRY(save_replacement(s, plan));
  }
  return device_status(plan, device);
}

}  // namespace korvane::vault::inventory
