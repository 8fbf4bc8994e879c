#pragma once
// The tab strip's rules: unique titles, local shell numbers, drag reorder, the
// tab ring of next/previous tab, the close check and the recovery banner's
// count-down (the top bar's widths are the frame's, frame/top_bar.h).
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "desktop/i18n/text.h"
#include "desktop/workspace/hosts/host_list.h"

namespace korvane::desktop::workspace {

// "{title}", else "{title} · n" with the smallest n from 2 not yet taken.
std::string unique_title(const std::set<std::string>& taken, const std::string& requested);
// Whether `title` is one unique_title makes of `requested` ("name" or "name · N").
bool is_numbered_title(const std::string& title, const std::string& requested);
// The smallest local shell number from 1 not in use.
std::uint32_t next_local_number(const std::vector<std::uint32_t>& in_use);
std::string local_title(i18n::Language lang, std::uint32_t number);

// Display order: tab keys sorted by their order value, stable.
struct TabOrder {
  std::uint64_t tab_key = 0;
  std::int64_t order = 0;
};
std::vector<std::uint64_t> display_order(const std::vector<TabOrder>& tabs);
// Moves `dragged` to the place `target` had, then renumbers every order from 0.
// An unknown id only renumbers.
void reorder_tabs(std::vector<TabOrder>& tabs, std::uint64_t dragged, std::uint64_t target);

// The ring of next/previous tab: the tabs in display order, then the session rows.
struct RingPlace {
  enum Kind : std::uint8_t { tab, session_row } kind = tab;
  std::size_t index = 0;  // tab: index in the tab list; session_row: row position
  bool operator==(const RingPlace&) const = default;
};
struct RingStep {
  bool consumed = false;
  std::optional<RingPlace> target;  // none: nothing changes
};
// `tabs` are indexed by their position in the tab list; `current` is a place or none.
RingStep cycle_tab(const std::vector<TabOrder>& tabs, std::size_t session_rows, std::optional<RingPlace> current,
                   bool editor_open, bool next);

// What a close request does.
enum class CloseVerdict : std::uint8_t {
  close_now,       // nothing would be lost
  refuse,          // busy (a wait, or a dialog in the way): no question
  ask_draft,       // the keep/discard dialog, with the close check as its continuation
  ask_confirm,     // the close confirmation
  keep_confirm,    // the confirmation is already open: unchanged
};
struct CloseInputs {
  bool unsaved_draft = false;
  std::uint64_t waits = 0;
  bool dialog_open = false;
  bool dialog_is_close_confirmation = false;
  bool unfinished_tab = false;
  bool connections = false;
  bool background_running = false;
  bool pending_edits = false;  // a remote edit's changes not on the server yet
};
CloseVerdict close_check(const CloseInputs& in);

// Seconds until the next attempt, rounded up; a clock before the epoch shows the stored time.
std::int64_t backoff_seconds(std::int64_t next_attempt_ms, std::int64_t now_ms);

struct RecoveryView {
  enum Kind : std::uint8_t { none, reconnecting, backoff, waiting_network, awaiting_user } kind = none;
  std::uint32_t attempt = 0;
  std::int64_t next_attempt_ms = 0;
};
struct RecoveryBanner {
  bool shown = false;
  std::string title;
  std::string detail;
  bool retry = false;  // "retry-recovery"
};
RecoveryBanner recovery_banner(i18n::Language lang, const RecoveryView& r, std::int64_t now_ms);

// The labels of connection tabs: the address, or "{name} · {address}" when
// another host's attempt has the same address.
std::vector<std::string> connection_labels(const std::vector<AttemptState>& attempts);

}  // namespace korvane::desktop::workspace

namespace korvane::desktop::workspace {

// The tab menu's entries, by key, for a tab at `position` of `count`.
std::vector<std::string_view> tab_menu_entries(std::size_t position, std::size_t count, bool renamed);

}  // namespace korvane::desktop::workspace
