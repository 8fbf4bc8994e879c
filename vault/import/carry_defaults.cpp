/*
 * Fills gaps in the imported hosts from the source vault's defaults. For each host the group chain
 * is collected first; then single parameters, environment variables and the password are settled,
 * each only where neither the host nor a group of that chain has one. Hosts and passwords are
 * edited in place, so after an error the hosts handled earlier keep their edits.
 */
#include "vault/import/carry_defaults.h"

#include "vault/records/host_rules.h"

namespace korvane::vault::import {
namespace {

using records::ConnectionParams;
using records::Group;

// The fields, in the order they are looked at; "startup_snippet_id" stays.
template <class F>
void each_field(F&& f) {
  f(&ConnectionParams::user);
  f(&ConnectionParams::port);
  f(&ConnectionParams::auth_order);
  f(&ConnectionParams::key_ids);
  f(&ConnectionParams::jump);
  f(&ConnectionParams::forward_agent);
  f(&ConnectionParams::transport);
  f(&ConnectionParams::session_attach);
  f(&ConnectionParams::keepalive_interval_s);
  f(&ConnectionParams::connect_timeout_s);
  f(&ConnectionParams::theme_id);
  f(&ConnectionParams::tmux_path);
  f(&ConnectionParams::herdr_path);
  f(&ConnectionParams::tmux_socket);
  f(&ConnectionParams::image_upload_dir);
}

// Nearest group first, then up through the parent ids. An id with no entry in `groups` just ends
// the chain; a group met twice or a 17th group is an error, so a cycle of parents cannot loop for
// ever.
Expected<std::vector<const Group*>, VaultError> chain_of(const records::Host& h,
                                                         const std::map<RecordId, const Group*>& groups) {
  std::vector<const Group*> chain;
  std::optional<RecordId> next = h.group_id;
  while (next) {
    auto it = groups.find(*next);
    if (it == groups.end()) break;
    for (const auto* g : chain)
      if (g->id == *next) return std::unexpected(VaultError::invalid("parent_id"));
    if (chain.size() == kMaxGroupChain) return std::unexpected(VaultError::invalid("parent_id"));
    chain.push_back(it->second);
    next = it->second->parent_id;
  }
  return chain;
}

}  // namespace

Expected<bool, VaultError> carry_defaults_into_hosts(std::vector<records::Host>& hosts, const CarryInput& in,
                                                     std::map<RecordId, vault::Value>& host_passwords) {
  std::map<RecordId, const Group*> groups;
  if (in.groups)
    for (const auto& g : *in.groups) groups[g.id] = &g;  // a later entry of one id counts
  // Stands in for missing source defaults: no parameter is copied then, but the password step
  // still runs.
  static const ConnectionParams kNone;
  const ConnectionParams& src = in.source_defaults ? *in.source_defaults : kNone;
  const ConnectionParams* local = in.local_defaults;
  bool any = false;
  std::size_t total = 0;
  for (auto& h : hosts) {
    auto chain = TRY(chain_of(h, groups));
    bool changed = false;
    each_field([&](auto field) {
      const auto& value = src.*field;
      if (!value || h.params.*field) return;
      for (const auto* g : chain)
        if (g->params.*field) return;
      // Left unset when this vault's default is equal: port 2222 on both sides is not copied,
      // while 2222 in the file against 22 here is. With `local` null, each inherited value is
      // copied.
      if (local && local->*field == value) return;
      h.params.*field = value;
      changed = true;
    });
    // Variables are settled name by name, so a host that sets one of them still receives the
    // others.
    for (const auto& [name, value] : src.env) {
      if (h.params.env.contains(name)) continue;
      bool set_above = false;
      for (const auto* g : chain) set_above = set_above || g->params.env.contains(name);
      if (set_above) continue;
      if (local) {
        auto l = local->env.find(name);
        if (l != local->env.end() && l->second == value) continue;
      }
      h.params.env.emplace(name, value);
      changed = true;
    }
    if (in.source_default_password && !host_passwords.contains(h.id)) {
      bool group_has = false;
      if (in.group_passwords)
        for (const auto* g : chain) group_has = group_has || in.group_passwords->contains(g->id);
      if (!group_has) host_passwords.emplace(h.id, *in.source_default_password);
    }
    // A password alone is no change: it affects neither the result nor the size.
    if (!changed) continue;
    any = true;
    TRY(records::hosts::validate_params(h.params, true, h.id));
    // Counts all parameters of a changed host, including those it already had, summed over the
    // hosts.
    total += h.params.to_value().dump().size();
    if (total > kMaxCarriedBytes) return std::unexpected(VaultError::of(VaultError::Kind::input_too_large));
  }
  return any;
}

}  // namespace korvane::vault::import
