/*
 * Resolves a host's effective connection parameters from layers ordered nearest first. Each field
 * is picked on its own from the nearest layer that sets it, together with its source; a field set
 * nowhere keeps the initial value and builtin source of Effective. The environment and the
 * password source follow their own walks. The destination functions then compare two results to
 * see whether a saved password would go elsewhere.
 */
#include "vault/ops/params_merge.h"

#include <set>

namespace korvane::vault::params {
namespace {

Source source_of(const ParamsLayer& l) {
  switch (l.kind) {
    case ParamsLayer::Kind::host: return {Source::Kind::host, {}};
    case ParamsLayer::Kind::group: return {Source::Kind::group, l.id};
    case ParamsLayer::Kind::defaults: break;
  }
  return {Source::Kind::defaults, {}};
}

// Takes the first set value along the walk.
template <class T, class U, class Convert>
void pick(Sourced<T>& out, const std::vector<Layer>& layers, U ConnectionParams::*field, Convert convert) {
  // With the port unset on the host, 2222 on a group and 22 in the defaults, the result is 2222
  // with that group as source.
  for (const auto& l : layers) {
    if (!l.params) continue;
    const auto& v = l.params->*field;
    if (v) {
      out = {convert(*v), source_of(l.layer)};
      return;
    }
  }
}

template <class T, class U>
void pick(Sourced<T>& out, const std::vector<Layer>& layers, U ConnectionParams::*field) {
  pick(out, layers, field, [](const auto& v) { return T(v); });
}

}  // namespace

Effective merge_layers(const std::vector<Layer>& layers) {
  Effective e;
  for (const auto& l : layers) {
    // Handled apart from pick because there are three states: inherit moves on to the next layer,
    // while any other state ends the walk. A layer that asks for no snippet thus hides a farther
    // one and is still recorded as the source.
    if (!l.params || l.params->startup_snippet_id.state == StartupSnippet::State::inherit) continue;
    const auto& s = l.params->startup_snippet_id;
    e.startup_snippet_id = {s.state == StartupSnippet::State::snippet ? std::optional(s.id) : std::nullopt,
                            source_of(l.layer)};
    break;
  }
  pick(e.user, layers, &ConnectionParams::user);
  pick(e.port, layers, &ConnectionParams::port);
  pick(e.auth_order, layers, &ConnectionParams::auth_order);
  pick(e.key_ids, layers, &ConnectionParams::key_ids);
  pick(e.jump, layers, &ConnectionParams::jump);
  pick(e.forward_agent, layers, &ConnectionParams::forward_agent);
  pick(e.transport, layers, &ConnectionParams::transport);
  pick(e.session_attach, layers, &ConnectionParams::session_attach);
  pick(e.keepalive_interval_s, layers, &ConnectionParams::keepalive_interval_s);
  pick(e.connect_timeout_s, layers, &ConnectionParams::connect_timeout_s);
  pick(e.theme_id, layers, &ConnectionParams::theme_id);
  pick(e.tmux_path, layers, &ConnectionParams::tmux_path);
  pick(e.herdr_path, layers, &ConnectionParams::herdr_path);
  pick(e.tmux_socket, layers, &ConnectionParams::tmux_socket);
  pick(e.image_upload_dir, layers, &ConnectionParams::image_upload_dir);
  // The environment is combined from the farthest layer towards the host.
  for (auto it = layers.rbegin(); it != layers.rend(); ++it) {
    if (!it->params) continue;
    for (const auto& [name, value] : it->params->env) {
      // A name without a value removes what farther layers set. If the defaults set LANG and a
      // group clears it, LANG is absent unless a nearer layer sets it again.
      if (value) e.env[name] = *value;
      else e.env.erase(name);
    }
  }
  for (const auto& l : layers) {
    if (l.has_password) {
      e.password_source = l.layer;
      break;
    }
  }
  return e;
}

// Every layer is built with has_password false, so password_source stays empty here; callers that
// need it build the layers and use merge_layers.
Effective merge(const Host& host, const std::vector<const Group*>& groups, const ConnectionParams* defaults) {
  std::vector<Layer> layers;
  layers.push_back({{ParamsLayer::Kind::host, host.id}, &host.params, false});
  for (const Group* g : groups) layers.push_back({{ParamsLayer::Kind::group, g->id}, &g->params, false});
  layers.push_back({{ParamsLayer::Kind::defaults, {}}, defaults, false});
  return merge_layers(layers);
}

std::vector<const Group*> group_chain(const std::optional<RecordId>& first,
                                      const std::function<const Group*(const RecordId&)>& lookup) {
  std::vector<const Group*> chain;
  std::set<RecordId> seen;
  std::optional<RecordId> next = first;
  // insert fails on a repeated id, which ends a parent cycle: A, B, A yields A and B.
  while (next && seen.insert(*next).second) {
    const Group* g = lookup(*next);
    if (!g) break;
    chain.push_back(g);
    next = g->parent_id;
  }
  return chain;
}

}  // namespace korvane::vault::params

namespace korvane::vault::hosts {

Destination destination_of(const std::string& address, const params::Effective& e) {
  return {address, e.user.value, e.port.value, e.jump.value, e.password_source};
}

std::expected<void, VaultError> destination_changed(const Destination& recorded, const Destination& current) {
  if (!recorded.password_source) return {};
  // Without a recorded password, or when another layer now supplies it, there is nothing to
  // protect. With the same source, a port going from 22 to 2222 is refused.
  if (recorded.password_source != current.password_source) return {};
  if (recorded.address == current.address && recorded.user == current.user && recorded.port == current.port &&
      recorded.jump == current.jump)
    return {};
  return std::unexpected(VaultError::of(VaultError::Kind::password_target_changed));
}

}  // namespace korvane::vault::hosts
