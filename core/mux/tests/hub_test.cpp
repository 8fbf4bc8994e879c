#include "core/mux/hub.h"

#include <gtest/gtest.h>

namespace korvane::core::multiplexer {
namespace {

struct FakeSession : HubSession {
  std::string id;
  explicit FakeSession(std::string i) : id(std::move(i)) {}
  std::string id_text() const override { return id; }
};

TEST(MuxHubTest, TargetKeysAndWeakLinks) {
  MuxHub hub;
  struct Case {
    std::string key;
    std::string error;
  };
  const Case cases[] = {
      {"herdr:x", "core.unsupported"}, {"herdr:", "core.invalid_input"}, {"abc", "core.invalid_input"},
      {"screen:1", "core.invalid_input"}, {"tmux:", "core.not_found"}, {"tmux:1:$1@/s", "core.not_found"},
  };
  for (const auto& c : cases) {
    auto r = hub.find_tmux_target(c.key);
    ASSERT_FALSE(r) << c.key;
    EXPECT_EQ(r.error().key, c.error) << c.key;
  }
  auto link = std::make_shared<TmuxLink>("tmux:1:$1@/s", "/s", 0);
  hub.add_link(link);
  auto found = hub.find_tmux_target("tmux:1:$1@/s");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->get(), link.get());
  found->reset();
  // The hub holds no link alive: once its owner drops it, the key finds nothing.
  link.reset();
  auto gone = hub.find_tmux_target("tmux:1:$1@/s");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().key, "core.not_found");
}

TEST(MuxHubTest, ResolveTargetPrefersTheShowingSession) {
  MuxHub hub;
  auto shown = std::make_shared<FakeSession>("s-shown");
  auto own = std::make_shared<FakeSession>("s-own");
  auto lookup = [&](const std::string& id) -> std::shared_ptr<HubSession> { return id == "s-own" ? own : nullptr; };
  auto link = std::make_shared<TmuxLink>("tmux:k", "", 0);
  hub.add_link(link);
  // A live link without a session falls through to the caller's session.
  EXPECT_EQ(hub.resolve_target("tmux:k", "s-own", lookup).value()->id_text(), "s-own");
  link->show_in(shown);
  EXPECT_EQ(hub.resolve_target("tmux:k", "s-own", lookup).value()->id_text(), "s-shown");
  // The link does not keep its session alive either.
  shown.reset();
  EXPECT_EQ(hub.resolve_target("tmux:k", "s-own", lookup).value()->id_text(), "s-own");
  EXPECT_EQ(hub.resolve_target("tmux:k", "s-missing", lookup).error().key, "core.not_found");
  EXPECT_EQ(hub.resolve_target("tmux:none", std::nullopt, lookup).error().key, "core.not_found");
}

TEST(MuxHubTest, RemoveLinkDropsEveryBindingOfItsKeyOnly) {
  MuxHub hub;
  auto link = std::make_shared<TmuxLink>("tmux:a", "", 0);
  hub.add_link(link);
  hub.bind("s1", "tmux:a", "%1");
  hub.bind("s2", "tmux:a", "%2");
  hub.bind("s3", "herdr:b", "p1");
  EXPECT_TRUE(hub.binding("s3")->herdr);
  EXPECT_FALSE(hub.binding("s1")->herdr);
  hub.remove_link("tmux:a");
  hub.remove_link("tmux:never");
  EXPECT_FALSE(hub.binding("s1"));
  EXPECT_FALSE(hub.binding("s2"));
  EXPECT_EQ(hub.binding("s3"), (PaneBinding{"herdr:b", "p1", true}));
  EXPECT_FALSE(hub.find_tmux_target("tmux:a"));
}

TEST(MuxHubTest, NoticesRingSuppressionAndAttention) {
  MuxHub hub;
  EXPECT_EQ(hub.attention_change(), 0u);  // the first count is always handed out
  EXPECT_FALSE(hub.attention_change());
  AgentNotice n;
  n.key = "tmux:k";
  n.agent.agent_id = "a1";
  n.agent.display_name = "Codex";
  hub.forward(n);
  ASSERT_EQ(hub.notices().size(), 1u);
  EXPECT_EQ(hub.notices()[0].text, "Codex needs you");
  EXPECT_EQ(hub.attention_change(), 1u);
  hub.suppress();
  EXPECT_FALSE(hub.push_notice(HubNotice{"x", "t", true}));
  hub.unsuppress();
  for (int i = 0; i < 300; ++i) hub.push_notice(HubNotice{"k" + std::to_string(i), "t", false});
  const auto all = hub.notices();
  ASSERT_EQ(all.size(), MuxHub::kNoticeRing);
  EXPECT_EQ(all.back().key, "k299");
  EXPECT_EQ(hub.attention_change(), 0u);  // the agent notice fell out of the ring
}

}  // namespace
}  // namespace korvane::core::multiplexer
