/*
 * Looks texts up in a constant table and fills the placeholders in copies of them. text() finds
 * the entry, tr() copies it and puts in the display name, and tr_filled() and plural() replace one
 * more token in the result. An unknown key gives an empty string from these three.
 */
#include "desktop/i18n/text.h"

#include <algorithm>

namespace korvane::desktop::i18n {
namespace {
#include "desktop/i18n/i18n_table.inc"
}  // namespace

std::optional<std::string_view> text(std::string_view key, Language lang) {
  // These bounds also keep the two reads of kGroupStart below within indexes 8 to 45.
  if (key.size() < 8 || key.size() > 44) return std::nullopt;
  // Keys of one length sit together, sorted, so a binary search finds the entry.
  const Entry* begin = kEntries + kGroupStart[key.size()];
  const Entry* end = kEntries + kGroupStart[key.size() + 1];
  const Entry* it = std::lower_bound(begin, end, key, [](const Entry& e, std::string_view k) { return e.key < k; });
  if (it == end || it->key != key) return std::nullopt;
  return lang == Language::German ? it->de : it->en;
}

void replace_all(std::string& s, std::string_view token, std::string_view value) {
  if (token.empty()) return;
  std::string::size_type pos = 0;
  while ((pos = s.find(token, pos)) != std::string::npos) {
    s.replace(pos, token.size(), value);
    // Goes on behind the inserted value, so a value that contains the token is not replaced again
    // without end.
    pos += value.size();
  }
}

std::string tr(Language lang, std::string_view key) {
  auto t = text(key, lang);
  if (!t) return {};
  std::string out(*t);
  replace_all(out, "{app}", kDisplayName);
  return out;
}

std::string tr_filled(Language lang, std::string_view key, std::string_view token, std::string_view value) {
  auto s = tr(lang, key);
  replace_all(s, token, value);
  return s;
}

std::string plural(Language lang, std::string_view base, std::uint64_t count) {
  std::string key(base);
  // Zero takes ".other" as well. The suffix counts towards the 44 bytes, which leaves 38 for the
  // base with ".other".
  key += count == 1 ? ".one" : ".other";
  std::string out = tr(lang, key);
  replace_all(out, "{count}", std::to_string(count));
  return out;
}

std::span<const Entry> entries() { return kEntries; }

}  // namespace korvane::desktop::i18n
