#include "core/tunnel/admission.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

namespace korvane::core::tunnel {

std::optional<Slots::Permit> Slots::try_take() {
  if (closed_.load()) return std::nullopt;
  auto n = free_.load();
  while (n > 0) {
    if (free_.compare_exchange_weak(n, n - 1)) return Permit(shared_from_this());
  }
  return std::nullopt;
}

asio::awaitable<std::optional<Slots::Permit>> Slots::take() {
  for (;;) {
    if (auto p = try_take()) co_return p;
    std::shared_ptr<async::Event> ev;
    {
      std::lock_guard l(m_);
      if (closed_.load()) co_return std::nullopt;
      // Given back between the try and the lock: its wake came before the park.
      if (free_.load() > 0) continue;
      ev = waiters_.park();
    }
    if (!co_await ev->wait()) {
      std::lock_guard l(m_);
      if (waiters_.leave(ev)) waiters_.wake_one();
      async::throw_aborted();
    }
  }
}

void Slots::give_back() {
  free_.fetch_add(1);
  std::lock_guard l(m_);
  waiters_.wake_one();
}

void Slots::close() {
  closed_.store(true);
  std::lock_guard l(m_);
  waiters_.wake_all();
}

namespace {

// What an admitted connection holds: given back once, by the relay's
// ConnectionDone or at the end of its task, whichever comes first.
class Hold {
public:
  Hold(Slots::Permit permit, std::shared_ptr<TunnelStats> stats, std::function<void()> on_change)
      : permit_(std::move(permit)), stats_(std::move(stats)), on_change_(std::move(on_change)) {}
  void give_back() {
    if (given_.exchange(true)) return;
    permit_.release();
    stats_->active.fetch_sub(1);
    if (on_change_) on_change_();
  }

private:
  std::atomic<bool> given_{false};
  Slots::Permit permit_;
  std::shared_ptr<TunnelStats> stats_;
  std::function<void()> on_change_;
};

asio::awaitable<void> run_relay(RelayWork work, std::string peer, std::shared_ptr<Hold> hold,
                                std::shared_ptr<void> keep) {
  struct Leave {
    Hold& hold;
    ~Leave() { hold.give_back(); }
  } leave{*hold};
  // A relay that throws (a bug) ends like one that failed; the slot still comes back.
  try {
    auto body = work([hold] { hold->give_back(); });
    co_await std::move(body);
  } catch (...) {
  }
  (void)peer;
  (void)keep;
}

}  // namespace

void admit_connection(RelayWork work, std::string peer, const ListenerShare& listener,
                      std::optional<Slots::Permit> taken) {
  auto permit = std::move(taken);
  if (!permit && listener.connections) permit = listener.connections->try_take();
  if (!permit) {
    listener.stats->refused.fetch_add(1);
    return;  // `work` goes here, and with it the connection
  }
  listener.stats->admitted.fetch_add(1);
  listener.stats->active.fetch_add(1);
  if (listener.on_change) listener.on_change();
  auto hold = std::make_shared<Hold>(std::move(*permit), listener.stats, listener.on_change);
  asio::co_spawn(listener.executor, run_relay(std::move(work), std::move(peer), std::move(hold), listener.keep),
                 asio::detached);
}

}  // namespace korvane::core::tunnel
