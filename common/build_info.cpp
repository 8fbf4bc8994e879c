/*
 * Turns two "key=value" texts built into the program into manufacturer data, legal links and a
 * support end month. The lookups scan their text afresh on each call and keep no state; the
 * functions without parameters just feed the built-in texts to the *_from functions, which accept
 * other texts too. The support month is computed once, during static initialisation. Locale
 * parsing and the support link do not depend on these texts.
 */
#include "common/build_info.h"

#include <charconv>

#include "common/text.h"

namespace korvane {
namespace build_info {

// Values not supplied yet stay empty; the pages say so instead of inventing them.
const std::string_view kManufacturerText =
    "# Manufacturer data, legal links and support period of this build.\n"
    "postal_address=\n"
    "email=\n"
    "security_contact=\n"
    "release_month=\n"
    "support_months=24\n"
    "conformity_url=https://korvane.example/conformity\n"
    "imprint_url=https://korvane.example/imprint\n"
    "privacy_url=https://korvane.example/privacy\n";

const std::string_view kPublisherText =
    "# Publisher.\n"
    "CompanyName=\n"
    "LegalCopyright=\n";

namespace {
// Computed once from the two texts above; they are constants of the build.
const std::string kSupportUntil = support_until_of(lookup(kManufacturerText, "release_month").value_or(""),
                                                   lookup(kManufacturerText, "support_months").value_or(""));
}  // namespace

// Views the string above, which must stay defined first: within one source file such objects are
// initialised in the order of their definitions.
const std::string_view SUPPORT_UNTIL = kSupportUntil;

std::optional<std::string> lookup_raw(std::string_view text, std::string_view key) {
  std::size_t pos = 0;
  while (pos <= text.size()) {
    auto nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    // After a last line without a newline, pos becomes size + 1 and ends the loop; plain size
    // would read an empty line forever.
    pos = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (text::trim(line).starts_with('#')) continue;
    // Only the first '=' splits, so the line "a=b=c" gives "b=c" for the key "a".
    auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    if (text::trim(line.substr(0, eq)) != key) continue;
    return std::string(text::trim(line.substr(eq + 1)));
  }
  return std::nullopt;
}

std::optional<std::string> lookup(std::string_view text, std::string_view key) {
  auto v = lookup_raw(text, key);
  // lookup_raw stops at the first matching line, so an empty value there hides a later line with
  // the same key.
  if (v && v->empty()) return std::nullopt;
  return v;
}

// Counts in months since year 0, so crossing a year needs no special case: "2025-11" plus 3 is
// 2025 * 12 + 10 + 3 = 24313, which reads back as month 24313 % 12 + 1 = 2 of year 2026,
// "02/2026".
std::string support_until_of(std::string_view release_month, std::string_view support_months) {
  int year = 0, month = 0, months = 0;
  if (release_month.size() != 7 || release_month[4] != '-') return {};
  auto ok = [](std::string_view s, int& out) {
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    // The whole piece must be consumed, so "24x" is refused instead of read as 24.
    return ec == std::errc() && p == s.data() + s.size();
  };
  if (!ok(release_month.substr(0, 4), year) || !ok(release_month.substr(5, 2), month)) return {};
  // The cap of 1200 adds at most 100 years, which keeps the result well within buf.
  if (month < 1 || month > 12 || !ok(support_months, months) || months < 0 || months > 1200) return {};
  int total = year * 12 + (month - 1) + months;
  char buf[16];
  auto n = std::snprintf(buf, sizeof buf, "%02d/%04d", total % 12 + 1, total / 12);
  return std::string(buf, static_cast<std::size_t>(n));
}

Manufacturer manufacturer_from(std::string_view m, std::string_view publisher, std::string_view support_until) {
  Manufacturer out;
  // lookup_raw keeps a key without a value (empty text) apart from a missing key (nothing).
  out.company = lookup_raw(publisher, "CompanyName");
  if (auto a = lookup_raw(m, "postal_address")) {
    std::string lines;
    for (std::size_t i = 0; i < a->size(); ++i) {
      // A value cannot span lines, so a line break is written as a backslash and an n. A backslash
      // before another character, or at the end, is kept.
      if ((*a)[i] == '\\' && i + 1 < a->size() && (*a)[i + 1] == 'n') {
        lines.push_back('\n');
        ++i;
      } else {
        lines.push_back((*a)[i]);
      }
    }
    out.postal_address = std::move(lines);
  }
  out.email = lookup_raw(m, "email");
  out.security_contact = lookup_raw(m, "security_contact");
  out.support_until = std::string(support_until);
  out.conformity_url = lookup_raw(m, "conformity_url");
  return out;
}

LegalLinks legal_links_from(std::string_view m) {
  LegalLinks out;
  out.imprint_url = lookup_raw(m, "imprint_url");
  out.privacy_url = lookup_raw(m, "privacy_url");
  auto placeholder = [](const std::optional<std::string>& u) { return u && is_placeholder_url(*u); };
  out.placeholder = placeholder(out.imprint_url) || placeholder(out.privacy_url);
  // The conformity link is not returned here, yet it counts towards the flag.
  if (!out.placeholder) out.placeholder = placeholder(lookup_raw(m, "conformity_url"));
  return out;
}

Manufacturer manufacturer() { return manufacturer_from(kManufacturerText, kPublisherText, SUPPORT_UNTIL); }
LegalLinks legal_links() { return legal_links_from(kManufacturerText); }

bool is_placeholder_url(std::string_view url) {
  if (url.size() > 7 && url.starts_with("https://")) url.remove_prefix(8);
  url = url.substr(0, url.find_first_of("#/?"));
  url = url.substr(0, url.find(':'));
  return url == "example" || (url.size() > 7 && url.ends_with(".example"));
}

}  // namespace build_info

std::optional<LocaleTag> LocaleTag::parse(std::string_view t) {
  t = text::trim(t);
  t = t.substr(0, t.find_first_of("_-"));
  // Refuses names such as "C" and "POSIX", which carry no language.
  if (t.size() < 2 || t.size() > 3) return std::nullopt;
  LocaleTag out;
  for (char c : t) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return std::nullopt;
    // Setting this bit lowercases an ASCII letter; the test above has refused everything else.
    out.tag_.push_back(static_cast<char>(c | 0x20));
  }
  return out;
}

std::string_view category_name(FeedbackCategory c) noexcept {
  switch (c) {
    case FeedbackCategory::help: return "help";
    case FeedbackCategory::bug: return "bug";
    case FeedbackCategory::feature: return "feature";
    case FeedbackCategory::other: return "other";
  }
  return "other";
}

std::string support::link_text(std::string_view page, std::optional<std::string_view> locale,
                               std::optional<FeedbackCategory> category) {
  std::string query;
  // A locale that does not parse is left out without an error. Tags are lowercase letters and
  // category names fixed words, so nothing needs escaping: "?lang=de&category=bug".
  if (locale)
    if (auto tag = LocaleTag::parse(*locale)) query.append("lang=").append(tag->str());
  if (category) {
    if (!query.empty()) query.push_back('&');
    query.append("category=").append(category_name(*category));
  }
  std::string out(page);
  if (!query.empty()) out.append("?").append(query);
  return out;
}

}  // namespace korvane
