/*
 * Checks the cell that guards a vault, with a fake storage in place of a real one. Each operation
 * is a callable handed to with_vault and runs on the storage inside the cell, while the caller
 * awaits a Result. The tests cover exclusive access, the conversion of vault errors, the lasting
 * effect of an escaped exception and an operation whose result nobody awaits.
 */
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/use_future.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/hostbook/vault_cell.h"
#include "core/hostbook/tests/run_on_core.h"

namespace korvane::core::hostbook {
namespace {

using namespace std::chrono_literals;
using vault::VaultError;

// Stands in for the open vault: records the order of the work done on it.
struct FakeStorage {
  // Plain data without a lock of its own: it relies on the cell to let one operation in at a time.
  std::vector<int> log;
  std::atomic<int> inside{0};
};

using testing::run;

TEST(VaultCell, OperationsRunOneAtATimeOnThePool) {
  auto cell = std::make_shared<VaultCell<FakeStorage>>();
  std::vector<std::future<Result<int>>> futures;
  auto rt = async::core_runtime();
  ASSERT_TRUE(rt);
  for (int i = 0; i < 8; ++i) {
    auto op = [i](FakeStorage& s) -> Expected<int, VaultError> {
      // fetch_add returns the value from before, so anything but 0 means another operation is
      // inside. The error then reaches the ASSERT below through the future.
      if (s.inside.fetch_add(1) != 0) return std::unexpected(VaultError::of(VaultError::Kind::storage_failed));
      // Keeps the operation inside long enough for an overlap to show.
      std::this_thread::sleep_for(2ms);
      s.log.push_back(i);
      s.inside.fetch_sub(1);
      return i * 10;
    };
    futures.push_back(asio::co_spawn((*rt)->executor(), with_vault(cell, op), asio::use_future));
  }
  for (int i = 0; i < 8; ++i) {
    auto r = futures[static_cast<std::size_t>(i)].get();
    ASSERT_TRUE(r) << r.error().key;
    EXPECT_EQ(*r, i * 10);
  }
  auto size = run(with_vault(cell, [](FakeStorage& s) -> Expected<std::size_t, VaultError> { return s.log.size(); }));
  EXPECT_EQ(size.value(), 8u);
}

// Three outcomes of the conversion: storage_failed takes a core key, recovery_unconfirmed keeps a
// vault key, and host_trust_changed is marked as worth retrying.
TEST(VaultCell, VaultErrorsAreConverted) {
  auto cell = std::make_shared<VaultCell<FakeStorage>>();
  auto storage = run(with_vault(cell, [](FakeStorage&) -> Expected<void, VaultError> {
    return std::unexpected(VaultError::of(VaultError::Kind::storage_failed));
  }));
  EXPECT_EQ(storage.error().key, "core.local_io");
  auto recovery = run(with_vault(cell, [](FakeStorage&) -> Expected<void, VaultError> {
    return std::unexpected(VaultError::of(VaultError::Kind::recovery_unconfirmed));
  }));
  EXPECT_EQ(recovery.error().key, "vault.recovery_unconfirmed");
  auto trust = run(with_vault(cell, [](FakeStorage&) -> Expected<void, VaultError> {
    return std::unexpected(VaultError::of(VaultError::Kind::host_trust_changed));
  }));
  EXPECT_TRUE(trust.error().retryable);
  EXPECT_FALSE(cell->poisoned());  // failures that are values leave the lock usable
}

TEST(VaultCell, AnEscapedFaultPoisonsForGood) {
  auto cell = std::make_shared<VaultCell<FakeStorage>>();
  // An exception, unlike a returned error, may leave the storage half changed, so the cell refuses
  // later work, reads included, before calling it.
  auto boom = run(with_vault(cell, [](FakeStorage&) -> Expected<void, VaultError> {
    throw std::runtime_error("unexpected");
  }));
  EXPECT_EQ(boom.error().key, "core.internal");
  EXPECT_TRUE(cell->poisoned());
  bool ran = false;
  auto read = run(with_vault(cell, [&](FakeStorage&) -> Expected<int, VaultError> {
    ran = true;
    return 1;
  }));
  EXPECT_EQ(read.error().key, "core.internal");
  EXPECT_FALSE(ran);
}

TEST(VaultCell, DroppedAwaiterStillCompletesTheChange) {
  auto cell = std::make_shared<VaultCell<FakeStorage>>();
  auto rt = async::core_runtime();
  ASSERT_TRUE(rt);
  std::promise<void> done;
  auto op = [&done](FakeStorage& s) -> Expected<void, VaultError> {
    std::this_thread::sleep_for(5ms);
    s.log.push_back(1);
    done.set_value();
    return {};
  };
  asio::co_spawn((*rt)->executor(), with_vault(cell, op), asio::detached);
  // The operation refers to `done`, so the test must not end before it has run. The time limit
  // turns an operation that never runs into a failure instead of a hang.
  ASSERT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
  auto n = run(with_vault(cell, [](FakeStorage& s) -> Expected<std::size_t, VaultError> { return s.log.size(); }));
  EXPECT_EQ(n.value(), 1u);
}

}  // namespace
}  // namespace korvane::core::hostbook
