/*
 * Folds an ordered list of layers into one set of effective parameters. Most fields go through
 * `pick`, which takes the nearest set value and records its layer. The startup snippet, the
 * environment and the password source have rules of their own in `merge_layers`. `merge` builds
 * the layer list for callers that need no password, and `format_destination` turns address, user
 * and port into display text.
 */
#include "vault/params/merge.h"

namespace korvane::vault::params {

// An explicit choice of no keys and an empty list look the same to the caller.
std::vector<RecordId> EffectiveParams::key_list() const {
  if (const auto* ids = std::get_if<std::vector<RecordId>>(&key_ids.value)) return *ids;
  return {};
}

// A proxy command also gives an empty list, so empty does not mean that the host is reached
// directly.
std::vector<RecordId> EffectiveParams::jump_hosts() const {
  if (const auto* chain = std::get_if<records::JumpChain>(&jump.value)) return chain->hosts;
  return {};
}

namespace {

// A group's id is kept because a chain can hold several groups; for a host or the defaults the
// kind is enough.
ParamSource source_of(const ParamLayer& l) {
  switch (l.kind) {
    case ParamLayer::Kind::host: return {ParamSource::Kind::host, {}};
    case ParamLayer::Kind::group: return {ParamSource::Kind::group, l.id};
    case ParamLayer::Kind::defaults: break;
  }
  return {ParamSource::Kind::defaults, {}};
}

// Takes the first set value along the walk; an unset field keeps its built-in.
template <class T, class U>
void pick(Sourced<T>& out, const std::vector<Layer>& layers, std::optional<U> records::ConnectionParams::*field) {
  for (const auto& l : layers) {
    if (!l.params) continue;
    const auto& v = l.params->*field;
    // Being set is what counts, not the value: a port of 22 on the host beats a group's 2200 and
    // is recorded as the host's, though 22 is also the built-in.
    if (v) {
      out = {T(*v), source_of(l.layer)};
      return;
    }
  }
}

}  // namespace

EffectiveParams merge_layers(const std::vector<Layer>& layers) {
  EffectiveParams e;
  e.startup_snippet_id.value = std::nullopt;
  for (const auto& l : layers) {
    // Only "inherit" passes the question on. A layer that says "no snippet" ends the walk with an
    // empty value and itself as the source, so a host can switch off its group's snippet.
    if (!l.params || l.params->startup_snippet_id.state == records::StartupSnippet::State::inherit) continue;
    const auto& s = l.params->startup_snippet_id;
    e.startup_snippet_id = {s.state == records::StartupSnippet::State::snippet ? std::optional(s.id) : std::nullopt,
                            source_of(l.layer)};
    break;
  }
  pick(e.user, layers, &records::ConnectionParams::user);
  pick(e.port, layers, &records::ConnectionParams::port);
  pick(e.auth_order, layers, &records::ConnectionParams::auth_order);
  pick(e.key_ids, layers, &records::ConnectionParams::key_ids);
  pick(e.jump, layers, &records::ConnectionParams::jump);
  pick(e.forward_agent, layers, &records::ConnectionParams::forward_agent);
  pick(e.transport, layers, &records::ConnectionParams::transport);
  pick(e.session_attach, layers, &records::ConnectionParams::session_attach);
  pick(e.keepalive_interval_s, layers, &records::ConnectionParams::keepalive_interval_s);
  pick(e.connect_timeout_s, layers, &records::ConnectionParams::connect_timeout_s);
  pick(e.theme_id, layers, &records::ConnectionParams::theme_id);
  pick(e.tmux_path, layers, &records::ConnectionParams::tmux_path);
  pick(e.herdr_path, layers, &records::ConnectionParams::herdr_path);
  pick(e.tmux_socket, layers, &records::ConnectionParams::tmux_socket);
  pick(e.image_upload_dir, layers, &records::ConnectionParams::image_upload_dir);
  // The environment is combined from the farthest layer towards the host: a
  // variable without a value removes what a farther layer set.
  for (auto it = layers.rbegin(); it != layers.rend(); ++it) {
    if (!it->params) continue;
    for (const auto& [name, value] : it->params->env) {
      if (value) e.env[name] = {*value, source_of(it->layer)};
      else e.env.erase(name);
    }
  }
  // A layer's parameters play no part here: one that sets nothing can still supply the password.
  for (const auto& l : layers) {
    if (l.has_password) {
      e.password_source = l.layer;
      break;
    }
  }
  return e;
}

EffectiveParams merge(const records::Host& host, const std::vector<records::Group>& chain, const records::ConnectionParams& defaults) {
  std::vector<Layer> layers;
  layers.push_back({{ParamLayer::Kind::host, host.id}, &host.params, false});
  for (const records::Group& g : chain) layers.push_back({{ParamLayer::Kind::group, g.id}, &g.params, false});
  layers.push_back({{ParamLayer::Kind::defaults, {}}, &defaults, false});
  // The layers borrow from the arguments, but the result holds copies and may outlive them.
  EffectiveParams e = merge_layers(layers);
  e.host_id = host.id;
  e.address = host.address;
  return e;
}


namespace hosts {
std::string format_destination(std::string_view address, const std::optional<std::string>& user,
                               std::uint16_t port) {
  std::string out;
  if (user) out += *user + "@";
  // The brackets keep the address's colons apart from the port's: "2001:db8::1" with user "ops"
  // and port 2222 becomes "ops@[2001:db8::1]:2222".
  if (address.find(':') != std::string_view::npos) out += "[" + std::string(address) + "]";
  else out += address;
  out += ":" + std::to_string(port);
  return out;
}
}  // namespace hosts
}  // namespace korvane::vault::params
