/*
 * Builds the translated strings for a tunnel's row from the stored record, the host's name and the
 * tunnel's live state. Each text starts as an i18n template whose placeholders are then filled in.
 * Nothing is kept between calls: the caller passes in the bound port, the row state and the
 * current time, and wall_ms() supplies that time. The results are not made display-safe here, so
 * the caller does that before showing them.
 */
#include "desktop/workspace/tunnels/tunnel_texts.h"

#include <chrono>
#include <limits>
#include <vector>

#include "core/tunnel/form.h"

namespace korvane::desktop::workspace::tunnels {
namespace form = core::tunnel::form;

namespace {

// Swaps in the bound port for a TCP listener only: stored port 0 with bound port 41234 reads as
// 41234. A Unix socket path, or a listener with no bound port yet, shows as stored.
std::string listen_text(const rec::Tunnel& t, std::optional<std::uint16_t> bound_port) {
  if (const auto* tcp = std::get_if<rec::TcpEndpoint>(&t.listen.where); tcp && bound_port) {
    rec::Endpoint shown{rec::TcpEndpoint{tcp->host, *bound_port}};
    return form::endpoint_text(shown);
  }
  return form::endpoint_text(t.listen);
}

}  // namespace

std::int64_t wall_ms() {
  using namespace std::chrono;
  const auto ns = system_clock::now().time_since_epoch();
  if (ns.count() < 0) return 0;
  const auto ms = duration_cast<milliseconds>(ns).count();
  return ms < 0 ? std::numeric_limits<std::int64_t>::max() : ms;
}

std::string route_text(i18n::Language l, const rec::Tunnel& t, const std::string& host_name,
                       std::optional<std::uint16_t> bound_port) {
  const auto local = listen_text(t, bound_port);
  const auto target = t.target ? form::endpoint_text(*t.target) : std::string();
  std::string key, remote = target, left = local;
  switch (t.kind) {
    case rec::TunnelKind::local: {
      const auto* tcp = t.target ? std::get_if<rec::TcpEndpoint>(&t.target->where) : nullptr;
      // A loopback target is a service on the host itself, so the wording differs from a target
      // reached through the host. A missing target takes the second wording.
      key = tcp && form::is_loopback_host(tcp->host) ? "tunnels.route.on_host" : "tunnels.route.via_host";
      break;
    }
    case rec::TunnelKind::remote: {
      key = "tunnels.route.on_this_computer";
      // The sides swap for this kind: the listener sits on the host, so the target fills {local}
      // and the host's name with the listening port or path fills {remote}.
      left = target;
      if (const auto* tcp = std::get_if<rec::TcpEndpoint>(&t.listen.where))
        remote = host_name + ":" + std::to_string(bound_port ? *bound_port : tcp->port);
      else
        remote = host_name + ":" + std::get<rec::UnixEndpoint>(t.listen.where).path;
      break;
    }
    case rec::TunnelKind::dynamic: key = "tunnels.route.everything_via"; break;
  }
  auto text = i18n::tr(l, key);
  // One pass per placeholder, in a fixed order: a value holding "{host}" stays as it is.
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    // Moves i through the template only; a value goes straight to out and is not scanned again.
    auto take = [&](std::string_view token, const std::string& value) {
      if (text.compare(i, token.size(), token) != 0) return false;
      out += value;
      i += token.size();
      return true;
    };
    if (take("{local}", left) || take("{remote}", remote) || take("{host}", host_name)) continue;
    out += text[i++];
  }
  return out;
}

std::string status_text(i18n::Language l, const rec::Tunnel& t, const std::string& host_name, const RowState& s,
                        std::int64_t now_ms) {
  // A failure replaces the whole line, even while the tunnel runs or waits.
  if (s.failure) return *s.failure;
  std::vector<std::string> parts;
  auto with_host = [&](std::string_view key) {
    auto text = i18n::tr(l, key);
    i18n::replace_all(text, "{host}", host_name);
    return text;
  };
  if (s.running && s.running->reconnecting()) {
    parts.push_back(with_host("tunnels.status.reconnecting"));
  } else if (s.running) {
    auto text = i18n::tr(l, "tunnels.status.active_for");
    i18n::replace_all(text, "{duration}", duration_text(l, s.running->started_at_ms, now_ms));
    parts.push_back(std::move(text));
    if (s.running->open_connections != 0)
      parts.push_back(i18n::plural(l, "tunnels.status.open_connections", s.running->open_connections));
  } else if (s.waiting) {
    parts.push_back(with_host("tunnels.status.connecting"));
  } else {
    parts.push_back(i18n::tr(l, "tunnels.status.off"));
  }
  // Added after whichever state came first, so an idle tunnel can read as off and still say that
  // it starts with its host.
  if (t.enabled && t.autostart == rec::TunnelAutostart::on_host_connect && form::may_autostart_here(t, s.this_device))
    parts.push_back(i18n::tr(l, "tunnels.status.starts_with_host"));
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : " \u00B7 ") + p;
  return out;
}

std::string start_error_text(i18n::Language l, const core::tunnel::TunnelStartError& e, const rec::Tunnel& t,
                             const std::string& host_name) {
  using K = core::tunnel::StartErrorKind;
  auto text = i18n::tr(l, form::start_error_key(e, t));
  const auto* tcp = std::get_if<rec::TcpEndpoint>(&t.listen.where);
  const auto* unix_path = std::get_if<rec::UnixEndpoint>(&t.listen.where);
  // A listener that is not TCP must be a Unix one here, since unix_path is dereferenced without a
  // check.
  const auto listen = tcp ? std::to_string(tcp->port) : unix_path->path;
  switch (K(e.kind)) {
    // The port comes from the error, not from the record.
    case K::port_in_use: i18n::replace_all(text, "{port}", std::to_string(e.port)); break;
    case K::remote_refused:
      i18n::replace_all(text, "{host}", host_name);
      i18n::replace_all(text, tcp ? "{port}" : "{path}", listen);
      break;
    case K::path_in_use: i18n::replace_all(text, "{path}", listen); break;
    default: break;
  }
  return text;
}

}  // namespace korvane::desktop::workspace::tunnels
