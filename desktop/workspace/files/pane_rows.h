#pragma once
// What a file pane shows of its rows and how a click selects them: the
// selection rule (plain, Ctrl or Super toggles, Shift extends from the
// anchor), the size, date, permission and item-count texts.
#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "core/session/files/file_values.h"
#include "desktop/i18n/text.h"

namespace korvane::desktop::workspace::files {

// The modifier word of a click: one key per byte (0 Ctrl, 1 Alt, 2 Shift, 3 Super).
inline constexpr std::uint64_t kCtrl = 1, kAlt = 1ull << 8, kShift = 1ull << 16, kSuper = 1ull << 24;

// Positions are rows as drawn (the visible index), never entry indexes.
struct Selection {
  std::optional<std::size_t> anchor;
  std::set<std::size_t> rows;

  // `visible_rows`: how many rows are drawn now.
  void click(std::size_t row, std::uint64_t modifiers, std::size_t visible_rows);
  void clear() { anchor.reset(), rows.clear(); }
};

// A folder, or a link whose target turned out to be one.
bool folder_like(const core::session::files::Entry& e);
// Files this program leaves behind while it writes (partial downloads,
// upload temporaries): shown dimmed, never opened as the user's own files.
bool own_temporary(std::string_view name);

// "-rwsr-xr-x": the type letter, then three triples with set-id and sticky bits.
std::string permission_text(std::uint32_t mode);
// "YYYY-MM-DD" in UTC; empty outside the years -9999 to 9999.
std::string date_text(std::int64_t unix_seconds);
// "YYYY-MM-DD HH:MM:SS UTC"; an em dash outside those years.
std::string time_text(std::optional<std::int64_t> unix_seconds);
// "0 B", "1.5 KB", "12.0 MB" (steps of 1000); German "1,5 KB".
std::string size_text(std::uint64_t bytes, i18n::Language lang);
// "1 item", "12 items", "1000+ items" (a count of 1000 means that many or more).
std::string count_text(i18n::Language lang, std::uint32_t count);

}  // namespace korvane::desktop::workspace::files
