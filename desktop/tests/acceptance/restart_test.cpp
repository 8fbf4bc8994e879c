// Quit and start again: the tabs come back in the order the user left them,
// the tab that was shown is shown again, a split of two terminals on one SSH
// host is a split again, and each local shell starts in the folder it was in.
#include <algorithm>

#include "desktop/tests/acceptance/far_side.h"
#include "desktop/tests/acceptance/sync_steps.h"

namespace korvane::acceptance {
namespace {

int shown_terminals(const Look& l) {
  int n = 0;
  for (const auto* t : l.starting("terminal-slot-")) n += t->visible;
  return n;
}

int prompts(const Look& l) {
  int n = 0;
  for (const auto* t : l.all("terminal")) {
    std::string s = t->text;
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    n += t->visible && s.ends_with("kv$");
  }
  return n;
}

// The titles of the last run's tabs the strip still holds for reopening.
std::vector<std::string> restored_titles(const Look& l) {
  std::vector<std::string> out;
  for (const auto* t : l.starting("restored-"))
    if (t->visible && t->name.ends_with("-title")) out.push_back(t->text);
  std::sort(out.begin(), out.end());
  return out;
}

bool key_question(const Look& l) {
  return l.shown("prompt-dialog") && l.shown("dialog-button-2") && l.text("dialog-title").starts_with("First connection");
}

// A tab clicked as a user does: scrolled into the strip's view first.
void click_tab(Program& p, const std::string& key) {
  for (int i = 0; i < 12; ++i) {
    auto l = p.look();
    if (!l) return;
    const Item* strip = l->find("open-sessions");
    const Item* whole = l->find("tab-strip-" + key);
    const Item* tab = l->find("tab-" + key);
    if (!strip || !whole || !tab) return;
    if (whole->x < strip->x - 0.5) p.click(*l, "tabs-scroll-left");
    else if (whole->x + whole->w > strip->x + strip->w + 0.5) p.click(*l, "tabs-scroll-right");
    else return p.click(*tab);
  }
}

class Restart : public ::testing::Test {
protected:
  void SetUp() override {
    KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
    KORVANE_REQUIRE_PEER(ts::find_program("script").has_value(), "script (util-linux)");
  }
};

TEST_F(Restart, TabsComeBackInOrderWithTheSplitTheShownTabAndTheFolders) {
  RemoteUser far;
  auto home = std::make_shared<Home>();
  const auto work = home->path() / "work dir";
  const auto other = home->path() / "other";
  fs::create_directories(work);
  fs::create_directories(other);
  std::vector<std::string> titles;
  std::string shown_title;
  {
    Program p(World::get(), "restart-first", {.home = home});
    // A host split in two: two terminals on its one connection.
    HostSteps steps{p, far};
    ASSERT_TRUE(steps.add_host("far-r", World::get().relay().port())) << p.report();
    ASSERT_TRUE(steps.trust_key()) << p.report();
    ASSERT_TRUE(steps.give_password()) << p.report();
    auto remote = p.wait_prompt(60s);
    ASSERT_TRUE(remote) << p.report();
    p.click(*remote, "split-right");
    auto split = p.wait([](const Look& l) { return l.shown("split-view") && prompts(l) == 2; }, "the host split in two");
    ASSERT_TRUE(split) << p.report();
    ASSERT_EQ(split->starting("tab-strip-").size(), 2u);
    // Two local shells, each moved to a folder of its own.
    for (const auto& dir : {work, other}) {
      const auto n = p.look()->starting("tab-strip-").size();
      p.new_local_tab(*p.look());
      auto more = p.wait([&](const Look& l) { return l.starting("tab-strip-").size() == n + 1 && prompts(l) == 1; },
                         "one more tab");
      ASSERT_TRUE(more) << p.report();
      // The keys on the new tab's own terminal before anything is typed.
      const auto slot = "terminal-slot-" + strip_keys(*more).back();
      ASSERT_TRUE(p.wait_prompt()) << p.report();
      ASSERT_TRUE(p.wait([&](const Look& l) { return l.focus_item() && l.focus_item()->within(slot); }, "the new tab's keys"))
          << p.report();
      p.type("cd '" + dir.string() + "'\n");
    }
    // The last one moved left of the first: the host's two, then "other", then "work dir".
    auto four = p.look();
    ASSERT_TRUE(four);
    const auto moved = strip_keys(*four).back();
    click_tab(p, moved);
    four = p.look();
    ASSERT_TRUE(four);
    p.click(*four, "tab-menu-" + moved);
    auto menu = p.wait([](const Look& l) { return l.shown("tab-menu-entry-tabs.left"); }, "the tab menu");
    ASSERT_TRUE(menu) << p.report();
    p.click(*menu, "tab-menu-entry-tabs.left");
    auto reordered = p.wait([&](const Look& l) { return strip_keys(l).size() == 4 && strip_keys(l)[2] == moved; },
                            "the last tab moved left");
    ASSERT_TRUE(reordered) << p.report();
    // Neither the first nor the last opened is left shown.
    click_tab(p, moved);
    auto before = p.wait_prompt();
    ASSERT_TRUE(before) << p.report();
    titles = strip_titles(*before);
    shown_title = before->text("session-title");
    ASSERT_EQ(shown_title, titles[2]);
    p.screenshot("before-quit");
    ASSERT_EQ(p.quit(), 0) << p.report();
  }

  Program p(World::get(), "restart-again", {.home = home});
  // Every question for the host is answered as it comes; the tabs gather.
  auto all_back = [&](const Look& l) {
    return !l.shown("prompt-dialog") && strip_titles(l) == titles && l.text("session-title") == shown_title &&
           prompts(l) >= 1;
  };
  std::optional<Look> back;
  for (int round = 0; round < 6 && !back; ++round) {
    auto l = p.wait([&](const Look& m) { return all_back(m) || (m.shown("prompt-dialog") && m.focused("credential")); },
                    "the tabs back or a password question", 60s);
    if (!l) {
      p.screenshot("not-back");
      auto now = p.look();
      ASSERT_TRUE(now) << p.report();
      std::string seen;
      for (const auto& t : strip_titles(*now)) seen += "[" + t + "] ";
      FAIL() << "tabs " << seen << "shown " << now->text("session-title") << " prompts " << prompts(*now)
             << " question " << now->shown("prompt-dialog") << "\n" << p.report();
    }
    if (all_back(*l)) back = l;
    else p.type(far.password() + "\n");
  }
  ASSERT_TRUE(back) << p.report();
  p.screenshot("after-restart");
  EXPECT_EQ(strip_titles(*back), titles);

  // The shown tab's shell is in the folder it was in, and so is the other one's.
  ASSERT_TRUE(p.wait_prompt()) << p.report();
  const auto here = p.home()->path() / "pwd-1";
  p.type("echo \"$PWD\" > '" + here.string() + "'\n");
  EXPECT_EQ(read_when_ends_with(here, "\n"), other.string() + "\n");
  auto l = p.look();
  ASSERT_TRUE(l);
  click_tab(p, strip_keys(*l)[3]);
  ASSERT_TRUE(p.wait_prompt()) << p.report();
  const auto there = p.home()->path() / "pwd-2";
  p.type("echo \"$PWD\" > '" + there.string() + "'\n");
  EXPECT_EQ(read_when_ends_with(there, "\n"), work.string() + "\n");

  // The host's tab shows its split of two live terminals again.
  l = p.look();
  ASSERT_TRUE(l);
  click_tab(p, strip_keys(*l)[0]);
  auto split = p.wait([](const Look& m) { return m.shown("split-view") && shown_terminals(m) == 2 && prompts(m) == 2; },
                      "the host's split again");
  if (!split) {
    p.screenshot("no-split");
    auto now = p.look();
    ASSERT_TRUE(now);
    FAIL() << "split " << now->shown("split-view") << " terminals " << shown_terminals(*now) << " prompts "
           << prompts(*now) << " shown " << now->text("session-title");
  }
  p.screenshot("split-again");
  EXPECT_EQ(p.qml_warnings(), "");
  EXPECT_EQ(p.quit(), 0) << p.report();
}

// A split whose panes stand unlike the strip (the second tab of a host split
// from, so it is drawn left of the first): after a restart each pane is where
// it was, not put back in the strip's order.
TEST_F(Restart, ASplitComesBackWithItsPanesWhereTheyWere) {
  RemoteUser far;
  auto home = std::make_shared<Home>();
  std::string left_title, right_title;
  auto pane_x = [](const Look& l, const std::string& key) {
    const Item* slot = l.find("terminal-slot-" + key);
    return slot && slot->visible ? slot->x : -1.0;
  };
  {
    Program p(World::get(), "split-order-first", {.home = home});
    HostSteps steps{p, far};
    ASSERT_TRUE(steps.add_host("far-s", World::get().relay().port())) << p.report();
    ASSERT_TRUE(steps.trust_key()) << p.report();
    ASSERT_TRUE(steps.give_password()) << p.report();
    auto remote = p.wait_prompt(60s);
    ASSERT_TRUE(remote) << p.report();
    p.click(*remote, "split-right");
    auto split = p.wait([](const Look& l) { return l.shown("split-view") && prompts(l) == 2; }, "the host split in two");
    ASSERT_TRUE(split) << p.report();
    const auto keys = strip_keys(*split);
    ASSERT_EQ(keys.size(), 2u);
    // The split ended from the first tab's pane, then made again from the second tab.
    p.click(*split, "split-leave-" + keys[0]);
    ASSERT_TRUE(p.wait([](const Look& l) { return !l.shown("split-view"); }, "the split ended")) << p.report();
    click_tab(p, keys[1]);
    auto second = p.wait([&](const Look& l) { return active_key(l) == keys[1] && prompts(l) == 1; }, "the second tab shown");
    ASSERT_TRUE(second) << p.report();
    p.click(*second, "split-right");
    split = p.wait([&](const Look& l) {
      return l.shown("split-view") && prompts(l) == 2 && pane_x(l, keys[0]) >= 0 && pane_x(l, keys[1]) >= 0;
    }, "the split from the second tab");
    ASSERT_TRUE(split) << p.report();
    ASSERT_LT(pane_x(*split, keys[1]), pane_x(*split, keys[0])) << "the second tab's pane is the left one";
    EXPECT_EQ(strip_keys(*split), keys) << "the strip keeps its order";
    const auto titles = strip_titles(*split);
    left_title = titles[1];
    right_title = titles[0];
    ASSERT_NE(left_title, right_title);
    p.screenshot("split-order-before");
    ASSERT_EQ(p.quit(), 0) << p.report();
  }

  Program p(World::get(), "split-order-again", {.home = home});
  auto both = [&](const Look& l) {
    const auto titles = strip_titles(l);
    return !l.shown("prompt-dialog") && titles.size() == 2 && l.shown("split-view") && prompts(l) == 2;
  };
  std::optional<Look> back;
  for (int round = 0; round < 6 && !back; ++round) {
    auto l = p.wait([&](const Look& m) { return both(m) || (m.shown("prompt-dialog") && m.focused("credential")); },
                    "the split back or a password question", 60s);
    ASSERT_TRUE(l) << p.report();
    if (both(*l)) back = l;
    else p.type(far.password() + "\n");
  }
  ASSERT_TRUE(back) << p.report();
  // Its panes settle where the layout puts them.
  back = p.wait([&](const Look& l) {
    if (!both(l)) return false;
    const auto keys = strip_keys(l);
    return pane_x(l, keys[0]) >= 0 && pane_x(l, keys[1]) >= 0;
  }, "both panes drawn");
  ASSERT_TRUE(back) << p.report();
  p.screenshot("split-order-after");
  const auto keys = strip_keys(*back);
  const auto titles = strip_titles(*back);
  const auto key_of = [&](const std::string& title) {
    for (std::size_t i = 0; i < titles.size(); ++i)
      if (titles[i] == title) return keys[i];
    return std::string();
  };
  const auto left = key_of(left_title), right = key_of(right_title);
  ASSERT_FALSE(left.empty() || right.empty()) << p.report();
  EXPECT_LT(pane_x(*back, left), pane_x(*back, right)) << left_title << " came back right of " << right_title;
  EXPECT_EQ(p.qml_warnings(), "");
  EXPECT_EQ(p.quit(), 0) << p.report();
}

// Two tabs of one host whose key was trusted only for that time: after a
// restart the host's key is asked about once for both. Refused, the question
// leaves both tabs in the strip to reopen, and they are saved again; trusted
// at the next start, both come back on the one connection, the renamed one
// with its name.
TEST_F(Restart, OneKeyQuestionForAHostsTabsAndARefusalKeepsThem) {
  RemoteUser far;
  auto home = std::make_shared<Home>();
  std::string host_title;
  {
    Program p(World::get(), "one-question-first", {.home = home});
    HostSteps steps{p, far};
    ASSERT_TRUE(steps.add_host("far-q", World::get().relay().port())) << p.report();
    auto q = p.wait(key_question, "the host-key question");
    ASSERT_TRUE(q) << p.report();
    p.click(*q, "dialog-button-1");  // this time only: nothing recorded
    ASSERT_TRUE(steps.give_password()) << p.report();
    auto remote = p.wait_prompt(60s);
    ASSERT_TRUE(remote) << p.report();
    p.click(*remote, "split-right");
    auto split = p.wait([](const Look& l) { return l.shown("split-view") && prompts(l) == 2; }, "the host split in two");
    ASSERT_TRUE(split) << p.report();
    const auto keys = strip_keys(*split);
    ASSERT_EQ(keys.size(), 2u);
    ASSERT_TRUE(rename_tab(p, keys[1], "Renamed")) << p.report();
    auto named = p.look();
    ASSERT_TRUE(named);
    host_title = strip_titles(*named)[0];
    ASSERT_EQ(strip_titles(*named), (std::vector<std::string>{host_title, "Renamed"}));
    ASSERT_EQ(p.quit(), 0) << p.report();
  }
  std::vector<std::string> both{host_title, "Renamed"};
  std::sort(both.begin(), both.end());
  {
    Program p(World::get(), "one-question-refused", {.home = home});
    auto q = p.wait(key_question, "the host-key question", 60s);
    ASSERT_TRUE(q) << p.report();
    // A press beside the dialog answers nothing; Cancel refuses.
    p.click(Item{.name = "beside", .x = 4, .y = double(q->wh) - 4, .w = 1, .h = 1});
    auto still = p.wait(key_question, "the question after a press beside it", 2s);
    ASSERT_TRUE(still) << p.report();
    p.click(*still, "dialog-button-0");
    ASSERT_TRUE(p.wait([](const Look& l) { return !l.shown("prompt-dialog"); }, "the question gone")) << p.report();
    // No second question for the host's other tab.
    auto again = p.wait(key_question, "a second host-key question", 8s);
    p.screenshot("one-question-refused");
    EXPECT_FALSE(again) << "the host's key was asked about again";
    if (again) p.click(*again, "dialog-button-0");
    auto kept = p.wait([&](const Look& l) { return !l.shown("prompt-dialog") && restored_titles(l) == both; },
                       "both tabs kept to reopen");
    ASSERT_TRUE(kept) << p.report();
    EXPECT_TRUE(strip_keys(*kept).empty());
    ASSERT_EQ(p.quit(), 0) << p.report();
  }
  Program p(World::get(), "one-question-again", {.home = home});
  int questions = 0;
  std::optional<Look> back;
  auto all_back = [&](const Look& l) {
    auto titles = strip_titles(l);
    std::sort(titles.begin(), titles.end());
    return !l.shown("prompt-dialog") && titles == both && prompts(l) >= 1;
  };
  for (int round = 0; round < 6 && !back; ++round) {
    auto l = p.wait([&](const Look& m) {
      return all_back(m) || key_question(m) || (m.shown("prompt-dialog") && m.focused("credential"));
    }, "the tabs back or a question", 60s);
    ASSERT_TRUE(l) << p.report();
    if (all_back(*l)) back = l;
    else if (key_question(*l)) {
      ++questions;
      p.click(*l, "dialog-button-2");
      p.wait([](const Look& m) { return !key_question(m); }, "the question answered");
    } else {
      p.type(far.password() + "\n");
      p.wait([](const Look& m) { return !m.focused("credential"); }, "the password taken");
    }
  }
  ASSERT_TRUE(back) << p.report();
  p.screenshot("one-question-back");
  EXPECT_EQ(questions, 1);
  EXPECT_TRUE(restored_titles(*back).empty());
  EXPECT_TRUE(p.wait([](const Look& l) { return l.shown("split-view") && prompts(l) == 2; }, "the split with two shells"))
      << p.report();
  EXPECT_EQ(p.qml_warnings(), "");
  EXPECT_EQ(p.quit(), 0) << p.report();
}

// A saved workspace whose split marks an older program or a save cut short
// left untidy: a lone mark first, then two tabs of one group with different
// axes. The restore drops the lone mark and splits the pair stacked, as the
// group's first tab says.
TEST_F(Restart, UntidySplitMarksAreTidiedBeforeTheSplitIsRestored) {
  KORVANE_REQUIRE_PEER(fs::exists(KORVANE_WORKSPACE_MARKS), "the saved workspace's rewriter");
  auto home = std::make_shared<Home>();
  std::string phrase;
  {
    Program p(World::get(), "marks-first", {.home = home});
    ASSERT_TRUE(p.wait([](const Look& l) { return l.shown("new-session"); }, "the workspace", 60s)) << p.report();
    for (std::size_t n = 1; n <= 3; ++n) {
      p.new_local_tab(*p.look());
      ASSERT_TRUE(p.wait([&](const Look& l) { return l.starting("tab-strip-").size() == n && prompts(l) == 1; },
                         "one more tab", 60s))
          << p.report();
    }
    // The words open the vault for the rewriter, as they would on another computer.
    auto words = confirmed_phrase(p);
    ASSERT_TRUE(words) << p.report();
    phrase = *words;
    ASSERT_EQ(p.quit(), 0) << p.report();
  }
  auto rewrite = ts::run_stdout({KORVANE_WORKSPACE_MARKS, data_dir_of(*home).string(), "3:down", "7:down", "7:right"},
                                phrase + "\n");
  ASSERT_EQ(rewrite.status, 0) << rewrite.errors;

  Program p(World::get(), "marks-again", {.home = home});
  auto back = p.wait([](const Look& l) { return strip_keys(l).size() == 3 && prompts(l) >= 1; }, "the three tabs", 60s);
  ASSERT_TRUE(back) << p.report();
  const auto keys = strip_keys(*back);
  // The lone mark is none: its tab stands alone.
  click_tab(p, keys[0]);
  auto alone = p.wait([&](const Look& l) { return active_key(l) == keys[0] && prompts(l) == 1; }, "the first tab alone");
  ASSERT_TRUE(alone) << p.report();
  EXPECT_FALSE(alone->shown("split-view"));
  EXPECT_EQ(shown_terminals(*alone), 1);
  // The pair is one split, one pane above the other.
  click_tab(p, keys[1]);
  auto split = p.wait([](const Look& l) { return l.shown("split-view") && shown_terminals(l) == 2 && prompts(l) == 2; },
                      "the pair's split", 30s);
  ASSERT_TRUE(split) << p.report();
  p.screenshot("marks-tidied");
  const Item* upper = split->find("terminal-slot-" + keys[1]);
  const Item* lower = split->find("terminal-slot-" + keys[2]);
  ASSERT_TRUE(upper && lower) << p.report();
  EXPECT_TRUE(upper->visible && lower->visible);
  EXPECT_EQ(upper->x, lower->x);
  EXPECT_GT(lower->y, upper->y + upper->h / 2) << "stacked, as the group's first tab says";
  EXPECT_EQ(p.qml_warnings(), "");
  EXPECT_EQ(p.quit(), 0) << p.report();
}

}  // namespace
}  // namespace korvane::acceptance
