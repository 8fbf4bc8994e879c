#pragma once
// The one way to make the executor an object touched from both core threads
// lives on (a connection, its channels, its timers): a strand over the given
// executor. Everything of that object then runs one piece at a time.
#include <asio/any_io_executor.hpp>
#include <asio/strand.hpp>

namespace korvane::async {

inline asio::any_io_executor make_strand(const asio::any_io_executor& ex) {
  // Already a strand: wrapping it again would only add a hop.
  if (ex.target<asio::strand<asio::any_io_executor>>()) return ex;
  return asio::make_strand(ex);
}

}  // namespace korvane::async
