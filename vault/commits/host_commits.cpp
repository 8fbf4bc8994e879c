/*
 * Saves hosts and groups for their editors. A host save compares the stored record with the copy
 * the editor loaded, resolves the route if it changed, and hands the record with its tag names to
 * the record operations. A group save does its work inside one journalled change: it compares the
 * loaded copy, notes where the hosts below the group connect, writes the group and compares those
 * destinations again. An error returned from inside a change abandons it, so the checks may come
 * after the write.
 */
#include "vault/commits/host_commits.h"

#include <algorithm>

#include "vault/commits/group_write.h"
#include "vault/doc/list.h"
#include "vault/offered_keys/public_keys.h"
#include "vault/doc/settings.h"
#include "vault/records/host_rules.h"
#include "vault/ops/record_ops.h"
#include "vault/ops/tags.h"
#include "vault/params/effective.h"

namespace korvane::vault::commits {
namespace {
using K = VaultError::Kind;

// The route a host sets itself, or none when its group hands it down.
bool route_changed(const records::Host& before, const records::Host& after) {
  // Two own routes are compared by value. Without an own route on either side the group decides,
  // so a move to another group counts as a change. Gaining or losing an own route counts as one
  // too.
  if (before.params.jump && after.params.jump) return *before.params.jump != *after.params.jump;
  if (!before.params.jump && !after.params.jump) return before.group_id != after.group_id;
  return true;
}

}  // namespace

namespace hosts {

VaultResult<void> update(storage::Storage& s, const records::Host& host) {
  return storage::journal::commit(s, [&](doc::VaultDoc& vd) -> VaultResult<void> {
    TRY(records::hosts::validate_host(host));
    return doc::put(vd, host.id, host);
  });
}

VaultResult<void> check_unchanged(const storage::Storage& s, const RecordId& host_id, const std::optional<records::Host>& expected) {
  // Tested before the read, so a closed storage is reported as a storage failure and not as a
  // stale edit.
  if (s.closed()) return verr(K::storage_failed);
  auto stored = TRY(doc::get<records::Host>(s.vdoc(), host_id));
  // One side absent means the host was deleted, or its id was taken, since the editor loaded it.
  if (stored.has_value() != expected.has_value()) return verr(K::import_preview_stale);
  if (stored && *stored != *expected) return verr(K::import_preview_stale);
  return {};
}

VaultResult<void> save_edited(storage::Storage& s, const records::Host& host, const std::optional<records::Host>& expected,
                              const std::vector<std::string>& tag_names, std::int64_t now_ms, bool forget_password) {
  TRY(check_unchanged(s, host.id, expected));
  // A new host is always resolved. An edit that keeps its route skips this, so an unreadable key
  // does not block a mere rename.
  if (!expected || route_changed(*expected, host)) {
    const records::Host copy = host;
    auto resolved = TRY(params::hosts::resolve_checked(s, copy));
    // Only whether the keys can be offered matters here.
    if (std::holds_alternative<records::JumpChain>(resolved.jump.value))
      TRY(offered_keys::export_public_keys(s, resolved));
  }
  return commit_edit(s, host, tag_names, now_ms, forget_password);
}

VaultResult<void> commit_edit(storage::Storage& s, const records::Host& host, const std::vector<std::string>& tag_names,
                              std::int64_t now_ms, bool forget_password) {
  // Checked here and not in save_edited, so that direct callers meet the same limit.
  if (tag_names.size() > ops::tags::kMaxTypedNames) return verr(K::input_too_large);
  return ops::hosts::save_with_tags(s, host, tag_names, now_ms, forget_password);
}

}  // namespace hosts

namespace groups {

// Unreadable hosts and hosts without a group are passed over. A host counts when the group is
// anywhere in its chain: with host -> web -> all, a change to "all" reaches it.
VaultResult<std::vector<AffectedHost>> affected_hosts(const doc::VaultDoc& vd, const RecordId& group_id) {
  auto listed = TRY(doc::list<records::Host>(vd));
  std::vector<AffectedHost> out;
  for (const auto& entry : listed) {
    const auto* h = std::get_if<records::Host>(&entry);
    if (!h || !h->group_id) continue;
    auto chain = TRY(doc::group_ancestors(vd, h->group_id));
    if (std::none_of(chain.begin(), chain.end(), [&](const records::Group& g) { return g.id == group_id; })) continue;
    // Read before the caller writes the group, as the old destination can't be worked out
    // afterwards.
    auto e = TRY(params::hosts::effective_params(vd, *h, true));
    out.push_back({h->id, params::hosts::destination_of(e)});
  }
  return out;
}

VaultResult<void> save(storage::Storage& s, const std::optional<ExpectedGroup>& expected, records::Group values, std::int64_t now_ms) {
  return storage::journal::commit(s, [&](doc::VaultDoc& vd) -> VaultResult<void> {
    std::optional<records::Group> stored;
    if (!expected) {
      values.id = RecordId::make();
      values.created_at = now_ms;
    } else {
      auto g = TRY(doc::get<records::Group>(vd, expected->id));
      // A deleted group and a changed one are both stale.
      if (!g || *g != expected->group) return verr(K::import_preview_stale);
      stored = std::move(*g);
      values.id = expected->id;
    }
    const std::optional<RecordId> stored_parent = stored ? stored->parent_id : std::nullopt;
    const bool parent_changed = values.parent_id != stored_parent;
    if (parent_changed && values.parent_id) {
      // put_checked accepts a parent that names no live group, so a newly chosen parent is looked
      // up here. An unchanged one is not, which keeps a group with a missing parent editable.
      auto p = TRY(doc::get<records::Group>(vd, *values.parent_id));
      if (!p) return verr(K::import_preview_stale);
    }
    std::vector<AffectedHost> affected;
    // Renaming or editing notes cannot move a destination, so the walk over the hosts is skipped.
    // A new group has no hosts yet.
    if (stored && (parent_changed || values.params != stored->params)) {
      auto a = TRY(affected_hosts(vd, values.id));
      affected = std::move(a);
    }
    values.updated_at = now_ms;
    // The write has to stand between the two readings: the destinations below are worked out from
    // the new group values.
    TRY(put_checked(vd, values));
    for (const auto& entry : affected) {
      auto h = TRY(doc::get<records::Host>(vd, entry.host_id));
      if (!h) return std::unexpected(VaultError::invalid("id"));
      auto e = TRY(params::hosts::effective_params(vd, *h, true));
      // An error here drops the whole change, including the group just put.
      TRY(params::hosts::destination_changed(entry.destination, params::hosts::destination_of(e)));
    }
    return {};
  });
}

}  // namespace groups
}  // namespace korvane::vault::commits
