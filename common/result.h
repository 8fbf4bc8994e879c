#pragma once
// Results that cannot be dropped, and the one way to pass an error up.
//
// GCC 12's std::expected carries no [[nodiscard]], and an alias cannot add it,
// so every fallible function returns Expected<T, E> (a thin std::expected) and
// the build turns -Werror=unused-result on.
//
//   TRY(f());                  // passes f's error up, discards its value
//   auto v = TRY(g());         // passes g's error up, else v is g's value
//   CO_TRY(w, co_await h());   // the same in a coroutine, w used more than once
// None of these after a member in braces (T{a, TRY(f())}): GCC 12 then leaks `a`.
// The error travels as std::unexpected(error), so it converts to any error
// type constructible from it; a conversion between unrelated errors is
// written out at the call.
#include <expected>
#include <type_traits>
#include <utility>

namespace korvane {

template <class T, class E>
class [[nodiscard]] Expected : public std::expected<T, E> {
  using Base = std::expected<T, E>;

public:
  using Base::Base;
  using Base::operator=;
  Expected() = default;
  Expected(const Base& b) : Base(b) {}
  Expected(Base&& b) : Base(std::move(b)) {}

  Base& base() & { return *this; }
  const Base& base() const& { return *this; }
};

namespace detail {
// The value a TRY expression yields: the contained value moved out, or
// nothing for Expected<void, E>.
template <class R>
decltype(auto) try_value(R&& r) {
  using V = typename std::remove_cvref_t<R>::value_type;
  if constexpr (std::is_void_v<V>) {
    return;
  } else {
    return V(std::move(*r));
  }
}
}  // namespace detail

}  // namespace korvane

// A GCC/clang statement expression: the only portable-enough way to both yield
// a value and return from the enclosing function in one macro.
#define TRY(...)                                                            \
  ({                                                                        \
    auto&& korvane_try_r_ = (__VA_ARGS__);                                  \
    if (!korvane_try_r_) return ::std::unexpected(std::move(korvane_try_r_).error()); \
    ::korvane::detail::try_value(std::move(korvane_try_r_));                \
  })

// Coroutines: GCC 12 cannot compile co_return inside a statement expression,
// so the coroutine forms are statements that declare the value.
//   CO_TRY(v, co_await h());   // declares v
//   CO_CHECK(co_await k());    // a result whose value is not needed
#define KORVANE_TRY_CAT2(a, b) a##b
#define KORVANE_TRY_CAT(a, b) KORVANE_TRY_CAT2(a, b)
#define KORVANE_TRY_TMP KORVANE_TRY_CAT(korvane_co_try_, __LINE__)
#define CO_TRY(var, ...)                                                    \
  auto&& KORVANE_TRY_TMP = (__VA_ARGS__);                                   \
  if (!KORVANE_TRY_TMP) co_return ::std::unexpected(std::move(KORVANE_TRY_TMP).error()); \
  auto var = ::korvane::detail::try_value(std::move(KORVANE_TRY_TMP))

#define CO_CHECK(...)                                                       \
  do {                                                                      \
    auto&& korvane_co_check_r_ = (__VA_ARGS__);                             \
    if (!korvane_co_check_r_) co_return ::std::unexpected(std::move(korvane_co_check_r_).error()); \
  } while (0)

// The expression form for coroutines: the value of an awaited result `r` (a
// named local, or `*p` in an optional), taken once, or its error returned.
//   auto reply = co_await std::move(op);
//   auto handle = CO_VALUE(reply);
// GCC 12 cannot compile a co_await inside a statement expression (an internal
// compiler error), so the result is awaited into a local first; and it
// destroys temporaries and closures built inside a co_await operand too
// early, so whatever an awaited call takes (a lambda above all) is built as a
// named local before the co_await. That is the one reason for the named
// closures ahead of co_await throughout.
#define CO_VALUE(r)                                                         \
  ({                                                                        \
    if (!(r)) co_return ::std::unexpected(std::move(r).error());            \
    ::korvane::detail::try_value(std::move(r));                             \
  })
