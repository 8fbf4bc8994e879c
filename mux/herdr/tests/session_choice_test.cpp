// The order of the sessions offered when a host connects.
#include <gtest/gtest.h>

#include "mux/session_choice.h"

namespace korvane::mux {
namespace {

// Candidates s1 to sn in order, keyed tmux:100:$1@/tmp/t and so on, so a test can name one by its
// number.
std::vector<TmuxCandidate> tmux(int n) {
  std::vector<TmuxCandidate> out;
  for (int i = 1; i <= n; ++i) out.push_back({"tmux:100:$" + std::to_string(i) + "@/tmp/t", "s" + std::to_string(i)});
  return out;
}
std::vector<std::string> names(const std::vector<TmuxCandidate>& l) {
  std::vector<std::string> out;
  for (const auto& c : l) out.push_back(c.name);
  return out;
}

TEST(SessionChoice, RememberedFirstAndThePick) {
  // The remembered key moves s3 to the front and the others keep their order. The leading 7 is
  // handed back as passed.
  auto r = order_session_choice(7, {}, tmux(4), StartMode::auto_reopen, std::string("tmux:100:$3@/tmp/t"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->passed, 7);
  EXPECT_EQ(names(r->tmux), (std::vector<std::string>{"s3", "s1", "s2", "s4"}));
  EXPECT_EQ(r->pick, "tmux:100:$3@/tmp/t");
  EXPECT_EQ(r->remembered, "tmux:100:$3@/tmp/t");

  std::vector<HerdrTuiCandidate> herdr{{"a", "A"}, {"b", "B"}};
  // A herdr candidate is remembered as herdr-tui: plus its key, so herdr-tui:b finds b.
  // StartMode::ask still reorders but picks nothing.
  auto h = order_session_choice(0, herdr, tmux(2), StartMode::ask, std::string("herdr-tui:b"));
  ASSERT_TRUE(h);
  EXPECT_EQ(h->herdr_tui[0].name, "B");
  EXPECT_EQ(names(h->tmux), (std::vector<std::string>{"s1", "s2"}));
  EXPECT_FALSE(h->pick);

  struct Case {
    StartMode mode;
    int sessions;
    std::optional<std::string> remembered;
    bool result;
    std::optional<std::string> pick;
  };
  // auto_reopen picks a lone session even with nothing remembered, but neither of two. never_offer
  // gives no result at all, and nor does an empty list, even with a remembered key.
  const std::vector<Case> cases = {
      {StartMode::auto_reopen, 1, std::nullopt, true, "tmux:100:$1@/tmp/t"},
      {StartMode::ask, 1, std::nullopt, true, std::nullopt},
      {StartMode::auto_reopen, 2, std::string(""), true, std::nullopt},
      {StartMode::auto_reopen, 1, std::string(""), true, "tmux:100:$1@/tmp/t"},
      {StartMode::never_offer, 3, std::nullopt, false, std::nullopt},
      {StartMode::auto_reopen, 0, std::string("tmux:100:$1@/tmp/t"), false, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = order_session_choice(0, {}, tmux(c.sessions), c.mode, c.remembered);
    ASSERT_EQ(got.has_value(), c.result);
    if (got) {
      EXPECT_EQ(got->pick, c.pick);
      // An empty remembered text counts as none.
      EXPECT_FALSE(got->remembered);
    }
  }
}

}  // namespace
}  // namespace korvane::mux
