#pragma once
// Local file work runs on the core runtime's blocking pool, never on a core
// worker; the coroutine comes back to the executor it came from.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <optional>
#include <type_traits>

#include "common/async/hop.h"
#include "common/async/runtime.h"

namespace korvane::sftp::browser {

// f's value, or none when the pool is not there or f threw. A caller that is
// cancelled meanwhile (a race it lost) still unwinds as asio makes it: f has
// run, its value is not wanted.
template <class F>
asio::awaitable<std::optional<std::invoke_result_t<F&>>> on_pool(F f) {
  using R = std::invoke_result_t<F&>;
  auto rt = async::core_runtime();
  if (!rt) co_return std::nullopt;
  auto guarded = [f = std::move(f)]() mutable -> std::optional<R> {
    try {
      return f();
    } catch (...) {
      return std::nullopt;
    }
  };
  co_return co_await async::run_blocking(**rt, std::move(guarded));
}

}  // namespace korvane::sftp::browser
