/*
 * Reads and changes the remembered sessions in the vault document, a map from host id text to
 * session key to record fields. list decodes the whole map and prune works from its result, while
 * upsert and remove look up a single entry. Changes run inside storage::journal::commit on the
 * document handed to the callback; remove and prune share delete_session there, so a host entry
 * goes with its last session. A missing entry is nothing to delete, but a host entry that is not a
 * map ends the call with document_invalid.
 */
#include "vault/ops/session_ops.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>
#include <set>

#include "vault/crdt/json.h"
#include "vault/doc/records_access.h"
#include "vault/records/decode_entry.h"
#include "vault/records/text_rules.h"
#include "vault/records/host.h"

namespace korvane::vault::ops::sessions {
namespace {

using K = VaultError::Kind;

// Clamps where plain subtraction would overflow, which is undefined for signed integers. Overflow
// with a negative b is past the top: 5 minus the lowest int64 gives the maximum, and -5 minus the
// highest gives the minimum.
std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? std::numeric_limits<std::int64_t>::max()
                                                     : std::numeric_limits<std::int64_t>::min();
  return r;
}

std::vector<std::string> sorted_keys(const crdt::Map& m) {
  auto k = m.keys();
  std::sort(k.begin(), k.end());
  return k;
}

// Deletes one session and its host entry when that becomes empty.
VaultResult<void> delete_session(crdt::Doc& d, const std::string& host_text, const std::string& key) {
  auto root = d.root(doc::roots::sessions);
  // Absence is tested before get_map, so that a missing host is success and a null map can only
  // mean an entry of the wrong form. prune relies on this when it deletes several sessions of one
  // host.
  if (root.get(host_text).absent()) return {};
  auto host_map = root.get_map(host_text);
  if (!host_map) return verr(K::document_invalid);
  if (!host_map->get(key).absent() && !host_map->remove(key)) return verr(K::document_invalid);
  if (host_map->size() == 0 && !root.remove(host_text)) return verr(K::document_invalid);
  return {};
}

}  // namespace

VaultResult<std::vector<SessionListEntry>> list(const storage::Storage& s) {
  if (s.closed()) return verr(K::storage_failed);
  auto root = s.vdoc().doc.root(doc::roots::sessions);
  std::vector<SessionListEntry> out;
  for (const auto& host_text : sorted_keys(root)) {
    auto host_id = RecordId::parse(host_text);
    if (!host_id) return verr(K::document_invalid);
    auto host_map = root.get_map(host_text);
    if (!host_map) return verr(K::document_invalid);
    for (const auto& key : sorted_keys(*host_map)) {
      auto rec = host_map->get_map(key);
      if (!rec) return verr(K::document_invalid);
      auto tree = records::entry_tree(crdt::Value(rec->deep_value()));
      if (!tree || !tree->is_object()) return verr(K::document_invalid);
      auto r = records::SessionRecord::deserialize(*tree);
      if (r) {
        out.emplace_back(std::move(*r));
        continue;
      }
      // The record is an object that does not decode as a session. It stays in the list under its
      // key, which also serves as the label if there is no string name, so a caller can still hand
      // it to remove.
      auto name = tree->find("name");
      out.emplace_back(UnreadableSession{*host_id, key,
                                         name != tree->end() && name->is_string() ? name->get<std::string>() : key});
    }
  }
  return out;
}

