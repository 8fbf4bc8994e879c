/*
 * Turns a row's comparison into the map a view draws: a status line, one line for each side and
 * one page of the diff. diff_lines cuts a diff's text into lines, while comparison_view reads
 * lines already stored with the comparison together with its current page. Nothing here changes
 * the row, so turning a page means changing the stored page and building the map again.
 */
#include "common/display_safe.h"
#include "desktop/workspace/files/pane_rows.h"
#include "desktop/workspace/files/transfers.h"

namespace korvane::desktop::workspace::files {

std::vector<std::string> diff_lines(std::string_view diff) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  // A final newline adds no empty line, but an empty line inside is kept: "a\n\nb\n" gives "a", ""
  // and "b". An empty diff gives no lines.
  while (pos < diff.size()) {
    auto end = diff.find('\n', pos);
    if (end == std::string_view::npos) end = diff.size();
    out.emplace_back(diff.substr(pos, end - pos));
    // Without a last newline, end is the size, so pos lands one past it and the loop stops.
    pos = end + 1;
  }
  return out;
}

namespace {

// "{label} · 12 B · 2026-01-01 10:00:00 UTC": the label's own "{size}" when it has one.
std::string side_line(i18n::Language lang, std::string_view key, std::optional<std::uint64_t> size,
                      std::optional<std::int64_t> time) {
  // A size that is not known is drawn as a dash, so it can't be taken for a file of 0 bytes.
  const std::string size_text = size ? std::to_string(*size) + " B" : "\u2014";
  auto t = i18n::tr(lang, key);
  if (t.find("{size}") != std::string::npos) i18n::replace_all(t, "{size}", size_text);
  else t += " \u00b7 " + size_text;
  if (t.find("{time}") != std::string::npos) i18n::replace_all(t, "{time}", time_text(time));
  else t += " \u00b7 " + time_text(time);
  return t;
}

}  // namespace

QVariantMap comparison_view(i18n::Language lang, const TransferRow& row) {
  QVariantMap m;
  // A row without a comparison gives an empty map, without even an "id".
  if (!row.comparison) return m;
  const auto& c = *row.comparison;
  m["id"] = QString::number(row.id);
  using S = Comparison::State;
  using O = core::session::files::CompareOutcome;
  // The state is tested before the outcome, so the result is not read while the comparison is
  // loading or after it failed.
  const char* key = c.state == S::loading  ? "files.compare_loading"
                    : c.state == S::failed ? "files.compare_failed"
                    : c.result.outcome == O::Equal     ? "files.compare_equal"
                    : c.result.outcome == O::Different ? "files.compare_different"
                                                       : "files.compare_metadata";
  m["status"] = QString::fromStdString(i18n::tr(lang, key));
  QVariantList sides, lines;
  if (c.state == S::done) {
    // On an upload the local file is the source and the remote one the target; a download swaps
    // the labels, but the local side stays first.
    const bool up = row.direction == TransferDirection::upload;
    const auto& r = c.result;
    std::optional<std::int64_t> remote_time;
    if (r.remote_modified) remote_time = std::int64_t(*r.remote_modified);
    sides << QString::fromStdString(
                 side_line(lang, up ? "files.compare_source" : "files.compare_local_dest", r.local_size, r.local_modified))
          << QString::fromStdString(
                 side_line(lang, up ? "files.compare_target" : "files.compare_remote_src", r.remote_size, remote_time));
    const std::size_t n = c.lines.size();
    // With 8 lines, page 0 shows 0 to 5 and page 1 shows 6 and 7. A page past the end shows none.
    for (std::size_t i = c.page * 6; i < std::min(n, c.page * 6 + 6); ++i) {
      const auto& line = c.lines[i];
      // "+" is what the new side adds, "-" what it takes away; the rest is context.
      // The hunks carry no file headers, so "---" is a removed line starting "--".
      const char* kind = line.starts_with('+') ? "added" : line.starts_with('-') ? "removed" : "same";
      lines << QVariantMap{{"index", int(i)}, {"text", QString::fromStdString(display_safe(line))}, {"kind", kind}};
    }
    // Both keys exist only once the comparison is done. With 8 lines, page 1 has a previous page
    // but no next one, since 12 is not below 8.
    m["hasPrevious"] = n > 6 && c.page > 0;
    m["hasNext"] = n > 6 && c.page * 6 + 6 < n;
  }
  m["sides"] = sides;
  m["lines"] = lines;
  return m;
}

}  // namespace korvane::desktop::workspace::files
