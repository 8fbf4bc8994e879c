/*
 * Reads the limit as one vault operation of the host book and fits it to the range: a stored 9
 * gives 4, and a failed read gives a number, not an error.
 */
#include "core/hostbook/transfer_slots.h"

#include <algorithm>

#include "core/hostbook/host_book.h"
#include "vault/ops/settings_ops.h"

namespace korvane::core::hostbook {

asio::awaitable<std::size_t> read_max_parallel(HostBook& book) {
  auto op = [](const vault::storage::Storage& s) -> vault::VaultResult<std::uint8_t> {
    auto settings = TRY(vault::ops::settings::read_settings(s));
    return settings.transfers_max_parallel;
  };
  auto read = co_await book.with_vault(std::move(op));
  if (!read) co_return 2;
  co_return std::clamp<std::size_t>(*read, 1, 4);
}

}  // namespace korvane::core::hostbook
