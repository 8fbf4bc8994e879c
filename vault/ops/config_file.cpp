#include "vault/ops/config_file.h"

#include <algorithm>

#include "vault/ops/tunnel_rules.h"
#include "vault/records/host_rules.h"

namespace korvane::vault::ops::config_export {

const char* forward_keyword(records::TunnelKind k) {
  switch (k) {
    case records::TunnelKind::local: return "LocalForward";
    case records::TunnelKind::remote: return "RemoteForward";
    case records::TunnelKind::dynamic: return "DynamicForward";
  }
  return "LocalForward";
}

namespace {

std::unexpected<VaultError> bad(const char* f) { return std::unexpected(VaultError::invalid(f)); }

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lo = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lo(a[i]) != lo(b[i])) return false;
  }
  return true;
}

const char* attach_text(records::SessionAttach a) {
  switch (a) {
    case records::SessionAttach::ask: return "ask";
    case records::SessionAttach::auto_attach: return "auto";
    case records::SessionAttach::never: return "never";
  }
  return "ask";
}

bool has_own_key_file(const records::Host& host) {
  return std::ranges::any_of(host.ssh_config_extra, [](const auto& kv) { return kv.first == "IdentityFile"; });
}

Written write_identities(std::string& out, const EffectiveHost& h, const ConfigInput& in) {
  const auto* list = std::get_if<std::vector<RecordId>>(&h.params.key_ids.value);
  if (list && list->empty()) return {};
  std::string lines;
  // A host that names its own key file does not get "IdentityFile none".
  bool any_file = has_own_key_file(h.host);
  if (list) {
    for (const RecordId& id : *list) {
      auto e = in.identities.find(id);
      if (e == in.identities.end()) continue;
      const IdentityEntry& k = e->second;
      if (k.kind == IdentityEntry::Kind::software || k.kind == IdentityEntry::Kind::security_key) {
        TRY(write_directive(lines, "IdentityFile", TRY(quote_value(k.path))));
        for (const auto& c : k.certificate_paths) TRY(write_directive(lines, "CertificateFile", TRY(quote_value(c))));
        any_file = true;
      } else if (k.kind == IdentityEntry::Kind::hardware) {
        if (k.device_id.empty()) return std::unexpected(VaultError::of(VaultError::Kind::document_invalid));
        lines += "    # korvane: " +
                 comment_text("hardware key " + k.name + " (device " + k.device_id + "): " + k.path + ".pub") + "\n";
      }
    }
  }
  if (!any_file) lines += "    IdentityFile none\n";
  lines += "    IdentitiesOnly yes\n";
  out += lines;
  return {};
}

// A forward that starts with every connection of this host is a live line;
// any other is kept as a comment saying why ssh would not start it.
Written write_tunnels(std::string& out, const std::vector<records::Tunnel>& tunnels) {
  for (const auto& t : tunnels) {
    TRY(tunnels::validate(t));
    std::string spec = TRY(endpoint_text(t.listen));
    if (t.target) spec += " " + TRY(endpoint_text(*t.target));
    const char* keyword = forward_keyword(t.kind);
    const char* reason = !t.enabled                                              ? "disabled"
                         : t.autostart_device_ids                                ? "device_restricted"
                         : t.autostart == records::TunnelAutostart::on_host_connect ? nullptr
                         : t.autostart == records::TunnelAutostart::manual        ? "manual"
                                                                                  : "on_app_start";
    if (!reason) {
      TRY(write_directive(out, keyword, spec));
      continue;
    }
    out += std::string("    # korvane-tunnel (") + reason + "): " + keyword + " " + spec + "\n";
  }
  return {};
}

Written write_extras(std::string& out, const records::Host& host) {
  static constexpr std::string_view kRefused[] = {"host", "match", "include", "identityfile", "certificatefile"};
  for (const auto& [keyword, value] : host.ssh_config_extra) {
    // The host's own key file, as the import and the editor store it, is
    // already written with the host's basics; any other spelling is foreign.
    if (keyword == "IdentityFile") continue;
    bool ok = !keyword.empty();
    for (char c : keyword)
      ok = ok && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'));
    for (auto r : kRefused) ok = ok && !ascii_iequals(keyword, r);
    if (!ok) return bad("ssh_config_extra");
    TRY(write_directive(out, keyword, value));
  }
  return {};
}

Written write_block(std::string& out, const EffectiveHost& h, const AliasTable& aliases, const ConfigInput& in) {
  TRY(records::hosts::validate_host(h.host));
  const params::EffectiveParams& p = h.params;
  TRY(write_host_basics(out, h, aliases));
  TRY(write_identities(out, h, in));
  TRY(write_jump_and_forwards(out, h, aliases));
  // OpenSSH takes only the first SetEnv line that applies: all pairs go on one.
  std::string env;
  for (const auto& [name, value] : p.env) {
    auto q = TRY(quote_value(name + "=" + value.value));
    env += (env.empty() ? "" : " ") + q;
  }
  if (!env.empty()) TRY(write_directive(out, "SetEnv", env));
  if (p.keepalive_interval_s.value != 0)
    TRY(write_directive(out, "ServerAliveInterval", std::to_string(p.keepalive_interval_s.value)));
  TRY(write_directive(out, "ConnectTimeout", std::to_string(p.connect_timeout_s.value)));
  if (h.host.allow_rsa_sha1) {
    TRY(write_directive(out, "HostKeyAlgorithms", "+ssh-rsa"));
    TRY(write_directive(out, "PubkeyAcceptedAlgorithms", "+ssh-rsa"));
  }
  if (auto t = in.tunnels.find(h.host.id); t != in.tunnels.end()) TRY(write_tunnels(out, t->second));
  TRY(write_extras(out, h.host));
  if (h.host.group_id) write_comment_lines(out, "group", h.host.group_id->to_string());
  for (const auto& [tag, member] : h.host.tag_ids)
    if (member) write_comment_lines(out, "tag", tag.to_string());
  write_comment_lines(out, "notes", h.host.notes);
  write_comment_lines(out, "transport", p.transport.value == records::ConnectProtocol::ssh ? "ssh" : "mosh_preferred");
  write_comment_lines(out, "session_attach", attach_text(p.session_attach.value));
  write_comment_lines(out, "theme_id", p.theme_id.value);
  if (p.startup_snippet_id.value) write_comment_lines(out, "startup_snippet_id", p.startup_snippet_id.value->to_string());
  out += "\n";
  return {};
}

}  // namespace

Expected<std::string, VaultError> write_config(const ConfigInput& in) {
  std::vector<AliasInput> alias_in;
  alias_in.reserve(in.hosts.size());
  for (const auto& h : in.hosts) alias_in.push_back({h.host.name, h.host.ssh_config_alias, h.host.id});
  AliasTable aliases = assign_aliases(alias_in);
  std::string out;
  for (const auto& h : in.hosts) {
    if (in.damaged.contains(h.host.id)) {
      write_damaged_block(out, aliases[h.host.id], h.host.address);
      continue;
    }
    TRY(write_block(out, h, aliases, in));
  }
  return out;
}

}  // namespace korvane::vault::ops::config_export
