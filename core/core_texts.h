#pragma once
// The core's own compiled table of error titles, messages and next-action labels.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace korvane::core_texts {

inline constexpr std::uint8_t kEnglish = 0;
inline constexpr std::uint8_t kGerman = 1;

struct Entry {
  std::string_view key;
  std::string_view en;
  std::string_view de;
};

// The text of a key; language 0 is English, any other value German.
std::optional<std::string_view> lookup(std::string_view key, std::uint8_t language);
std::span<const Entry> entries();

}  // namespace korvane::core_texts
