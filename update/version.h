#pragma once
// Semantic versions with their precedence, OS version floors and months.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace korvane::update {

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  // A numeric identifier or a text one.
  std::vector<std::variant<std::uint64_t, std::string>> pre_release;
  std::string text;  // as written, build metadata included

  static std::optional<Version> parse(std::string_view text);
  // Build metadata takes no part.
  static std::strong_ordering precedence(const Version& a, const Version& b);
};

struct OsVersion {
  std::vector<std::uint64_t> parts;  // one to four
  std::string text;
  static std::optional<OsVersion> parse(std::string_view text);
};

struct YearMonth {
  std::uint16_t year = 0;
  std::uint8_t month = 0;
  bool operator==(const YearMonth&) const = default;
};

std::optional<YearMonth> parse_year_month(std::string_view text);

// Digits only, no sign, fitting 64 bits.
std::optional<std::uint64_t> parse_digits(std::string_view text);

}  // namespace korvane::update
