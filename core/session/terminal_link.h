#pragma once
// One terminal of a session with its event fan-out: the tab, the sessions
// page and the notices subscribe; the terminal's worker never waits for them.
// The link keeps what the program last reported (title, directory, agents).
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/cancel.h"
#include "common/record_id.h"
#include "common/result.h"
#include "term/binding/event_fanout.h"
#include "term/binding/terminal.h"

namespace korvane::core::session {

struct TerminalSettings {
  term::GridSize size;
  std::uint32_t scrollback_lines = 10000;
  // 0 block, 1 bar, 2 underline: what an application's cursor reset returns to.
  std::uint8_t cursor_style = 0;
};

// What an OSC 9 or OSC 777 "notify" asks the desktop to show, cleaned.
struct OscNotification {
  std::optional<std::string> title;
  std::string body;
  bool operator==(const OscNotification&) const = default;
};
// None for other numbers, progress reports (OSC 9;4;...) and blank texts.
std::optional<OscNotification> osc_notification(std::uint32_t osc, std::string_view text);
// Drops control, bidi embedding and isolate characters; keeps at most max_chars.
std::string clean_text(std::string_view text, std::size_t max_chars);

// A subscriber's queue overflowed: this many notices before the next were lost.
struct NoticesDropped {
  std::uint32_t count = 0;
};
// What subscribers receive: the terminal's events (never FrameReady or Reset),
// notifications already cleaned and throttled, and the count of lost ones.
using TerminalNotice = std::variant<term::TerminalEvent, OscNotification, NoticesDropped>;
using NoticeSubscriber = term::EventSubscriber<TerminalNotice>;

class TerminalLink final : public term::TerminalEventSink {
public:
  static constexpr std::size_t kAgentLimit = 256;
  static constexpr std::chrono::seconds kNotificationGap{1};

  // "core.invalid_input" for a size or scrollback the terminal refuses.
  static Result<std::shared_ptr<TerminalLink>> create(const TerminalSettings& settings, term::Dispatcher dispatch);

  const RecordId& id() const { return id_; }
  const std::shared_ptr<term::Terminal>& terminal() const { return terminal_; }
  term::EventFanout<TerminalNotice>& events() { return fanout_; }
  // A subscriber whose queue holds at most 1024 notices, the lost ones counted.
  static std::shared_ptr<NoticeSubscriber> subscriber(std::function<void(TerminalNotice)> deliver);
  // The worker's encoded keys and replies go here, from the operations and
  // output queued after this call on.
  void attach_input(std::shared_ptr<term::InputSink> sink);

  // Runs on the worker's thread (or recovery's); never waits for a subscriber.
  void on_terminal_event(term::TerminalEvent event) override;

  // What the program last reported; a reset empties them.
  std::string title() const;
  std::optional<std::string> working_directory() const;
  // Agent reports by id, oldest first, at most 256.
  std::vector<term::event::AgentStatus> agents() const;
  bool ended() const { return ended_.load(); }
  // The exit status the program reported; it stays after the end, and the
  // end's notice carries it for a subscriber that came later.
  std::optional<term::event::ProcessExit> exit_status() const;

  // While muted, bells reach no subscriber.
  void set_bell_muted(bool on) { bell_muted_.store(on); }
  // While set, OSC 9 and 777 reach subscribers as written (a Notification
  // event) instead of as desktop notices: the multiplexer manager, which
  // follows the shell, tells them through its own rate window.
  void set_notices_followed(bool on) { notices_followed_.store(on); }

  // The program reads with echo off (a password prompt); the view shows it.
  void set_hidden_input(bool on) { hidden_input_.store(on); }
  bool hidden_input() const { return hidden_input_.load(); }

  explicit TerminalLink(term::Dispatcher dispatch) : fanout_(std::move(dispatch)) {}

private:
  // False when the notification comes less than a second after the last shown one.
  bool notification_due();
  void update_state(const term::TerminalEvent& event);

  RecordId id_ = RecordId::make();
  std::shared_ptr<term::Terminal> terminal_;
  term::EventFanout<TerminalNotice> fanout_;
  std::atomic<bool> hidden_input_{false};
  std::atomic<bool> ended_{false};
  std::atomic<bool> bell_muted_{false};
  std::atomic<bool> notices_followed_{false};
  mutable std::mutex mu_;
  std::string title_;
  std::optional<std::string> cwd_;
  std::vector<term::event::AgentStatus> agents_;
  std::optional<term::event::ProcessExit> exit_;
  std::mutex notify_mu_;
  std::optional<std::chrono::steady_clock::time_point> last_notification_;
};

// Output fed once the terminal has room for it (the caller's reader waits, so
// the far side's flow control slows instead of this side buffering without
// bound); false when the terminal closed first or `run` fired.
asio::awaitable<bool> feed_when_room(const std::shared_ptr<term::Terminal>& t, std::string_view bytes,
                                     Cancel run = {});

// Bytes as a view for the binding.
inline std::string_view as_text(std::span<const std::uint8_t> b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

}  // namespace korvane::core::session
