/*
 * Checks hosts and their connection settings against set limits on size, range and content, and
 * builds new hosts. A host check covers the host's own fields first, then hands its parameters to
 * the parameter check together with its id, so that a jump chain naming the host itself is
 * refused. The parameter check can also run alone, for settings that are not a host's own. An
 * unset optional setting passes, since its rule applies only to a value that is present.
 */
#include "vault/records/host_rules.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>

#include "vault/records/text_rules.h"

namespace korvane::vault::records::hosts {
namespace {

std::unexpected<VaultError> bad(const char* field) { return std::unexpected(VaultError::invalid(field)); }

bool is_host_name(std::string_view s) {
  // "box.lan." is checked as "box.lan". Only one dot goes, so "box.lan.." still ends in an empty
  // label and fails, and a lone "." is caught as empty below.
  if (s.ends_with('.')) s.remove_suffix(1);
  if (s.empty()) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = s.find('.', start);
    std::string_view label = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (label.empty() || label.size() > 63) return false;
    if (label.front() == '-' || label.back() == '-') return false;
    for (unsigned char c : label) {
      bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
      if (!ok) return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

bool is_ip(std::string_view s) {
  std::string z(s);
  // inet_pton reads a C string and would stop at an embedded NUL, accepting "::1" with more bytes
  // hidden behind it.
  if (z.find('\0') != std::string::npos) return false;
  std::array<unsigned char, 16> buf{};
  return inet_pton(AF_INET, z.c_str(), buf.data()) == 1 || inet_pton(AF_INET6, z.c_str(), buf.data()) == 1;
}

bool valid_tool_path(const std::optional<std::string>& p) {
  return !p || (p->starts_with("/") && text::is_valid_text(*p, 1, 256));
}

}  // namespace

bool is_valid_address(std::string_view address) {
  if (!text::is_valid_text(address, 1, 253)) return false;
  // A dotted IPv4 address already fits the name rule, as its labels are digits. The second test
  // matters for IPv6, whose colons no label may hold.
  return is_host_name(address) || is_ip(address);
}

Check validate_host(const Host& h) {
  if (!is_valid_address(h.address)) return bad("address");
  if (!text::is_valid_text(h.name, 1, 128)) return bad("name");
  // An entry that maps to false fails the check, just as a 33rd entry does.
  if (h.tag_ids.size() > 32 ||
      std::any_of(h.tag_ids.begin(), h.tag_ids.end(), [](const auto& e) { return !e.second; }))
    return bad("tag_ids");
  if (h.notes.size() > 16384) return bad("notes");
  if (h.ssh_config_alias && !text::is_valid_short(*h.ssh_config_alias)) return bad("ssh_config_alias");
  if (h.ssh_config_extra.size() > 64) return bad("ssh_config_extra");
  if (h.scrollback_lines && *h.scrollback_lines > 1000000) return bad("scrollback_lines");
  TRY(records::validate_sort_key(h.sort_key));
  return validate_params(h.params, true, h.id);
}

Check validate_params(const ConnectionParams& p, bool self_reference, const RecordId& own_id) {
  if (p.user && (!text::is_valid_text(*p.user, 1, 64) || p.user->find('@') != std::string::npos ||
                 text::has_white_space(*p.user)))
    return bad("user");
  if (p.port && *p.port == 0) return bad("port");
  if (p.auth_order) {
    const auto& a = *p.auth_order;
    if (a.empty() || a.size() > 3) return bad("auth_order");
    for (std::size_t i = 0; i < a.size(); ++i)
      for (std::size_t j = i + 1; j < a.size(); ++j)
        if (a[i] == a[j]) return bad("auth_order");
  }
  if (p.key_ids) {
    if (const auto* ids = std::get_if<std::vector<RecordId>>(&*p.key_ids); ids && ids->size() > 16)
      return bad("key_ids");
  }
  if (p.jump) {
    if (const auto* chain = std::get_if<JumpChain>(&*p.jump)) {
      if (chain->hosts.empty() || chain->hosts.size() > 8) return bad("jump");
      // Only a direct mention is looked for; the chains of the hosts named here are not followed,
      // as just one record is at hand.
      if (self_reference && std::find(chain->hosts.begin(), chain->hosts.end(), own_id) != chain->hosts.end())
        return bad("jump");
    } else if (const auto* cmd = std::get_if<ProxyCommand>(&*p.jump)) {
      if (!text::is_valid_text(cmd->command, 1, 4096)) return bad("jump");
    }
  }
  if (p.env.size() > 64) return bad("env");
  for (const auto& [name, value] : p.env) {
    if (!text::is_identifier(name, 64)) return bad("env");
    // A name without a value is accepted, and so is an empty value. A NUL is refused because it
    // would end the value early wherever it is handled as a C string.
    if (value && (value->size() > 4096 || value->find('\0') != std::string::npos)) return bad("env");
  }
  // Zero passes here, whereas the connect timeout below starts at 1.
  if (p.keepalive_interval_s && *p.keepalive_interval_s > 3600) return bad("keepalive_interval_s");
  if (p.connect_timeout_s && (*p.connect_timeout_s < 1 || *p.connect_timeout_s > 300))
    return bad("connect_timeout_s");
  if (p.theme_id && !text::is_valid_text(*p.theme_id, 1, 64)) return bad("theme_id");
  if (p.image_upload_dir && !text::is_valid_path(*p.image_upload_dir)) return bad("image_upload_dir");
  if (!valid_tool_path(p.tmux_path)) return bad("tmux_path");
  if (!valid_tool_path(p.herdr_path)) return bad("herdr_path");
  if (!valid_tool_path(p.tmux_socket)) return bad("tmux_socket");
  return {};
}

Host new_host(std::string text, std::int64_t now_ms) {
  Host h;
  h.id = RecordId::make();
  h.created_at = now_ms;
  h.updated_at = now_ms;
  // The address takes a copy because the next line moves the text away; in the other order the
  // address would get a moved-from string.
  h.address = text;
  h.name = std::move(text);
  return h;  // the remaining defaults are those of the record
}

}  // namespace korvane::vault::records::hosts
