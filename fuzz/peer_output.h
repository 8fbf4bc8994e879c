#pragma once
// What a target's stand-in peer has written, as the client reads it: in
// small, varying pieces (they exercise the reassembly paths). While nothing
// is there the reader lets the client run, since it may be about to write
// what the peer answers; after 64 turns, or once the peer is `done`, the
// stream ends.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <cstdint>
#include <span>
#include <system_error>

namespace korvane::fuzz {

// `out` and `pos` are the peer's own, and outlive the read.
template <class Buffer, class Done>
asio::awaitable<std::size_t> read_peer_output(asio::any_io_executor ex, const Buffer& out, std::size_t& pos,
                                              std::size_t piece, std::span<std::uint8_t> buf, std::error_code& ec,
                                              Done done) {
  for (int turns = 0; pos == out.size(); ++turns) {
    if (done() || turns == 64) {
      ec = std::make_error_code(std::errc::connection_reset);
      co_return 0;
    }
    co_await asio::post(ex, asio::use_awaitable);
  }
  const std::size_t n = std::min({buf.size(), out.size() - pos, std::size_t(1 + (pos * 7) % piece)});
  std::copy_n(reinterpret_cast<const std::uint8_t*>(out.data()) + pos, n, buf.data());
  pos += n;
  ec.clear();
  co_return n;
}

}  // namespace korvane::fuzz
