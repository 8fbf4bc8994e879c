// Typed keys of a session's panes on their way to tmux.
#include "core/session/tmux_session.h"

#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "common/async/event.h"
#include "mux/tmux/key_batch.h"

namespace korvane::core::session {

namespace control = mux::tmux::control;

void TmuxSession::type(const std::string& pane, std::string bytes) {
  Typed item{pane, SecretString(bytes), {}};
  secure_zero(bytes.data(), bytes.size());
  bool serving = false;
  {
    std::lock_guard l(client_mu_);
    serving = client_ != nullptr;
  }
  if (!serving) return;  // zeroed as it goes
  std::shared_ptr<async::Event> wake;
  {
    // Stamped under the queue's lock: a key the input task has not seen
    // when it takes the due batches is stamped after them.
    std::lock_guard l(panes_mu_);
    item.at = control::KeyBatches::Clock::now();
    typed_.push_back(std::move(item));
    wake = std::move(typed_wake_);
  }
  if (wake) wake->set();
}

asio::awaitable<void> TmuxSession::input_task(std::shared_ptr<control::Client> client, Cancel cancel) {
  control::KeyBatches batches;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (!cancel.is_cancelled()) {
    std::vector<Typed> items;
    auto wake = async::Event::make();
    control::KeyBatches::Clock::time_point now;
    {
      // Read with the queue: every key typed before `now` is in `items`, so
      // a batch taken at `now` has all of its keys (a late thread cannot
      // split one).
      std::lock_guard l(panes_mu_);
      items = std::exchange(typed_, {});
      now = control::KeyBatches::Clock::now();
      if (items.empty() && batches.empty()) typed_wake_ = wake;
    }
    for (auto& item : items) batches.add(item.pane, item.bytes.view(), item.at);
    items.clear();
    if (batches.empty()) {
      const auto stop = cancel.on_cancel([wake] { wake->set(); });
      co_await wake->wait();
      continue;
    }
    // Keys that come meanwhile carry the time they were typed: waiting for
    // the earliest batch's end is enough to put each in its batch.
    const auto due = *batches.due();
    if (now < due) {
      timer.expires_at(due);
      std::error_code ec;
      co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    auto due_now = batches.take(now);
    key_sends_.fetch_add(due_now.size());
    (void)client->send_batches(std::move(due_now));
  }
}

}  // namespace korvane::core::session
