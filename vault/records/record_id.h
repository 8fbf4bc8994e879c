#pragma once
// Stand-in for the shared record identifier until the common one lands:
// 16 bytes of a version 7 UUID with its canonical lower-case text form.
#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvane::vault {

struct RecordId {
  std::array<std::uint8_t, 16> bytes{};

  // Accepts only the canonical text: 36 bytes, lower-case hex, hyphens at
  // 8/13/18/23, version digit 7, variant digit 8..b.
  static std::optional<RecordId> parse(std::string_view text);
  std::string to_string() const;

  auto operator<=>(const RecordId&) const = default;
  bool operator==(const RecordId&) const = default;
};

}  // namespace korvane::vault
