#pragma once
// Runs a host-book task on the core runtime and waits for its result; a task
// that never finishes ends the test binary rather than hanging CI.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "common/async/runtime.h"

namespace korvane::core::hostbook::testing {

template <class T>
T run(asio::awaitable<T> a) {
  using namespace std::chrono_literals;
  auto rt = async::core_runtime();
  EXPECT_TRUE(rt.has_value());
  auto fut = asio::co_spawn((*rt)->executor(), std::move(a), asio::use_future);
  if (fut.wait_for(30s) != std::future_status::ready) std::abort();
  return fut.get();
}

}  // namespace korvane::core::hostbook::testing
