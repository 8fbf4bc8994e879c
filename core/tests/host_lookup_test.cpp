// The host book's device names for labels, over a real vault in a temporary folder.
#include "core/host_lookup.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "core/hostbook/tests/book_fixture.h"

namespace korvane::core {
namespace {

using hostbook::testing::run;

struct HostLookup : hostbook::testing::BookFixture {
  void close_vault(bool closed) {
    ASSERT_TRUE(on_vault([closed](vault::storage::Storage& s) -> vault::VaultResult<void> {
      s.set_closed(closed);
      return {};
    }));
  }
};

TEST_F(HostLookup, DeviceTextIsTheDeviceNameAndTheLockIsFreeAfterwards) {
  auto mine = lookup_device_text(*book, device);
  ASSERT_TRUE(mine);
  EXPECT_EQ(*mine, "Linux");
  // Found, missing and refused lookups, each followed by a host book task that
  // needs the same lock (a lookup that kept it would hang the task).
  EXPECT_FALSE(lookup_device_text(*book, RecordId::make()));
  EXPECT_TRUE(run(book->list_hosts()));
  close_vault(true);
  EXPECT_FALSE(lookup_device_text(*book, device));
  close_vault(false);
  EXPECT_TRUE(lookup_device_text(*book, device));
  EXPECT_TRUE(run(book->list_hosts()));
}

TEST_F(HostLookup, APoisonedLockGivesNothing) {
  auto cell = book->cell().lock();
  ASSERT_TRUE(cell);
  EXPECT_THROW((void)cell->run_locked([](std::unique_ptr<vault::storage::Storage>&) -> vault::VaultResult<void> {
    throw std::runtime_error("fault");
  }),
               std::runtime_error);
  ASSERT_TRUE(cell->poisoned());
  EXPECT_FALSE(lookup_device_text(*book, device));
}

}  // namespace
}  // namespace korvane::core
