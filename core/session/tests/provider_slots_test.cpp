/*
 * Checks how providers are stored and handed out: a slot takes one provider and refuses later
 * ones, and a holder yields its provider or an error key. Ownership is read from use_count, where
 * a reference kept by a refused call or missing from a granted one shows up. The last test sets
 * and reads one slot from four threads at once.
 */
#include "core/session/provider_slots.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace korvane::core::session {
namespace {

struct Backend : SharedProvider {
  int id = 0;
  explicit Backend(int i) : id(i) {}
};

TEST(ProviderSlots, RequireSupportedHandsOutTheProviderOrUnsupported) {
  auto backend = std::make_shared<Backend>(1);
  struct Case {
    ProviderHolder<Backend> holder;
    bool handed_out;
  };
  // The holder's flag refuses even a provider that is present, and a null provider is refused with
  // the flag clear.
  const std::vector<Case> cases{
      {{backend, false}, true},
      {{backend, true}, false},
      {{nullptr, false}, false},
  };
  for (const auto& c : cases) {
    // The cases hold backend too, so the count is compared with a fresh baseline and not with 1.
    const long before = backend.use_count();
    auto r = require_supported(c.holder);
    ASSERT_EQ(r.has_value(), c.handed_out);
    if (c.handed_out) {
      EXPECT_EQ(r->get(), backend.get());
      EXPECT_EQ(backend.use_count(), before + 1);  // a new reference
    } else {
      EXPECT_EQ(r.error().key, "core.unsupported");
    }
  }
}

TEST(ProviderSlots, EachSlotIsSetOnceAndKeepsTheFirstProvider) {
  ProviderSlots slots;
  EXPECT_EQ(slots.first.get(), nullptr);
  auto a = std::make_shared<Backend>(1);
  auto b = std::make_shared<Backend>(2);
  ASSERT_TRUE(slots.set_first_provider(a));
  auto again = slots.set_first_provider(b);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().key, "core.already_exists");
  EXPECT_EQ(slots.first.get().get(), a.get());
  EXPECT_EQ(b.use_count(), 1);  // the refused reference was released
  // The other slot is its own.
  EXPECT_FALSE(slots.second.is_set());
  ASSERT_TRUE(slots.set_second_provider(b));
  EXPECT_EQ(slots.second.get().get(), b.get());
  // A filled slot reports already_exists even for null; the empty slot below is the one that
  // answers invalid_input.
  auto none = slots.set_second_provider(nullptr);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().key, "core.already_exists");
  OnceSlot<SharedProvider> empty;
  EXPECT_EQ(empty.set(nullptr).error().key, "core.invalid_input");
  EXPECT_FALSE(empty.is_set());
}

// Racing setters: exactly one wins, and every reader sees either nothing or
// the winner, never another value.
TEST(ProviderSlots, RacingSettersLeaveOneWinner) {
  for (int round = 0; round < 50; ++round) {
    OnceSlot<SharedProvider> slot;
    std::vector<std::shared_ptr<Backend>> given;
    for (int i = 0; i < 4; ++i) given.push_back(std::make_shared<Backend>(i));
    std::atomic<int> wins{0};
    std::atomic<bool> stray{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
      threads.emplace_back([&, i] {
        if (slot.set(given[std::size_t(i)])) ++wins;
        auto seen = slot.get();
        if (!seen) stray = true;  // set by now: ours or another's
      });
    // Joined before the assertions: leaving the test with a joinable thread would end the process
    // through std::terminate.
    for (auto& t : threads) t.join();
    ASSERT_EQ(wins.load(), 1);
    EXPECT_FALSE(stray.load());
    auto winner = slot.get();
    int holders = 0;
    for (auto& g : given) holders += g.get() == winner.get();
    EXPECT_EQ(holders, 1);
  }
}

}  // namespace
}  // namespace korvane::core::session
