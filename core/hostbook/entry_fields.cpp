#include "core/hostbook/entry_fields.h"

#include <chrono>
#include <charconv>
#include <limits>

#include "vault/records/host_rules.h"
#include "vault/records/text_rules.h"

namespace korvane::core::hostbook::hosts {
namespace {

std::optional<std::uint16_t> parse_port(std::string_view t) {
  if (t.starts_with('+')) t.remove_prefix(1);
  if (t.empty() || t.size() > 5) return std::nullopt;
  unsigned value = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  if (ec != std::errc{} || p != t.data() + t.size() || value < 1 || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

}  // namespace

std::int64_t wall_clock_ms() {
  using namespace std::chrono;
  auto since = system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0;
  auto ms = duration_cast<milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

Result<vault::records::Host> from_entry_fields(const std::optional<vault::records::Host>& existing, std::string_view name,
                                      std::string_view address, std::string_view port,
                                      const std::optional<std::string_view>& user, const AuthChoice& auth,
                                      std::optional<std::int64_t> now_ms) {
  auto invalid = [] { return fail_core(ErrorCode::invalid_input); };
  std::string_view addr = vault::records::text::trim(address);
  std::optional<std::string_view> usr;
  if (user) usr = vault::records::text::trim(*user);
  std::optional<std::uint16_t> port_value;
  if (!port.empty()) {
    port_value = parse_port(vault::records::text::trim(port));
    if (!port_value) return invalid();
  }
  if (addr.empty() || !vault::records::text::char_count(addr) || vault::records::text::has_white_space(addr)) return invalid();
  if (usr && usr->empty()) return invalid();
  std::int64_t now = now_ms.value_or(wall_clock_ms());
  vault::records::Host h = existing ? *existing : vault::records::hosts::new_host(std::string(addr), now);
  h.updated_at = now;
  std::string_view trimmed_name = vault::records::text::trim(name);
  h.name = trimmed_name.empty() ? std::string(addr) : std::string(trimmed_name);
  h.address = std::string(addr);
  h.params.user = usr ? std::optional<std::string>(std::string(*usr)) : std::nullopt;
  h.params.port = port_value;
  using vault::records::AuthMethod;
  if (std::holds_alternative<AuthInherit>(auth)) h.params.auth_order.reset();
  else if (std::holds_alternative<AuthPasswordFirst>(auth))
    h.params.auth_order = std::vector{AuthMethod::password, AuthMethod::keyboard_interactive};
  else if (std::holds_alternative<AuthKeyFirst>(auth))
    h.params.auth_order = std::vector{AuthMethod::public_key, AuthMethod::keyboard_interactive};
  else h.params.auth_order = std::get<std::vector<AuthMethod>>(auth);
  return h;
}

}  // namespace korvane::core::hostbook::hosts
