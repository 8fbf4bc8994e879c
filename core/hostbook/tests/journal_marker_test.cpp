// How far the journal got is written down a moment after commits, once for
// a burst of them, and not while the wait lasts.
#include <thread>

#include "core/hostbook/tests/book_fixture.h"

namespace korvane::core::hostbook {
namespace {

using namespace testing;
using namespace std::chrono_literals;

struct Marker : BookFixture {
  std::pair<std::uint64_t, std::uint64_t> reach() {
    auto r = on_vault([](vault::storage::Storage& st) -> vault::VaultResult<std::pair<std::uint64_t, std::uint64_t>> {
      return std::pair{st.recorded_seq(), st.current_seq()};
    });
    EXPECT_TRUE(r);
    return r.value_or(std::pair{0, 0});
  }
  void commit(const std::string& key) {
    ASSERT_TRUE(on_vault([key](vault::storage::Storage& st) {
      return vault::storage::journal::commit(st, vault::test_access::put_value(key, "v"));
    }));
  }
};

TEST_F(Marker, RecordedOnceAfterABurstOfCommits) {
  clock->hold();
  commit("a");
  commit("b");
  commit("c");
  EXPECT_EQ(reach(), (std::pair<std::uint64_t, std::uint64_t>{0, 3}));
  clock->release();
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (reach().first != 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(reach(), (std::pair<std::uint64_t, std::uint64_t>{3, 3}));
  EXPECT_EQ(clock->sleeps(), 1);
  // A reopen after losing the newest entry tells of it.
  book.reset();
  std::filesystem::remove(dir / "journal" / vault::storage::entry_name(3));
  auto r = vault::storage::open(dir, vault::test_access::kVaultId, vault::test_access::platform_cred());
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)->open_report().entries_missing, 1u);
  HostBook again(std::move(*r), fnmatch_host, clock);
  EXPECT_EQ(again.open_report().entries_missing, 1u);
}

}  // namespace
}  // namespace korvane::core::hostbook
