/*
 * Rewrites key lists wherever they occur when one key is to stand beside or take the place of
 * another. Each public operation supplies a rule, a function from an old list to a new one, and
 * the shared routine applies it to hosts, groups, the settings defaults and the local agent list.
 * The document parts change in one commit, and the agent list is updated afterwards because it is
 * stored outside the document. Both rules leave a list alone once they have been applied, so a
 * repeated call finds no list to change.
 */
#include "vault/inventory/key_refs.h"

#include <algorithm>
#include <functional>

#include "vault/doc/records_access.h"
#include "vault/doc/settings.h"
#include "vault/inventory/key_inventory.h"
#include "vault/ops/settings_ops.h"
#include "vault/records/host_rules.h"

namespace korvane::vault::inventory {
namespace {
using K = VaultError::Kind;
using Rule = std::function<std::vector<RecordId>(std::vector<RecordId>)>;

// The rule applied to a selection that names keys; none when nothing changes.
std::optional<records::KeySelection> changed(const std::optional<records::KeySelection>& sel, const Rule& rule) {
  if (!sel) return std::nullopt;
  // A selection that holds something other than a list of ids names no key, so there is nothing to
  // rewrite.
  const auto* ids = std::get_if<std::vector<RecordId>>(&*sel);
  if (!ids) return std::nullopt;
  auto next = rule(*ids);
  if (next == *ids) return std::nullopt;
  return records::KeySelection(std::move(next));
}

// Every record of the root whose key list the rule changes, written back.
// A record this version cannot read is left as it stands.
template <class T>
VaultResult<void> walk(doc::VaultDoc& vd, const Rule& rule, std::int64_t now) {
  for (const auto& key : vd.doc.root(doc::RootOf<T>::name).keys()) {
    auto id = RecordId::parse(key);
    if (!id) continue;
    auto read = doc::get<T>(vd, *id);
    if (!read) {
      // Skipping keeps such a record untouched. Other read errors abort the commit step instead of
      // leaving that record out.
      if (read.error().kind == K::newer_writer_required) continue;
      return std::unexpected(read.error());
    }
    if (!*read) continue;
    T record = std::move(**read);
    auto next = changed(record.params.key_ids, rule);
    if (!next) continue;
    record.params.key_ids = std::move(next);
    record.updated_at = now;
    // The changed record is validated before it is put, and a failure makes the whole step fail.
    // Groups have no full-record check here, so only their parameters are validated.
    if constexpr (std::is_same_v<T, records::Host>) TRY(records::hosts::validate_host(record));
    else TRY(records::hosts::validate_params(record.params, false, RecordId{}));
    TRY(doc::put(vd, *id, record));
  }
  return {};
}

// A dry run of the rule that stops at the first record it would change. Records that fail to read
// count as unchanged here.
template <class T>
bool touches(const doc::VaultDoc& vd, const Rule& rule) {
  for (const auto& key : vd.doc.root(doc::RootOf<T>::name).keys()) {
    auto id = RecordId::parse(key);
    if (!id) continue;
    auto read = doc::get<T>(vd, *id);
    if (read && *read && changed((*read)->params.key_ids, rule)) return true;
  }
  return false;
}

// `fresh` must be readable as a live key before any list is changed, so no list is pointed at an
// id without a record.
VaultResult<void> apply_everywhere(storage::Storage& s, const RecordId& fresh, const Rule& rule, std::int64_t now,
                                   const AlsoStep& also = {}) {
  if (s.closed()) return verr(K::storage_failed);
  auto key = TRY(read_key(s, fresh));
  if (!key) return std::unexpected(VaultError::invalid("key_id"));
  if (s.vdoc().writer_outdated) return verr(K::newer_writer_required);
  auto defaults = TRY(doc::read_settings_defaults(s.vdoc()));
  auto next_defaults = changed(defaults.key_ids, rule);
  // Nothing to change in the document: no empty journal entry.
  const bool any = also || next_defaults || touches<records::Host>(s.vdoc(), rule) || touches<records::Group>(s.vdoc(), rule);
  if (any) {
    TRY(storage::journal::commit(s, [&](doc::VaultDoc& vd) -> VaultResult<void> {
      TRY(walk<records::Host>(vd, rule, now));
      TRY(walk<records::Group>(vd, rule, now));
      if (next_defaults) {
        defaults.key_ids = std::move(next_defaults);
        TRY(doc::put_settings_defaults(vd, defaults));
      }
      if (also) TRY(also(vd));
      return {};
    }));
  }
  // Reached even when the document needed no change. If an earlier call committed the document but
  // failed here, running it again finishes the agent list.
  auto local = TRY(ops::settings::load_local(s));
  auto agent = rule(local.agent_key_ids);
  if (agent == local.agent_key_ids) return {};
  local.agent_key_ids = std::move(agent);
  return ops::settings::update_local(s, local);
}

}  // namespace

// With [a, old, b] the result is [a, old, fresh, b]. A list of 16 ids comes back unchanged, so
// `fresh` may be absent from a full list after the operation.
std::vector<RecordId> with_key_beside(std::vector<RecordId> list, const RecordId& old, const RecordId& fresh) {
  auto at = std::ranges::find(list, old);
  if (at == list.end() || std::ranges::find(list, fresh) != list.end() || list.size() >= kMaxKeyList) return list;
  list.insert(at + 1, fresh);
  return list;
}

// With [a, old, b, old] the result is [a, fresh, b], and [fresh, old] becomes [fresh] because
// `fresh` keeps its own place. The result is never longer than the input, so no limit is tested.
std::vector<RecordId> with_key_substituted(std::vector<RecordId> list, const RecordId& old, const RecordId& fresh) {
  auto at = std::ranges::find(list, old);
  if (at == list.end()) return list;
  const bool listed = std::ranges::find(list, fresh) != list.end();
  std::vector<RecordId> out;
  out.reserve(list.size());
  bool first = true;
  for (const auto& id : list) {
    if (id != old) {
      out.push_back(id);
    } else if (first) {
      first = false;
      if (!listed) out.push_back(fresh);
    }
  }
  return out;
}

VaultResult<void> add_key_beside(storage::Storage& s, const RecordId& old, const RecordId& fresh, std::int64_t now) {
  return apply_everywhere(
      s, fresh, [&](std::vector<RecordId> l) { return with_key_beside(std::move(l), old, fresh); }, now);
}

VaultResult<void> replace_key_refs(storage::Storage& s, const RecordId& old, const RecordId& fresh, std::int64_t now,
                                   const AlsoStep& also) {
  // Equal ids have to be refused. The substitution would find `fresh` already listed and drop
  // every `old`, turning [k] into an empty list. The insertion in with_key_beside needs no such
  // test, as it returns the list unchanged in that case.
  if (old == fresh) return std::unexpected(VaultError::invalid("key_id"));
  return apply_everywhere(
      s, fresh, [&](std::vector<RecordId> l) { return with_key_substituted(std::move(l), old, fresh); }, now, also);
}

}  // namespace korvane::vault::inventory
