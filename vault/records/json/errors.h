#pragma once
// The one formatter of reader texts. Internal to the record readers.
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "vault/records/value.h"

namespace korvane::vault::records::rd {

using Names = std::span<const std::string_view>;

// How a met value is described: "unit value", "boolean `true`",
// "integer `5`", "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string found_of(const Value& v);
std::string found_string(std::string_view s);
std::string found_integer(std::int64_t v);
std::string found_unsigned(std::uint64_t v);

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string expected_list(Names names);

ReadError missing_field(std::string_view name);
ReadError duplicate_field(std::string_view name);
ReadError invalid_type(std::string_view found, std::string_view what);
ReadError invalid_value(std::string_view found, std::string_view what);
ReadError invalid_length(std::size_t count, std::string_view what);
ReadError unknown_variant(std::string_view text, Names variants);
ReadError unknown_field(std::string_view name, Names fields);
ReadError custom(std::string_view text);

inline ReadError wrong_type(const Value& v, std::string_view what) {
  return invalid_type(found_of(v), what);
}

}  // namespace korvane::vault::records::rd
