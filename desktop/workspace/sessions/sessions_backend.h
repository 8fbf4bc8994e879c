#pragma once
// The Sessions page's calls into the core's multiplexer manager: the current
// rows, a signal per change, the preview read and the answers to agents.
// Results come back on the UI thread; dropping a call's handle drops its answer.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/coded_error.h"
#include "common/record_id.h"
#include "desktop/workspace/sessions/session_rows.h"

namespace korvane::desktop::workspace::sessions {

// What an answer became, as the page's notice names it ("sessions.outcome." + name).
enum class Outcome : std::uint8_t { confirmed, sent_no_effect, aborted_changed, aborted_unverified, busy, failed };
std::string_view outcome_name(Outcome o);

class SessionsBackend {
public:
  using OpenSink = std::function<void(const std::string& host, const std::string& key, const std::string& pane)>;
  virtual ~SessionsBackend() = default;
  // The manager's sessions now, ended ones left out, grouped.
  virtual std::vector<Row> rows() = 0;
  // `changed` runs on a core thread, once per change of the view.
  virtual void watch(std::function<void()> changed) = 0;
  // A desktop notification was used; runs on a core thread.
  virtual void on_open(OpenSink sink) = 0;
  // Allow, Deny or a typed reply (`text`) on a desktop notification (its key
  // `notice`); runs on a core thread.
  using AnswerSink = std::function<void(const std::string& host, const std::string& key, const std::string& pane,
                                        Action action, const std::string& text, const std::string& notice)>;
  virtual void on_answer(AnswerSink sink) = 0;
  // The notification an answer came from, withdrawn once the answer took effect.
  virtual void withdraw_notice(const std::string& notice) { (void)notice; }
  // The pane's visible text.
  virtual std::shared_ptr<void> preview(Row row, std::function<void(Result<std::string>)> done) = 0;
  // Approve, deny or a reply (`text`) to the row's agent.
  virtual std::shared_ptr<void> act(Row row, Action action, std::string text,
                                    std::function<void(Result<Outcome>)> done) = 0;
  // Whether the end of the work in the row's session is told on the desktop.
  virtual std::shared_ptr<void> notify_when_done(Row row, bool on, std::function<void(Result<void>)> done) = 0;
  // Ends the row's tmux session at its server (no tab needs to show it).
  virtual std::shared_ptr<void> close_session(Row row, std::function<void(Result<void>)> done) {
    done(fail_core(ErrorCode::unsupported));
    return nullptr;
  }
  // The manager looks at every connected host again; the page hears of it through the view.
  virtual void refresh_hosts() {}
  // A saved host's session came up (the tab's session id): the manager looks at the host.
  virtual void host_connected(RecordId host, std::string name, RecordId session) = 0;
  // The hosts whose sshd refuses socket forwarding (herdr is read through its
  // command line there), as the manager told.
  virtual std::vector<std::string> forwarding_refused() { return {}; }
  // Whether an agent was found on a host this session and the hint that
  // agents report here is still to be shown; and turning that hint off.
  virtual bool agent_hint() { return false; }
  virtual void turn_off_agent_hint() {}
};

std::unique_ptr<SessionsBackend> core_sessions_backend();

}  // namespace korvane::desktop::workspace::sessions
