/*
 * Reads one platform's entry from the parsed feed in two stages. read_raw checks that the members
 * are present, not repeated and of the right JSON type, and any failure there becomes the label
 * "channel". read_entry then checks the meaning of each value, such as versions, address, digest,
 * size and texts, and names the field that failed. The caller gets either a complete FeedEntry or
 * an error, not a partly filled one.
 */
#include "update/feed_entry.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "update/url.h"

namespace korvane::update {

namespace {

using json::Json;

// Lower case only: "pt-br" passes, "pt-BR" does not.
bool language_tag(std::string_view t) {
  if (t.size() < 2 || t.size() > 8) return false;
  for (char c : t)
    if (!((c >= 'a' && c <= 'z') || c == '-')) return false;
  return true;
}

// Counts scalar values; nothing when the text is not UTF-8 (the reader has
// checked it already, so this only guards).
std::optional<std::size_t> scalar_count(std::string_view s) {
  // The limit on a summary counts characters and not bytes, so a two-byte "é" adds one.
  std::size_t n = 0;
  int32_t i = 0, len = static_cast<int32_t>(s.size());
  while (i < len) {
    UChar32 c;
    U8_NEXT(s.data(), i, len, c);
    if (c < 0) return std::nullopt;
    ++n;
  }
  return n;
}

// Empty text counts as blank. Text that is not UTF-8 does not, and is left for scalar_count to
// refuse. White space is Unicode's, so a lone no-break space is blank too.
bool blank(std::string_view s) {
  int32_t i = 0, len = static_cast<int32_t>(s.size());
  while (i < len) {
    UChar32 c;
    U8_NEXT(s.data(), i, len, c);
    if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) return false;
  }
  return true;
}

std::optional<std::map<std::string, std::string>> string_map(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  std::map<std::string, std::string> out;
  for (auto it = j.begin(); it != j.end(); ++it) {
    if (!it.value().is_string()) return std::nullopt;
    // A repeated key would be lost here without a trace, which is why read_raw asks the document
    // about repeats.
    out[it.key()] = it.value().get<std::string>();
  }
  return out;
}

// Exactly 64 digits, two for each byte: "1f" gives 1 << 4 | 15 = 31. Upper-case digits are
// refused.
std::optional<std::array<std::uint8_t, 32>> lower_hex32(std::string_view s) {
  if (s.size() != 64) return std::nullopt;
  std::array<std::uint8_t, 32> out{};
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < 32; ++i) {
    int hi = digit(s[2 * i]), lo = digit(s[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return out;
}

struct RawEntry {
  std::string version;
  std::int64_t released_at = 0;
  bool security = false;
  std::optional<std::string> security_below, min_os;
  std::string url, sha256;
  std::uint64_t size = 0;
  std::map<std::string, std::string> notes_url, summary;
};

// The order is part of the format: an entry written as an array is read by these positions, and
// the numbers passed to member() below index this list.
constexpr const char* kFields[] = {"version", "released_at", "security", "security_below", "min_os",
                                   "url", "sha256", "size", "notes_url", "summary"};

// Members by name from an object, or by position from an array of the ten.
std::optional<RawEntry> read_raw(const json::Parsed& doc, const std::vector<std::string>& path, const Json& v) {
  auto member = [&](int i) -> const Json* {
    if (v.is_object()) {
      auto it = v.find(kFields[i]);
      return it == v.end() ? nullptr : &*it;
    }
    // A position past the end of a shorter array reads as an absent member.
    return static_cast<std::size_t>(i) < v.size() ? &v[static_cast<std::size_t>(i)] : nullptr;
  };
  if (v.is_object()) {
    for (const char* f : kFields)
      if (doc.repeated(path, f)) return std::nullopt;
  } else if (!v.is_array() || v.size() < 8 || v.size() > 10) {
    return std::nullopt;
  }
  RawEntry r;
  auto req_string = [&](int i, std::string& out) {
    const Json* j = member(i);
    if (!j || !j->is_string()) return false;
    out = j->get<std::string>();
    return true;
  };
  auto opt_string = [&](int i, std::optional<std::string>& out) {
    const Json* j = member(i);
    // Absent and null mean the same for an optional member: `out` stays empty. Another type fails
    // the entry.
    if (!j || j->is_null()) return true;
    if (!j->is_string()) return false;
    out = j->get<std::string>();
    return true;
  };
  if (!req_string(0, r.version)) return std::nullopt;
  const Json* rel = member(1);
  auto rel_v = rel ? json::as_i64(*rel) : std::nullopt;
  if (!rel_v) return std::nullopt;
  r.released_at = *rel_v;
  const Json* sec = member(2);
  if (!sec || !sec->is_boolean()) return std::nullopt;
  r.security = sec->get<bool>();
  if (!opt_string(3, r.security_below) || !opt_string(4, r.min_os)) return std::nullopt;
  if (!req_string(5, r.url) || !req_string(6, r.sha256)) return std::nullopt;
  const Json* size = member(7);
  auto size_v = size ? json::as_u64(*size) : std::nullopt;
  if (!size_v) return std::nullopt;
  r.size = *size_v;
  const Json* notes = member(8);
  if (!notes) return std::nullopt;
  auto notes_v = string_map(*notes);
  if (!notes_v) return std::nullopt;
  r.notes_url = std::move(*notes_v);
  // The summary may be missing or null here; whether an English text is required depends on the
  // security fields, which read_entry looks at.
  if (const Json* sum = member(9); sum && !sum->is_null()) {
    auto sum_v = string_map(*sum);
    if (!sum_v) return std::nullopt;
    r.summary = std::move(*sum_v);
  }
  // A repeated language inside either map is a broken entry too.
  auto sub = path;
  // The path grows from the entry's own, {"channels", platform}, to {"channels", platform,
  // "notes_url"}, and its last step is then swapped for "summary".
  sub.push_back("notes_url");
  if (v.is_object() && doc.repeated(sub)) return std::nullopt;
  sub.back() = "summary";
  if (v.is_object() && doc.repeated(sub)) return std::nullopt;
  return r;
}

}  // namespace

FeedResult<FeedEntry> read_entry(const json::Parsed& doc, const std::vector<std::string>& path, const Json& value) {
  auto raw = read_raw(doc, path, value);
  if (!raw) return std::unexpected(FeedError::field("channel"));
  FeedEntry e;
  auto version = Version::parse(raw->version);
  if (!version) return std::unexpected(FeedError::field("version"));
  e.version = std::move(*version);
  // An absent bound stays empty in the result; one that is present but does not parse fails the
  // entry instead of being ignored.
  if (raw->security_below) {
    auto below = Version::parse(*raw->security_below);
    if (!below) return std::unexpected(FeedError::field("security_below"));
    e.security_below = std::move(*below);
  }
  if (raw->min_os) {
    auto os = OsVersion::parse(*raw->min_os);
    if (!os) return std::unexpected(FeedError::field("min_os"));
    e.min_os = std::move(*os);
  }
  // Parsing serves only as a check; the address is kept as the feed wrote it.
  if (raw->url.size() > 2048 || !transport::parse_url(raw->url)) return std::unexpected(FeedError::field("url"));
  e.url = std::move(raw->url);
  auto digest = lower_hex32(raw->sha256);
  if (!digest) return std::unexpected(FeedError::field("sha256"));
  e.sha256 = *digest;
  // Both ends are allowed: 1 byte up to 2^31 = 2147483648 bytes.
  if (raw->size < 1 || raw->size > (std::uint64_t{1} << 31)) return std::unexpected(FeedError::field("size"));
  e.size = raw->size;
  // English notes are required, whichever other languages are offered.
  if (!raw->notes_url.contains("en")) return std::unexpected(FeedError::field("notes_url"));
  for (const auto& [tag, address] : raw->notes_url)
    if (!language_tag(tag) || address.size() < 8 || address.size() > 2048 || !address.starts_with("https://"))
      return std::unexpected(FeedError::field("notes_url"));
  // A security release, or one that sets a bound for insecure versions, has to tell the user why
  // in English, so a missing or blank text is refused.
  if (raw->security || e.security_below) {
    auto en = raw->summary.find("en");
    if (en == raw->summary.end() || blank(en->second)) return std::unexpected(FeedError::field("summary"));
  }
  // Every summary is checked, also for a release without security fields: a valid tag, and at most
  // 2000 characters.
  for (const auto& [tag, text] : raw->summary) {
    auto n = scalar_count(text);
    if (!language_tag(tag) || !n || *n > 2000) return std::unexpected(FeedError::field("summary"));
  }
  e.notes_url = std::move(raw->notes_url);
  e.summary = std::move(raw->summary);
  e.released_at = raw->released_at;
  e.security = raw->security;
  return e;
}

}  // namespace korvane::update
