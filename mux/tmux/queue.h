#pragma once
// The commands written to tmux and not yet answered. tmux answers in order,
// so every finished block belongs to the oldest command in flight.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/async/oneshot.h"
#include "mux/error.h"
#include "mux/tmux/control_line.h"

namespace korvane::mux::tmux::control {

struct Answer {
  std::vector<std::string> lines;
  bool ok = false;
  parser::BlockHeader header;
};

enum class ReplyKind : std::uint8_t {
  none = 0, list_windows = 1, list_panes = 2, one_window = 3, session = 4, attached_count = 5, pane_mode = 6,
  pane_state = 7, history_capture = 8, alternate_capture = 9, visible_capture = 10, pane_status = 11,
  pane_height = 12, waiter = 255,
};

struct Reply {
  ReplyKind kind = ReplyKind::none;
  std::string payload;  // the window or pane id the command was about
  std::optional<async::OneShotSender<Answer>> waiter;
  std::uint32_t max_lines = 0;  // a capture's bound, known when it was asked

  static Reply of(ReplyKind k, std::string payload = {}, std::uint32_t max_lines = 0) {
    return {k, std::move(payload), std::nullopt, max_lines};
  }
};

inline constexpr std::size_t kMaxInFlight = 32;
inline constexpr std::size_t kMaxBacklog = 4096;
inline constexpr std::size_t kMaxBacklogBytes = 8u << 20;
inline constexpr std::size_t kMaxCommandBytes = 4096;
inline constexpr std::chrono::seconds kCommandLimit{10};

class Queue {
public:
  using Clock = std::chrono::steady_clock;
  // Hands one line to the writer; false when the writer is closed.
  using Writer = std::function<bool(std::string&&)>;

  explicit Queue(Writer writer) : writer_(std::move(writer)) {}

  // Refuses over-long, blank and multi-command lines ("invalid input"), a
  // failed client (its failure), and a full backlog ("busy").
  MuxResult<void> submit(std::string_view command, Reply reply);
  void submit_detached(std::string_view command, Reply reply) { (void)submit(command, std::move(reply)); }
  // Two commands next to each other in the stream: nothing this client sends
  // can come between them.
  MuxResult<void> submit_pair(std::string_view first, Reply first_reply, std::string_view second, Reply second_reply);
  // Writes one raw line (the empty line that ends control mode) when still open.
  bool write_raw(std::string line);

  // The oldest command in flight for a finished block, the backlog moved up
  // behind it; nothing when none is in flight.
  std::optional<Reply> take_answered();
  ReplyKind front_kind(std::string* payload = nullptr) const;
  // The oldest command has waited more than the limit.
  bool late(Clock::time_point now) const;
  // Stores the failure (later submits get it) and drops every queued command;
  // their waiters see their slot dropped.
  void fail(MuxError failure);
  std::optional<MuxError> failure() const;
  std::size_t in_flight() const;
  std::size_t backlog() const;

private:
  MuxResult<void> submit_locked(std::string_view command, Reply reply);
  struct Entry {
    Reply reply;
    std::optional<Clock::time_point> sent;
    std::string line;  // backlog only
  };
  mutable std::mutex m_;
  Writer writer_;
  std::deque<Entry> in_flight_;
  std::deque<Entry> backlog_;
  std::size_t backlog_bytes_ = 0;
  std::optional<MuxError> failure_;
};

// An answer's lines, or "tmux refused the command" carrying its cleaned text.
MuxResult<std::vector<std::string>> answer_into_result(const Answer& answer);
// Submits with a waiter and waits for the whole answer; "transport failed:
// client ended" when the client ended first.
asio::awaitable<MuxResult<Answer>> request(Queue& queue, std::string command);
// The same in two steps: commands asked one after another travel together
// and their answers are awaited after, in the order tmux gives them.
MuxResult<async::OneShotReceiver<Answer>> ask(Queue& queue, std::string_view command);
asio::awaitable<MuxResult<Answer>> answer_of(async::OneShotReceiver<Answer> asked);
// Every line submitted before the first wait; the first refusal or failure ends it.
asio::awaitable<MuxResult<void>> send_all(Queue& queue, std::vector<std::string> lines);

void wipe(std::string& s) noexcept;

}  // namespace korvane::mux::tmux::control
