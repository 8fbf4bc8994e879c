/*
 * Writes back to the vault what a sign-in showed about a key, as detached coroutines on the core
 * runtime. Both functions return before the write is done, and a failed write is only logged by
 * its code.
 */
#include "core/connect/key_records.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "common/async/runtime.h"
#include "common/clock.h"
#include "common/error_code.h"
#include "core/hostbook/host_book.h"
#include "vault/inventory/hardware_keys.h"

namespace korvane::core::connect {

// Neither write holds up the dial; a failure changes nothing there.
void record_signed_in_key(std::shared_ptr<hostbook::HostBook> book, RecordId key, RecordId host) {
  auto rt = async::core_runtime();
  if (!book || !rt || host.is_nil()) return;
  // The coroutine takes its values as parameters, which are copied into its frame; captures would
  // live in the closure, which is gone once this function returns.
  auto record = [](std::shared_ptr<hostbook::HostBook> b, RecordId k, RecordId h) -> asio::awaitable<void> {
    auto r = co_await b->record_deployment(k, h, vault::records::DeploymentState::deployed);
    if (!r) warn_code(r.error().code);
  };
  asio::co_spawn((*rt)->executor(), record(std::move(book), key, host), asio::detached);
}

void record_invalidated_key(std::shared_ptr<hostbook::HostBook> book, RecordId key) {
  auto rt = async::core_runtime();
  if (!book || !rt) return;
  auto record = [](std::shared_ptr<hostbook::HostBook> b, RecordId k) -> asio::awaitable<void> {
    // Taken before the vault job is queued, so a wait for the vault does not shift the recorded
    // time.
    const std::int64_t now = clock::now_unix_ms();
    auto r = co_await b->with_vault([k, now](vault::storage::Storage& st) -> Result<void> {
      auto done = vault::inventory::invalidate_hardware_key(st, k, now);
      if (!done) return fail(CodedError::from_vault(done.error()));
      return {};
    });
    if (!r) warn_code(r.error().code);
  };
  asio::co_spawn((*rt)->executor(), record(std::move(book), key), asio::detached);
}

}  // namespace korvane::core::connect
