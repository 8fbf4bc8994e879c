#pragma once
// Waiting on a Cancel token from a coroutine, and racing work against it.

#include <optional>
#include <typeinfo>

#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "common/async/event.h"
#include "common/async/strand.h"
#include "common/cancel.h"

namespace korvane::async {

// Completes when the token is cancelled (at once when it already is).
inline asio::awaitable<void> cancelled(Cancel token) {
  auto ev = Event::make();
  auto reg = token.on_cancel([ev] { ev->set(); });
  if (!co_await ev->wait()) throw_aborted();
}

// The same, but a race that drops it (the other side finished first) ends it
// without the exception above: for races a hot loop loses on every pass.
inline asio::awaitable<void> cancelled_quietly(Cancel token) {
  auto ev = Event::make();
  auto reg = token.on_cancel([ev] { ev->set(); });
  (void)co_await ev->wait();
}

namespace detail {
template <class T>
asio::awaitable<std::optional<T>> race_cancel(asio::awaitable<T> op, Cancel token) {
  using namespace asio::experimental::awaitable_operators;
  auto stop = cancelled_quietly(std::move(token));
  if constexpr (is_variant<T>::value) {
    auto r = co_await (boxed(std::move(op)) || std::move(stop));
    if (r.index() == 0) co_return std::move(std::get<0>(r));
  } else {
    auto r = co_await (std::move(op) || std::move(stop));
    if (r.index() == 0) co_return std::move(std::get<0>(r));
  }
  co_return std::nullopt;
}
inline asio::awaitable<bool> race_cancel(asio::awaitable<void> op, Cancel token) {
  using namespace asio::experimental::awaitable_operators;
  auto stop = cancelled_quietly(std::move(token));
  auto r = co_await (std::move(op) || std::move(stop));
  co_return r.index() == 0;
}
}  // namespace detail

// The operation's value, or nothing when the token was cancelled first.
// The token's side loses whenever the operation finishes: it ends quietly.
template <class T>
asio::awaitable<std::optional<T>> unless_cancelled(asio::awaitable<T> op, Cancel token) {
  auto race = detail::race_cancel(std::move(op), std::move(token));
  co_return co_await on_a_strand(std::move(race));
}

inline asio::awaitable<bool> unless_cancelled(asio::awaitable<void> op, Cancel token) {
  auto race = detail::race_cancel(std::move(op), std::move(token));
  co_return co_await on_a_strand(std::move(race));
}

}  // namespace korvane::async
