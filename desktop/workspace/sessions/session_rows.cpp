/*
 * Works out what a session row shows and offers: its filter match, actions, key, recent output
 * lines, kind text and time. These are free functions that keep no state and compute from their
 * arguments alone. The action list from offered_actions() is the common base, which offers()
 * searches and blocked_reason() measures.
 */
#include "desktop/workspace/sessions/session_rows.h"

#include <cstdio>

#include <algorithm>

#include "common/text.h"

namespace korvane::desktop::workspace::sessions {

bool visible(const Row& r, Filter f) {
  switch (f) {
    case Filter::all: return true;
    case Filter::tmux: return r.backend == Backend::tmux;
    case Filter::herdr: return r.backend == Backend::herdr_tui || r.backend == Backend::herdr_core;
    case Filter::agents: return r.agent.has_value();
  }
  return true;
}

// Open is skipped among the pending actions and added last, so it appears exactly once and a row
// without an agent still gets it.
std::vector<Action> offered_actions(const Row& r) {
  std::vector<Action> out;
  if (r.agent && r.agent->pending)
    for (auto a : r.agent->pending->actions)
      if (a != Action::open) out.push_back(a);
  out.push_back(Action::open);
  return out;
}

bool answerable(const Row& r) { return r.agent && r.agent->pending && !r.link_down; }

bool offers(const Row& r, Action a) {
  const auto all = offered_actions(r);
  return std::find(all.begin(), all.end(), a) != all.end();
}

// Letters, digits and hyphens stay, and other bytes become an underscore and two hex digits. The
// underscore is escaped too, so different keys cannot give the same result: "a_b:1" becomes
// "a_5fb_3a1".
std::string escaped_key(std::string_view key) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(key.size());
  for (unsigned char c : key) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-') {
      out += char(c);
    } else {
      out += '_';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Returns at least the last line asked for and at most 200, oldest first. Empty rows between lines
// count: "a", an empty row and "b" with count 2 give the empty row and "b".
std::vector<std::string> last_lines(std::string_view text, int count) {
  count = std::clamp(count, 1, 200);
  // A screen's empty rows below its last output are no lines of it.
  text = korvane::text::trim_end(text);
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    auto line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    start = end + 1;
  }
  if (lines.size() > std::size_t(count)) lines.erase(lines.begin(), lines.end() - count);
  return lines;
}

bool blank(const std::vector<std::string>& lines) {
  return std::all_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find_first_not_of(" \t\v\f") == std::string::npos;
  });
}

// Only a tmux row without an agent uses the chip template; other rows show the bare kind.
std::string kind_line(const Row& r, std::string_view kind, std::string_view chip, std::string_view windows) {
  if (r.backend != Backend::tmux || r.agent) return std::string(kind);
  std::string out(chip);
  const auto put = [&](std::string_view from, std::string_view to) {
    if (auto at = out.find(from); at != std::string::npos) out.replace(at, from.size(), to);
  };
  put("{kind}", kind);
  put("{detail}", windows);
  return out;
}

// Division rounds toward zero, so negative times need both corrections: -1 ms gives minute 0, then
// -1, then 1439, which prints 23:59 UTC.
std::string utc_time_of_day(std::int64_t ms) {
  // Whole minutes, floored, then into the day (never negative).
  std::int64_t minutes = ms / 60'000;
  if (ms % 60'000 < 0) --minutes;
  minutes %= 1440;
  if (minutes < 0) minutes += 1440;
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d UTC", int(minutes / 60), int(minutes % 60));
  return text;
}

// The result is a text key, empty when nothing blocks; a lost link is reported ahead of an
// unreadable dialog.
std::string_view blocked_reason(const Row& r) {
  if (r.link_down) return "sessions.card.link_down";
  // Only open is offered because herdr's answers about the dialog made no sense.
  if (r.unreadable && r.agent && r.agent->blocked && offered_actions(r).size() == 1) return "sessions.card.unreadable";
  return {};
}

bool notify_offered(const Row& r) {
  return r.agent || r.busy || r.backend == Backend::plain || r.notify_on_done;
}

}  // namespace korvane::desktop::workspace::sessions
