/*
 * Keeps tmux's sizes in step with the views while a control client runs, and settles what follows
 * once it ends. Resizer::set and remove edit a private map and publish it whole through a watch;
 * run waits on that watch and turns each burst of changes into commands. The answer of
 * remote_session_exists feeds decide_end, which maps an outcome to one next step. Apart from
 * these, watch_session repeats a probe and leaves its answers in a WatchCell for readers on other
 * tasks.
 */
#include "mux/tmux/session_control.h"

#include <algorithm>

#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "common/async/cancel_wait.h"
#include "mux/tmux/listing.h"

namespace korvane::mux::tmux::control {
namespace {

// Zero becomes 1 and 12000 becomes 10000, so neither a pending nor a stored size leaves the range.
std::uint16_t bounded(std::uint16_t v) { return std::clamp<std::uint16_t>(v, 1, kMaxCells); }

}  // namespace

void Resizer::set(std::string target, Size size) {
  current_[std::move(target)] = {bounded(size.first), bounded(size.second)};
  // The whole map is published, not the one change, so a reader that skipped several versions
  // still gets every current size.
  sizes_.set(current_);
}

void Resizer::remove(const std::string& target) {
  current_.erase(target);
  sizes_.set(current_);
}

asio::awaitable<void> Resizer::run(std::optional<Size> pending, Cancel cancel) {
  // An unknown version counts as an old one: the client-wide size is used.
  const auto v = client_->shared()->version;
  const bool per_window = v && *v >= Version{3, 3};
  if (pending) {
    auto sending = client_->resize(bounded(pending->first), bounded(pending->second));
    (void)co_await std::move(sending);
  }
  asio::steady_timer pause(co_await asio::this_coro::executor);
  std::uint64_t seen = 0;  // sizes set before the start count as a change
  while (!cancel.is_cancelled() && client_->status().outcome == Outcome::running) {
    auto changing = sizes_.changed(seen);
    auto changed = co_await async::unless_cancelled(std::move(changing), cancel);
    if (!changed) co_return;
    // A drag changes the sizes many times: one pass for the burst.
    pause.expires_after(std::chrono::milliseconds(100));
    co_await pause.async_wait(asio::use_awaitable);
    const auto snap = sizes_.get();
    // Taken from the snapshot read after the pause, so changes made during the pause belong to
    // this pass, while one made during the sends below wakes the next pass.
    seen = snap.version;
    ++passes_;
    for (const auto& [target, size] : snap.value) {  // std::map: byte order of the targets
      if (per_window) {
        // Keys that are no valid window id have no window to size, and an unchecked key must not
        // get into the quoted command.
        if (!target.starts_with('@') || !encode::target_id(target)) continue;
        // "@3" at 120 by 40 gives refresh-client -C '@3:120x40'.
        std::string line = fmt::format("refresh-client -C '{}:{}x{}'", target, size.first, size.second);
        auto sending = client_->send_line(std::move(line));
        (void)co_await std::move(sending);
      } else {
        auto sending = client_->resize(size.first, size.second);
        (void)co_await std::move(sending);
      }
    }
  }
}

asio::awaitable<Existence> remote_session_exists(RemoteTransport& transport, std::string tmux_path,
                                                 std::optional<std::string> socket, ExpectedSession expected) {
  auto command = listing::list_sessions_command(tmux_path, socket);
  // Each failure here gives unknown rather than no, because decide_end gives the session up as
  // gone on a firm no.
  if (!command) co_return Existence::unknown;
  auto querying = transport.query(QueryRequest{.command = std::move(*command)});
  auto out = co_await std::move(querying);
  if (!out) co_return Existence::unknown;
  auto rows = mux::listing::parse_lines(out->status.has_value(), static_cast<std::int32_t>(out->status.value_or(0)),
                                        out->out, out->err);
  if (!rows) co_return Existence::unknown;
  // The id alone is not enough: a restarted tmux server counts its ids from $0 again, so the
  // creation time has to match too.
  for (const auto& r : *rows)
    if (fmt::format("${}", r.id) == expected.id && static_cast<std::uint64_t>(r.created) == expected.created)
      co_return Existence::yes;
  co_return Existence::no;
}

EndStep decide_end(Outcome outcome, bool connection_closed, Existence exists, RestartLimiter& limiter,
                   RestartLimiter::Clock::time_point now) {
  using K = EndStep::Kind;
  switch (outcome) {
    case Outcome::running:
    case Outcome::detached: return {K::nothing};
    case Outcome::exited:
    case Outcome::lost:
      if (connection_closed) return {K::closed};
      if (exists == Existence::no) return {K::gone};
      return {K::reattach};
    case Outcome::failed:
      // Only a failure uses up the limiter; an exit or a loss reattaches without delay. Once the
      // limiter admits no more, the caller falls back.
      if (auto delay = limiter.admit(now)) return {K::reattach, *delay};
      return {K::fall_back};
  }
  return {K::nothing};
}

void WatchCell::record(ProbeAnswer answer) {
  std::lock_guard l(m_);
  last_ = std::move(answer);
  ++answers_;
}

bool WatchCell::seen() const {
  std::lock_guard l(m_);
  return last_.has_value();
}

std::optional<ProbeAnswer> WatchCell::last() const {
  // Returns a copy, so the caller holds nothing of the cell after the lock is released.
  std::lock_guard l(m_);
  return last_;
}

std::uint64_t WatchCell::answers() const {
  std::lock_guard l(m_);
  return answers_;
}

namespace {

asio::awaitable<void> probe_loop(std::shared_ptr<RemoteTransport> transport, SessionTarget target,
                                 std::shared_ptr<WatchCell> cell, std::chrono::steady_clock::duration every) {
  asio::steady_timer pause(co_await asio::this_coro::executor);
  for (;;) {
    auto querying = transport->query(QueryRequest{.command = target.probe_command});
    // A missing exit status compares unequal to 0 and so counts as a failed probe.
    if (auto out = co_await std::move(querying); out && out->status == 0u)
      if (auto answer = mux::tmux::parser::query_answer(target, out->out)) cell->record(std::move(*answer));
    pause.expires_after(every);
    asio::error_code ec;
    co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
  }
}

}  // namespace

asio::awaitable<void> watch_session(std::shared_ptr<RemoteTransport> transport, SessionTarget target,
                                    Cancel cancel, std::shared_ptr<WatchCell> cell,
                                    std::chrono::steady_clock::duration every) {
  if (!transport || !cell) co_return;
  // The loop has no end of its own short of a timer error; the token is what stops it.
  auto watching = async::unless_cancelled(probe_loop(std::move(transport), std::move(target), std::move(cell), every),
                                          std::move(cancel));
  (void)co_await std::move(watching);
}

}  // namespace korvane::mux::tmux::control
