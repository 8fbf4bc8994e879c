#pragma once
// The one way to make the executor an object touched from both core threads
// lives on (a connection, its channels, its timers): a strand over the given
// executor. Everything of that object then runs one piece at a time.
#include <optional>
#include <type_traits>
#include <typeinfo>
#include <variant>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace korvane::async {

using Strand = asio::strand<asio::any_io_executor>;

// The executor's own strand when it is one, else a new strand over it. The
// type is asked first: asio's target<T>() casts without looking.
inline Strand strand_of(const asio::any_io_executor& ex) {
  if (ex && ex.target_type() == typeid(Strand)) return *ex.target<Strand>();
  return asio::make_strand(ex);
}

// The same as an executor. Already a strand: wrapping it again would only add
// a hop, and split what must stay on one strand.
inline asio::any_io_executor make_strand(const asio::any_io_executor& ex) { return strand_of(ex); }

// The executor a strand runs on (the executor itself when it is none): a new
// strand over it shares the first one's worker thread, not its order.
inline asio::any_io_executor under_strand(const asio::any_io_executor& ex) {
  if (ex && ex.target_type() == typeid(Strand)) return ex.target<Strand>()->get_inner_executor();
  return ex;
}

namespace detail {
// co_spawn needs a value it can default-construct; a race's variant may have none.
template <class R>
asio::awaitable<std::optional<R>> boxed(asio::awaitable<R> op) {
  co_return co_await std::move(op);
}

// asio's || flattens a variant on its left into its own: a race over a race
// would lose which side of the inner one won, so such an operand goes boxed.
template <class T>
struct is_variant : std::false_type {};
template <class... T>
struct is_variant<std::variant<T...>> : std::true_type {};

}  // namespace detail

// Runs a race (an || of awaitables) on one strand. Its sides run on the
// caller's executor; on a plain one with two threads they would end on
// different threads, and the race's cancellation slots are not safe across
// threads. So the race runs on the caller's strand, or on a new one when the
// caller is on none (a strand of its own serialises nothing that was
// serialised before). Every race outside a strand goes through this.
inline bool is_strand(const asio::any_io_executor& ex) {
  const auto& type = ex.target_type();
  return type == typeid(Strand) || type == typeid(asio::strand<asio::io_context::executor_type>);
}

template <class R>
asio::awaitable<R> on_a_strand(asio::awaitable<R> race) {
  auto ex = co_await asio::this_coro::executor;
  if (is_strand(ex)) co_return co_await std::move(race);
  auto strand = make_strand(ex);
  auto spawned = asio::co_spawn(strand, detail::boxed(std::move(race)), asio::use_awaitable);
  co_return std::move(*co_await std::move(spawned));
}

}  // namespace korvane::async
