/*
 * Implements the checks and conversions for stored text on top of a small UTF-8 decoder and ICU.
 * Counting, trimming and the white space search walk the bytes through next_char, while
 * normalizing and lower-casing first check the text with char_count and then convert it to ICU's
 * UTF-16 string. is_valid_text is the central rule: the name, path and sort key checks call it and
 * add their own limits. Functions that return an optional use an empty one for refusal, so an
 * empty text remains a valid result.
 */
#include "vault/records/text_rules.h"

#include <algorithm>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/locid.h>

namespace korvane::vault::records::text {
namespace {

// Decodes one scalar value; false on malformed input.
bool next_char(std::string_view s, std::size_t& i, char32_t& out) noexcept {
  // The caller guarantees i < s.size(). On success i moves past the whole character; on failure it
  // stays where it was.
  auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) { out = b0; ++i; return true; }
  std::size_t n;
  char32_t c;
  // n is the number of continuation bytes, each adding six bits. For C3 A9, n is 1 and c starts as
  // 3, then becomes (3 << 6) | 0x29 = 0xE9.
  if ((b0 & 0xE0) == 0xC0) { n = 1; c = b0 & 0x1F; }
  else if ((b0 & 0xF0) == 0xE0) { n = 2; c = b0 & 0x0F; }
  else if ((b0 & 0xF8) == 0xF0) { n = 3; c = b0 & 0x07; }
  else return false;
  for (std::size_t k = 1; k <= n; ++k) {
    if (i + k >= s.size()) return false;
    auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return false;
    c = (c << 6) | (b & 0x3F);
  }
  // Indexed by n, the smallest value that needs that many continuation bytes. It refuses overlong
  // forms: C0 80 decodes to 0, below 0x80. Surrogates and values above U+10FFFF are refused too.
  static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
  if (c < kMin[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
  out = c;
  i += n + 1;
  return true;
}

std::optional<icu::UnicodeString> to_unicode(std::string_view s) {
  // Checked beforehand because fromUTF8 does not fail on malformed input but puts U+FFFD in its
  // place. An empty text passes, since its count is a present 0.
  if (!char_count(s)) return std::nullopt;
  return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

// The instance belongs to ICU and must not be deleted.
const icu::Normalizer2* nfc() {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
  return U_SUCCESS(status) ? n : nullptr;
}

}  // namespace

std::optional<std::size_t> char_count(std::string_view s) noexcept {
  std::size_t i = 0, n = 0;
  char32_t c;
  while (i < s.size()) {
    if (!next_char(s, i, c)) return std::nullopt;
    ++n;
  }
  return n;
}

bool is_white_space(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

bool has_white_space(std::string_view s) noexcept {
  std::size_t i = 0;
  char32_t c;
  while (i < s.size()) {
    // The search ends at the first malformed sequence, so white space after it is not reported.
    if (!next_char(s, i, c)) return false;
    if (is_white_space(c)) return true;
  }
  return false;
}

std::string_view trim(std::string_view s) noexcept {
  // begin == s.size() means that no visible character has been seen yet. For " a b ", begin
  // becomes 1 and end 4, which gives the three bytes "a b"; inner white space stays.
  std::size_t i = 0, begin = s.size(), end = 0;
  char32_t c;
  while (i < s.size()) {
    std::size_t at = i;
    if (!next_char(s, i, c)) return s;  // malformed: left for the text rule to refuse
    if (!is_white_space(c)) {
      if (begin == s.size()) begin = at;
      end = i;
    }
  }
  if (begin == s.size()) return s.substr(0, 0);
  return s.substr(begin, end - begin);
}

bool is_nfc(std::string_view s) {
  // ASCII is in every normal form: no need for the converted copy.
  if (std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) return true;
  auto u = to_unicode(s);
  const auto* n = nfc();
  if (!u || !n) return false;
  UErrorCode status = U_ZERO_ERROR;
  bool ok = n->isNormalized(*u, status);
  return U_SUCCESS(status) && ok;
}

std::optional<std::string> to_nfc(std::string_view s) {
  auto u = to_unicode(s);
  const auto* n = nfc();
  if (!u || !n) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString out = n->normalize(*u, status);
  if (U_FAILURE(status)) return std::nullopt;
  std::string r;
  out.toUTF8String(r);
  return r;
}

std::optional<std::string> to_lower(std::string_view s) {
  auto u = to_unicode(s);
  if (!u) return std::nullopt;
  // The root locale keeps the result independent of the machine's settings; a Turkish locale would
  // map "I" to a dotless i.
  u->toLower(icu::Locale::getRoot());
  std::string r;
  u->toUTF8String(r);
  return r;
}

bool is_valid_name(std::string_view s) {
  if (!is_valid_text(s, 1, 128)) return false;
  // Valid UTF-8 here: C1 controls are C2 80..C2 9F.
  for (std::size_t i = 0; i + 1 < s.size(); ++i)
    if (static_cast<unsigned char>(s[i]) == 0xc2 && static_cast<unsigned char>(s[i + 1]) <= 0x9f) return false;
  return true;
}

bool is_valid_text(std::string_view s, std::size_t min_chars, std::size_t max_chars) {
  // Plain ASCII, as most names and host patterns are: one character a byte,
  // NFC already, white space at the ends only a space (the rest is refused).
  if (std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    if (s.size() < min_chars || s.size() > max_chars) return false;
    for (char c : s)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    return s.empty() || (s.front() != ' ' && s.back() != ' ');
  }
  UErrorCode err = U_ZERO_ERROR;
  // Malformed bytes come back from the round trip as U+FFFD and so differ from the input, while a
  // genuine U+FFFD survives it.
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  std::string back;
  u.toUTF8String(back);
  if (back != s) return false;  // not valid UTF-8
  // Limits count code points, not bytes or UTF-16 units: U+1F600 takes four bytes and two units
  // but counts once.
  std::size_t count = static_cast<std::size_t>(u.countChar32());
  if (count < min_chars || count > max_chars) return false;
  for (int32_t i = 0; i < u.length();) {
    UChar32 c = u.char32At(i);
    if (c < 0x20 || c == 0x7f) return false;
    i += U16_LENGTH(c);
  }
  if (count > 0) {
    auto is_space = [](UChar32 c) { return u_isUWhiteSpace(c) != 0; };
    // Moving back one code point from the end keeps a final surrogate pair whole. The emptiness
    // check above matters because there would be no character to look at.
    if (is_space(u.char32At(0)) || is_space(u.char32At(u.moveIndex32(u.length(), -1)))) return false;
  }
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(err);
  if (U_FAILURE(err)) return false;
  bool normal = nfc->isNormalized(u, err);
  return U_SUCCESS(err) && normal;
}

bool is_valid_path(std::string_view s) {
  if (!is_valid_text(s, 1, 4096)) return false;
  // "/" alone passes, but "~" and "~user/x" do not.
  return s.starts_with("/") || s.starts_with("~/");
}

bool is_valid_short(std::string_view s) noexcept {
  if (s.empty() || s.size() > 64) return false;
  for (unsigned char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

bool is_identifier(std::string_view s, std::size_t max_bytes) noexcept {
  if (s.empty() || s.size() > max_bytes) return false;
  auto alpha = [](unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (!alpha(static_cast<unsigned char>(s[0]))) return false;
  for (unsigned char c : s)
    if (!alpha(c) && !(c >= '0' && c <= '9')) return false;
  return true;
}

}  // namespace korvane::vault::records::text

namespace korvane::vault::records {

std::optional<std::string> ssh_string_utf8(std::span<const std::uint8_t> blob) {
  if (blob.size() < 4) return std::nullopt;
  // Widened to 64 bits so that n + 4 cannot wrap, even for a length of FF FF FF FF.
  std::uint64_t n = (std::uint64_t{blob[0]} << 24) | (std::uint64_t{blob[1]} << 16) | (std::uint64_t{blob[2]} << 8) |
                    blob[3];
  // At least one byte must follow the text. With a length of 2, a blob of 6 bytes is refused and
  // one of 7 is accepted.
  if (blob.size() <= n + 4) return std::nullopt;
  std::string s(reinterpret_cast<const char*>(blob.data() + 4), static_cast<std::size_t>(n));
  if (!text::char_count(s)) return std::nullopt;
  return s;
}

}  // namespace korvane::vault::records

namespace korvane::vault::records {

Expected<void, VaultError> validate_sort_key(const std::optional<std::string>& key) {
  if (!key) return {};
  // is_valid_text accepts non-ASCII text, so those bytes are refused here first. A key that is
  // present but empty then fails the minimum of one character.
  for (unsigned char c : *key)
    if (c >= 0x80) return std::unexpected(VaultError::invalid("sort_key"));
  if (!text::is_valid_text(*key, 1, 64)) return std::unexpected(VaultError::invalid("sort_key"));
  return {};
}

}  // namespace korvane::vault::records
