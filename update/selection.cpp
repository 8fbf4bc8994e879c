/*
 * Compares a verified feed with the running version and works out what can be offered.
 * select_update yields an offer or nothing, and file_name_from_url reduces the offer's url to a
 * bare file name. Separately, later_date picks a support month and asks month_end_ms whether it is
 * over. No state is kept and no clock is read; the time comes in as now_ms.
 */
#include "update/selection.h"

namespace korvane::update {

std::optional<AvailableUpdate> select_update(const Version& current, const std::optional<OsVersion>& os,
                                             const VerifiedFeed& feed) {
  if (!feed.entry) return std::nullopt;
  const FeedEntry& e = *feed.entry;
  // An equal or older feed version gives no offer, so a feed cannot lead to a downgrade.
  if (Version::precedence(e.version, current) != std::strong_ordering::greater) return std::nullopt;
  // A release installation is never offered a pre-release.
  if (!e.version.pre_release.empty() && current.pre_release.empty()) return std::nullopt;
  AvailableUpdate u;
  u.security = e.security ||
               (e.security_below && Version::precedence(current, *e.security_below) == std::strong_ordering::less);
  // Parts are compared from the left, missing ones counting as 0: 12 meets 12.0, while 12.1 fails
  // 12.2. If either side is unknown, os_supported stays true. A system that is too old still gets
  // the offer, marked as unsupported.
  if (e.min_os && os) {
    const auto& need = e.min_os->parts;
    const auto& have = os->parts;
    std::size_t n = std::max(need.size(), have.size());
    for (std::size_t i = 0; i < n; ++i) {
      std::uint64_t a = i < have.size() ? have[i] : 0, b = i < need.size() ? need[i] : 0;
      if (a != b) {
        u.os_supported = a > b;
        break;
      }
    }
  }
  u.version = e.version;
  u.current_version = current;
  u.url = e.url;
  u.min_os = e.min_os;
  u.released_at = e.released_at;
  u.sha256 = e.sha256;
  u.size = e.size;
  u.notes_url = e.notes_url;
  u.summary = e.summary;
  return u;
}

std::optional<std::string> file_name_from_url(const AvailableUpdate& update) {
  std::string_view u = update.url;
  // Query and fragment are cut before the last slash is sought, since they may hold slashes:
  // a/b-1.tar.gz?x=c/d gives b-1.tar.gz.
  u = u.substr(0, u.find_first_of("?#"));
  if (auto slash = u.rfind('/'); slash != std::string_view::npos) u = u.substr(slash + 1);
  if (u.empty() || u.front() == '.') return std::nullopt;
  for (char c : u) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
              c == '.' || c == '_';
    if (!ok) return std::nullopt;
  }
  return std::string(u);
}

std::int64_t month_end_ms(YearMonth m) {
  // Days from the civil date (Howard Hinnant's algorithm), for the first of the next month.
  std::int64_t y = m.year, mo = m.month + 1;
  if (mo == 13) { mo = 1; ++y; }
  // Years are counted from March, so January and February belong to the year before. For December
  // 1969, mo is 1 and y becomes 1969; era 4, doy 306 and doe 135080 then give day 0.
  y -= mo <= 2;
  std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  std::int64_t yoe = y - era * 400;
  std::int64_t doy = (153 * (mo + (mo > 2 ? -3 : 9)) + 2) / 5;
  std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  std::int64_t days = era * 146097 + doe - 719468;
  return days * 86400000;
}

SupportState later_date(std::optional<YearMonth> a, std::optional<YearMonth> b, std::int64_t now_ms) {
  std::optional<YearMonth> chosen;
  if (a && b) {
    bool b_later_or_equal = b->year > a->year || (b->year == a->year && b->month >= a->month);
    chosen = b_later_or_equal ? b : a;
  } else {
    chosen = b ? b : a;
  }
  SupportState s;
  if (!chosen) return s;
  s.valid = true;
  s.year = chosen->year;
  s.month = chosen->month;
  s.ended = now_ms >= month_end_ms(*chosen);
  return s;
}

}  // namespace korvane::update
