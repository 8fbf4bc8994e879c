#include "vault/params/merge.h"

namespace korvane::vault {
namespace params {
namespace {
template <class T>
bool is_set(const std::optional<T>& v) { return v.has_value(); }
bool is_set(const StartupSnippet& s) { return s.state != StartupSnippet::State::inherit; }
bool is_set(const std::map<std::string, std::optional<std::string>>& env) { return !env.empty(); }

template <class F>
void each_member(F&& f) {
  f("startup_snippet_id", &ConnectionParams::startup_snippet_id);
  f("user", &ConnectionParams::user);
  f("port", &ConnectionParams::port);
  f("auth_order", &ConnectionParams::auth_order);
  f("key_ids", &ConnectionParams::key_ids);
  f("jump", &ConnectionParams::jump);
  f("forward_agent", &ConnectionParams::forward_agent);
  f("env", &ConnectionParams::env);
  f("transport", &ConnectionParams::transport);
  f("session_attach", &ConnectionParams::session_attach);
  f("keepalive_interval_s", &ConnectionParams::keepalive_interval_s);
  f("connect_timeout_s", &ConnectionParams::connect_timeout_s);
  f("theme_id", &ConnectionParams::theme_id);
  f("tmux_path", &ConnectionParams::tmux_path);
  f("herdr_path", &ConnectionParams::herdr_path);
  f("tmux_socket", &ConnectionParams::tmux_socket);
  f("image_upload_dir", &ConnectionParams::image_upload_dir);
}

ConnectionParams builtins() {
  ConnectionParams b;
  b.auth_order = std::vector<AuthMethod>{AuthMethod::public_key, AuthMethod::keyboard_interactive,
                                         AuthMethod::password};
  b.keepalive_interval_s = 30;
  b.connect_timeout_s = 15;
  b.theme_id = "korvane-dark";
  b.image_upload_dir = "~/.cache/korvane/images";
  b.forward_agent = false;
  b.transport = ConnectProtocol::ssh;
  b.session_attach = SessionAttach::ask;
  b.startup_snippet_id = StartupSnippet::none();
  return b;
}
}  // namespace

EffectiveParams merge(const Host& host, const std::vector<Group>& chain, const ConnectionParams& defaults) {
  EffectiveParams out;
  out.host_id = host.id;
  out.address = host.address;
  const ConnectionParams built = builtins();
  each_member([&](const char* name, auto member) {
    auto take = [&](const ConnectionParams& layer, ParamSource src) {
      if (!is_set(layer.*member)) return false;
      out.values.*member = layer.*member;
      out.sources[name] = src;
      return true;
    };
    if (take(host.params, {ParamSource::Kind::host, {}})) return;
    for (const auto& g : chain)
      if (take(g.params, {ParamSource::Kind::group, g.id})) return;
    if (take(defaults, {ParamSource::Kind::defaults, {}})) return;
    out.values.*member = built.*member;
    out.sources[name] = {ParamSource::Kind::builtin, {}};
  });
  return out;
}
}  // namespace params

namespace hosts {
std::string format_destination(std::string_view address, const std::optional<std::string>& user,
                               std::uint16_t port) {
  std::string out;
  if (user) out += *user + "@";
  if (address.find(':') != std::string_view::npos) out += "[" + std::string(address) + "]";
  else out += address;
  out += ":" + std::to_string(port);
  return out;
}
}  // namespace hosts
}  // namespace korvane::vault
