#include "core/tunnel/link.h"

#include <asio/experimental/awaitable_operators.hpp>

#include "common/async/cancel_wait.h"
#include "common/async/timeout.h"
#include "core/session/connection_transport.h"

namespace korvane::core::tunnel {

void TunnelLink::set(std::shared_ptr<ssh::connection::Connection> connection) {
  ssh::LinkStatus st;
  {
    std::lock_guard l(mu_);
    conn_ = std::move(connection);
    st.ready = conn_ && conn_->alive();
  }
  if (status_->get().value != st) status_->set(st);
}

void TunnelLink::close() {
  {
    std::lock_guard l(mu_);
    conn_.reset();
  }
  status_->set(ssh::LinkStatus{false, true});
}

std::shared_ptr<ssh::connection::Connection> TunnelLink::current() const {
  std::lock_guard l(mu_);
  return conn_;
}

namespace {

asio::awaitable<bool> until_ready(async::Watch<ssh::LinkStatus>& status) {
  std::uint64_t seen = 0;
  for (;;) {
    auto snap = status.get();
    if (snap.value.closed) co_return false;
    if (snap.value.ready) co_return true;
    seen = snap.version;
    (void)co_await status.changed(seen);
  }
}

}  // namespace

asio::awaitable<void> until_closed(ssh::connection::PhaseCell phase) {
  auto& w = phase->watch();
  auto snap = w.get();
  while (snap.value < ssh::connection::kClosed) snap = co_await w.changed(snap.version);
}

asio::awaitable<bool> wait_connected(async::Watch<ssh::LinkStatus>& status, std::chrono::steady_clock::duration limit) {
  // Ready already, as for nearly every open: no race with a timer (two tasks
  // and a timer per connection were a good part of a short one's cost).
  const auto now = status.get();
  if (now.value.ready || now.value.closed) co_return now.value.ready;
  auto wait = until_ready(status);
  auto r = co_await async::with_timeout(std::move(wait), limit);
  co_return r.value_or(false);
}

asio::awaitable<void> follow_session(std::shared_ptr<session::TransportWatch> transports,
                                     std::shared_ptr<TunnelLink> link, Cancel cancel) {
  using namespace asio::experimental::awaitable_operators;
  auto snap = transports->get();
  while (!cancel.is_cancelled()) {
    if (snap.value.ended) break;
    auto conn = session::connection_of(snap.value.transport);
    link->set(conn);
    // Woken by a new session state, by this connection's end, or by the stop.
    auto next = transports->changed(snap.version);
    if (conn && conn->alive()) {
      auto end = until_closed(conn->phase());
      auto r = co_await async::unless_cancelled(std::move(next) || std::move(end), cancel);
      if (!r) break;
      if (r->index() == 1) {
        link->set(nullptr);
        auto again = co_await async::unless_cancelled(transports->changed(snap.version), cancel);
        if (!again) break;
        snap = std::move(*again);
        continue;
      }
      snap = std::get<0>(*r);
    } else {
      auto r = co_await async::unless_cancelled(std::move(next), cancel);
      if (!r) break;
      snap = std::move(*r);
    }
  }
  link->close();
}

}  // namespace korvane::core::tunnel
