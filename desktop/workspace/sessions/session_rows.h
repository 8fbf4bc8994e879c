#pragma once
// The Sessions page's rows as the page holds them (no core types), and the
// rules over them: the groups, the filter, the offered actions, the names of
// the cards' items and the preview's shape.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::desktop::workspace::sessions {

// The lines a preview shows (1..200): the pane's last ones, read with its scrollback.
inline constexpr int kPreviewLines = 40;

enum class Backend : std::uint8_t { tmux, herdr_tui, herdr_core, plain };
enum class Group : std::uint8_t { needs_you, running, detached };
enum class Filter : std::uint8_t { all, tmux, herdr, agents };
// In the order a request offers them.
enum class Action : std::uint8_t { approve, deny, reply, open };

struct Pending {
  std::string request_id;
  std::string summary;  // pane text
  std::vector<Action> actions;
  bool question = false;  // a question to answer, not a command to allow
  bool operator==(const Pending&) const = default;
};

struct Agent {
  std::string pane;
  std::string name;  // display name, or the app
  bool blocked = false;
  std::optional<Pending> pending;
  bool error = false;                   // it stopped with an error
  std::optional<std::string> activity;  // what it works on now, while it works
  bool done = false;                    // its work is done
  std::optional<std::string> last_line; // what it said last (a done agent's result)
  bool operator==(const Agent&) const = default;
};

struct Row {
  std::string key, host_id, name;
  Backend backend = Backend::tmux;
  Group group = Group::running;
  std::uint32_t windows = 0;
  std::optional<std::string> pane;  // the pane a preview reads
  std::optional<Agent> agent;
  bool notify_on_done = false;
  bool busy = false;  // a pane runs a command other than its shell
  bool open_here = false;  // a tab of this client shows it
  // herdr's link for the session is down: nothing can be sent to it now.
  bool link_down = false;
  // herdr answered for the waiting agent's pane unreadably: no request is known to answer.
  bool unreadable = false;
  // When the session was last seen attached (ms since the epoch; 0 unknown),
  // and where: on this computer, on another of the user's devices (named),
  // or elsewhere.
  std::int64_t last_seen = 0;
  enum class SeenOn : std::uint8_t { elsewhere, this_computer, device } seen_on = SeenOn::elsewhere;
  std::string seen_device;
  // Since when its agent waits for the user (ms since the epoch; 0: it does not wait).
  std::int64_t waiting_since = 0;
  // Until when the host's connection is held open with no tab on it (ms since the epoch).
  std::optional<std::int64_t> held_until;
  bool operator==(const Row&) const = default;
};

bool visible(const Row& r, Filter f);
// The request's actions without open, in its order, then open; open alone without one.
std::vector<Action> offered_actions(const Row& r);
// Whether an answer to the row's request can be sent now (its link is up).
bool answerable(const Row& r);
bool offers(const Row& r, Action a);
// The card's kind line: the chip ("tmux · 2 windows") for a tmux session without an agent, else the kind alone.
std::string kind_line(const Row& r, std::string_view kind, std::string_view chip, std::string_view windows);
// "07:05 UTC": the time of day in UTC of an instant (ms since the epoch; before it too).
std::string utc_time_of_day(std::int64_t ms);
// Why nothing can be sent to the row's agent, as a text key; empty when something can.
std::string_view blocked_reason(const Row& r);
// Whether "Notify when done" is offered: there is an end to tell (an agent's
// work, a command running in a pane, a plain shell's next command), or a wish
// made is taken back.
bool notify_offered(const Row& r);
// An item name from a key: letters, digits and '-' stay, every other byte is "_" and two hex digits.
std::string escaped_key(std::string_view key);
// The lines of a pane text, at most `count` from the end (1..200), after its
// trailing white space is cut (a screen's empty rows add no lines).
std::vector<std::string> last_lines(std::string_view text, int count);
// Whether every line is blank.
bool blank(const std::vector<std::string>& lines);

}  // namespace korvane::desktop::workspace::sessions
