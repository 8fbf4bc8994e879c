/*
 * Free functions decide how the tab strip names, orders, cycles and closes tabs and what its
 * recovery banner says; they keep no state, so the caller passes the current values in and applies
 * the result. A tab's order value, not its vector position, decides where it stands: display_order
 * sorts by it, reorder_tabs rewrites it, and cycle_tab sorts indices by the same stable rule so
 * that both agree on ties.
 */
#include "desktop/workspace/terminals/tab_strip.h"

#include <algorithm>

namespace korvane::desktop::workspace {

std::string unique_title(const std::set<std::string>& taken, const std::string& requested) {
  std::string candidate = requested;
  // The number is appended to the requested title, not to the last candidate, so suffixes don't
  // pile up: with "build" and "build · 2" taken the result is "build · 3".
  for (std::uint64_t n = 2; taken.contains(candidate); ++n) candidate = requested + " · " + std::to_string(n);
  return candidate;
}

bool is_numbered_title(const std::string& title, const std::string& requested) {
  if (title == requested) return true;
  const std::string prefix = requested + " · ";
  // all_of is true for an empty range, so a bare "name · " has to be ruled out by its size first.
  if (!title.starts_with(prefix) || title.size() == prefix.size()) return false;
  return std::all_of(title.begin() + std::ptrdiff_t(prefix.size()), title.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Gaps are reused: {1, 2, 4} gives 3. A 0 in the list has no effect, since the search starts at 1.
std::uint32_t next_local_number(const std::vector<std::uint32_t>& in_use) {
  std::set<std::uint32_t> used(in_use.begin(), in_use.end());
  std::uint32_t n = 1;
  while (used.contains(n)) ++n;
  return n;
}

std::string local_title(i18n::Language lang, std::uint32_t number) {
  auto t = i18n::tr(lang, "workspace.local");
  if (number > 1) t += " " + std::to_string(number);
  return t;
}

std::vector<std::uint64_t> display_order(const std::vector<TabOrder>& tabs) {
  std::vector<TabOrder> sorted = tabs;
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.order < b.order; });
  std::vector<std::uint64_t> keys;
  for (const auto& t : sorted) keys.push_back(t.tab_key);
  return keys;
}

void reorder_tabs(std::vector<TabOrder>& tabs, std::uint64_t dragged, std::uint64_t target) {
  auto keys = display_order(tabs);
  auto from = std::find(keys.begin(), keys.end(), dragged);
  auto to = std::find(keys.begin(), keys.end(), target);
  if (from != keys.end() && to != keys.end()) {
    // The target's index is taken before the erase, which can invalidate `to` and shifts the later
    // keys. In [A, B, C, D], A dropped on C gives [B, C, A, D], right of C; D dropped on B gives
    // [A, D, B, C], left of B.
    auto at = std::size_t(to - keys.begin());
    keys.erase(from);
    keys.insert(keys.begin() + std::ptrdiff_t(std::min(at, keys.size())), dragged);
  }
  // The vector keeps its own sequence; rewriting the order values also removes ties and gaps.
  for (std::size_t pos = 0; pos < keys.size(); ++pos)
    for (auto& t : tabs)
      if (t.tab_key == keys[pos]) t.order = std::int64_t(pos);
}

RingStep cycle_tab(const std::vector<TabOrder>& tabs, std::size_t session_rows, std::optional<RingPlace> current,
                   bool editor_open, bool next) {
  // Ring positions of the tabs, by their index in the tab list, in display order.
  std::vector<std::size_t> order(tabs.size());
  for (std::size_t i = 0; i < tabs.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](auto a, auto b) { return tabs[a].order < tabs[b].order; });
  const std::size_t n = tabs.size() + session_rows;
  if (n == 0) return {};
  auto place_of = [&](std::size_t p) {
    return p < tabs.size() ? RingPlace{RingPlace::tab, order[p]} : RingPlace{RingPlace::session_row, p - tabs.size()};
  };
  // Stays empty without a current place, and also when its index no longer exists in the tabs or
  // rows.
  std::optional<std::size_t> p;
  if (current) {
    if (current->kind == RingPlace::tab) {
      auto it = std::find(order.begin(), order.end(), current->index);
      if (it != order.end()) p = std::size_t(it - order.begin());
    } else if (current->index < session_rows) {
      p = tabs.size() + current->index;
    }
  }
  std::size_t target;
  // Adding n before subtracting keeps the unsigned value from wrapping below zero. With 3 tabs and
  // 2 rows, previous from position 0 gives 4, which is session row 1.
  if (p) target = next ? (*p + 1) % n : (*p + n - 1) % n;
  else if (editor_open) return {};
  else target = next ? 0 : n - 1;
  // A ring of one place leads back to itself: the key is consumed, but there is nothing to
  // activate.
  if (p && target == *p) return {true, std::nullopt};
  return {true, place_of(target)};
}

