#pragma once
// One terminal of a session with its event fan-out: the tab, the sessions
// page and the notices subscribe; the terminal's worker never waits for them.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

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

class TerminalLink final : public term::TerminalEventSink {
public:
  // "core.invalid_input" for a size or scrollback the terminal refuses.
  static Result<std::shared_ptr<TerminalLink>> create(const TerminalSettings& settings, term::Dispatcher dispatch);

  const RecordId& id() const { return id_; }
  const std::shared_ptr<term::Terminal>& terminal() const { return terminal_; }
  term::EventFanout<term::TerminalEvent>& events() { return fanout_; }
  // The worker's encoded keys and replies go here; waits until it is in place.
  void attach_input(std::shared_ptr<term::InputSink> sink);

  void on_terminal_event(term::TerminalEvent event) override;
  // The last directory the program reported (OSC 7), and whether it ended.
  std::optional<std::string> working_directory() const;
  bool ended() const { return ended_.load(); }

  // The program reads with echo off (a password prompt); the view shows it.
  void set_hidden_input(bool on) { hidden_input_.store(on); }
  bool hidden_input() const { return hidden_input_.load(); }

  explicit TerminalLink(term::Dispatcher dispatch) : fanout_(std::move(dispatch)) {}

private:
  RecordId id_ = RecordId::make();
  std::shared_ptr<term::Terminal> terminal_;
  term::EventFanout<term::TerminalEvent> fanout_;
  std::atomic<bool> hidden_input_{false};
  std::atomic<bool> ended_{false};
  mutable std::mutex mu_;
  std::optional<std::string> cwd_;
};

// Bytes as a view for the binding.
inline std::string_view as_text(std::span<const std::uint8_t> b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

}  // namespace korvane::core::session
