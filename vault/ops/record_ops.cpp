/*
 * Lists, saves and removes hosts, tunnels and snippets in the vault document. Changes first pass
 * ready_to_change and then do their work in a journal commit callback, where the current records
 * are read again before dependent writes. Removal writes tombstones, and listing skips tombstoned
 * entries. Saving a host also guards its saved password and resolves typed tag names, which can
 * merge duplicate tags across hosts and snippets.
 */
#include "vault/ops/record_ops.h"

#include <nlohmann/json.hpp>

#include <set>

#include "vault/crdt/json.h"
#include "vault/doc/write_value.h"
#include "vault/doc/records_access.h"
#include "vault/records/host_rules.h"
#include "vault/params/effective.h"
#include "vault/params/stored.h"
#include "vault/ops/snippets.h"
#include "vault/ops/tags.h"
#include "vault/ops/tunnel_rules.h"
#include "vault/records/certificate.h"

namespace korvane::vault::ops {
namespace {

using K = VaultError::Kind;

// The closed check comes first, since the second one reads the document.
VaultResult<void> ready_to_change(const storage::Storage& s) {
  if (s.closed()) return verr(K::storage_failed);
  if (s.vdoc().writer_outdated) return verr(K::newer_writer_required);
  return {};
}

// Live, readable-or-not entries of a record container, in the map's order.
template <class T>
VaultResult<std::vector<Row<T>>> list_rows(const storage::Storage& s) {
  if (s.closed()) return verr(K::storage_failed);
  const auto& vd = s.vdoc();
  constexpr std::string_view container = doc::RootOf<T>::name;
  std::vector<Row<T>> out;
  for (const auto& key : vd.doc.root(container).keys()) {
    auto id = RecordId::parse(key);
    if (!id) return verr(K::document_invalid);
    if (doc::is_tombstoned(vd, key)) continue;
    auto r = doc::read<T>(vd, key);
    if (r && *r) {
      out.emplace_back(std::move(**r));
    } else if (r) {
      return verr(K::document_invalid);
    } else if (r.error().kind == K::newer_writer_required) {
      // The typed read failed, so the name is taken from the raw tree; it stays empty when there
      // is no string "name".
      auto tree = TRY(doc::read_in(vd, container, key));
      std::string name;
      if (tree)
        if (auto n = tree->find("name"); n != tree->end() && n->is_string()) name = n->get<std::string>();
      out.emplace_back(Unreadable{*id, std::move(name)});
    } else {
      return std::unexpected(r.error());
    }
  }
  return out;
}

}  // namespace

namespace hosts {

VaultResult<void> remove(storage::Storage& s, const RecordId& host_id, std::int64_t now_ms) {
  TRY(ready_to_change(s));
  const RecordId device = s.header().device_id;
  return storage::journal::commit(s, [&](doc::VaultDoc& vd) -> VaultResult<void> {
    auto& d = vd.doc;
    auto host = TRY(doc::get<records::Host>(vd, host_id));
    // Removing a host that is not there succeeds and writes nothing.
    if (!host) return {};
    const std::string id_text = host_id.to_string();
    std::vector<RecordId> tunnels;
    auto troot = d.root(doc::roots::tunnels);
    for (const auto& key : troot.keys()) {
      auto m = troot.get_map(key);
      if (!m) continue;
      // Compares the raw host_id before decoding, so an undecodable tunnel of another host cannot
      // block this removal.
      auto hid = m->get("host_id");
      const auto* text = hid.is_value() ? std::get_if<std::string>(&hid.value.v) : nullptr;
      if (!text || *text != id_text) continue;
      auto tid = RecordId::parse(key);
      if (!tid) return verr(K::document_invalid);
      auto t = TRY(doc::get<records::Tunnel>(vd, *tid));
      if (!t) continue;
      if (t->id != *tid) return verr(K::document_invalid);
      // Tunnels are collected first and tombstoned after the walk, so a bad one is found before
      // any tombstone is written.
      tunnels.push_back(*tid);
    }
    TRY(doc::put_tombstone(vd, doc::roots::hosts, "host", host_id, now_ms, device));
    for (const auto& t : tunnels)
      TRY(doc::put_tombstone(vd, doc::roots::tunnels, "tunnel", t, now_ms, device));
    auto deployments = d.root(doc::roots::key_deployments);
    // Deployment keys end in a colon and the host id. They are removed outright, without a
    // tombstone, and the colon keeps the match to a whole key part.
    for (const auto& key : deployments.keys())
      if (key.ends_with(":" + id_text) && !deployments.remove(key)) return verr(K::document_invalid);
    return {};
  });
}

VaultResult<void> save_with_tags(storage::Storage& s, records::Host host, const std::vector<std::string>& tag_names,
                                 std::int64_t now_ms, bool forget_password) {
  if (tag_names.size() > tags::kMaxTypedNames) return verr(K::input_too_large);
  TRY(ready_to_change(s));
  const RecordId device = s.header().device_id;
  return storage::journal::commit(s, [&](doc::VaultDoc& vd) -> VaultResult<void> {
    auto& d = vd.doc;
    auto stored = TRY(doc::get<records::Host>(vd, host.id));
    // A host not yet stored has no earlier destination, so the password check applies to edits
    // only.
    if (stored) {
      auto before = TRY(vault::params::hosts::effective_params(vd, *stored, true));
      const params::ParamLayer own{params::ParamLayer::Kind::host, host.id};
      // Applies only if the password in effect is the host's own; one inherited from a group or
      // the defaults still goes through the destination check.
      if (forget_password && before.password_source == own) {
        auto m = TRY(params::layer_map(vd, own, false));
        if (m && !m->get("password").absent() && !m->remove("password")) return verr(K::document_invalid);
        // Cleared so that the destination check below is skipped for the password just dropped.
        before.password_source.reset();
      }
      if (before.password_source) {
        // Both sides are resolved through the layers, so moving the host to a group with another
        // user or port counts as a change even if its own fields stay the same.
        auto after = TRY(vault::params::hosts::effective_params(vd, host, true));
        TRY(vault::params::hosts::destination_changed(vault::params::hosts::destination_of(stored->address, before),
                                                      vault::params::hosts::destination_of(host.address, after)));
      }
    }
    auto listed = TRY(list_rows<records::Tag>(s));
    std::vector<tags::ListedTag> listing;
    for (const auto& row : listed)
      if (const auto* t = std::get_if<records::Tag>(&row)) listing.push_back({t->id, t->name});
    auto plan = TRY(tags::plan_names(listing, host.tag_ids, tag_names, now_ms, [] { return RecordId::make(); }));
    for (const auto& t : plan.created)
      TRY(doc::put(vd, t.id, t));
    host.tag_ids = plan.tag_ids;
    // A tag deleted since the caller read the host must not come back through its tag set, so the
    // save is refused as stale.
    for (const auto& [id, on] : host.tag_ids)
      if (doc::is_tombstoned(vd, id.to_string())) return verr(K::import_preview_stale);
    // Validated here because the tag set is final only once the plan has been applied.
    TRY(vault::records::hosts::validate_host(host));
    TRY(doc::put(vd, host.id, host));
    if (plan.duplicates.empty()) return {};
    // Moves references from each duplicate tag to the one kept, in every live host and snippet,
    // including the host just saved. It edits the raw maps, so the other fields stay untouched.
    for (std::string_view container : {doc::roots::hosts, doc::roots::snippets}) {
      auto root = d.root(container);
      for (const auto& key : root.keys()) {
        if (!RecordId::parse(key) || doc::is_tombstoned(vd, key)) continue;
        auto rec = root.get_map(key);
        if (!rec) continue;
        auto set = rec->get_map("tag_ids");
        if (!set) continue;
        bool replaced = false;
        for (const auto& [from, to] : plan.duplicates) {
          auto e = set->get(from.to_string());
          // With A merged into B, {A: true} becomes {B: true}, and {A: true, B: true} also ends as
          // {B: true}. Entries with any value but true are left alone.
          if (!e.is_value() || e.value != crdt::Value(true)) continue;
          if (!set->remove(from.to_string()) || !set->set(to.to_string(), true)) return verr(K::document_invalid);
          replaced = true;
        }
        // Only records whose tags changed get a new updated_at.
        if (replaced && !rec->set("updated_at", now_ms)) return verr(K::document_invalid);
      }
    }
    // Duplicates are tombstoned last, once the live references to them have been moved.
    for (const auto& [from, to] : plan.duplicates)
      TRY(doc::put_tombstone(vd, doc::roots::tags, "tag", from, now_ms, device));
    return {};
  });
}

VaultResult<std::vector<Row<records::Host>>> list(const storage::Storage& s) { return list_rows<records::Host>(s); }

}  // namespace hosts

namespace tunnels {

VaultResult<void> save(storage::Storage& s, const records::Tunnel& t) {
  TRY(ready_to_change(s));
  return storage::journal::commit(s, [&](doc::VaultDoc& vd) -> VaultResult<void> {
    TRY(vault::ops::tunnels::validate(t));
    // Looked up inside the commit, so a tunnel is not saved for a host that is already gone.
    auto host = TRY(doc::get<records::Host>(vd, t.host_id));
    if (!host) return std::unexpected(VaultError::invalid("host_id"));
    return doc::put(vd, t.id, t);
  });
}

VaultResult<void> remove(storage::Storage& s, const RecordId& id, std::int64_t deleted_at) {
  TRY(ready_to_change(s));
  const RecordId device = s.header().device_id;
  return storage::journal::commit(s, [&](doc::VaultDoc& vd) -> VaultResult<void> {
    auto t = TRY(doc::get<records::Tunnel>(vd, id));
    // A second removal succeeds and leaves the first tombstone, with its time and device, as it
    // is.
    if (!t) return {};
    return doc::put_tombstone(vd, doc::roots::tunnels, "tunnel", id, deleted_at, device);
  });
}

VaultResult<std::vector<Row<records::Tunnel>>> list(const storage::Storage& s) { return list_rows<records::Tunnel>(s); }

}  // namespace tunnels

namespace snippets {

VaultResult<void> create(storage::Storage& s, const records::Snippet& snippet) {
  TRY(ready_to_change(s));
  // Checked before the commit starts, as it needs nothing from the document.
  TRY(vault::ops::snippets::validate_snippet(snippet));
  return storage::journal::commit(s, [&](doc::VaultDoc& vd) -> VaultResult<void> {
    return doc::put(vd, snippet.id, snippet);
  });
}

VaultResult<void> remove(storage::Storage& s, const RecordId& id, std::int64_t deleted_at) {
  TRY(ready_to_change(s));
  const RecordId device = s.header().device_id;
  return storage::journal::commit(s, [&](doc::VaultDoc& vd) -> VaultResult<void> {
    auto sn = TRY(doc::get<records::Snippet>(vd, id));
    // As with tunnels, an absent snippet counts as already removed.
    if (!sn) return {};
    return doc::put_tombstone(vd, doc::roots::snippets, "snippet", id, deleted_at, device);
  });
}

VaultResult<std::vector<Row<records::Snippet>>> list(const storage::Storage& s) { return list_rows<records::Snippet>(s); }

}  // namespace snippets

}  // namespace korvane::vault::ops
