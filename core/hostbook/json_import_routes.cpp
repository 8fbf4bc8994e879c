#include "core/hostbook/json_import_routes.h"

#include <map>
#include <set>

#include "vault/doc/records_access.h"
#include "vault/params/effective.h"

namespace korvane::core::hostbook::json_import {
namespace {

using vault::VaultResult;
using vault::doc::VaultDoc;
using vault::records::Group;
using vault::records::Host;
using vault::records::JumpChain;

const JumpChain* chain_of(const vault::records::ConnectionParams& p) {
  return p.jump ? std::get_if<JumpChain>(&*p.jump) : nullptr;
}

bool host_here(const VaultDoc& vd, const RecordId& id) {
  const auto text = id.to_string();
  return !vault::doc::is_tombstoned(vd, text) && !vd.doc.root(vault::doc::roots::hosts).get(text).absent();
}

std::optional<RecordId> first_missing(const VaultDoc& vd, const std::vector<RecordId>& chain) {
  for (const auto& id : chain)
    if (!host_here(vd, id)) return id;
  return std::nullopt;
}

VaultResult<void> take_out(VaultDoc& fork, std::string_view root, const RecordId& id) {
  if (!fork.doc.root(root).remove(id.to_string())) return vault::verr(vault::VaultError::Kind::document_invalid);
  return {};
}

}  // namespace

VaultResult<void> leave_out_dangling_routes(const VaultDoc& vd, Analysis& a) {
  bool routed = false;
  for (const auto& e : a.hosts) routed = routed || chain_of(e.record.params);
  for (const auto& e : a.groups) routed = routed || chain_of(e.record.params);
  if (routed) {
    // The file's hosts and groups in place, in a copy of the document that is
    // dropped at the end: routes are followed as they would be once stored.
    VaultDoc fork{vd.doc.fork(), vd.writer_outdated, false};
    for (const auto& e : a.groups) TRY(vault::doc::put(fork, e.record.id, e.record));
    for (const auto& e : a.hosts) TRY(vault::doc::put(fork, e.record.id, e.record));
    std::map<RecordId, RecordId> groups_out;  // a group taken out -> the jump host it misses
    std::set<RecordId> handled;
    std::map<RecordId, const Group*> file_groups;
    for (const auto& e : a.groups) file_groups.emplace(e.record.id, &e.record);
    // The group taken out that a host's group chain passes through, if any.
    auto group_gone = [&](std::optional<RecordId> g) -> std::optional<RecordId> {
      std::set<RecordId> seen;
      while (g && seen.insert(*g).second) {
        if (auto out = groups_out.find(*g); out != groups_out.end()) return out->second;
        auto it = file_groups.find(*g);
        if (it == file_groups.end()) return std::nullopt;
        g = it->second->parent_id;
      }
      return std::nullopt;
    };
    // Each record is settled at most once; a settled one can unsettle others.
    for (bool again = true; again;) {
      again = false;
      for (auto& e : a.groups) {
        const auto* chain = handled.contains(e.record.id) ? nullptr : chain_of(e.record.params);
        auto missing = chain ? first_missing(fork, chain->hosts) : std::nullopt;
        if (!missing) continue;
        handled.insert(e.record.id);
        a.routes_skipped.push_back({e.record.id, e.record.name, *missing, true, e.existing.has_value()});
        if (e.existing) {
          e.record.params.jump = e.existing->params.jump;
          TRY(vault::doc::put(fork, e.record.id, e.record));
        } else {
          groups_out.emplace(e.record.id, *missing);
          TRY(take_out(fork, vault::doc::roots::groups, e.record.id));
        }
        again = true;
      }
      for (auto& e : a.hosts) {
        if (handled.contains(e.record.id)) continue;
        std::optional<RecordId> missing = group_gone(e.record.group_id);
        if (!missing) {
          auto p = TRY(vault::params::hosts::effective_params(fork, e.record, false));
          missing = first_missing(fork, p.jump_hosts());
        }
        if (!missing) continue;
        handled.insert(e.record.id);
        a.routes_skipped.push_back({e.record.id, e.record.name, *missing, false, e.existing.has_value()});
        if (e.existing) {
          // The route stays as saved here: its own jump hosts and its group.
          e.record.params.jump = e.existing->params.jump;
          e.record.group_id = e.existing->group_id;
          TRY(vault::doc::put(fork, e.record.id, e.record));
        } else {
          TRY(take_out(fork, vault::doc::roots::hosts, e.record.id));
        }
        again = true;
      }
    }
    std::erase_if(a.hosts, [&](const auto& e) { return !e.existing && handled.contains(e.record.id); });
    std::erase_if(a.groups, [&](const auto& e) { return groups_out.contains(e.record.id); });
  }
  // The jump hosts named by name (of the file's routes and of those saved
  // here): the file's, else this vault's.
  std::map<RecordId, std::string> file_hosts;
  for (const auto& e : a.hosts) file_hosts.emplace(e.record.id, e.record.name);
  auto name = [&](const RecordId& id) -> VaultResult<void> {
    if (a.jump_names.contains(id)) return {};
    if (auto it = file_hosts.find(id); it != file_hosts.end()) a.jump_names.emplace(id, it->second);
    else if (auto h = TRY(vault::doc::get<Host>(vd, id))) a.jump_names.emplace(id, h->name);
    return {};
  };
  auto name_all = [&](const vault::records::ConnectionParams& p) -> VaultResult<void> {
    if (const auto* c = chain_of(p))
      for (const auto& id : c->hosts) TRY(name(id));
    return {};
  };
  for (const auto& e : a.hosts) {
    TRY(name_all(e.record.params));
    if (e.existing) TRY(name_all(e.existing->params));
  }
  for (const auto& e : a.groups) TRY(name_all(e.record.params));
  return {};
}

}  // namespace korvane::core::hostbook::json_import
