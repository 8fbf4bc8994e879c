// Hardware and security keys of a JSON export: read against the open vault
// (which id each one takes here) and written inside the import's commit,
// before anything that refers to keys.
#include "core/hostbook/json_import_keys.h"

#include <algorithm>
#include <map>
#include <set>

#include "keys/public_key.h"
#include "vault/doc/key_import.h"
#include "vault/doc/records_access.h"
#include "vault/import/import_helpers.h"
#include "vault/import/security_import.h"
#include "vault/inventory/key_inventory.h"
#include "vault/security_keys/security_keys.h"

namespace korvane::core::hostbook::json_import::keyed {
namespace {

using vault::VaultError;
using vault::doc::FieldChange;
using vault::doc::Json;
using vault::records::FidoRecord;
using K = VaultError::Kind;
namespace kl = ::korvane::keys;

std::unexpected<VaultError> invalid(std::string field) { return std::unexpected(VaultError::invalid(std::move(field))); }


// Paths come back in list order and may be empty, which apply_security_key reads as no field to
// merge.
std::vector<std::string> chosen_fields(const std::vector<FieldChange>& changes, const RecordId& id) {
  std::vector<std::string> out;
  for (const auto& c : changes)
    if (c.accepted && c.record_id == id) out.push_back(c.path);
  return out;
}

// Two passes are needed: the import context is built from the set of ids the file names before the
// first entry is resolved against it. An entry may end at an id other than its own, and key_ids
// then records the move.
VaultResult<void> read_hardware(const vault::storage::Storage& s, const std::vector<const Json*>& entries,
                                Analysis& a) {
  std::set<RecordId> named;
  for (const auto* v : entries)
    if (auto id = id_in(*v, "id")) named.insert(*id);
  auto context = TRY(vault::import::hardware_import_context(s, named));
  std::set<RecordId> resolved;
  for (const auto* v : entries) {
    auto got = TRY(vault::import::import_hardware_key(context, s.vdoc(), *v, a.hardware_changes));
    // An entry without a readable id counts as coming from the id it was given here, so no move is
    // recorded for it.
    const auto source = id_in(*v, "id").value_or(got.record.id);
    // Two entries may not end at one vault key. If A and B both resolve to C, the second insert
    // fails and the import is refused, rather than both writing the same record.
    if (!resolved.insert(got.record.id).second) return invalid("key_id");
    if (source != got.record.id) a.key_ids[source] = got.record.id;
    // The fingerprint is taken before got is moved into the list, as the public key may no longer
    // be there afterwards.
    auto fp = kl::fingerprint(got.record.public_key);
    a.hardware_keys.push_back({std::move(got), source, std::move(fp)});
  }
  return {};
}

// An entry is first looked up as it stands. When its id is not stored but its public key is, the
// lookup runs again with that key as the target, so the rest of the loop sees a merge.
VaultResult<void> read_security(const vault::storage::Storage& s, const std::vector<const Json*>& entries,
                                bool included, Analysis& a) {
  const auto& vd = s.vdoc();
  auto index = TRY(vault::import::security_key_index(vd));
  std::set<RecordId> targets;
  for (const auto* v : entries) {
    auto got = TRY(vault::import::import_security_key(index, s, *v, included, {}));
    const auto id = got.record.id;
    const bool elsewhere = !got.stored && got.group && !got.group->empty();
    // The tombstone counts only when no other key here has the public key: a deleted id can still
    // merge into a live one, and otherwise the entry is listed as deleted and passed over.
    if (!got.stored && !elsewhere && vault::doc::is_tombstoned(vd, id.to_string())) {
      a.deleted.emplace_back(id, got.record.name);
      continue;
    }
    // Its public key is here under another id: it becomes that key, which
    // takes its handle where it has none.
    if (elsewhere) got = TRY(vault::import::import_security_key(index, s, *v, included, {{id, got.group->front().id}}));
    Analysis::SecurityKey k;
    k.record = got.record;
    k.merge = got.previous.has_value();
    // The target is the id that gets written: the previous key's for a merge, the file's own
    // otherwise. Record and target ids therefore differ for a merged key, and later steps must
    // pick the right one.
    k.target = k.merge ? got.previous->id : id;
    k.existing = k.merge ? got.previous : got.stored;
    // The handle seen now is kept so that apply_security_key can tell whether it changed before
    // the commit.
    k.seen_handle = TRY(vault::security_keys::read_key_handle(vd, k.target));
    k.sealed_handle = std::move(got.sealed_handle);
    k.handle_differs = got.handle_differs;
    k.fingerprint = kl::fingerprint(got.record.public_key);
    // Targets are compared, not file ids: X and Y both merging into Z pass the id check on the
    // file but are refused here.
    if (!targets.insert(k.target).second) return invalid("key_id");
    if (k.merge) a.key_ids[id] = k.target;
    // Only a key already here gets a list of field changes to accept. A new one is written whole
    // from its record, so it has none.
    if (k.existing) {
      using vault::doc::add_text_change;
      add_text_change(a.security_changes, k.target, "name", k.existing->name, k.record.name);
      add_text_change(a.security_changes, k.target, "comment", k.existing->comment, k.record.comment);
      add_text_change(a.security_changes, k.target, "authenticator_label", k.existing->authenticator_label,
                      k.record.authenticator_label);
    }
    a.security_keys.push_back(std::move(k));
  }
  return {};
}

// Returns whether a record was written. The vault is compared with what the analysis saw before
// anything is put, and a difference gives import_preview_stale.
VaultResult<bool> apply_security_key(vault::doc::VaultDoc& vd, const Analysis::SecurityKey& k,
                                     const std::vector<FieldChange>& changes, std::int64_t now) {
  auto meta = TRY(vault::inventory::get_key_metadata(vd, k.target));
  std::optional<FidoRecord> stored;
  if (meta) {
    if (meta->kind != "security_key" && meta->kind != "security_key_public") return verr(K::import_preview_stale);
    stored = TRY(vault::doc::get<FidoRecord>(vd, k.target));
  } else if (vault::doc::is_tombstoned(vd, k.target.to_string())) {
    return verr(K::import_preview_stale);
  }
  // This covers both directions: a key that vanished or appeared since the analysis, and one whose
  // fields were edited.
  if (stored != k.existing) return verr(K::import_preview_stale);
  if (TRY(vault::security_keys::read_key_handle(vd, k.target)) != k.seen_handle) return verr(K::import_preview_stale);
  // For a merge the file's own id must still be unused here; had it been stored, the analysis
  // would have updated that key instead.
  if (k.target != k.record.id && TRY(vault::inventory::get_key_metadata(vd, k.record.id)))
    return verr(K::import_preview_stale);
  const auto chosen = chosen_fields(changes, k.target);
  const bool handle = k.sealed_handle && k.take_handle;
  // With no field accepted and no handle taken, a stored key is left alone and keeps its
  // updated_at.
  if (stored && chosen.empty() && !handle) return false;
  // Starting from the stored record keeps the fields the user did not accept. A new key starts
  // from the file's record, and the id is then set to the target in both cases.
  FidoRecord w = stored ? *stored : k.record;
  w.id = k.target;
  for (const auto& f : chosen) {
    if (f == "name") w.name = k.record.name;
    else if (f == "comment") w.comment = k.record.comment;
    else if (f == "authenticator_label") w.authenticator_label = k.record.authenticator_label;
    else return invalid("security_key");
  }
  // Without its handle a key can only be offered, never sign.
  if (handle) w.kind = vault::records::SecurityKeyKind::security_key;
  else if (!stored) w.kind = vault::records::SecurityKeyKind::security_key_public;
  w.updated_at = now;
  TRY(vault::doc::put(vd, w.id, w));
  if (handle && !vault::doc::set_sealed_field(vd, w.id, "key_handle", *k.sealed_handle))
    return verr(K::document_invalid);
  return true;
}

}  // namespace

// Both readers add to the same key_ids map, which later lets certificates, deployments and host
// lists follow a key to its id here.
VaultResult<void> analyse_device_keys(const vault::storage::Storage& s, const std::vector<const Json*>& hardware,
                                      const std::vector<const Json*>& security, bool included, Analysis& a) {
  if (!hardware.empty()) TRY(read_hardware(s, hardware, a));
  if (!security.empty()) TRY(read_security(s, security, included, a));
  return {};
}

VaultResult<std::size_t> apply_device_keys(vault::doc::VaultDoc& vd, const Analysis& a, std::int64_t now) {
  std::size_t written = 0;
  for (const auto& k : a.hardware_keys)
    written += TRY(vault::import::apply_hardware_key(k.entry, vd, now, chosen_fields(a.hardware_changes, k.entry.record.id)));
  for (const auto& k : a.security_keys) written += TRY(apply_security_key(vd, k, a.security_changes, now));
  return written;
}

// A new key counts as a change by itself. One already here counts only through an accepted field
// or a handle to be taken.
bool has_device_key_changes(const Analysis& a) {
  for (const auto& k : a.hardware_keys)
    if (k.entry.is_new) return true;
  for (const auto& k : a.security_keys)
    if (!k.existing || (k.sealed_handle && k.take_handle)) return true;
  for (const auto* list : {&a.hardware_changes, &a.security_changes})
    for (const auto& c : *list)
      if (c.accepted) return true;
  return false;
}

// Needs key_ids complete, so it belongs after the keys are analysed.
void follow_moved_keys(const vault::doc::VaultDoc& vd, Analysis& a) {
  auto follow = [&](vault::records::ConnectionParams& p) {
    auto* ids = p.key_ids ? std::get_if<std::vector<RecordId>>(&*p.key_ids) : nullptr;
    // An absent or empty list, or another kind of selection, stays as it is. Past this point an
    // empty result can only mean that its keys were deleted.
    if (!ids || ids->empty()) return;
    // A list that named both ids names the key once, where it came first.
    std::vector<RecordId> out;
    for (const auto& id : *ids) {
      auto moved = a.key_ids.find(id);
      const RecordId& here = moved == a.key_ids.end() ? id : moved->second;
      // The tombstone is looked up for the id after the move, so a deleted id that merged into a
      // live key stays in the list under its new id. With A moved to B, the list [A, B] becomes
      // [B].
      if (vault::doc::is_tombstoned(vd, here.to_string())) continue;
      if (std::find(out.begin(), out.end(), here) == out.end()) out.push_back(here);
    }
    // Every key it named is gone: an empty list would offer them all.
    if (out.empty()) p.key_ids = vault::records::NoKeys{};
    else *ids = std::move(out);
  };
  for (auto& e : a.hosts) follow(e.record.params);
  for (auto& e : a.groups) follow(e.record.params);
}

// Turns the hosts' key lists into an index from key to hosts. Security keys are looked up by
// target, so the lists must already name the ids used here.
VaultResult<void> note_key_hosts(Analysis& a, const KeyHosts& key_hosts) {
  using HostRef = std::pair<RecordId, std::string>;
  // A host that lists no keys offers every key, none of them named: only a
  // host's own list refers to a key.
  vault::import::ReferenceIndex by_key;
  std::map<RecordId, std::string> names;
  for (const auto& e : a.hosts) {
    const auto& sel = e.record.params.key_ids;
    const auto* ids = sel ? std::get_if<std::vector<RecordId>>(&*sel) : nullptr;
    if (!ids) continue;
    names.emplace(e.record.id, e.record.name);
    vault::import::index_references(by_key, e.record.id, std::nullopt, *ids);
  }
  // Only the last entry is compared, so dropping repeats relies on one host's references standing
  // next to each other in the index.
  auto offering = [&](const RecordId& key) {
    std::vector<HostRef> out;
    auto it = by_key.find(key);
    if (it == by_key.end()) return out;
    // A host that lists the key twice offers it once.
    for (const auto& host : it->second)
      if (out.empty() || out.back().first != host) out.emplace_back(host, names[host]);
    return out;
  };
  // A security key asks its authenticator, not a policy of the vault.
  for (auto& k : a.security_keys) k.hosts = offering(k.target);
  // A key here whose policy the file changes: the hosts that offer it would
  // meet another confirmation than they do here.
  auto policy_changed = [&](const RecordId& key) {
    // Whether the change is accepted plays no part: a proposed policy change is enough to list the
    // key.
    return std::any_of(a.key_changes.begin(), a.key_changes.end(), [&](const FieldChange& c) {
      return c.record_id == key && vault::import::confirm_policy_change(c);
    });
  };
  for (const auto& k : a.keys) {
    if (!k.existing || !policy_changed(k.record.id)) continue;
    auto hosts = offering(k.record.id);
    if (!hosts.empty()) a.key_policies.push_back({k.record.id, k.record.name, k.fingerprint, std::move(hosts),
                                                  k.existing->confirm_policy, std::nullopt});
  }
  std::set<RecordId> chosen;
  // A choice must name a key listed just above and a host that offers it; anything else refuses
  // the import with key_host.
  for (const auto& [key, host] : key_hosts) {
    auto p = std::find_if(a.key_policies.begin(), a.key_policies.end(), [&](const auto& e) { return e.key == key; });
    if (p == a.key_policies.end() ||
        std::none_of(p->hosts.begin(), p->hosts.end(), [&](const HostRef& h) { return h.first == host; }))
      return invalid("key_host");
    p->chosen_host = host;
    chosen.insert(key);
  }
  // This stays after the loop over a.keys, which still has to find the policy changes in
  // key_changes.
  vault::import::drop_confirm_policy(a.key_changes, &chosen);
  return {};
}

}  // namespace korvane::core::hostbook::json_import::keyed
