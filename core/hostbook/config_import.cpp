/*
 * Turns ssh_config text into directives and puts them one at a time onto a host record.
 * read_user_config parses the text against HOME; apply_directive then takes a single directive,
 * checks its value before it writes, and answers with an outcome instead of an error. Keywords it
 * has no field for go to the host's extras, while jump hops, keys and forwards are handed back as
 * not_handled. ssh_config_preview stands apart: it only counts hosts and jump names and changes no
 * record.
 */
#include "core/hostbook/config_import.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <optional>
#include <set>

namespace korvane::core::config_import {
namespace {

using ssh::config::ConfigEntry;
using vault::records::Host;

// Folds ASCII letters only, so the result does not depend on the locale; texts of different length
// are never equal.
bool iequals(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto low = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return low(x) == low(y);
  });
}

// Decimal with an optional "+", parsed as T before the range is checked.
template <class T>
std::optional<T> number(std::string_view text, T lo, T hi) {
  // Only one "+" is dropped: "+22" reads as 22, while "+", "++22" and "-1" fail the digit check.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  T v{};
  // A number too large for T is refused here by from_chars, not wrapped: "70000" as a 16-bit port
  // gives none. The range check then only has to judge values that fit.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc{} || end != text.data() + text.size() || v < lo || v > hi) return std::nullopt;
  return v;
}

// Expands "%h" to the alias and "%%" to "%": "%h.lan" for alias "db" gives "db.lan". Any other
// sequence, or a "%" at the end, gives none. The alias is appended after the scan has passed it,
// so a "%" inside it is not expanded again.
std::optional<std::string> expand_hostname(std::string_view value, std::string_view alias) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '%') {
      out += value[i];
      continue;
    }
    if (++i == value.size()) return std::nullopt;
    if (value[i] == 'h') out += alias;
    else if (value[i] == '%') out += '%';
    else return std::nullopt;
  }
  return out;
}

// Checks the tokens without expanding them; the command is stored as written.
bool proxy_tokens_ok(std::string_view value) {
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '%') continue;
    // Steps over the character after "%", so "%%h" is an escaped percent and a plain "h", not a
    // "%h" token.
    if (++i == value.size()) return false;
    if (std::string_view("hnpr%").find(value[i]) == std::string_view::npos) return false;
  }
  return true;
}

DirectiveOutcome keep_extra(Host& host, const ConfigEntry& d) {
  auto& extra = host.ssh_config_extra;
  // The old value goes before the limit is tested, so a keyword already present can be replaced in
  // a full list: 64 drops to 63 and returns to 64. The new value moves to the end.
  std::erase_if(extra, [&](const auto& kv) { return iequals(kv.first, d.name); });
  if (extra.size() >= kMaxExtras) return DirectiveOutcome::extras_full;
  extra.emplace_back(d.name, d.value);
  return DirectiveOutcome::kept_as_extra;
}

}  // namespace

std::optional<std::uint16_t> port_number(std::string_view text, bool allow_zero) {
  return number<std::uint16_t>(text, allow_zero ? 0 : 1, 65535);
}

Result<ssh::config::SshConfig> read_user_config(std::string_view text, bool skip_unreadable) {
  const char* home = std::getenv("HOME");
  // An empty HOME counts as none, since the paths built from it would start at the root.
  if (!home || !*home) return std::unexpected(CodedError::core(ErrorCode::unsupported));
  const std::string home_dir = home;
  auto parsed = ssh::config::parse_text(text, ssh::config::ConfigBase{home_dir + "/.ssh", home_dir}, skip_unreadable);
  if (!parsed) {
    const auto& e = parsed.error();
    auto error = CodedError::core(ErrorCode::invalid_input)
                     .with_detail("line", std::to_string(e.number))
                     .with_detail("problem", std::to_string(unsigned(e.problem)));
    return std::unexpected(e.file ? std::move(error).with_detail("file", *e.file) : std::move(error));
  }
  return std::move(*parsed);
}

