#pragma once
// The known hosts list's search and paging, and the items of its add,
// replace and remove dialogs. Server and import texts come out display-safe.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/hostbook/trust/known_hosts_preview.h"
#include "desktop/i18n/text.h"

namespace korvane::desktop::workspace::trust {

namespace kh = core::hostbook::known_hosts;

inline constexpr std::size_t kPageRows = 10;
using kh::kPreviewRows;

// Whether a row matches the query: an empty query (after trimming) matches
// all; otherwise the lower-cased host patterns or fingerprint contain the
// lower-cased query. The algorithm and the marker are not searched.
// `query` is as typed; case is folded by full Unicode case mapping.
std::vector<std::size_t> matching_rows(const std::vector<kh::KnownHostRow>& rows, std::string_view query);

struct Paging {
  std::size_t page = 0;   // the stored page, clamped to the last
  std::size_t start = 0;  // the shown matches are [start, end)
  std::size_t end = 0;
  bool pager = false;  // more than one page of matches
  bool can_previous = false;
  bool can_next = false;
  std::string range;  // "{first}–{last} of {total}"
};
Paging paging(i18n::Language lang, std::size_t matches, std::size_t stored_page);

// The line of an empty list: no rows at all, only unreadable ones, or no matches.
std::string empty_text(i18n::Language lang, std::size_t rows, std::uint32_t unreadable);
// The count of stored records (the readable rows and those for a newer
// version), and the line for the latter: empty when there are none.
std::string entries_text(i18n::Language lang, std::size_t rows, std::uint32_t unreadable);
std::string unsupported_text(i18n::Language lang, std::uint32_t unreadable);
std::string marker_text(i18n::Language lang, vault::records::KnownHostMarker m);
// Numbers joined with ", ".
std::string number_list(const std::vector<std::uint64_t>& numbers);

// One element of a dialog's body, drawn in order.
struct DialogItem {
  enum class Kind : std::uint8_t { heading, line, muted, danger, key };
  Kind kind = Kind::line;
  std::string name;  // the element's name ("preview-new" with its index for key rows)
  std::string text;  // heading and lines
  std::string caption, fingerprint;  // key rows
};

struct DialogView {
  std::string kind;   // "add-host-keys", "replace-host-key", "remove-host-key"
  std::string title;
  std::string confirm;  // the confirm button's label; empty: only cancel
  std::string confirm_name;
  std::vector<DialogItem> items;
};

DialogView add_dialog(i18n::Language lang, const kh::AddPreview& p);
DialogView replace_dialog(i18n::Language lang, const kh::ReplacePreview& p);
// strict: the host key checking setting as read (0 ask, 1 strict, 2 not known).
DialogView remove_dialog(i18n::Language lang, const kh::KnownHostRow& row, std::uint8_t strict);

}  // namespace korvane::desktop::workspace::trust
