#pragma once
// The plain shells the manager follows: per shell, the agent reports its
// programs print (OSC 7501), ended by a new prompt (OSC 133 "A"), and the
// session record they sum up to; the notices its programs ask for (OSC 9,
// OSC 777) through a rate window, and the end of a command the user asked to
// hear about (OSC 133 "D"). Every claim is the shell's own: a request made
// of one offers only Open (and Reply to a question), whatever it says about
// itself.
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/mux/agent_reports.h"
#include "mux/records.h"

namespace korvane::core::multiplexer {

namespace approval {
class ProfileSet;
}

struct PlainShell {
  std::string id;  // the session's id text
  std::string host_id;
  std::string label;  // the shell's name as the tabs show it
  // Types one line (already cleaned) and Enter into the shell, as the user
  // would; false when it went nowhere.
  std::function<bool(std::string)> type;
  // The shell's visible screen as text, read now; none when the terminal is gone.
  using ScreenSink = std::function<void(std::optional<std::string>)>;
  std::function<void(ScreenSink)> read;
};

// One terminal event of a plain shell: the number of its sequence and the
// text after "{number};" (133: "A", "C", "D" or "D;{status}").
struct PlainEvent {
  std::string id;
  std::uint32_t osc = 0;
  std::string payload;
};

// "plain:{id}".
std::string plain_key(std::string_view id);
// The shell's id of a "plain:{id}" key; none for other keys.
std::optional<std::string> plain_id(std::string_view key);

// A notice a plain shell asked for: a program's OSC 9 / 777, or the end of a
// command the user wanted to hear about ("done"). The end of an agent's work
// in a multiplexer session the user wanted to hear about is one too.
struct PlainNotice {
  std::string key;  // "plain:{id}", or the multiplexer session's key
  std::string host_id;
  std::string id;     // "osc:{shell}:{ms}:{number}", "done:{shell}:{ms}", "done:{key}:{ms}"
  std::string label;  // the shell's name, or the session's
  std::optional<std::string> title;  // a session's: the agent's name
  std::string body;   // a session's: the agent's last activity
  std::string host_name;  // a session's
  bool failed = false;    // a session's agent stopped with an error
  std::int64_t at_ms = 0;
  std::optional<int> exit_status;     // done: the command's, when the shell told it
  std::optional<std::int64_t> took_ms;  // done: since its output began (133 "C")
  bool operator==(const PlainNotice&) const = default;
};

struct PlainChange {
  bool changed = false;  // the shell's record changed
  std::optional<PlainNotice> notice;
};

// Not locked: the manager keeps it under its lock.
class PlainShells {
public:
  void open(PlainShell shell);
  // False when the shell was not followed.
  bool close(const std::string& id);
  // Whether the shell's reports changed, and the notice it asked for; events
  // of a shell not followed, of other numbers and refused reports change
  // nothing. A finished command (133 "D") is told once when the shell's key
  // is in `notify_on_done`, and the key leaves it.
  PlainChange track(const PlainEvent& e, std::int64_t now_ms, std::set<std::string>* notify_on_done);
  // A copy of the followed shell; none when it is not followed.
  std::optional<PlainShell> shell(const std::string& id) const;
  // The records of the shells that have an agent to show: one agent on pane
  // "0", its request (while blocked) offering only Open.
  std::vector<mux::RemoteSession> records(const approval::ProfileSet& profiles, std::int64_t now_ms) const;
  bool empty() const { return shells_.empty(); }

private:
  struct Shell {
    PlainShell shell;
    agent::Reports reports;
    agent::NoticeWindow notices;
    std::optional<std::int64_t> command_since;  // the running command's output began
    // The millisecond of the last program notice and how many came in it:
    // notices of one millisecond keep keys of their own.
    std::int64_t notice_ms = -1;
    std::uint32_t notices_in_ms = 0;
  };
  std::map<std::string, Shell> shells_;
};

}  // namespace korvane::core::multiplexer
