/*
 * Plans and carries out the deletion of a group while keeping its hosts and child groups.
 * delete_preview builds a plan, delete_confirmed builds it again and goes on only when both are
 * equal, and remove does the writing inside one journal commit. Plan and removal both get the
 * children from reparented_children, so they follow the same rules. remove also surveys the
 * destinations of hosts with a saved password before it changes anything, and compares them again
 * once the tombstone is written.
 */
#include "vault/ops/group_delete.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <set>

#include "vault/doc/queries.h"
#include "vault/doc/records_access.h"
#include "vault/ops/record_ops.h"
#include "vault/params/effective.h"

namespace korvane::vault::ops::groups {
namespace {

using K = VaultError::Kind;

std::optional<std::string> text_field(const crdt::Map& m, std::string_view key) {
  auto e = m.get(key);
  if (!e.is_value()) return std::nullopt;
  if (const auto* t = std::get_if<std::string>(&e.value.v)) return *t;
  return std::nullopt;
}

}  // namespace

GroupForm form_of(const records::Group& g) {
  return {g.name, g.params.user, g.params.auth_order, g.params.key_ids, g.params.port, g.parent_id,
          g.params.session_attach};
}

// Looks at the raw parent_id text first, so only groups that name this one as parent are decoded.
// The result holds edited copies; the caller has to store them.
VaultResult<std::vector<ChildGroup>> reparented_children(const doc::VaultDoc& vd, const RecordId& id,
                                                         const std::optional<RecordId>& new_parent) {
  const crdt::Doc& d = vd.doc;
  const std::string gid = id.to_string();
  auto root = d.root(doc::roots::groups);
  std::vector<ChildGroup> out;
  for (const auto& key : root.keys()) {
    auto m = root.get_map(key);
    if (!m || text_field(*m, "parent_id") != gid) continue;
    auto cid = RecordId::parse(key);
    if (!cid) continue;
    auto g = TRY(doc::get<records::Group>(vd, *cid));
    if (!g) continue;
    // remove stores the copy under group.id, so a record whose own id differs from its key would
    // be written to another entry.
    if (g->id != *cid) return verr(K::document_invalid);
    if (*cid == id) continue;
    auto chain = TRY(doc::group_ancestors(vd, *cid));
    ChildGroup child{std::move(*g), false};
    // The child follows to new_parent only when its resolved chain runs through this group.
    // Deleting B in A > B > C, the chain of C is C, B, A, so chain[1] is B and C gets A as parent.
    // A child that names B but whose chain does not lead there loses its parent and has moved
    // false.
    if (chain.size() >= 2 && chain[1].id == id) {
      child.group.parent_id = new_parent;
      child.moved = true;
    } else {
      child.group.parent_id.reset();
    }
    out.push_back(std::move(child));
  }
  return out;
}

// Covers the whole subtree and not just the direct hosts, since a host two groups down may still
// inherit from this group. Only hosts that resolve to a password source are returned.
VaultResult<std::vector<std::pair<RecordId, params::hosts::Destination>>> saved_password_destinations(const doc::VaultDoc& vd,
                                                                                              const RecordId& id) {
  const crdt::Doc& d = vd.doc;
  std::map<std::string, std::vector<std::string>> children;
  auto groups = d.root(doc::roots::groups);
  for (const auto& key : groups.keys()) {
    if (doc::is_tombstoned(vd, key)) continue;
    auto m = groups.get_map(key);
    if (!m) continue;
    if (auto parent = text_field(*m, "parent_id")) children[*parent].push_back(key);
  }
  std::set<std::string> visited;
  std::vector<std::string> stack{id.to_string()};
  while (!stack.empty()) {
    std::string top = std::move(stack.back());
    stack.pop_back();
    // If parent links form a loop, a group comes up a second time; skipping it lets the walk end.
    if (!visited.insert(top).second) continue;
    auto it = children.find(top);
    if (it == children.end()) continue;
    for (auto& c : it->second) stack.push_back(std::move(c));
    children.erase(it);
  }
  std::vector<std::pair<RecordId, params::hosts::Destination>> out;
  auto hosts_root = d.root(doc::roots::hosts);
  for (const auto& key : hosts_root.keys()) {
    auto m = hosts_root.get_map(key);
    if (!m) continue;
    auto gid = text_field(*m, "group_id");
    if (!gid || !visited.contains(*gid)) continue;
    auto hid = RecordId::parse(key);
    if (!hid) continue;
    auto h = TRY(doc::get<records::Host>(vd, *hid));
    if (!h) continue;
    if (h->id != *hid) return verr(K::document_invalid);
    auto e = TRY(params::hosts::effective_params(vd, *h, true));
    if (e.password_source) out.emplace_back(*hid, params::hosts::destination_of(h->address, e));
  }
  return out;
}

VaultResult<GroupDeletePlan> delete_preview(const storage::Storage& s, const RecordId& id, const GroupForm& expected) {
  if (s.closed()) return verr(K::storage_failed);
  auto g = TRY(doc::get<records::Group>(s.vdoc(), id));
  if (!g) return verr(K::import_preview_stale);
  // A group edited since the caller took its form is as stale as one that is gone.
  if (form_of(*g) != expected) return verr(K::import_preview_stale);
  auto chain = TRY(doc::group_ancestors(s.vdoc(), id));
  auto hosts = TRY(doc::hosts_in_group(s.vdoc(), id));
  GroupDeletePlan plan{std::move(*g), std::nullopt, s.header().vault_id, {}, {}, std::nullopt};
  for (const auto& h : hosts) plan.host_ids.push_back(h.id);
  // Plans are compared with ==, and sorted ids keep the result from depending on the order the
  // hosts are listed in.
  std::sort(plan.host_ids.begin(), plan.host_ids.end());
  if (chain.size() >= 2) {
    plan.new_parent = chain[1].id;
    plan.parent_name = chain[1].name;
  }
  auto children = TRY(reparented_children(s.vdoc(), id, plan.new_parent));
  for (const auto& c : children) plan.child_group_ids.push_back(c.group.id);
  std::sort(plan.child_group_ids.begin(), plan.child_group_ids.end());
  return plan;
}

VaultResult<void> delete_confirmed(storage::Storage& s, const GroupDeletePlan& plan, std::int64_t now) {
  auto again = TRY(delete_preview(s, plan.group.id, form_of(plan.group)));
  // A host added to the group, a new child group or a renamed parent since the preview makes the
  // two plans differ.
  if (!(again == plan)) return verr(K::import_preview_stale);
  return remove(s, plan.group.id, now);
}

VaultResult<void> remove(storage::Storage& s, const RecordId& id, std::int64_t now) {
  if (s.closed()) return verr(K::storage_failed);
  if (s.vdoc().writer_outdated) return verr(K::newer_writer_required);
  const RecordId device = s.header().device_id;
  return storage::journal::commit(s, [&](doc::VaultDoc& vd) -> VaultResult<void> {
    auto chain = TRY(doc::group_ancestors(vd, id));
    // The chain starts with the group itself, so an empty one means there is no group: a repeated
    // delete succeeds and writes no second tombstone.
    if (chain.empty()) return {};
    std::optional<RecordId> new_parent;
    if (chain.size() >= 2) new_parent = chain[1].id;
    auto hosts = TRY(doc::hosts_in_group(vd, id));
    auto children = TRY(reparented_children(vd, id, new_parent));
    // Has to run while the group still exists. After the writes below, inherited parameters
    // resolve without it and the earlier destinations can no longer be worked out.
    auto survey = TRY(saved_password_destinations(vd, id));
    for (auto& h : hosts) {
      h.group_id = new_parent;
      h.updated_at = now;
      TRY(doc::put(vd, h.id, h));
    }
    for (auto& c : children) {
      c.group.updated_at = now;
      TRY(doc::put(vd, c.group.id, c.group));
    }
    TRY(doc::put_tombstone(vd, doc::roots::groups, "group", id, now, device));
    // Each surveyed host is read and resolved again in the changed document; an error from
    // destination_changed becomes the result the commit gets.
    for (const auto& [hid, recorded] : survey) {
      auto h = TRY(doc::get<records::Host>(vd, hid));
      if (!h) return std::unexpected(VaultError::invalid("id"));
      auto e = TRY(params::hosts::effective_params(vd, *h, true));
      TRY(params::hosts::destination_changed(recorded, params::hosts::destination_of(h->address, e)));
    }
    return {};
  });
}

}  // namespace korvane::vault::ops::groups
