#pragma once
// The control task's own picture of what it asked tmux for and what it knows
// of single panes; it applies notifications and answers to the shared model.
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/async/oneshot.h"
#include "mux/tmux/control_line.h"
#include "mux/tmux/restore.h"
#include "mux/tmux/shared.h"

namespace korvane::mux::tmux::control {

inline constexpr std::size_t kMaxRestores = 4;
inline constexpr std::uint32_t kMaxHistoryLimit = 50000;

struct RestoreEntry {
  std::optional<restore::PaneState> state;
  std::vector<std::string> history, alternate;
  std::optional<std::vector<std::string>> visible;
  std::uint8_t attempts = 0;
  std::uint32_t history_limit = 0;
  bool begun = false;
  bool output_seen = false;
  bool paused = false;
};

struct ReaderEnd {
  Outcome outcome = Outcome::lost;
  std::string text;
};

class Tracker {
public:
  using Clock = std::chrono::steady_clock;
  explicit Tracker(std::shared_ptr<Shared> shared) : s_(std::move(shared)) {}

  // The handshake's slot for the channel's first answer block.
  std::optional<async::OneShotSender<Answer>> handshake;
  parser::ControlParser parser;
  bool detaching = false;

  // One complete line from tmux; an end when it ends the reader.
  asio::awaitable<std::optional<ReaderEnd>> line(std::string_view line);
  // The 500 ms tick: the command time limit, then the status poll.
  std::optional<ReaderEnd> tick();

  void refresh_all();
  void refresh_window(const std::string& window);
  void set_visible_panes(std::optional<std::unordered_set<std::string>> panes);
  void extend_history(const std::string& pane, std::uint32_t extra);
  void zoom_pane(const std::string& pane);
  void request_restore(const std::string& pane, bool paused);
  void finish(const ReaderEnd& end);

  // For tests and statistics.
  std::size_t restoring() const { return entries_.size(); }
  std::size_t waiting() const { return restore_queue_.size(); }

private:
  asio::awaitable<std::optional<ReaderEnd>> event(parser::ControlEvent& e);
  asio::awaitable<std::optional<ReaderEnd>> answer(parser::ControlEvent& e);
  asio::awaitable<void> output(const std::string& pane, std::string_view data);
  asio::awaitable<void> visible_capture(const std::string& pane, Answer& a);
  std::optional<ReaderEnd> apply_windows(const Answer& a);
  void one_window(const std::string& window, const Answer& a);
  void session_answer(const Answer& a);
  void attached_answer(const Answer& a);
  void pane_mode_answer(const std::string& pane, const Answer& a);
  void panes_answer(const std::optional<std::string>& window, const Answer& a);
  void status_answer(const Answer& a);
  void apply_pane_status(const std::string& pane, const PaneStatus& st);
  void layout_changed(const parser::ControlEvent& e);
  void window_closed(const std::string& window, bool unlinked);
  void pane_paused(const std::string& pane);
  bool pane_visible(const std::string& pane) const;
  void forget_pane(const std::string& pane);
  void start_restores();
  void query_restore_state(const std::string& pane);
  void restore_state_answer(const std::string& pane, const Answer& a);
  void block_begun(const parser::BlockHeader& h);
  void unzoom();
  void poll_status();
  void publish_model();
  void publish_progress();
  void emit(ClientEvent e);
  void submit(std::string_view command, Reply reply) { s_->queue.submit_detached(command, std::move(reply)); }

  std::shared_ptr<Shared> s_;
  std::deque<std::string> restore_queue_;
  std::optional<std::string> zoomed_;
  // The height tmux gave for a pane right before its screen capture.
  std::optional<std::pair<std::string, std::size_t>> capture_height_;
  std::unordered_map<std::string, RestoreEntry> entries_;
  std::unordered_set<std::string> streamed_, paused_, switched_off_;
  std::unordered_map<std::string, std::deque<Clock::time_point>> pause_times_;
  std::unordered_map<std::string, PaneStatus> status_cache_;
  std::unordered_map<std::string, std::uint32_t> history_limits_;
  std::optional<std::unordered_set<std::string>> visible_;
  std::uint32_t poll_ticks_ = 0;
  bool status_poll_in_flight_ = false;
  bool first_model_ = true;
};

}  // namespace korvane::mux::tmux::control
