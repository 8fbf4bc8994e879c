/*
 * Holds the rule by which a click changes a pane's selection, and turns an entry's raw numbers
 * into the texts its row shows. The text functions keep no state and answer out-of-range input
 * with a placeholder or an empty string. Both date texts go through split, which checks the range
 * before civil does the calendar arithmetic.
 */
#include "desktop/workspace/files/pane_rows.h"

#include <fmt/format.h>

#include <algorithm>


namespace korvane::desktop::workspace::files {

void Selection::click(std::size_t row, std::uint64_t modifiers, std::size_t visible_rows) {
  const bool toggle = (modifiers & (kCtrl | kSuper)) != 0;
  const bool extend = (modifiers & kShift) != 0;
  // A Shift click without Ctrl or Super drops the old rows too, but keeps the anchor it extends
  // from.
  if (!toggle) rows.clear();
  if (!extend) {
    anchor = row;
    // erase returns 1 for a row that was selected, which leaves it deselected; the anchor moves
    // there either way.
    if (!toggle || !rows.erase(row)) rows.insert(row);
    return;
  }
  if (!anchor) anchor = row;
  const std::size_t lo = std::min(*anchor, row);
  std::size_t n = (row > *anchor ? row - *anchor : *anchor - row) + 1;
  // Cuts the range at the rows drawn. Anchor 7, row 3 and 6 rows give lo 3 and n 5, cut to 3: rows
  // 3, 4 and 5.
  n = lo >= visible_rows ? 0 : std::min(n, visible_rows - lo);
  for (std::size_t i = 0; i < n; ++i) rows.insert(rows.end(), lo + i);
}

bool folder_like(const core::session::files::Entry& e) {
  using core::session::files::EntryKind;
  return e.kind == EntryKind::Directory ||
         (e.kind == EntryKind::Symlink && e.link == core::session::files::LinkTarget::Directory);
}

bool own_temporary(std::string_view name) { return name.ends_with(core::session::files::kPartSuffix); }

std::string permission_text(std::uint32_t mode) {
  static constexpr std::string_view kTypes = "pc?d?b?-?l?s";
  const std::uint32_t type = (mode & 0170000) >> 12;
  std::string s(10, '-');
  // Mode 0100755 has type 8, so it reads index 7, '-'. Type 0 has no letter and gives '?'.
  s[0] = type >= 1 && type <= kTypes.size() ? kTypes[type - 1] : '?';
  const char* rwx = "rwx";
  for (int i = 0; i < 9; ++i) s[1 + i] = (mode & (0400u >> i)) ? rwx[i % 3] : '-';
  auto special = [&](int pos, std::uint32_t bit, char with_x, char without_x) {
    // Runs after the triples, because the letter's case shows whether x was set: 04755 gives 's',
    // 04644 gives 'S'.
    if (mode & bit) s[pos] = s[pos] == '-' ? without_x : with_x;
  };
  special(3, 04000, 's', 'S');
  special(6, 02000, 's', 'S');
  special(9, 01000, 't', 'T');
  return s;
}

namespace {

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civil(std::int64_t days, std::int64_t& y, unsigned& m, unsigned& d) {
  // Counts from 0000-03-01, so that a leap day ends its year. Day 0 becomes 719468: era 4, year
  // 1969, day 306 from March, hence January 1, and the last line moves it to 1970.
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned doe = unsigned(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = std::int64_t(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
}

struct Split {
  std::int64_t y;
  unsigned mo, d, h, mi, s;
};

std::optional<Split> split(std::int64_t t) {
  // Years -9999 to 9999 only; also keeps the day arithmetic far from overflow.
  constexpr std::int64_t kMin = -377705116800, kMax = 253402300799;
  if (t < kMin || t > kMax) return std::nullopt;
  std::int64_t days = t / 86400, rem = t % 86400;
  // Division rounds towards zero, so times before 1970 need a day borrowed: -1 becomes day -1 at
  // 23:59:59.
  if (rem < 0) rem += 86400, --days;
  Split out{};
  civil(days, out.y, out.mo, out.d);
  out.h = unsigned(rem / 3600), out.mi = unsigned(rem / 60 % 60), out.s = unsigned(rem % 60);
  return out;
}

// The sign is written apart so that it doesn't use up one of the four digits: -5 gives "-0005".
std::string year_text(std::int64_t y) { return y < 0 ? fmt::format("-{:04}", -y) : fmt::format("{:04}", y); }

}  // namespace

std::string date_text(std::int64_t t) {
  auto s = split(t);
  if (!s) return {};
  return fmt::format("{}-{:02}-{:02}", year_text(s->y), s->mo, s->d);
}

std::string time_text(std::optional<std::int64_t> t) {
  auto s = t ? split(*t) : std::nullopt;
  if (!s) return "\u2014";
  return fmt::format("{}-{:02}-{:02} {:02}:{:02}:{:02} UTC", year_text(s->y), s->mo, s->d, s->h, s->mi, s->s);
}

// Decimal steps, so "MB" means 10^6 bytes as the label says.
std::string size_text(std::uint64_t bytes, i18n::Language lang) {
  if (bytes < 1000) return fmt::format("{} B", bytes);
  static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
  double v = double(bytes) / 1000;
  std::size_t u = 0;
  // Step up at what one decimal would round to 1000, so 999,950 B reads "1.0 MB", not "1000.0 KB".
  while (v >= 999.95 && u + 1 < std::size(kUnits)) v /= 1000, ++u;
  auto t = fmt::format("{:.1f} {}", v, kUnits[u]);
  if (lang == i18n::Language::German) std::replace(t.begin(), t.end(), '.', ',');  // German writes a decimal comma
  return t;
}

std::string count_text(i18n::Language lang, std::uint32_t count) {
  auto t = i18n::tr(lang, count == 1 ? "files.item_count.one" : "files.item_count.other");
  i18n::replace_all(t, "{count}", count >= 1000 ? std::string("1000+") : std::to_string(count));
  return t;
}

}  // namespace korvane::desktop::workspace::files
