#include "core/tunnel/form.h"

#include <algorithm>
#include <charconv>

#include "common/text.h"
#include "core/tunnel/loopback.h"
#include "vault/ops/tunnel_rules.h"

namespace korvane::core::tunnel::form {
namespace {

using rec::TunnelKind;

bool is_tcp(const rec::Endpoint& e) { return std::holds_alternative<rec::TcpEndpoint>(e.where); }
const rec::TcpEndpoint* tcp_of(const rec::Endpoint& e) { return std::get_if<rec::TcpEndpoint>(&e.where); }

bool has_space(std::string_view s) {
  for (std::size_t pos = 0; pos < s.size();) {
    auto c = text::decode_utf8(s, pos);
    if (!c || text::is_unicode_space(*c)) return true;
  }
  return false;
}

bool printable(std::string_view s) {
  for (std::size_t pos = 0; pos < s.size();) {
    auto c = text::decode_utf8(s, pos);
    if (!c || *c < 0x20 || (*c >= 0x7f && *c <= 0x9f)) return false;
  }
  return true;
}

std::optional<rec::Endpoint> parse_listen(const EditorValues& v) {
  const auto& saved = v.saved;
  if (saved && saved->kind == v.direction) {
    if (const auto* t = tcp_of(saved->listen)) {
      // The exposure switch was left alone: an unchanged port keeps the saved listener, host and all.
      if (v.open_to_network != is_loopback_host(t->host) && v.listen == std::to_string(t->port)) return saved->listen;
    } else if (!v.open_to_network && v.listen == std::get<rec::UnixEndpoint>(saved->listen.where).path) {
      return saved->listen;
    }
  }
  if (v.direction != TunnelKind::dynamic) {
    if (auto p = parse_socket_path(v.listen, v.direction == TunnelKind::remote)) return rec::Endpoint{rec::UnixEndpoint{*p}};
  }
  auto port = parse_port(v.listen, v.direction == TunnelKind::remote);
  if (!port) return std::nullopt;
  std::string host;
  if (saved && is_tcp(saved->listen) && v.open_to_network != is_loopback_host(tcp_of(saved->listen)->host))
    host = tcp_of(saved->listen)->host;
  else if (v.open_to_network)
    host = "0.0.0.0";
  else
    host = v.direction == TunnelKind::remote ? "localhost" : "127.0.0.1";
  return rec::Endpoint{rec::TcpEndpoint{std::move(host), *port}};
}

// nullopt: invalid; a value holding nullopt: no target (dynamic).
std::optional<std::optional<rec::Endpoint>> parse_destination(const EditorValues& v) {
  if (v.direction == TunnelKind::dynamic) return std::optional<rec::Endpoint>{};
  if (v.saved && v.saved->target && v.destination == endpoint_text(*v.saved->target))
    return std::optional<rec::Endpoint>(v.saved->target);
  if (auto p = parse_socket_path(v.destination, v.direction == TunnelKind::local))
    return std::optional<rec::Endpoint>(rec::Endpoint{rec::UnixEndpoint{*p}});
  const std::string_view t = text::trim(v.destination);
  if (t.empty()) return std::nullopt;
  std::string_view host, port;
  if (t.front() == '[') {
    auto close = t.find("]:");
    if (close == std::string_view::npos) return std::nullopt;
    host = t.substr(1, close - 1);
    port = t.substr(close + 2);
  } else {
    auto colon = t.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = t.substr(0, colon);
    port = t.substr(colon + 1);
  }
  auto p = parse_port(port, false);
  if (!p || host.empty() || has_space(host)) return std::nullopt;
  return std::optional<rec::Endpoint>(rec::Endpoint{rec::TcpEndpoint{std::string(host), *p}});
}

}  // namespace

bool is_loopback_host(std::string_view host) { return is_loopback_bind(host); }

std::string endpoint_text(const rec::Endpoint& e) {
  if (const auto* t = tcp_of(e)) {
    const std::string port = std::to_string(t->port);
    return t->host.find(':') != std::string::npos ? "[" + t->host + "]:" + port : t->host + ":" + port;
  }
  return std::get<rec::UnixEndpoint>(e.where).path;
}

std::optional<std::string> parse_socket_path(std::string_view text, bool allow_home) {
  const std::string_view t = text::trim(text);
  if (t.empty() || t.size() > 1024 || !printable(t)) return std::nullopt;
  if (t.front() == '/' && t.size() >= 2) return std::string(t);
  if (allow_home && t.starts_with("~/")) return std::string(t);
  return std::nullopt;
}

std::optional<std::uint16_t> parse_port(std::string_view text, bool allow_zero) {
  std::string_view t = text::trim(text);
  if (allow_zero && t == "0") return std::uint16_t{0};
  if (t.starts_with('+')) t.remove_prefix(1);
  if (t.empty() || !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::uint16_t port = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), port);
  if (ec != std::errc{} || end != t.data() + t.size() || port == 0) return std::nullopt;
  return port;
}

EditorValues opening_values(const std::optional<rec::Tunnel>& saved, std::optional<RecordId> first_host) {
  EditorValues v;
  if (!saved) {
    v.host = first_host;
    return v;
  }
  v.saved = saved;
  v.name = saved->name;
  if (const auto* t = tcp_of(saved->listen)) {
    v.listen = std::to_string(t->port);
    v.open_to_network = !is_loopback_host(t->host);
  } else {
    v.listen = std::get<rec::UnixEndpoint>(saved->listen.where).path;
  }
  if (saved->target) v.destination = endpoint_text(*saved->target);
  v.host = saved->host_id;
  v.start_when_connected = saved->autostart == rec::TunnelAutostart::on_host_connect;
  v.direction = saved->kind;
  return v;
}

