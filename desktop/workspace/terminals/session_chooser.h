#pragma once
// The session chooser a connected host's tab shows when the host's start mode
// asks: its rows (tmux sessions, herdr sessions, a new tmux session, a plain
// shell, cancel) with their labels, and the answer each row gives.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "desktop/i18n/text.h"

namespace korvane::desktop::workspace::chooser {

struct TmuxEntry {
  std::string name;
  // "tmux:{created}:${id}@{socket}" as the core formed it; none without a socket.
  std::optional<std::string> key;
  std::uint32_t windows = 0, clients = 0;
  std::int64_t last_active_ms = 0;
};
struct HerdrEntry {
  std::string key_text;
  std::optional<std::string> name;
};
struct ChooserData {
  std::vector<TmuxEntry> tmux;
  std::vector<HerdrEntry> herdr;
  std::optional<bool> tmux_available;  // none: no new tmux session can be made
};

// What a row answers.
struct Answer {
  enum class Kind : std::uint8_t { attach, new_tmux, plain_shell, cancel } kind = Kind::cancel;
  std::string key;  // for attach: "tmux:..." or "herdr-tui:..."
  bool operator==(const Answer&) const = default;
};

struct Row {
  std::string object_name;  // "choose-tmux-1", "new-tmux", "plain-shell", "cancel-session"
  std::string label;        // shown as plain text
  std::string details;      // below the label of a tmux row
  Answer answer;
};

// "1970-01-01 00:00:00 UTC" from milliseconds since the epoch (negative as 0);
// past the year 9999 the bare number of seconds.
std::string last_active_text(std::int64_t ms);

// The title: "session.choose.title", or "session.choose.gone" without data.
std::string title(const std::optional<ChooserData>& data, i18n::Language lang);
// Top to bottom. A tmux entry whose key cannot be formed is left out; the
// others keep their position in the object name.
std::vector<Row> rows(const std::optional<ChooserData>& data, i18n::Language lang);

}  // namespace korvane::desktop::workspace::chooser
