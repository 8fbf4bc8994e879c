#pragma once
// Asio 1.22 looks for the old coroutines TS on clang and so hides co_await from
// clang 19, which has C++20 coroutines. Included before any Asio header here.
#if defined(__clang__) && !defined(ASIO_HAS_CO_AWAIT)
#define ASIO_HAS_CO_AWAIT 1
#endif
