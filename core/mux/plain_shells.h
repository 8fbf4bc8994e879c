#pragma once
// The plain shells the manager follows: per shell, the agent reports its
// programs print (OSC 7501), ended by a new prompt (OSC 133 "A"), and the
// session record they sum up to. Every claim is the shell's own: a request
// made of one offers only Open, whatever it says about itself.
#include <cstdint>
#include <map>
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
};

// One terminal event of a plain shell: the number of its sequence and the
// text after "{number};" (133: "A", "D" or "D;{status}").
struct PlainEvent {
  std::string id;
  std::uint32_t osc = 0;
  std::string payload;
};

// "plain:{id}".
std::string plain_key(std::string_view id);

// Not locked: the manager keeps it under its lock.
class PlainShells {
public:
  void open(PlainShell shell);
  // False when the shell was not followed.
  bool close(const std::string& id);
  // Whether the shell's reports changed; events of a shell not followed, of
  // other numbers and refused reports change nothing.
  bool track(const PlainEvent& e, std::int64_t now_ms);
  // The records of the shells that have an agent to show: one agent on pane
  // "0", its request (while blocked) offering only Open.
  std::vector<mux::RemoteSession> records(const approval::ProfileSet& profiles, std::int64_t now_ms) const;
  bool empty() const { return shells_.empty(); }

private:
  struct Shell {
    PlainShell shell;
    agent::Reports reports;
  };
  std::map<std::string, Shell> shells_;
};

}  // namespace korvane::core::multiplexer
