// Which keys the client's agent offers: the list edits, the limit, and
// switches kept in the order they were asked.
#include <cstddef>  // before asio

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "core/keyring/tests/keyring_fixture.h"

namespace korvane::core::keyring::testing {
namespace {

// Fresh ids in a fixed order; the tests below tell keys apart by their index and compare whole
// lists, so position counts as well as membership.
std::vector<RecordId> ids(int n) {
  std::vector<RecordId> out;
  for (int i = 0; i < n; ++i) out.push_back(RecordId::make());
  return out;
}

TEST(AgentList, SwitchEdits) {
  auto k = ids(3);
  struct Case {
    std::string label;
    std::vector<RecordId> before;
    RecordId key;
    bool enabled;
    std::vector<RecordId> after;
  } cases[] = {
      {"on appends", {k[0]}, k[1], true, {k[0], k[1]}},
      {"on again moves to the end, once", {k[1], k[0]}, k[1], true, {k[0], k[1]}},
      {"off when not offered keeps the list", {k[0], k[2]}, k[1], false, {k[0], k[2]}},
      {"off removes every copy", {k[1], k[0], k[1]}, k[1], false, {k[0]}},
  };
  for (auto& c : cases) {
    auto r = switched_agent_list(c.before, c.key, c.enabled);
    ASSERT_TRUE(r) << c.label;
    EXPECT_EQ(*r, c.after) << c.label;
  }
}

TEST(AgentList, SixteenKeysAtMost) {
  auto k = ids(17);
  std::vector<RecordId> full(k.begin(), k.begin() + 16);
  // k[16] is the one id not in the full list, so accepting it would make 17 entries; the edit
  // gives an error instead of dropping an older key.
  auto seventeenth = switched_agent_list(full, k[16], true);
  ASSERT_FALSE(seventeenth);
  EXPECT_EQ(seventeenth.error(), vault::VaultError::invalid("agent.key_ids"));
  // Moving one already offered is no 17th.
  auto moved = switched_agent_list(full, k[3], true);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->size(), 16u);
  EXPECT_EQ(moved->back(), k[3]);
  std::vector<RecordId> fifteen(k.begin(), k.begin() + 15);
  // The limit itself is allowed: 15 keys plus one not yet offered makes exactly 16.
  EXPECT_TRUE(switched_agent_list(fifteen, k[16], true));
}

TEST_F(KeyringFixture, TheSeventeenthKeyIsRefusedAndTheListKept) {
  auto k = ids(17);
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(run(keys->switch_agent_key(k[i], true)));
  auto refused = run(keys->switch_agent_key(k[16], true));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ErrorCode::invalid_input);
  auto settings = run(book->load_local_settings());
  ASSERT_TRUE(settings);
  // Compared in order, so this also shows that the refused switch pushed out none of the first
  // sixteen.
  EXPECT_EQ(settings->agent_key_ids, std::vector<RecordId>(k.begin(), k.begin() + 16));
  // A full list can still be shortened: 16 less k[0] leaves 15 in the settings the switch returns.
  auto off = run(keys->switch_agent_key(k[0], false));
  ASSERT_TRUE(off);
  EXPECT_EQ(off->agent_key_ids.size(), 15u);
}

TEST_F(KeyringFixture, SwitchesLandInTheOrderTheyWereAsked) {
  auto k = ids(6);
  auto rt = async::core_runtime();
  ASSERT_TRUE(rt);
  // All asked at once; the last word on each key decides.
  struct Step {
    int key;
    bool on;
  } steps[] = {{0, true}, {1, true}, {2, true}, {0, false}, {3, true}, {1, true}, {4, true},
               {2, false}, {5, true}, {0, true}, {4, false}, {3, true}};
  // Every switch is spawned before any is waited for, so several can be pending at once; going
  // through run would finish each before the next was asked.
  std::vector<std::future<Result<vault::records::LocalSettings>>> pending;
  for (auto& s : steps)
    pending.push_back(asio::co_spawn((*rt)->executor(), keys->switch_agent_key(k[s.key], s.on), asio::use_future));
  for (auto& f : pending) {
    // The bounded wait turns a switch that never completes into a test failure, where get alone
    // would block forever.
    ASSERT_EQ(f.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(f.get());
  }
  // The same steps replayed one by one through the pure list edit. Keys 0, 1 and 2 go on, 0 off, 3
  // on, then 1 again, giving 2, 3, 1; the remaining steps end at 1, 5, 0, 3. Another order of the
  // same switches can end differently, so the comparison below catches a reordering.
  std::vector<RecordId> expected;
  for (auto& s : steps) {
    auto r = switched_agent_list(expected, k[s.key], s.on);
    ASSERT_TRUE(r);
    expected = *r;
  }
  auto settings = run(book->load_local_settings());
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->agent_key_ids, expected);
}

}  // namespace
}  // namespace korvane::core::keyring::testing