VaultResult<void> upsert(storage::Storage& s, const records::SessionRecord& record, SessionUpdate update) {
  if (record.key.empty() || record.key.size() > 8192 || record.key.find('\0') != std::string::npos)
    return std::unexpected(VaultError::invalid("key"));
  if (!records::text::is_valid_text(record.name, 1, 1024)) return std::unexpected(VaultError::invalid("name"));
  if (s.closed()) return verr(K::storage_failed);
  if (s.vdoc().writer_outdated) return verr(K::newer_writer_required);
  return storage::journal::commit(s, [&](doc::VaultDoc& vd) -> VaultResult<void> {
    auto& d = vd.doc;
    // Looked up in the document being changed, inside the commit, so a session is not stored for a
    // host that is gone by then.
    auto host = TRY(doc::get<records::Host>(vd, record.host_id));
    if (!host) return std::unexpected(VaultError::invalid("host_id"));
    const std::string host_text = record.host_id.to_string();
    auto root = d.root(doc::roots::sessions);
    std::optional<records::SessionRecord> stored;
    if (!root.get(host_text).absent()) {
      auto host_map = root.get_map(host_text);
      if (!host_map) return verr(K::document_invalid);
      if (!host_map->get(record.key).absent()) {
        auto rec = host_map->get_map(record.key);
        if (!rec) return verr(K::document_invalid);
        auto tree = records::entry_tree(crdt::Value(rec->deep_value()));
        if (!tree || !tree->is_object()) return verr(K::newer_writer_required);
        auto r = records::SessionRecord::deserialize(*tree);
        // An existing record that does not decode is refused, not replaced: the field passes below
        // would drop whatever this code does not know.
        if (!r) return verr(K::newer_writer_required);
        stored = std::move(*r);
      }
    }
    if (stored) {
      // With last_seen stored as 1000000, a `seen` report at 1500000 is skipped (500000 is below
      // 600000) and one at 1600000 goes on. A report older than the stored one gives a negative
      // difference and is skipped too.
      if (update == SessionUpdate::seen && stored->name == record.name && stored->window_count == record.window_count &&
          stored->last_state == record.last_state && saturating_sub(record.last_seen, stored->last_seen) < kRefreshMs)
        return {};
      if (*stored == record) return {};
    }
    // The early returns above come before the first child_map call, so a skipped report leaves no
    // empty host or session entry behind.
    auto host_map = root.child_map(host_text);
    if (!host_map) return verr(K::document_invalid);
    auto rec = host_map->child_map(record.key);
    if (!rec) return verr(K::document_invalid);
    const Value fresh = record.to_value();
    std::set<std::string> fields;
    for (const auto& [name, value] : fresh.items()) {
      // Noted before the comparison, so an unchanged field also counts as present and survives the
      // removal pass below.
      fields.insert(name);
      auto v = crdt::from_json(value);
      if (!v) return verr(K::document_invalid);
      auto current = rec->get(name);
      if (current.is_value() && current.value == *v) continue;
      if (!rec->set(name, std::move(*v))) return verr(K::document_invalid);
    }
    for (const auto& name : rec->keys())
      if (!fields.contains(name) && !rec->remove(name)) return verr(K::document_invalid);
    return {};
  });
}

VaultResult<void> remove(storage::Storage& s, const RecordId& host_id, const std::string& key) {
  if (s.closed()) return verr(K::storage_failed);
  const std::string host_text = host_id.to_string();
  auto root = s.vdoc().doc.root(doc::roots::sessions);
  if (root.get(host_text).absent()) return {};
  auto host_map = root.get_map(host_text);
  if (!host_map) return verr(K::document_invalid);
  // The record is not decoded, so an unreadable session can be removed as well. A key that is not
  // there returns without a commit.
  if (!host_map->get(key).is_container()) return {};
  return storage::journal::commit(s, [&](doc::VaultDoc& vd) { return delete_session(vd.doc, host_text, key); });
}

VaultResult<void> prune(storage::Storage& s, std::int64_t now_ms) {
  auto entries = TRY(list(s));
  // Points into entries, which must stay unmoved until the commit below has run.
  std::vector<const records::SessionRecord*> stale;
  // A session exactly 30 days old is kept, as is one with last_seen in the future, where the
  // difference is negative. Unreadable entries have no usable last_seen and are never pruned.
  for (const auto& e : entries)
    if (const auto* r = std::get_if<records::SessionRecord>(&e); r && saturating_sub(now_ms, r->last_seen) > kRetentionMs)
      stale.push_back(r);
  return storage::journal::commit(s, [&](doc::VaultDoc& vd) -> VaultResult<void> {
    for (const auto* r : stale)
      TRY(delete_session(vd.doc, r->host_id.to_string(), r->key));
    return {};
  });
}

}  // namespace korvane::vault::ops::sessions
