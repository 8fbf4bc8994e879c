/*
 * Parses version texts, OS versions and months strictly, giving nullopt for malformed input
 * instead of a partial value, and orders versions by semantic version precedence. The dotted forms
 * go through split_each, which feeds each piece to a checking callback, and the numbers all end in
 * parse_digits.
 */
#include "update/version.h"

#include <charconv>

namespace korvane::update {

// Leading zeros are accepted, so "007" gives 7; semver_number adds the stricter rule.
// 18446744073709551615 is the largest value, and one more overflows and gives nullopt.
std::optional<std::uint64_t> parse_digits(std::string_view t) {
  if (t.empty()) return std::nullopt;
  for (char c : t)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || p != t.data() + t.size()) return std::nullopt;
  return v;
}

namespace {

bool identifier_chars(std::string_view id) {
  if (id.empty()) return false;
  for (char c : id) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
    if (!ok) return false;
  }
  return true;
}

bool all_digits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return !s.empty();
}

// A number without a leading zero (other than "0" itself).
std::optional<std::uint64_t> semver_number(std::string_view s) {
  if (s.size() > 1 && s[0] == '0') return std::nullopt;
  return parse_digits(s);
}

// Empty pieces are passed on too: "1..2" yields "1", "" and "2", and an empty text yields one
// empty piece, so the callback has to refuse them. It stops at the first refusal.
template <class F>
bool split_each(std::string_view s, char sep, F&& f) {
  for (;;) {
    auto at = s.find(sep);
    if (!f(s.substr(0, at))) return false;
    // Must come before remove_prefix: npos + 1 wraps to 0, and the loop would never end.
    if (at == std::string_view::npos) return true;
    s.remove_prefix(at + 1);
  }
}

}  // namespace

std::optional<Version> Version::parse(std::string_view text) {
  if (text.empty() || text.size() > 64) return std::nullopt;
  Version v;
  v.text = std::string(text);
  std::string_view rest = text;
  // Build metadata is cut off first because it may contain a dash: "1.2.3+a-b" has no pre-release.
  // Its identifiers may have leading zeros, unlike numeric pre-release ones.
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    if (!split_each(rest.substr(plus + 1), '.', identifier_chars)) return std::nullopt;
    rest = rest.substr(0, plus);
  }
  // Only the first dash separates, so "1.2.3-rc-1" has the single text identifier "rc-1".
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    bool ok = split_each(rest.substr(dash + 1), '.', [&](std::string_view id) {
      if (!identifier_chars(id)) return false;
      if (all_digits(id)) {
        auto n = semver_number(id);
        if (!n) return false;
        v.pre_release.emplace_back(*n);
      } else {
        v.pre_release.emplace_back(std::string(id));
      }
      return true;
    });
    if (!ok) return std::nullopt;
    rest = rest.substr(0, dash);
  }
  std::uint64_t* slots[] = {&v.major, &v.minor, &v.patch};
  int count = 0;
  bool ok = split_each(rest, '.', [&](std::string_view n) {
    // Stops a fourth number before it could be written past the end of slots; "1.2" fails the
    // count check below.
    if (count >= 3) return false;
    auto num = semver_number(n);
    if (!num) return false;
    *slots[count++] = *num;
    return true;
  });
  if (!ok || count != 3) return std::nullopt;
  return v;
}

std::strong_ordering Version::precedence(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A release ranks above its own pre-releases: 1.0.0-rc.1 comes before 1.0.0.
  if (a.pre_release.empty() || b.pre_release.empty()) {
    if (a.pre_release.empty() && b.pre_release.empty()) return std::strong_ordering::equal;
    return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  std::size_t n = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto& x = a.pre_release[i];
    const auto& y = b.pre_release[i];
    // Index 0 is the numeric alternative, and numbers rank below text. Two numbers compare by
    // value, so rc.2 comes before rc.10.
    if (x.index() != y.index()) return x.index() == 0 ? std::strong_ordering::less : std::strong_ordering::greater;
    if (x.index() == 0) {
      if (auto c = std::get<0>(x) <=> std::get<0>(y); c != 0) return c;
    } else {
      if (auto c = std::get<1>(x).compare(std::get<1>(y)); c != 0)
        return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
    }
  }
  // With all shared identifiers equal, the longer list ranks higher: alpha comes before alpha.1.
  return a.pre_release.size() <=> b.pre_release.size();
}

// Takes one to four numbers. Leading zeros are allowed here: "10.04" gives the parts 10 and 4,
// while text keeps the original spelling.
std::optional<OsVersion> OsVersion::parse(std::string_view text) {
  if (text.empty() || text.size() > 32) return std::nullopt;
  OsVersion v;
  v.text = std::string(text);
  bool ok = split_each(text, '.', [&](std::string_view p) {
    if (v.parts.size() >= 4) return false;
    auto n = parse_digits(p);
    if (!n) return false;
    v.parts.push_back(*n);
    return true;
  });
  if (!ok) return std::nullopt;
  return v;
}

// The fixed length of seven keeps the year to four digits, so both values fit their narrower
// types.
std::optional<YearMonth> parse_year_month(std::string_view t) {
  if (t.size() != 7 || t[4] != '-') return std::nullopt;
  auto y = parse_digits(t.substr(0, 4));
  auto m = parse_digits(t.substr(5, 2));
  if (!y || !m || *y < 2000 || *m < 1 || *m > 12) return std::nullopt;
  return YearMonth{static_cast<std::uint16_t>(*y), static_cast<std::uint8_t>(*m)};
}

}  // namespace korvane::update
