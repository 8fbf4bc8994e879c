/*
 * Pairs the commands sent to tmux with the answer blocks that come back, relying on order alone. A
 * submitted command is written at once while there is room, and otherwise waits in a backlog that
 * take_answered drains as blocks finish. One mutex covers both deques, the byte count and the
 * stored failure, and it is held during the write so that the order in flight is the order in
 * which lines reach the writer. The coroutines at the end wrap this for callers that want to wait
 * for an answer.
 */
#include "mux/tmux/queue.h"

#include "common/result.h"
#include "common/secret.h"
#include "mux/text.h"
#include "mux/tmux/parser.h"

namespace korvane::mux::tmux::control {

void wipe(std::string& s) noexcept {
  // The spare capacity too: typed text may have been longer before.
  if (s.capacity() > 0) secure_zero(s.data(), s.capacity());
  s.clear();
}

namespace {

// A line break or ";" could make one line run as several commands, whose extra answer blocks would
// be paired with the wrong replies. A ";" inside quotes is refused too.
bool one_command(std::string_view command) {
  return command.size() <= kMaxCommandBytes && command.find_first_of("\r\n;") == std::string_view::npos &&
         command.find_first_not_of(" \t\v\f") != std::string_view::npos;
}

}  // namespace

MuxResult<void> Queue::submit(std::string_view command, Reply reply) {
  if (!one_command(command)) return invalid_input();
  std::lock_guard l(m_);
  return submit_locked(command, std::move(reply));
}

MuxResult<void> Queue::submit_pair(std::string_view first, Reply first_reply, std::string_view second,
                                   Reply second_reply) {
  // Both are checked before the first is queued, so an invalid second command stops the pair with
  // nothing written.
  if (!one_command(first) || !one_command(second)) return invalid_input();
  std::lock_guard l(m_);
  TRY(submit_locked(first, std::move(first_reply)));
  return submit_locked(second, std::move(second_reply));
}

// The caller must hold m_, which is not recursive.
MuxResult<void> Queue::submit_locked(std::string_view command, Reply reply) {
  if (failure_) return std::unexpected(*failure_);
  std::string line;
  line.reserve(command.size() + 1);
  line.append(command);
  line += '\n';
  // A non-empty backlog sends new commands to its end even when a slot is free; otherwise they
  // would overtake older ones. With 32 in flight, the 33rd waits here.
  if (in_flight_.size() >= kMaxInFlight || !backlog_.empty()) {
    if (backlog_.size() >= kMaxBacklog || backlog_bytes_ + line.size() > kMaxBacklogBytes) {
      wipe(line);
      return mux_fail(MuxError::Kind::busy);
    }
    backlog_bytes_ += line.size();
    backlog_.push_back({std::move(reply), std::nullopt, std::move(line)});
    return {};
  }
  if (!writer_(std::move(line))) {
    wipe(line);
    return mux_fail(MuxError::Kind::transport, "client ended");
  }
  // The clock starts at the write, so time spent in the backlog does not count towards late.
  in_flight_.push_back({std::move(reply), Clock::now(), {}});
  return {};
}

bool Queue::write_raw(std::string line) {
  std::lock_guard l(m_);
  return writer_(std::move(line));
}

std::optional<Reply> Queue::take_answered() {
  std::lock_guard l(m_);
  if (in_flight_.empty()) return std::nullopt;
  const auto now = Clock::now();
  Entry done = std::move(in_flight_.front());
  in_flight_.pop_front();
  while (!backlog_.empty() && in_flight_.size() < kMaxInFlight) {
    Entry e = std::move(backlog_.front());
    backlog_.pop_front();
    backlog_bytes_ -= e.line.size();
    // When the writer is closed the entry is dropped along with its sender, which ends its
    // waiter's wait, and the loop moves on to the next one.
    if (!writer_(std::move(e.line))) {
      wipe(e.line);
      continue;
    }
    e.sent = now;
    in_flight_.push_back(std::move(e));
  }
  wipe(done.line);
  return std::move(done.reply);
}

ReplyKind Queue::front_kind(std::string* payload) const {
  std::lock_guard l(m_);
  if (in_flight_.empty()) return ReplyKind::none;
  if (payload) *payload = in_flight_.front().reply.payload;
  return in_flight_.front().reply.kind;
}

bool Queue::late(Clock::time_point now) const {
  std::lock_guard l(m_);
  if (in_flight_.empty() || !in_flight_.front().sent) return false;
  return now - *in_flight_.front().sent > kCommandLimit;
}

void Queue::fail(MuxError failure) {
  // Declared outside the lock's scope, so the senders are destroyed after m_ is free and code they
  // wake can use the queue again.
  std::deque<Entry> dropped;
  {
    std::lock_guard l(m_);
    // The first failure is kept; later calls only clear the queues.
    if (!failure_) failure_ = std::move(failure);
    dropped.swap(in_flight_);
    for (auto& e : backlog_) dropped.push_back(std::move(e));
    backlog_.clear();
    backlog_bytes_ = 0;
  }
  for (auto& e : dropped) wipe(e.line);
}

std::optional<MuxError> Queue::failure() const {
  std::lock_guard l(m_);
  return failure_;
}

std::size_t Queue::in_flight() const {
  std::lock_guard l(m_);
  return in_flight_.size();
}

std::size_t Queue::backlog() const {
  std::lock_guard l(m_);
  return backlog_.size();
}

MuxResult<std::vector<std::string>> answer_into_result(const Answer& answer) {
  if (answer.ok) return answer.lines;
  std::string joined;
  for (const auto& l : answer.lines) {
    if (!joined.empty()) joined += ' ';
    joined += l;
  }
  return mux_fail(MuxError::Kind::refused, clean_text(parser::lossy_text(joined), 500));
}

MuxResult<async::OneShotReceiver<Answer>> ask(Queue& queue, std::string_view command) {
  auto [tx, rx] = async::make_oneshot<Answer>();
  TRY(queue.submit(command, Reply{ReplyKind::waiter, {}, std::move(tx)}));
  return std::move(rx);
}

asio::awaitable<MuxResult<Answer>> answer_of(async::OneShotReceiver<Answer> asked) {
  auto answer = co_await asked.wait();
  if (!answer) co_return mux_fail(MuxError::Kind::transport, "client ended");
  co_return std::move(*answer);
}

asio::awaitable<MuxResult<Answer>> request(Queue& queue, std::string command) {
  CO_TRY(asked, ask(queue, command));
  co_return co_await answer_of(std::move(asked));
}

asio::awaitable<MuxResult<void>> send_all(Queue& queue, std::vector<std::string> lines) {
  std::vector<async::OneShotReceiver<Answer>> slots;
  slots.reserve(lines.size());
  MuxResult<void> out;
  for (auto& line : lines) {
    auto [tx, rx] = async::make_oneshot<Answer>();
    if (auto s = queue.submit(line, Reply{ReplyKind::waiter, {}, std::move(tx)}); !s) {
      out = std::unexpected(s.error());
      break;
    }
    slots.push_back(std::move(rx));
  }
  // The queue made its own copies, so these can be wiped before the first wait, also when a submit
  // failed.
  for (auto& line : lines) wipe(line);
  if (!out) co_return out;
  for (auto& slot : slots) {
    auto answer = co_await slot.wait();
    if (!answer) co_return mux_fail(MuxError::Kind::transport, "client ended");
    CO_CHECK(answer_into_result(*answer));
  }
  co_return out;
}

}  // namespace korvane::mux::tmux::control
