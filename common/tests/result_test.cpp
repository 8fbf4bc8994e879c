// The propagation macros: a value passes through, an error ends the function
// at once as its own error type, and nothing after it runs.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "common/result.h"

namespace korvane {
namespace {

struct Failure {
  std::string what;
};
// A wider error the narrow one converts to, as a component's error converts on its way up.
struct Wider {
  Wider(Failure f) : what("wide: " + f.what) {}
  std::string what;
};

asio::awaitable<Expected<int, Failure>> value_or_failure(int x) {
  if (x < 0) co_return std::unexpected(Failure{"negative"});
  co_return x;
}
asio::awaitable<Expected<void, Failure>> check(int x) {
  if (x == 0) co_return std::unexpected(Failure{"zero"});
  co_return Expected<void, Failure>{};
}

// Doubles x once both checks pass; `reached` tells how far it got.
asio::awaitable<Expected<int, Wider>> twice(int x, int& reached) {
  auto first = co_await value_or_failure(x);
  int v = CO_VALUE(first);
  reached = 1;
  auto second = co_await check(v);
  CO_VALUE(second);
  reached = 2;
  co_return 2 * v;
}

TEST(Propagation, CoValuePassesValuesAndReturnsErrorsAtOnce) {
  struct Case {
    int x;
    int want_reached;
    std::optional<int> value;
    std::string error;
  } cases[] = {
      {4, 2, 8, ""},
      {-1, 0, std::nullopt, "wide: negative"},
      {0, 1, std::nullopt, "wide: zero"},
  };
  for (const auto& c : cases) {
    asio::io_context io;
    int reached = 0;
    std::optional<Expected<int, Wider>> got;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> { got = co_await twice(c.x, reached); }, asio::detached);
    io.run();
    ASSERT_TRUE(got) << c.x;
    EXPECT_EQ(reached, c.want_reached) << c.x;
    if (c.value) {
      ASSERT_TRUE(*got) << c.x;
      EXPECT_EQ(**got, *c.value);
    } else {
      ASSERT_FALSE(*got) << c.x;
      EXPECT_EQ(got->error().what, c.error);
    }
  }
}

asio::awaitable<Expected<std::unique_ptr<std::string>, Failure>> named(int x) {
  if (x < 0) co_return std::unexpected(Failure{"unnamed"});
  co_return std::make_unique<std::string>("n" + std::to_string(x));
}

// The value taken in place, as a call's argument: a move-only value moves
// through, and an error returns before the call is made.
asio::awaitable<Expected<std::string, Wider>> wrapped(int x, int& calls) {
  auto r = co_await named(x);
  auto wrap = [&calls](std::unique_ptr<std::string> s) {
    ++calls;
    return "[" + *s + "]";
  };
  co_return wrap(CO_VALUE(r));
}

TEST(Propagation, CoValueInPlaceOfAnArgument) {
  for (int x : {3, -1}) {
    asio::io_context io;
    int calls = 0;
    std::optional<Expected<std::string, Wider>> got;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> { got = co_await wrapped(x, calls); }, asio::detached);
    io.run();
    ASSERT_TRUE(got) << x;
    if (x >= 0) {
      ASSERT_TRUE(*got);
      EXPECT_EQ(**got, "[n3]");
      EXPECT_EQ(calls, 1);
    } else {
      ASSERT_FALSE(*got);
      EXPECT_EQ(got->error().what, "wide: unnamed");
      EXPECT_EQ(calls, 0);
    }
  }
}

Expected<int, Wider> plain_twice(Expected<int, Failure> in) {
  int v = TRY(std::move(in));
  return 2 * v;
}

TEST(Propagation, TryInPlainFunctions) {
  EXPECT_EQ(plain_twice(3).value(), 6);
  EXPECT_EQ(plain_twice(std::unexpected(Failure{"x"})).error().what, "wide: x");
}

}  // namespace
}  // namespace korvane
