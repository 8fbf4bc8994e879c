// The pane content restore flow: a state query and at most two captures per
// pane, four panes at a time; output of a pane is streamed only after.
#include <algorithm>

#include <fmt/format.h>

#include "mux/tmux/encode.h"
#include "mux/tmux/tracker.h"

namespace korvane::mux::tmux::control {
namespace {

bool pane_id(std::string_view s) { return s.size() >= 2 && s[0] == '%' && encode::target_id(s).has_value(); }

}  // namespace

void Tracker::request_restore(const std::string& pane, bool paused) {
  if (!s_->restore_enabled) {
    // Without restores the pane streams at once: its output must not be lost.
    streamed_.insert(pane);
    return;
  }
  streamed_.erase(pane);
  if (auto it = entries_.find(pane); it != entries_.end()) {
    it->second.paused = it->second.paused || paused;
    return;
  }
  if (std::find(restore_queue_.begin(), restore_queue_.end(), pane) == restore_queue_.end())
    restore_queue_.push_back(pane);
  if (paused) paused_.insert(pane);
  start_restores();
}

void Tracker::start_restores() {
  while (entries_.size() < kMaxRestores && !restore_queue_.empty()) {
    const std::string pane = restore_queue_.front();
    restore_queue_.pop_front();
    RestoreEntry e;
    e.paused = paused_.contains(pane);
    entries_.insert_or_assign(pane, std::move(e));
    query_restore_state(pane);
  }
  publish_progress();
}

void Tracker::query_restore_state(const std::string& pane) {
  if (!pane_id(pane)) return;
  if (auto it = entries_.find(pane); it != entries_.end()) {
    ++it->second.attempts;
    it->second.history.clear();
    it->second.alternate.clear();
    it->second.visible.reset();
    it->second.state.reset();
    // tmux drops a paused pane's output until it continues: continuing after
    // the captures would lose what the pane wrote between them and then.
    // Continued first, output from then on is either in the captures (it
    // comes before their answers) or streamed after them.
    if (it->second.paused) {
      it->second.paused = false;
      paused_.erase(pane);
      submit(fmt::format("refresh-client -A '{}:continue'", pane), Reply::of(ReplyKind::none));
    }
  }
  {
    std::lock_guard l(s_->stats_m);
    ++s_->stats.restores;
  }
  submit(fmt::format("display-message -p -t {} '{}'", *encode::target_id(pane), restore::kPaneStateFormat),
         Reply::of(ReplyKind::pane_state, pane));
}

void Tracker::restore_state_answer(const std::string& pane, const Answer& a) {
  auto it = entries_.find(pane);
  std::optional<restore::PaneState> state;
  if (a.ok && !a.lines.empty()) state = restore::parse_state(a.lines.front());
  if (!state) {
    if (it != entries_.end()) entries_.erase(it);
    start_restores();
    return;
  }
  const auto own = history_limits_.find(pane);
  std::uint32_t limit = own != history_limits_.end() ? own->second : s_->history_limit.load();
  limit = std::min(limit, state->history_size);
  const auto t = *encode::target_id(pane);
  if (state->alternate_on) {
    // The saved screen has the height the pane had when its program switched
    // over: at most the screen's lines are asked, so the bound is known.
    const std::uint32_t rows = std::max<std::uint32_t>(state->height, 1);
    submit(fmt::format("capture-pane -p -e -a -q -t {} -S 0 -E {}", t, rows - 1),
           Reply::of(ReplyKind::alternate_capture, pane, rows));
  } else if (limit != 0) {
    // Joined (-J), so a long line comes back whole and rewraps at our width;
    // the answer still has at most `limit` lines, which is checked.
    submit(fmt::format("capture-pane -p -e -J -t {} -S -{} -E -1", t, limit),
           Reply::of(ReplyKind::history_capture, pane, limit));
  }
  (void)s_->queue.submit_pair(fmt::format("display-message -p -t {} '#{{pane_height}}'", t),
                        Reply::of(ReplyKind::pane_height, pane), "capture-pane -p -e -t " + t,
                        Reply::of(ReplyKind::visible_capture, pane));
  if (it != entries_.end()) {
    it->second.state = std::move(state);
    it->second.history_limit = limit;
  }
}

asio::awaitable<void> Tracker::visible_capture(const std::string& pane, Answer& a) {
  auto it = entries_.find(pane);
  if (it == entries_.end()) co_return;
  // Paused while restoring: the captures may predate the pause, so they are
  // taken again once the pane continues.
  if ((it->second.output_seen && it->second.attempts < 3) || it->second.paused) {
    query_restore_state(pane);
    co_return;
  }
  RestoreEntry e = std::move(it->second);
  entries_.erase(it);
  if (e.state) {
    // The pane's terminal may still show what it had before (a reattach, a
    // pause, more history asked): it is reset first, so the replay is the
    // whole of it and nothing shows twice.
    const std::string bytes = "\x1b" "c" + restore::replay(*e.state, e.history, e.alternate, a.lines);
    if (s_->sink) co_await s_->sink->output(pane, bytes);
  }
  streamed_.insert(pane);
  start_restores();
}

void Tracker::extend_history(const std::string& pane, std::uint32_t extra) {
  const auto own = history_limits_.find(pane);
  const std::uint64_t current = own != history_limits_.end() ? own->second : s_->history_limit.load();
  history_limits_[pane] = static_cast<std::uint32_t>(std::min<std::uint64_t>(current + extra, kMaxHistoryLimit));
  request_restore(pane, false);
}

}  // namespace korvane::mux::tmux::control
