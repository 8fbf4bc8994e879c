/*
 * Follows a connection's phase until it is closed, then returns the recorded end.
 */
#include "testsupport/ssh/connection_end.h"

#include "common/async/cancel_wait.h"

namespace korvane::ssh::connection {

asio::awaitable<std::optional<ConnectionEnd>> until_ended(Connection& connection, Cancel cancel) {
  // The end is written before the phase turns Closed.
  auto phase = connection.phase();
  for (;;) {
    // Read before the first wait, so a closed connection returns at once, and after each wake,
    // since the new phase may be another.
    auto now = phase->watch().get();
    if (now.value == kClosed) co_return connection.end();
    auto change = phase->watch().changed(now.version);
    auto woke = co_await async::unless_cancelled(std::move(change), cancel);
    if (!woke) co_return std::nullopt;
  }
}

}  // namespace korvane::ssh::connection
