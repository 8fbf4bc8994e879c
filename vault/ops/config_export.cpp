#include "vault/ops/config_export.h"

#include <arpa/inet.h>

#include <array>
#include <set>

#include "vault/records/host_rules.h"
#include "vault/records/text_rules.h"

namespace korvane::vault::ops::config_export {
namespace {

std::unexpected<VaultError> bad(const char* f) { return std::unexpected(VaultError::invalid(f)); }

// True when the text holds a C0 (other than tab, unless `tab_too`) or C1 control.
bool has_control(const std::string& s, bool tab_too) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 && (tab_too || c != '\t')) return true;
    if (c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < s.size()) {
      auto d = static_cast<unsigned char>(s[i + 1]);
      if (d >= 0x80 && d <= 0x9F) return true;
    }
  }
  return false;
}

std::string ascii_lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Room left after a derived base for "-" and a counter of up to seven digits.
constexpr std::size_t kDerivedBaseMax = 56;

}  // namespace

std::string comment_text(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7F) {
      out += ' ';
    } else if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(s[i + 1]) <= 0x9F) {
      out += ' ';
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

namespace {

// Lower-cased name with every character other than a-z, 0-9, "-", "." and "_"
// as "-", cut so that a counter still fits the alias length.
std::string name_base(const std::string& name) {
  std::string lower = records::text::to_lower(name).value_or(name);
  std::string out;
  for (std::size_t i = 0; i < lower.size();) {
    auto c = static_cast<unsigned char>(lower[i]);
    std::size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
    bool ok = len == 1 && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_');
    out += ok ? static_cast<char>(c) : '-';
    i += len;
    if (out.size() == kDerivedBaseMax) break;
  }
  return out;
}

}  // namespace

void write_comment_lines(std::string& out, std::string_view label, std::string_view value) {
  while (!value.empty()) {
    std::size_t lf = value.find('\n');
    std::string_view line = value.substr(0, lf);
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    out += "    # korvane-";
    out += label;
    out += ": " + comment_text(line) + "\n";
    if (lf == std::string_view::npos) break;
    value.remove_prefix(lf + 1);
  }
}

void write_damaged_block(std::string& out, std::string_view alias, std::string_view address) {
  out += "# Host " + comment_text(alias) + "\n";
  write_comment_lines(out, "address", address);
  out += "\n";
}

AliasTable assign_aliases(const std::vector<AliasInput>& hosts) {
  std::vector<const AliasInput*> order;
  for (const auto& h : hosts)
    if (h.ssh_config_alias) order.push_back(&h);
  for (const auto& h : hosts)
    if (!h.ssh_config_alias) order.push_back(&h);
  std::set<std::string> reserved, handed;
  for (const auto& h : hosts)
    if (h.ssh_config_alias) reserved.insert(ascii_lower(*h.ssh_config_alias));
  std::map<std::string, unsigned> counters;
  AliasTable table;
  for (const AliasInput* h : order) {
    std::string base = h->ssh_config_alias ? *h->ssh_config_alias : name_base(h->name);
    std::string lower_base = ascii_lower(base);
    auto& counter = counters.try_emplace(lower_base, 2).first->second;
    std::string candidate = base;
    while (true) {
      std::string lower = ascii_lower(candidate);
      bool refused = (candidate != base && reserved.contains(lower)) || handed.contains(lower);
      if (!refused) {
        handed.insert(lower);
        break;
      }
      candidate = base + "-" + std::to_string(counter++);
    }
    table[h->id] = candidate;
  }
  return table;
}

Expected<std::string, VaultError> quote_value(const std::string& value) {
  if (has_control(value, true)) return bad("ssh_config");
  std::string out = "\"";
  for (char c : value) {
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else out += c;
  }
  return out + "\"";
}

Expected<std::string, VaultError> endpoint_text(const records::Endpoint& endpoint) {
  if (const auto* unix_socket = std::get_if<records::UnixEndpoint>(&endpoint.where)) return quote_value(unix_socket->path);
  const auto& tcp = std::get<records::TcpEndpoint>(endpoint.where);
  const std::string port = std::to_string(tcp.port);
  std::array<unsigned char, 16> buf{};
  const bool v6 = tcp.host.find('\0') == std::string::npos && ::inet_pton(AF_INET6, tcp.host.c_str(), buf.data()) == 1;
  if (v6) return quote_value("[" + tcp.host + "]:" + port);
  if (tcp.host.find_first_of("/:[]") != std::string::npos) return bad("tunnel_host");
  return quote_value(tcp.host + ":" + port);
}

Written write_directive(std::string& out, const std::string& keyword, const std::string& value) {
  if (value.empty() || has_control(value, false)) return bad("ssh_config");
  out += "    " + keyword + " " + value + "\n";
  return {};
}

Written write_host_basics(std::string& out, const EffectiveHost& h, const AliasTable& aliases) {
  auto alias = aliases.find(h.host.id);
  if (alias == aliases.end()) return bad("jump");
  // Stored aliases also arrive by sync and import: one with a line feed would
  // start live lines, so the alias rule is checked again here.
  if (!records::text::is_valid_short(alias->second)) return bad("ssh_config");
  out += "Host " + alias->second + "\n";
  TRY(write_directive(out, "HostName", h.host.address));
  if (h.params.user.value) {
    auto q = TRY(quote_value(*h.params.user.value));
    TRY(write_directive(out, "User", q));
  }
  if (h.params.port.value != 22)
    TRY(write_directive(out, "Port", std::to_string(h.params.port.value)));
  // The host's own key file signs in first; ssh must read the same one.
  for (const auto& [keyword, value] : h.host.ssh_config_extra) {
    if (keyword != "IdentityFile") continue;
    auto q = TRY(quote_value(value));
    TRY(write_directive(out, "IdentityFile", q));
  }
  return {};
}

Written write_jump_and_forwards(std::string& out, const EffectiveHost& h, const AliasTable& aliases) {
  const records::JumpSpec& jump = h.params.jump.value;
  if (const auto* chain = std::get_if<records::JumpChain>(&jump)) {
    std::string joined;
    for (const auto& id : chain->hosts) {
      auto a = aliases.find(id);
      if (a == aliases.end()) return bad("jump");
      if (!joined.empty()) joined += ",";
      joined += a->second;
    }
    TRY(write_directive(out, "ProxyJump", joined));
  } else if (const auto* cmd = std::get_if<records::ProxyCommand>(&jump)) {
    TRY(write_directive(out, "ProxyCommand", cmd->command));
  }
  if (h.params.forward_agent.value)
    TRY(write_directive(out, "ForwardAgent", "yes"));
  return {};
}

Expected<HostConfigEntry, VaultError> write_host_block(const EffectiveHost& h, const AliasTable& aliases,
                                                            const std::vector<EffectiveHost>& jump_hosts) {
  if (std::holds_alternative<records::ProxyCommand>(h.params.jump.value)) return bad("proxy_command");
  HostConfigEntry e;
  TRY(write_host_basics(e.block, h, aliases));
  TRY(write_jump_and_forwards(e.block, h, aliases));
  e.destination = params::hosts::format_destination(h.host.address, h.params.user.value, h.params.port.value);
  bool every_jump_has_user = true;
  for (const auto& j : jump_hosts) {
    e.jump_destinations.push_back(
        params::hosts::format_destination(j.host.address, j.params.user.value, j.params.port.value));
    if (!j.params.user.value) {
      every_jump_has_user = false;
      if (!e.first_jump_without_user)
        e.first_jump_without_user = params::hosts::format_destination(j.host.address, std::nullopt, j.params.port.value);
    }
  }
  bool no_keys = std::holds_alternative<records::NoKeys>(h.params.key_ids.value);
  for (records::AuthMethod m : h.params.auth_order.value)
    if (!(no_keys && m == records::AuthMethod::public_key)) e.sign_in_methods.push_back(m);
  e.has_user = h.params.user.value.has_value();
  bool direct = std::holds_alternative<records::JumpNone>(h.params.jump.value);
  e.direct_without_agent = direct && !h.params.forward_agent.value;
  e.jumps_without_agent = !jump_hosts.empty() && every_jump_has_user && !h.params.forward_agent.value;
  e.session_attach = h.params.session_attach.value;
  return e;
}

Expected<HostConfigEntry, VaultError> single_host_entry(records::Host host) {
  TRY(records::hosts::validate_host(host));
  if (host.group_id) return bad("group");
  AliasTable aliases = assign_aliases({{host.name, host.ssh_config_alias, host.id}});
  EffectiveHost eh{host, params::merge(host, {}, records::ConnectionParams{})};
  return write_host_block(eh, aliases, {});
}

}  // namespace korvane::vault::ops::config_export