// Names are matched against lower-case literals, so a name in another case would fall through to
// the extras. Each branch validates first and assigns last, which is what leaves the host
// unchanged on invalid and bad_token.
DirectiveOutcome apply_directive(Host& host, std::string_view alias, const ConfigEntry& d) {
  using O = DirectiveOutcome;
  // The sole argument, borrowed from the directive, or null when there are none or several.
  const auto one = [&]() -> const std::string* { return d.args.size() == 1 ? &d.args.front() : nullptr; };
  const std::string_view name = d.name;
  if (name == "port") {
    const auto* a = one();
    const auto p = a ? port_number(*a) : std::nullopt;
    if (!p) return O::invalid;
    host.params.port = *p;
    return O::applied;
  }
  if (name == "user") {
    const auto* a = one();
    if (!a) return O::invalid;
    host.params.user = *a;
    return O::applied;
  }
  if (name == "hostname") {
    const auto* a = one();
    auto address = a ? expand_hostname(*a, alias) : std::nullopt;
    if (!address) return O::invalid;
    host.address = std::move(*address);
    return O::applied;
  }
  if (name == "proxyjump") {
    // Real hops need the other hosts of the config, which are not known here; the host's jump
    // stays as it was.
    if (!iequals(d.value, "none")) return O::not_handled;
    host.params.jump = vault::records::JumpNone{};
    return O::applied;
  }
  if (name == "proxycommand") {
    if (iequals(d.value, "none")) {
      host.params.jump = vault::records::JumpNone{};
      return O::applied;
    }
    if (!proxy_tokens_ok(d.value)) return O::bad_token;
    // Takes the whole value, not the arguments, so a command of several words is kept together.
    host.params.jump = vault::records::ProxyCommand{d.value};
    return O::applied;
  }
  if (name == "forwardagent") {
    const auto* a = one();
    if (!a || !(iequals(*a, "yes") || iequals(*a, "no"))) return O::invalid;
    host.params.forward_agent = iequals(*a, "yes");
    return O::applied;
  }
  if (name == "connecttimeout" || name == "serveraliveinterval") {
    const bool timeout = name == "connecttimeout";
    const auto* a = one();
    // The lower bounds differ: 0 is accepted for ServerAliveInterval (up to 3600) but invalid for
    // ConnectTimeout (1 to 300).
    const auto v = a ? number<std::uint32_t>(*a, timeout ? 1u : 0u, timeout ? 300u : 3600u) : std::nullopt;
    if (!v) return O::invalid;
    (timeout ? host.params.connect_timeout_s : host.params.keepalive_interval_s) = *v;
    return O::applied;
  }
  // Listed so that they are reported to the caller; a keyword missing from this list would be
  // stored as an extra.
  static constexpr std::string_view kLeft[] = {"identityfile",    "identityagent", "identitiesonly", "certificatefile",
                                               "localforward",    "remoteforward", "dynamicforward"};
  if (std::ranges::find(kLeft, name) != std::end(kLeft)) return O::not_handled;
  return keep_extra(host, d);
}

// any_file is needed because all_none starts true: a block without any IdentityFile would
// otherwise count as disabled. One real file next to "none" is enough to make the answer false.
bool identities_disabled(std::span<const ConfigEntry* const> directives) {
  bool only = false, any_file = false, all_none = true;
  for (const auto* d : directives) {
    if (d->name == "identitiesonly" && d->args.size() == 1 && iequals(d->args.front(), "yes")) only = true;
    if (d->name == "identityfile") {
      any_file = true;
      if (!(d->args.size() == 1 && d->args.front() == "none")) all_none = false;
    }
  }
  return only && any_file && all_none;
}

// The pointers go into `hosts`, which must outlive the map and not be resized meanwhile. Hosts
// without an alias are absent; several with the same alias share one list.
std::map<std::string, std::vector<const Host*>> hosts_by_alias(const std::vector<Host>& hosts) {
  std::map<std::string, std::vector<const Host*>> out;
  for (const auto& h : hosts)
    if (h.ssh_config_alias) out[*h.ssh_config_alias].push_back(&h);
  return out;
}

std::optional<SshConfigPreview> ssh_config_preview(const std::filesystem::path& path) {
  auto read = ssh::config::read_config_file(path);
  if (!read) return std::nullopt;
  SshConfigPreview out{SecretString(*read)};
  // The plain copy is wiped over its whole allocation before parsing, so the early returns below
  // leave nothing in it.
  secure_zero(read->data(), read->capacity());
  // Includes are read as OpenSSH reads them for this file: relative to its folder.
  const auto dir = path.parent_path();
  auto parsed = ssh::config::parse_text(out.text.view(),
                                        ssh::config::ConfigBase{dir.string(), dir.parent_path().string()});
  if (!parsed) return std::nullopt;
  out.hosts = parsed->hosts.size();
  std::set<std::string> jumps;
  for (const auto& alias : parsed->hosts) {
    // The first ProxyCommand or ProxyJump met decides, and the loop ends there; a later one for
    // the same host is not looked at.
    for (const auto* e : ssh::config::resolve_host(*parsed, alias)) {
      if (e->name == "proxycommand") break;
      if (e->name != "proxyjump") continue;
      if (iequals(e->value, "none")) break;
      if (e->args.size() != 1) return std::nullopt;
      std::string_view rest = e->args.front();
      // Splits the hops at commas: "a,b" looks up "a", then "b". Each piece is looked up exactly
      // as written, and one without a Host line gives up the whole preview.
      while (true) {
        const auto comma = rest.find(',');
        const std::string piece(rest.substr(0, comma));
        if (!ssh::config::host_line(*parsed, piece)) return std::nullopt;
        // A set, so a jump name shared by ten hosts counts once.
        jumps.insert(piece);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
      }
      break;
    }
  }
  out.jump_hosts = jumps.size();
  return out;
}

}  // namespace korvane::core::config_import
