#pragma once
// What a terminal tells its session: one value per report, made on the
// terminal's worker thread. Replies to queries never appear here; the worker
// writes them to the input sink itself.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace korvane::term {

namespace event {
struct Bell {};
struct Title {
  std::string title;  // at most 1024 bytes, valid UTF-8
};
struct WorkingDirectory {
  std::string path;  // at most 4096 bytes
};
struct PromptMark {
  uint8_t mark = 0;  // 0 prompt shown, 1 input begins, 2 command runs, 3 command finished
  std::optional<std::string> command;  // mark 2, when known; at most 4096 bytes
  bool has_exit_code = false;          // mark 3
  int32_t exit_code = 0;
};
struct AgentStatus {
  std::string status;  // "idle", "working", "done", "blocked", "error", "clear"
  std::string kind;    // "", "permission", "question", "auth"
  int8_t progress = -1;
  std::string id, app, title, message;
};
struct Notification {
  uint32_t osc = 0;  // 9, 777
  std::string text;
};
struct Reset {};
struct FrameReady {};
// Multi-line input held back for the user's confirmation.
struct InputPreview {
  std::string preview;  // the first 200 characters
  uint32_t lines = 0;
};
// The program behind the terminal ended (a local shell's exit status).
struct ProcessExit {
  bool has_code = false;
  int32_t code = 0;
};
// The worker ended; sent exactly once per worker. A session fills in the exit
// status its program reported last (none reported: no code).
struct Exited {
  bool has_code = false;
  int32_t code = 0;
};
}  // namespace event

using TerminalEvent =
    std::variant<event::Bell, event::Title, event::WorkingDirectory, event::PromptMark, event::AgentStatus,
                 event::Notification, event::Reset, event::FrameReady, event::InputPreview, event::ProcessExit,
                 event::Exited>;

// Where a terminal's events go. Called on the worker thread; must not block.
class TerminalEventSink {
public:
  virtual ~TerminalEventSink() = default;
  virtual void on_terminal_event(TerminalEvent event) = 0;
};

}  // namespace korvane::term
