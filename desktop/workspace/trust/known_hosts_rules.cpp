/*
 * Computes what the view draws for stored host keys from the arguments alone, keeping no state
 * between calls. A search first narrows the rows to their indices, and the number of those indices
 * then goes through the page arithmetic, which gives the slice to show. Each dialog builder fills
 * a DialogView with its title, confirm label and items, in the order they are drawn. Host texts
 * and key types pass through display_safe before they enter a caption or title, while fingerprints
 * go in as they are.
 */
#include "desktop/workspace/trust/known_hosts_rules.h"

#include <QString>

#include <algorithm>

#include "common/display_safe.h"
#include "common/text.h"

namespace korvane::desktop::workspace::trust {
namespace {

using vault::records::KnownHostMarker;
using i18n::tr;

constexpr std::string_view kDot = " \u00b7 ";

// Both sides of a comparison must come through here, or a capital letter on one side would hide a
// match.
QString folded(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())).toLower(); }

// Both ends are one-based and inclusive. The inserted values are digits only, so the order of the
// replacements does not matter.
std::string range_text(i18n::Language lang, std::size_t first, std::size_t last, std::size_t total) {
  std::string t = tr(lang, "security.known_hosts.range");
  i18n::replace_all(t, "{first}", std::to_string(first));
  i18n::replace_all(t, "{last}", std::to_string(last));
  i18n::replace_all(t, "{total}", std::to_string(total));
  return t;
}

// Appends at most kPreviewRows key items, named by `name` and the index ("preview-new-0"). `total`
// may be larger than the rows handed in; a line with the range then follows the keys.
void preview_list(i18n::Language lang, std::string_view name, const std::vector<kh::KnownHostRow>& rows,
                  std::size_t total, std::vector<DialogItem>& out) {
  for (std::size_t i = 0; i < rows.size() && i < kPreviewRows; ++i) {
    const auto& r = rows[i];
    std::string caption = display_safe(r.host) + std::string(kDot) + display_safe(r.key_type);
    // Only a marked key gets a third part, so a plain one reads as host and key type.
    if (r.marker != KnownHostMarker::none) caption += std::string(kDot) + marker_text(lang, r.marker);
    out.push_back({DialogItem::Kind::key, std::string(name) + "-" + std::to_string(i), {}, std::move(caption),
                   r.fingerprint});
  }
  // The rows at hand are the least there can be: 3 rows with a total of 0 count as 3.
  total = std::max(total, rows.size());
  if (total > kPreviewRows)
    out.push_back({DialogItem::Kind::line, std::string(name) + "-range", range_text(lang, 1, kPreviewRows, total)});
}

}  // namespace

// Gives ascending indices into `rows`, not copies, so they hold only while that vector stays
// unchanged.
std::vector<std::size_t> matching_rows(const std::vector<kh::KnownHostRow>& rows, std::string_view query) {
  const QString q = folded(text::trim(query));
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (q.isEmpty() || folded(rows[i].host).contains(q) || folded(rows[i].fingerprint).contains(q)) out.push_back(i);
  return out;
}

Paging paging(i18n::Language lang, std::size_t matches, std::size_t stored_page) {
  Paging p;
  // Counting from matches - 1 keeps a full page from adding an empty one: 20 matches end on page
  // 1, 21 on page 2. Zero is taken first because the unsigned subtraction would wrap.
  const std::size_t last = matches == 0 ? 0 : (matches - 1) / kPageRows;
  // The stored page can lie past the end once a search narrows the list: page 4 with 12 matches
  // becomes page 1.
  p.page = std::min(stored_page, last);
  p.start = p.page * kPageRows;
  // The last page may be short: page 1 of 12 matches covers [10, 12).
  p.end = std::min(p.start + kPageRows, matches);
  p.pager = matches > kPageRows;
  p.can_previous = p.page > 0;
  // Exactly full is not more: page 1 of 20 matches ends at 20, so there is no next page.
  p.can_next = matches > p.start + kPageRows;
  // `start` counts from zero and the text from one, so [10, 12) of 12 reads as 11 to 12. With a
  // single page the range stays empty.
  if (p.pager) p.range = range_text(lang, p.start + 1, p.end, matches);
  return p;
}

// `rows` is the count before the search, so any row at all means that the search left the list
// empty.
std::string empty_text(i18n::Language lang, std::size_t rows, std::uint32_t unreadable) {
  if (rows > 0) return tr(lang, "security.known_hosts.no_matches");
  return tr(lang, unreadable > 0 ? "security.known_hosts.no_readable" : "security.known_hosts.empty");
}

std::string entries_text(i18n::Language lang, std::size_t rows, std::uint32_t unreadable) {
  // Unreadable records are still stored, so they count: 12 readable and 3 unreadable give 15.
  return i18n::tr_filled(lang, "security.known_hosts.entries", "{count}", std::to_string(rows + unreadable));
}

std::string unsupported_text(i18n::Language lang, std::uint32_t unreadable) {
  if (unreadable == 0) return {};
  return i18n::tr_filled(lang, "security.known_hosts.unsupported", "{count}", std::to_string(unreadable));
}

std::string marker_text(i18n::Language lang, KnownHostMarker m) {
  switch (m) {
    case KnownHostMarker::cert_authority: return tr(lang, "security.known_hosts.ca");
    case KnownHostMarker::revoked: return tr(lang, "security.known_hosts.revoked");
    // Covers a key without a marker and any value not named above.
    default: return tr(lang, "security.known_hosts.ordinary");
  }
}

// The separator goes in front of each number but the first: 3 and 7 give "3, 7", and no numbers
// give an empty text.
std::string number_list(const std::vector<std::uint64_t>& numbers) {
  std::string out;
  for (auto n : numbers) {
    if (!out.empty()) out += ", ";
    out += std::to_string(n);
  }
  return out;
}

