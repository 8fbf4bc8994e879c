#pragma once
// Desktop notifications for agents that wait on the user: one per request,
// with the buttons the request offers; the user's answer goes back to the
// pane through the same checks as from the window.
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <asio/any_io_executor.hpp>

#include "core/mux/herdr_links.h"
#include "core/mux/hub.h"
#include "core/mux/plain_shells.h"
#include "platform-desktop/notifier/notifier.h"

namespace korvane::core::multiplexer {

struct NoticeLabels {
  std::string needs_you = "{agent} needs you";
  std::string pane_text = "Pane text: ";  // the summary is what the pane printed
  std::string allow = "Allow", deny = "Deny", open = "Open", reply = "Reply";
  // A finished command a plain shell's user asked to hear about.
  std::string finished_after = "Command finished after {duration}";
  std::string finished = "Command finished";
  std::string failed = "Command ended with status {status}";
  // An agent's work in a session the user asked to hear about ended.
  std::string session_title = "{session} on {host}";
  std::string done_with = "Done: {activity}";
  std::string agent_error = "{agent} stopped with an error";
};

// What the user answered on a notification: Allow, Deny or a typed reply.
struct NoticeAnswer {
  enum class Kind : std::uint8_t { approve, deny, reply };
  Kind kind = Kind::approve;
  std::string text;    // the reply as typed
  std::string notice;  // the notification's key, to withdraw it once answered
};

// "4 s", "2 min 5 s", "1 h 3 min".
std::string duration_text(std::int64_t ms);

class AgentNotifications : public std::enable_shared_from_this<AgentNotifications> {
public:
  using OpenSink = std::function<void(const std::string& host, const std::string& key, const std::string& pane)>;
  static std::shared_ptr<AgentNotifications> create(std::shared_ptr<HerdrLinks> links, asio::any_io_executor ex,
                                                    NoticeLabels labels, OpenSink on_open);
  // The notifier's event sink, and the notifier: the program's one, whose
  // events for the agents' notifications come here until detach.
  std::function<void(notifier::Event)> sink();
  void attach(std::shared_ptr<notifier::Notifier> n);
  void detach();
  // The last answer's audit result, for whoever asked.
  std::function<void(const approval::AuditResult&)> on_result;
  // When set, Allow, Deny and typed replies go to the window (which may
  // refuse them while locked, and tells the outcome) instead of straight to
  // the pane.
  using AnswerSink = std::function<void(const std::string& host, const std::string& key, const std::string& pane,
                                        const NoticeAnswer& answer)>;
  void on_answer(AnswerSink sink);

  // When set, herdr's classified requests go there (the hub, which decides
  // whether each is shown and hands it back through present) instead of
  // straight to show; false from it: shown here as before.
  using RequestRoute = std::function<bool(const std::string& host, const std::string& key, const mux::AgentInfo& agent)>;
  void route_requests(RequestRoute route);

  // The notification of that key goes from the screen (an answered request's).
  void withdraw(const std::string& key);
  // One notification for the agent's pending request, with its buttons.
  void show(const std::string& host, const std::string& key, const mux::AgentInfo& agent);
  // What a plain shell asked to be told (a program's notice, a finished
  // command); using it opens the shell's session.
  void tell(const PlainNotice& n);
  // A notice the hub raised: an agent's as show() has it, any other with
  // the hub's title and text and Open.
  void present(const HubNotice& n);
  // The manager's view moved on: the notification of a request that no
  // longer waits (answered anywhere, its dialog gone, its session gone) goes
  // from the screen, so no live-looking button is left that sends nothing.
  void settle(const ViewEvent& e);

private:
  AgentNotifications(std::shared_ptr<HerdrLinks> links, asio::any_io_executor ex, NoticeLabels labels, OpenSink open)
      : links_(links), ex_(std::move(ex)), labels_(std::move(labels)), on_open_(std::move(open)) {}
  void answer(notifier::Event e);
  void requested(const std::string& host, const std::string& key, const mux::AgentInfo& agent);

  std::weak_ptr<HerdrLinks> links_;
  asio::any_io_executor ex_;
  NoticeLabels labels_;
  OpenSink on_open_;
  std::mutex m_;
  std::shared_ptr<notifier::Notifier> notifier_;
  std::unique_ptr<notifier::Notifier::Route> route_;
  AnswerSink answer_sink_;
  RequestRoute request_route_;
  // The agents' request notifications on the screen: their key, the
  // session key and pane they stand for and the request they offer answers to.
  struct Shown {
    std::string session_key, pane, request_id;
  };
  std::map<std::string, Shown> shown_;
  void remember_locked(const std::string& notice, const std::string& key, const mux::AgentInfo& agent);
};

}  // namespace korvane::core::multiplexer
