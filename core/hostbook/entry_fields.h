#pragma once
// A host from the four quick-entry fields and a sign-in choice.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/coded_error.h"
#include "vault/records/host.h"

namespace korvane::core::hostbook::hosts {

struct AuthInherit {};
struct AuthPasswordFirst {};
struct AuthKeyFirst {};
using AuthChoice = std::variant<AuthInherit, AuthPasswordFirst, AuthKeyFirst, std::vector<vault::records::AuthMethod>>;

// Milliseconds since the epoch from the wall clock; 0 before the epoch.
std::int64_t wall_clock_ms();

// Every refusal is "core.invalid_input". `now_ms` is the wall clock unless a
// test gives it.
Result<vault::records::Host> from_entry_fields(const std::optional<vault::records::Host>& existing, std::string_view name,
                                      std::string_view address, std::string_view port,
                                      const std::optional<std::string_view>& user, const AuthChoice& auth,
                                      std::optional<std::int64_t> now_ms = std::nullopt);

}  // namespace korvane::core::hostbook::hosts