// The confirm label is set only when there are new keys and all of them fit; otherwise it stays
// empty and the dialog can only be cancelled. Stored and unreadable entries are listed for
// information and do not change that.
DialogView add_dialog(i18n::Language lang, const kh::AddPreview& p) {
  DialogView v;
  v.kind = "add-host-keys";
  v.title = tr(lang, "security.known_hosts.preview_title");
  const auto can = kh::addable(p);
  // With nothing new the limit is not mentioned, whatever the check answered; the line for no new
  // keys appears instead.
  if (!p.fresh.empty() && !can) {
    // More than the store keeps: said with its limit, and nothing to confirm.
    std::string t = tr(lang, "security.known_hosts.too_many");
    i18n::replace_all(t, "{limit}", std::string(can.error().detail("limit")));
    // The error calls this number "new", while the text's placeholder is {count}.
    i18n::replace_all(t, "{count}", std::string(can.error().detail("new")));
    i18n::replace_all(t, "{held}", std::string(can.error().detail("held")));
    v.items.push_back({DialogItem::Kind::danger, "add-host-keys-too-many", std::move(t)});
  }
  if (!p.fresh.empty()) {
    if (can) {
      // The label counts all keys to be added, not just the listed ones. The element's name below
      // stays the same whichever plural form is chosen.
      v.confirm = i18n::plural(lang, "security.known_hosts.add_confirm", std::max(p.fresh_total, p.fresh.size()));
      v.confirm_name = "security.known_hosts.add_confirm.other";
    }
    v.items.push_back({DialogItem::Kind::heading, "security.known_hosts.preview_new",
                       tr(lang, "security.known_hosts.preview_new")});
    preview_list(lang, "preview-new", p.fresh, p.fresh_total, v.items);
  } else {
    v.items.push_back({DialogItem::Kind::line, "add-host-keys-none-new", tr(lang, "security.known_hosts.none_new")});
  }
  if (!p.stored.empty()) {
    v.items.push_back({DialogItem::Kind::heading, "security.known_hosts.preview_stored",
                       tr(lang, "security.known_hosts.preview_stored")});
    preview_list(lang, "preview-stored", p.stored, p.stored_total, v.items);
  }
  if (!p.unreadable.empty())
    v.items.push_back({DialogItem::Kind::danger, "preview-unreadable",
                       i18n::tr_filled(lang, "security.known_hosts.preview_unreadable", "{lines}",
                                       number_list(p.unreadable))});
  // A revocation that cannot be read would leave that key trusted: said apart.
  if (!p.unreadable_revoked.empty())
    v.items.push_back({DialogItem::Kind::danger, "preview-unreadable-revoked",
                       i18n::tr_filled(lang, "security.known_hosts.preview_revoked_lost", "{lines}",
                                       number_list(p.unreadable_revoked))});
  return v;
}

// The confirm label is set even when no earlier key is stored. The earlier keys come first and the
// new one last, so the two can be compared.
DialogView replace_dialog(i18n::Language lang, const kh::ReplacePreview& p) {
  DialogView v;
  v.kind = "replace-host-key";
  const std::string host = display_safe(p.host);
  v.title = i18n::tr_filled(lang, "dialog.replace_host_key.title", "{host}", host);
  v.confirm = tr(lang, "dialog.host_key_changed.accept");
  v.confirm_name = "dialog.host_key_changed.accept";
  if (p.previous.empty())
    v.items.push_back({DialogItem::Kind::line, "security.known_hosts.none_stored",
                       tr(lang, "security.known_hosts.none_stored")});
  // Every earlier key is listed, without the kPreviewRows limit of the add dialog.
  for (std::size_t i = 0; i < p.previous.size(); ++i)
    v.items.push_back({DialogItem::Kind::key, "replace-previous-" + std::to_string(i), {},
                       tr(lang, "dialog.host_key_changed.previous_key") + std::string(kDot) +
                           display_safe(p.previous[i].host),
                       p.previous[i].fingerprint});
  v.items.push_back({DialogItem::Kind::muted, "replace-host-key-body",
                     i18n::tr_filled(lang, "dialog.replace_host_key.body", "{host}", host)});
  v.items.push_back({DialogItem::Kind::key, "replace-new", {},
                     tr(lang, "security.known_hosts.new_fingerprint") + std::string(kDot) + display_safe(p.caption),
                     p.fingerprint});
  return v;
}

DialogView remove_dialog(i18n::Language lang, const kh::KnownHostRow& row, std::uint8_t strict) {
  DialogView v;
  v.kind = "remove-host-key";
  const std::string host = display_safe(row.host), algorithm = display_safe(row.key_type);
  v.title = i18n::tr_filled(lang, "dialog.remove_host_key.title", "{host}", host);
  v.confirm = tr(lang, "dialog.remove_host_key.confirm");
  v.confirm_name = "dialog.remove_host_key.confirm";
  // A setting that could not be read gets the strict wording: it promises less.
  std::string body = tr(lang, strict == 0 ? "dialog.remove_host_key.body_ask" : "dialog.remove_host_key.body_strict");
  i18n::replace_all(body, "{algorithm}", algorithm);
  i18n::replace_all(body, "{fingerprint}", row.fingerprint);
  // The host goes in last, so braces within its text are not taken for the two placeholders filled
  // before it.
  i18n::replace_all(body, "{host}", host);
  v.items.push_back({DialogItem::Kind::muted, "remove-host-key-body", std::move(body)});
  v.items.push_back({DialogItem::Kind::key, "remove-host-key-fingerprint", {}, algorithm, row.fingerprint});
  return v;
}

}  // namespace korvane::desktop::workspace::trust
