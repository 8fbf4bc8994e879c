// What the host book watches in its vault: how far the journal got, written
// down a moment after commits (once for a burst of them), and another copy of
// the program taking the vault, told to whoever listens.
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "core/hostbook/tests/book_fixture.h"

namespace korvane::core::hostbook {
namespace {

using namespace testing;
using namespace std::chrono_literals;

struct VaultWatch : BookFixture {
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

TEST_F(VaultWatch, RecordedOnceAfterABurstOfCommits) {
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

TEST_F(VaultWatch, VaultTakenIsToldToTheListenerUntilTakenBack) {
  std::atomic<int> told = 0;
  book->on_lock_taken([&] { ++told; });
  commit("a");
  EXPECT_EQ(told.load(), 0);
  // A second, older copy that goes by LOCK alone: its LOCK, already held, put
  // in place in one step (the holder takes a LOCK that is merely gone again).
  int other = ::open((dir / "LOCK.other").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  ASSERT_EQ(::rename((dir / "LOCK.other").c_str(), (dir / "LOCK").c_str()), 0);
  auto refused = on_vault([](vault::storage::Storage& st) {
    return vault::storage::journal::commit(st, vault::test_access::put_value("b", "v"));
  });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().key, "vault.lock_taken");
  EXPECT_EQ(told.load(), 1);
  EXPECT_FALSE(on_vault([](vault::storage::Storage& st) { return st.save_state(); }));
  EXPECT_EQ(told.load(), 1);  // once per taking
  // A listener that comes later hears of it at once.
  std::atomic<int> late = 0;
  book->on_lock_taken([&] { ++late; });
  EXPECT_EQ(late.load(), 1);

  EXPECT_EQ(run(book->retake_lock()).error().code, ErrorCode::already_exists);
  ::close(other);
  ASSERT_TRUE(run(book->retake_lock()));
  EXPECT_EQ(run(book->lock_taken()).value(), false);
  std::atomic<int> after = 0;
  book->on_lock_taken([&] { ++after; });
  EXPECT_EQ(after.load(), 0);
  EXPECT_EQ(reach().second, 2u);  // "b" waited in memory and is written now
}

}  // namespace
}  // namespace korvane::core::hostbook
