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

namespace {

asio::awaitable<void> run_relay(RelayWork work, std::string peer, Slots::Permit permit,
                                std::shared_ptr<TunnelStats> stats, std::shared_ptr<void> keep,
                                std::function<void()> on_change) {
  struct Leave {
    TunnelStats& stats;
    std::function<void()>& changed;
    ~Leave() {
      stats.active.fetch_sub(1);
      if (changed) changed();
    }
  } leave{*stats, on_change};
  // A relay that throws (a bug) ends like one that failed; the slot still comes back.
  try {
    auto body = work();
    co_await std::move(body);
  } catch (...) {
  }
  (void)peer;
  (void)keep;
  (void)permit;
}

}  // namespace

void admit_connection(RelayWork work, std::string peer, const ListenerShare& listener) {
  auto permit = listener.connections ? listener.connections->try_take() : std::nullopt;
  if (!permit) {
    listener.stats->refused.fetch_add(1);
    return;  // `work` goes here, and with it the connection
  }
  listener.stats->admitted.fetch_add(1);
  listener.stats->active.fetch_add(1);
  if (listener.on_change) listener.on_change();
  asio::co_spawn(listener.executor,
                 run_relay(std::move(work), std::move(peer), std::move(*permit), listener.stats, listener.keep,
                           listener.on_change),
                 asio::detached);
}

}  // namespace korvane::core::tunnel
