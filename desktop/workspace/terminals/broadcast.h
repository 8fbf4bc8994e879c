#pragma once
// Who receives what is typed into a split's member while broadcast is on:
// the shown terminal of every other member.
#include <algorithm>
#include <string>
#include <vector>

#include "desktop/workspace/frame/tabs_summary.h"
#include "desktop/workspace/terminals/core_sessions.h"
#include "desktop/workspace/terminals/terminal_tabs.h"

namespace korvane::desktop::workspace {

// The sessions of the split's members; none while broadcast is off.
inline std::vector<std::string> broadcast_members(TabsSummary& summary) {
  std::vector<std::string> members;
  const auto& split = summary.terminals().split();
  if (split && split->broadcast)
    for (auto key : split->members)
      for (const auto& t : summary.tabs())
        if (t.tab_key == key && !t.session_id.empty()) members.push_back(t.session_id);
  return members;
}

// What session `id` hands on: the other members' terminals, or nothing when it is no member.
inline std::vector<term::Terminal> broadcast_targets(const std::vector<std::string>& members, const std::string& id,
                                                     const CoreSessions& sessions) {
  std::vector<term::Terminal> targets;
  if (std::find(members.begin(), members.end(), id) == members.end()) return targets;
  for (const auto& other : members)
    if (other != id)
      if (auto t = sessions.front_terminal(other)) targets.push_back(*t);
  return targets;
}

}  // namespace korvane::desktop::workspace
