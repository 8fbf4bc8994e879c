// The propagation macros: a value passes through, an error ends the function
// at once as its own error type, and nothing after it runs.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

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

// A finished run's outcome: the value wanted, else the error text.
void expect_outcome(const std::optional<Expected<int, Wider>>& got, const std::optional<int>& value,
                    const std::string& error, int x) {
  ASSERT_TRUE(got) << x;
  if (value) {
    ASSERT_TRUE(*got) << x;
    EXPECT_EQ(**got, *value) << x;
  } else {
    ASSERT_FALSE(*got) << x;
    EXPECT_EQ(got->error().what, error) << x;
  }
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
    EXPECT_EQ(reached, c.want_reached) << c.x;
    expect_outcome(got, c.value, c.error, c.x);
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

// An owner that releases what it holds once, when the last holder goes: a
// copy or a second release would show in the counts.
struct Held {
  explicit Held(int id, int& released) : id(id), released(&released) {}
  Held(Held&& o) noexcept : id(o.id), released(std::exchange(o.released, nullptr)) {}
  Held(const Held&) = delete;
  ~Held() {
    if (released) ++*released;
  }
  int id;
  int* released;
};

asio::awaitable<Expected<Held, Failure>> hold(int x, int& released) {
  if (x < 0) co_return std::unexpected(Failure{"not held"});
  co_return Held(x, released);
}

// The value bound to a name and used several times, then a result handed
// back inside an optional (as from the blocking pool) taken in place.
asio::awaitable<Expected<int, Wider>> held_twice(int x, int& released, int& reached) {
  CO_TRY(h, co_await hold(x, released));
  reached = 1;
  const int sum = h.id + h.id;
  std::optional<Expected<int, Failure>> pooled;
  if (x == 0) pooled.emplace(std::unexpected(Failure{"pool"}));
  else pooled.emplace(sum);
  const int v = CO_VALUE(*pooled);
  reached = 2;
  co_return v;
}

TEST(Propagation, CoTryBindsAMoveOnlyValueReleasedOnce) {
  struct Case {
    int x;
    int want_reached, want_released;
    std::optional<int> value;
    std::string error;
  } cases[] = {
      {5, 2, 1, 10, ""},
      {0, 1, 1, std::nullopt, "wide: pool"},
      {-1, 0, 0, std::nullopt, "wide: not held"},
  };
  for (const auto& c : cases) {
    asio::io_context io;
    int released = 0, reached = 0;
    std::optional<Expected<int, Wider>> got;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> { got = co_await held_twice(c.x, released, reached); },
                   asio::detached);
    io.run();
    EXPECT_EQ(reached, c.want_reached) << c.x;
    EXPECT_EQ(released, c.want_released) << c.x;
    expect_outcome(got, c.value, c.error, c.x);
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
