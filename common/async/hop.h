#pragma once
// Moving a coroutine between the runtime's workers and the blocking pool.
// Note: asio::post(pool, use_awaitable) would NOT move the coroutine; binding
// the completion to the target executor does.

#include <exception>
#include <optional>
#include <type_traits>

#include <asio/bind_executor.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "common/async/runtime.h"

namespace korvane::async {

// Holds only until the coroutine's next suspension: it resumes on its own
// executor after any later await. Work that must stay on a strand across
// awaits (a connection's channels) goes through run_on.
template <class Executor>
asio::awaitable<void> hop_to(Executor ex) {
  co_await asio::post(asio::bind_executor(ex, asio::use_awaitable));
}

// Runs the awaitable wholly on ex, every await included, and resumes the
// caller on its own executor.
template <class Executor, class T>
asio::awaitable<T> run_on(Executor ex, asio::awaitable<T> work) {
  co_return co_await asio::co_spawn(ex, std::move(work), asio::use_awaitable);
}

inline asio::awaitable<void> to_pool(CoreRuntime& rt) { return hop_to(rt.pool_executor()); }

// Runs f on the blocking pool and resumes on the executor the coroutine came from.
template <class F>
asio::awaitable<std::invoke_result_t<F&>> run_blocking(CoreRuntime& rt, F f) {
  using R = std::invoke_result_t<F&>;
  auto back = co_await asio::this_coro::executor;
  co_await to_pool(rt);
  std::exception_ptr failure;
  if constexpr (std::is_void_v<R>) {
    try { f(); } catch (...) { failure = std::current_exception(); }
    co_await hop_to(back);
    if (failure) std::rethrow_exception(failure);
  } else {
    std::optional<R> out;
    try { out.emplace(f()); } catch (...) { failure = std::current_exception(); }
    co_await hop_to(back);
    if (failure) std::rethrow_exception(failure);
    co_return std::move(*out);
  }
}

}  // namespace korvane::async
