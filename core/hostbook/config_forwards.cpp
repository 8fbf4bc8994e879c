#include "core/hostbook/config_forwards.h"

#include "common/text.h"
#include "core/hostbook/config_import.h"
#include "vault/ops/config_file.h"
#include "vault/ops/tunnel_rules.h"

namespace korvane::core::config {
namespace {

namespace rec = vault::records;
using rec::TunnelKind;

std::unexpected<std::string> refused(const char* field) { return std::unexpected(std::string(field)); }

// One side of a forward: "[bind:]port", "[v6]:port" or a socket path (a
// word with a "/" in it, as ssh takes it). A listener without a bind
// address listens where the tunnel editor would put it; "*" or an empty one
// on every interface. A target needs its host. "[name]:port" is taken for
// any host, as ssh takes it.
std::optional<rec::Endpoint> endpoint(std::string_view word, bool listen, std::string_view default_host) {
  std::string_view host, port;
  if (word.starts_with('[')) {
    const auto close = word.find(']');
    if (close == std::string_view::npos || word.substr(close + 1, 1) != ":") return std::nullopt;
    host = word.substr(1, close - 1);
    port = word.substr(close + 2);
    if (host.empty()) return std::nullopt;
  } else if (word.find('/') != std::string_view::npos) {
    return rec::Endpoint{rec::UnixEndpoint{std::string(word)}};
  } else if (const auto colon = word.find(':'); colon == std::string_view::npos) {
    if (!listen) return std::nullopt;
    host = default_host;
    port = word;
  } else {
    host = word.substr(0, colon);
    port = word.substr(colon + 1);
    if (port.find(':') != std::string_view::npos) return std::nullopt;
    if (host.empty() || host == "*") {
      if (!listen) return std::nullopt;
      host = "0.0.0.0";
    }
  }
  const auto number = config_import::port_number(port, true);
  if (!number) return std::nullopt;
  rec::Endpoint out{rec::TcpEndpoint{std::string(host), *number}};
  // Only what the export can write again ("[a:b]" is no address): a tunnel
  // it refuses would fail every later export of the vault.
  if (!vault::ops::config_export::endpoint_text(out)) return std::nullopt;
  return out;
}

// At most 128 characters, cut at a character's boundary.
std::string name_of(std::string_view alias, TunnelKind kind, std::string_view listen) {
  const std::string whole = std::string(alias) + " " + vault::ops::config_export::forward_keyword(kind) + " " + std::string(listen);
  std::size_t pos = 0;
  for (std::size_t count = 0; pos < whole.size() && count < 128; ++count)
    if (!text::decode_utf8(whole, pos)) return whole;  // not UTF-8: the tunnel check says so
  return std::string(text::trim(std::string_view(whole).substr(0, pos)));
}

}  // namespace

bool is_forward(std::string_view keyword) {
  return keyword == "localforward" || keyword == "remoteforward" || keyword == "dynamicforward";
}

Expected<rec::Tunnel, std::string> forward_tunnel(const ssh::config::ConfigEntry& line, std::string_view alias,
                                                  const RecordId& host, std::int64_t now_ms) {
  const TunnelKind kind = line.name == "remoteforward"  ? TunnelKind::remote
                          : line.name == "dynamicforward" ? TunnelKind::dynamic
                                                          : TunnelKind::local;
  // A RemoteForward with one word is ssh's SOCKS proxy on the server, which a tunnel cannot be.
  const std::size_t words = kind == TunnelKind::dynamic ? 1 : 2;
  if (line.args.empty()) return refused("listen");
  if (line.args.size() != words) return refused("target");
  const std::string_view default_host = kind == TunnelKind::remote ? "localhost" : "127.0.0.1";
  auto listen = endpoint(line.args[0], true, default_host);
  if (!listen) return refused("listen");
  std::optional<rec::Endpoint> target;
  if (kind != TunnelKind::dynamic) {
    target = endpoint(line.args[1], false, {});
    if (!target) return refused("target");
  }
  rec::Tunnel t = vault::ops::tunnels::new_tunnel(name_of(alias, kind, line.args[0]), RecordId::make(), host, kind,
                                                 std::move(*listen), std::move(target), now_ms);
  t.autostart = rec::TunnelAutostart::on_host_connect;
  t.autostart_device_ids.reset();
  if (auto checked = vault::ops::tunnels::validate(t); !checked) return refused(checked.error().field.c_str());
  return t;
}

}  // namespace korvane::core::config
