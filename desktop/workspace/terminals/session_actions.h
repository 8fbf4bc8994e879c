#pragma once
// The session calls the tab strip and the terminal area need, behind one small
// interface so the core's session operations plug in without the layout
// knowing them; tests use a fake.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/bytes.h"

#include "common/coded_error.h"
#include "desktop/workspace/terminals/tab_strip.h"

namespace korvane::desktop::workspace {

// The keys of the user's agent a host could be offered, when it asks for a pick.
struct AgentKeyOffer {
  Bytes blob;
  std::string fingerprint, comment;
};
struct AgentKeyChoice {
  bool choose = false;
  std::vector<AgentKeyOffer> keys;
};

class SessionActions {
public:
  virtual ~SessionActions() = default;
  // Starts a session to the host; progress comes back through the attempt list.
  virtual void open_session(const RecordId& host) = 0;
  // As above, offering the host only this key of the user's agent.
  virtual void open_session_with_agent_key(const RecordId& host, Bytes) { open_session(host); }
  // A restored tmux tab: the host dialled, then the tmux session `key` attached
  // in its tab (the shell when the session is gone).
  virtual void reopen_tmux(const RecordId& host, const std::string&) { open_session(host); }
  // Whether the user picks one of the agent's keys before the host is dialled;
  // `done` runs on the UI thread (a failed check asks for no choice).
  virtual void check_agent_keys(const RecordId&, std::function<void(AgentKeyChoice)> done) { done({}); }
  // The user gave up the host's attempt: whatever its dial still brings is dropped.
  virtual void drop_attempt(const RecordId&) {}
  virtual void close_session(const std::string& session_id) = 0;
  // Ends the connection but keeps the tab's terminal and what it shows.
  virtual void disconnect(const std::string&) {}
  // The terminals on the same connection as this one (itself among them): a
  // disconnect ends them all.
  virtual std::vector<std::string> on_same_connection(const std::string& session_id) const { return {session_id}; }
  // An ended tab's session whose connection still stands: a new login shell
  // on it, and `done` hears its id (none when it failed) on the UI thread.
  // False, and `done` never runs, when there is no such connection.
  // `folder`: where the new shell starts, when the server lets it be entered.
  virtual bool reopen_in_tab(const std::string&, std::optional<std::string> /*folder*/,
                             std::function<void(std::optional<std::string>)>) {
    return false;
  }
  // The tab's status level 0..6 (the session's state, its recovery, its terminal).
  virtual std::uint8_t tab_status(const std::string& session_id) const = 0;
  virtual RecoveryView recovery(const std::string& session_id) const = 0;
  // "retry-recovery": skip the rest of the delay; "stop-recovery": give up.
  virtual void retry_recovery(const std::string& session_id) = 0;
  virtual void stop_recovery(const std::string& session_id) = 0;
  // The error its recovery's last dial failed with; none while none failed.
  virtual std::optional<CodedError> connection_failure(const std::string&) const { return std::nullopt; }
  // Whether the session still runs (not ended and not closed).
  virtual bool live(const std::string& session_id) const = 0;
  // Whether herdr's session `key` can be started again on the host (the
  // ended herdr tab offers it only then).
  virtual bool herdr_reopenable(const RecordId&, const std::string&) const { return true; }
  // Whether closing the tab ends something running: an idle local shell closes without a question.
  virtual bool busy(const std::string& session_id) const { return live(session_id); }
  virtual void set_broadcast(bool on) = 0;
  // The folder the tab's shell last reported, for the saved workspace.
  virtual std::optional<std::string> working_directory(const std::string&) const { return std::nullopt; }
};

}  // namespace korvane::desktop::workspace
