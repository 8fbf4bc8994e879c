// Following "korvane://" links in the workspace: each kind to its target, a
// link without a target or while something else is asked changes nothing.
#include <gtest/gtest.h>

#include "core/deep_link.h"
#include "desktop/tests/workspace_fakes.h"
#include "desktop/workspace/frame/workspace.h"
#include "desktop/workspace/settings/links.h"
#include "desktop/ui/workspace_pages.h"

namespace korvane::desktop::workspace::settings {
namespace {

TEST(SettingsLinks, EachKindReachesItsTarget) {
  auto ws = std::make_unique<Workspace>(i18n::Language::English, std::make_unique<testing::FakeClock>(), korvane::desktop::ui::workspace_pages);
  ws->add_tab("s-one", "one");
  ws->add_tab("s-two", "two");
  ws->activate_tab(0);
  const std::string known = RecordId::make().to_string();
  std::vector<std::string> opened;
  LinkTargets t;
  t.open_host = [&](const std::string& id) {
    opened.push_back(id);
    return id == known;
  };
  struct Case {
    std::string link;
    LinkOutcome outcome;
  };
  const std::vector<Case> cases = {
      {"korvane://terminal/s-two", LinkOutcome::followed},
      {"korvane://terminal/s-gone", LinkOutcome::no_target},
      {"korvane://host/" + known, LinkOutcome::followed},
      {"korvane://host/" + RecordId::make().to_string(), LinkOutcome::no_target},
      {"korvane://settings/sync", LinkOutcome::followed},
      {"https://example.com/", LinkOutcome::invalid},
      {"korvane://nowhere/x", LinkOutcome::invalid},
  };
  for (const auto& c : cases) EXPECT_EQ(follow_link(*ws, c.link, t), c.outcome) << c.link;
  EXPECT_EQ(ws->active_tab(), 1u);  // the terminal link's tab
  EXPECT_EQ(ws->settings_section(), 4);  // the sync settings
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[0], known);

  // A multiplexer session's link goes to the Sessions page's own lookup, host and key as given.
  std::vector<std::pair<std::string, std::string>> sessions;
  t.open_session = [&](const std::string& host, const std::string& key) { sessions.emplace_back(host, key); };
  EXPECT_EQ(follow_link(*ws, "korvane://session/v1?host=" + known + "&key=tmux%3Abuild", t), LinkOutcome::followed);
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0], std::make_pair(known, std::string("tmux:build")));
  EXPECT_EQ(opened.size(), 2u);

  // While a dialog is open a link is dropped, and not replayed afterwards.
  ws->close_settings();
  ws->raise_dialog({});
  EXPECT_EQ(follow_link(*ws, "korvane://terminal/s-one", t), LinkOutcome::dropped);
  ws->dismiss_dialog();
  EXPECT_EQ(ws->active_tab(), 1u);
  ws->begin_wait();
  EXPECT_EQ(follow_link(*ws, "korvane://settings/sync", t), LinkOutcome::dropped);
  ws->end_wait();
  EXPECT_EQ(ws->settings_section(), kNoSettings);
}

}  // namespace
}  // namespace korvane::desktop::workspace::settings
