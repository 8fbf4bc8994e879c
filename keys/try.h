/*
 * Passes a failed call's error on to the enclosing function's caller; KEYS_TRY also binds the
 * value, KEYS_CHECK drops it.
 */
#pragma once
// Internal: early return of an error from an expected-returning call.
#define KEYS_CAT2(a, b) a##b
#define KEYS_CAT(a, b) KEYS_CAT2(a, b)
// Expands to several statements, so it can't be the body of an if without braces. The name refers
// into the stored result and lives as long as that scope.
#define KEYS_TRY(var, expr)                                            \
  auto KEYS_CAT(var, _r) = (expr);                                     \
  if (!KEYS_CAT(var, _r)) return std::unexpected(KEYS_CAT(var, _r).error()); \
  auto&& var = *KEYS_CAT(var, _r)
#define KEYS_CHECK(expr)                                               \
  do {                                                                 \
    auto keys_check_r = (expr);                                        \
    if (!keys_check_r) return std::unexpected(keys_check_r.error());   \
  } while (0)
