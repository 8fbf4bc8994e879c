#pragma once
// How many transfers of one session run at once, as the vault's settings say.
#include <cstddef>  // before asio

#include <asio/awaitable.hpp>

namespace korvane::core::hostbook {

class HostBook;

// "transfers.max_parallel" held to 1 to 4 (0 counts as 1); 2 when the
// settings cannot be read.
asio::awaitable<std::size_t> read_max_parallel(HostBook& book);

}  // namespace korvane::core::hostbook
