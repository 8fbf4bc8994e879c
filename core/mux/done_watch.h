#pragma once
// Telling when the work in a multiplexer session is done, for a user who
// asked to hear of it: the session is watched from the wish on, and it is
// done once an agent seen at work there works no more (it finished, went
// idle, stopped with an error, or left the pane), or once the session itself
// ended after such work.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "mux/pane_activity.h"
#include "mux/records.h"

namespace korvane::core::multiplexer {

// What one look at the session showed.
struct DoneSight {
  std::optional<std::string> window;  // the name of the window of the agent's pane
  bool agent = false;    // an agent is in the session
  bool working = false;  // one works (or waits on the user, or runs unreported)
  bool finished = false;  // one is done or idle
  bool failed = false;    // one stopped with an error
};

// A watched session's entry, kept from the wish until it is told.
struct DoneWatch {
  bool worked = false;  // an agent was seen at work since the wish
  std::optional<std::string> window;
  std::optional<std::string> activity;  // the working agent's last line
  std::string agent;  // its name
  bool failed = false;  // the end was an error
  std::string name, host_id;  // the session's, as last seen
};

class PaneFactsTable;

// The end of the work in one watched pane.
struct PaneEnd {
  std::string pane;
  std::string command;  // what ran there, when known
};

// The session's panes watched one by one, kept by pane between looks: a pane
// seen for the first time only starts its watch; the first whose work
// finished since is given.
std::optional<PaneEnd> pane_finished(std::map<std::string, mux::PaneActivity>& watched, const mux::RemoteSession& s,
                                     const PaneFactsTable& facts, std::int64_t now_ms);

DoneSight sight_of(const mux::RemoteSession& s);
// Takes the look into the entry; true when the session has become done.
bool observe(DoneWatch& w, const DoneSight& s, const mux::RemoteSession& session);

}  // namespace korvane::core::multiplexer