CloseVerdict close_check(const CloseInputs& in) {
  // The draft is settled before anything else is looked at; once it is gone, a repeated check can
  // still end in the close confirmation.
  if (in.unsaved_draft) return in.dialog_open || in.waits ? CloseVerdict::refuse : CloseVerdict::ask_draft;
  if (!in.unfinished_tab && !in.connections && !in.background_running && !in.pending_edits)
    return CloseVerdict::close_now;
  if (in.dialog_is_close_confirmation) return CloseVerdict::keep_confirm;
  return CloseVerdict::ask_confirm;
}

std::int64_t backoff_seconds(std::int64_t next_attempt_ms, std::int64_t now_ms) {
  // Without a usable clock no difference can be formed.
  if (now_ms < 0) return next_attempt_ms / 1000;
  const std::int64_t left = std::max<std::int64_t>(0, next_attempt_ms - now_ms);
  // Adding 999 rounds up: 1 ms left shows 1, 1001 ms shows 2, and an attempt already due shows 0.
  return (left + 999) / 1000;
}

RecoveryBanner recovery_banner(i18n::Language lang, const RecoveryView& r, std::int64_t now_ms) {
  RecoveryBanner b;
  if (r.kind == RecoveryView::none) return b;
  b.shown = true;
  b.title = i18n::tr(lang, "error.connection_interrupted.title");
  // While an attempt is running there is nothing to retry; the other shown kinds offer it.
  b.retry = r.kind != RecoveryView::reconnecting;
  switch (r.kind) {
    case RecoveryView::reconnecting:
      b.detail = i18n::tr(lang, "terminal.reconnect.attempt");
      i18n::replace_all(b.detail, "{count}", std::to_string(r.attempt));
      break;
    case RecoveryView::backoff:
      b.detail = i18n::tr(lang, "error.connection_interrupted.backoff");
      i18n::replace_all(b.detail, "{seconds}", std::to_string(backoff_seconds(r.next_attempt_ms, now_ms)));
      i18n::replace_all(b.detail, "{attempt}", std::to_string(r.attempt));
      break;
    case RecoveryView::waiting_network: b.detail = i18n::tr(lang, "error.connection_interrupted.network"); break;
    case RecoveryView::awaiting_user: b.detail = i18n::tr(lang, "error.connection_interrupted.awaiting_user"); break;
    case RecoveryView::none: break;
  }
  return b;
}

std::vector<std::string> connection_labels(const std::vector<AttemptState>& attempts) {
  std::vector<std::string> out;
  for (const auto& a : attempts) {
    // A failed attempt's tab stays until it is dismissed: it is named as the host's tabs are.
    if (a.failed && !a.host_name.empty()) {
      out.push_back(a.host_name);
      continue;
    }
    // Attempts to the same host don't clash, so they may share a label; a failed attempt still
    // counts as a clash for the others.
    bool clash = std::any_of(attempts.begin(), attempts.end(),
                             [&](const AttemptState& o) { return o.host != a.host && o.address == a.address; });
    out.push_back(clash ? a.host_name + " · " + a.address : a.address);
  }
  return out;
}

}  // namespace korvane::desktop::workspace

namespace korvane::desktop::workspace {

std::vector<std::string_view> tab_menu_entries(std::size_t position, std::size_t count, bool renamed) {
  std::vector<std::string_view> e{"tabs.rename"};
  if (renamed) e.push_back("tabs.reset");
  if (position > 0) e.push_back("tabs.left");
  // Written as position + 1 because count - 1 would wrap for a count of 0.
  if (position + 1 < count) e.push_back("tabs.right");
  e.push_back("keyboard.action.close_tab");
  if (count != 1) e.push_back("tabs.close_others");
  if (position + 1 < count) e.push_back("tabs.close_right");
  return e;
}

}  // namespace korvane::desktop::workspace