Built build_record(const EditorValues& v, std::int64_t now_ms, const RecordId& new_id,
                   std::optional<RecordId> this_device) {
  const std::string_view invalid = v.direction == TunnelKind::dynamic ? "tunnels.edit.invalid_socks" : "tunnels.edit.invalid";
  const std::string name(text::trim(v.name));
  auto listen = parse_listen(v);
  auto target = parse_destination(v);
  if (!v.host || !listen || name.empty() || !target) return Built{std::nullopt, invalid};
  rec::Tunnel t;
  if (v.saved) {
    t = *v.saved;
    t.name = name;
    t.host_id = *v.host;
    t.kind = v.direction;
    t.listen = std::move(*listen);
    t.target = std::move(*target);
    t.updated_at = now_ms;
  } else {
    t = vault::ops::tunnels::new_tunnel(name, new_id, *v.host, v.direction, std::move(*listen), std::move(*target), now_ms);
  }
  if (v.start_when_connected) {
    // Switched on here: this device joins the set (a new tunnel's is empty,
    // and an empty set starts it nowhere).
    const bool switched_on = t.autostart != rec::TunnelAutostart::on_host_connect;
    t.autostart = rec::TunnelAutostart::on_host_connect;
    if (switched_on && t.autostart_device_ids && this_device) (*t.autostart_device_ids)[*this_device] = true;
  } else if (t.autostart == rec::TunnelAutostart::on_host_connect) {
    t.autostart = rec::TunnelAutostart::manual;
  }
  return Built{std::move(t), {}};
}

Restart restart_for(const rec::Tunnel& running, const rec::Tunnel& edited) {
  if (running.host_id == edited.host_id && running.kind == edited.kind && running.listen == edited.listen &&
      running.target == edited.target)
    return Restart::none;
  const bool remote_before = running.kind == TunnelKind::remote, remote_after = edited.kind == TunnelKind::remote;
  const bool new_host = running.host_id != edited.host_id;
  if (remote_before != remote_after) return new_host ? Restart::over_new_host : Restart::over_same_host;
  if (remote_before && new_host) return Restart::over_new_host;
  // A listener the old instance still holds: port 0 is never the same one.
  const auto* a = tcp_of(running.listen);
  const auto* b = tcp_of(edited.listen);
  const bool same = a && b ? a->host == b->host && a->port == b->port && a->port != 0
                           : !a && !b && running.listen == edited.listen;
  if (same) return Restart::same_listener;
  return new_host ? Restart::over_new_host : Restart::over_same_host;
}

bool may_autostart_here(const rec::Tunnel& t, const std::optional<RecordId>& this_device) {
  if (!t.enabled || t.autostart != rec::TunnelAutostart::on_host_connect) return false;
  if (!t.autostart_device_ids) return true;
  if (!this_device) return false;
  auto it = t.autostart_device_ids->find(*this_device);
  return it != t.autostart_device_ids->end() && it->second;
}

HostStart tunnels_to_start(const std::vector<rec::Tunnel>& saved, const RecordId& host,
                           const std::vector<RecordId>& running, const std::vector<RecordId>& waiting,
                           const std::optional<RecordId>& this_device) {
  auto contains = [](const std::vector<RecordId>& v, const RecordId& id) { return std::find(v.begin(), v.end(), id) != v.end(); };
  HostStart out;
  for (const auto& t : saved) {
    if (t.host_id != host || contains(running, t.id)) continue;
    if (contains(waiting, t.id) || may_autostart_here(t, this_device)) out.start.push_back(t.id);
  }
  for (const auto& id : waiting) {
    auto it = std::find_if(saved.begin(), saved.end(), [&](const rec::Tunnel& t) { return t.id == id; });
    if (it == saved.end()) out.dropped.push_back(id);
    else if (it->host_id != host) out.still_waiting.push_back(id);
    else if (contains(running, id)) out.dropped.push_back(id);  // it runs already: nothing to wait for
  }
  return out;
}

std::string_view start_error_key(const TunnelStartError& e, const rec::Tunnel& t) {
  switch (StartErrorKind(e.kind)) {
    case StartErrorKind::port_in_use: return "tunnels.error.port_in_use_here";
    case StartErrorKind::privileged_port: return "tunnels.error.privileged_port";
    case StartErrorKind::remote_refused:
      return is_tcp(t.listen) ? "tunnels.error.remote_refused" : "tunnels.error.remote_socket_refused";
    case StartErrorKind::path_in_use: return "tunnels.error.path_in_use";
    default: return "tunnels.error.failed";
  }
}

bool offers_other_port(const TunnelStartError& e) {
  return e.kind == std::uint16_t(StartErrorKind::port_in_use) || e.kind == std::uint16_t(StartErrorKind::remote_refused);
}

Duration duration_of(std::int64_t elapsed_ms) {
  constexpr std::int64_t minute = 60'000, hour = 60 * minute, day = 24 * hour;
  if (elapsed_ms < minute) return {"tunnels.duration.under_minute", std::nullopt};
  auto counted = [](std::int64_t n, std::string_view one, std::string_view other) {
    return Duration{n == 1 ? one : other, n};
  };
  if (elapsed_ms < hour) return counted(elapsed_ms / minute, "tunnels.duration.minutes.one", "tunnels.duration.minutes.other");
  if (elapsed_ms < 2 * day) return counted(elapsed_ms / hour, "tunnels.duration.hours.one", "tunnels.duration.hours.other");
  return counted(elapsed_ms / day, "tunnels.duration.days.one", "tunnels.duration.days.other");
}

}  // namespace korvane::core::tunnel::form
