#pragma once
// The interface texts: one constant table of English and German texts under
// dotted keys, built from en.tsv and de.tsv at build time.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace korvane::desktop::i18n {

// The one language flag of the desktop side. Held as a byte, German is 1.
enum class Language : std::uint8_t { English = 0, German = 1 };

constexpr Language language_from_code(std::string_view code) {
  return code == "de" ? Language::German : Language::English;
}
constexpr std::string_view language_code(Language l) { return l == Language::German ? "de" : "en"; }

struct Entry {
  std::string_view key;
  std::string_view en;
  std::string_view de;
};

// The text of `key` in `lang`, borrowed from the constant table; nothing for an
// unknown key or a key outside 8..44 bytes. Never allocates.
std::optional<std::string_view> text(std::string_view key, Language lang);

// text() with "{app}" replaced by the display name; empty for an unknown key.
std::string tr(Language lang, std::string_view key);

// "<base>.one" for a count of 1, "<base>.other" otherwise, looked up as by tr(),
// then "{count}" replaced by the count in decimal.
std::string plural(Language lang, std::string_view base, std::uint64_t count);

// Replaces every occurrence of `token` in `s` by `value`.
void replace_all(std::string& s, std::string_view token, std::string_view value);
// tr() with every `token` replaced by `value`.
std::string tr_filled(Language lang, std::string_view key, std::string_view token, std::string_view value);

// The whole table, sorted by key length then key (for whole-table checks).
std::span<const Entry> entries();

inline constexpr std::string_view kDisplayName = "Korvane";

}  // namespace korvane::desktop::i18n
