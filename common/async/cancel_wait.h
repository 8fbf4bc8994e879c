#pragma once
// Waiting on a Cancel token from a coroutine, and racing work against it.

#include <optional>

#include <asio/experimental/awaitable_operators.hpp>

#include "common/async/event.h"
#include "common/cancel.h"

namespace korvane::async {

// Completes when the token is cancelled (at once when it already is).
inline asio::awaitable<void> cancelled(Cancel token) {
  auto ev = Event::make();
  auto reg = token.on_cancel([ev] { ev->set(); });
  if (!co_await ev->wait()) throw_aborted();
}

// The operation's value, or nothing when the token was cancelled first.
template <class T>
asio::awaitable<std::optional<T>> unless_cancelled(asio::awaitable<T> op, Cancel token) {
  using namespace asio::experimental::awaitable_operators;
  auto r = co_await (std::move(op) || cancelled(std::move(token)));
  if (r.index() == 0) co_return std::move(std::get<0>(r));
  co_return std::nullopt;
}

inline asio::awaitable<bool> unless_cancelled(asio::awaitable<void> op, Cancel token) {
  using namespace asio::experimental::awaitable_operators;
  auto r = co_await (std::move(op) || cancelled(std::move(token)));
  co_return r.index() == 0;
}

}  // namespace korvane::async
