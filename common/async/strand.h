#pragma once
// The one way to make the executor an object touched from both core threads
// lives on (a connection, its channels, its timers): a strand over the given
// executor. Everything of that object then runs one piece at a time.
#include <typeinfo>

#include <asio/any_io_executor.hpp>
#include <asio/strand.hpp>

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

}  // namespace korvane::async
