// A host's two tabs, the second renamed, after a start whose host-key
// question was cancelled: the entries keep their order in the strip, a click
// on the renamed one dials, and both tabs come back in their places, the
// other one under the host's own name (not "name · 2").
#include <gtest/gtest.h>

#include <algorithm>

#include "desktop/tests/acceptance/desk.h"
#include "desktop/tests/acceptance/far_side.h"

namespace korvane::acceptance {
namespace {

bool key_question(const Look& l) {
  return l.shown("prompt-dialog") && l.shown("dialog-button-2") && l.text("dialog-title").starts_with("First connection");
}

// Every entry of the strip, live, restored or connecting, left to right, by its title.
std::vector<std::string> strip_row(const Look& l) {
  std::vector<const Item*> entries;
  for (const char* prefix : {"tab-strip-", "restored-", "connecting-tab-"})
    for (const auto* i : l.starting(prefix))
      if (i->visible && !i->name.ends_with("-title") && !i->name.ends_with("-status") &&
          !i->name.ends_with("-status-word"))
        entries.push_back(i);
  std::sort(entries.begin(), entries.end(), [](const Item* a, const Item* b) { return a->x < b->x; });
  std::vector<std::string> out;
  for (const auto* e : entries) {
    const auto title = e->name.starts_with("tab-strip-") ? "tab-" + e->name.substr(10) + "-title" : e->name + "-title";
    out.push_back(l.text(title));
  }
  return out;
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

TEST(RestartOrder, ACancelledStartKeepsTheOrderAndAClickedEntryBringsBothBackByTheirNames) {
  KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
  RemoteUser far;
  auto home = std::make_shared<Home>();
  std::string host_title;
  {
    Program p(World::get(), "order-first", {.home = home});
    HostSteps steps{p, far};
    ASSERT_TRUE(steps.add_host("far-order", World::get().relay().port())) << p.report();
    auto q = p.wait(key_question, "the host-key question");
    ASSERT_TRUE(q) << p.report();
    p.click(*q, "dialog-button-1");  // this time only: asked again at the next start
    ASSERT_TRUE(steps.give_password()) << p.report();
    auto remote = p.wait_prompt(60s);
    ASSERT_TRUE(remote) << p.report();
    p.click(*remote, "split-right");
    auto split = p.wait([](const Look& l) { return l.shown("split-view") && prompts(l) == 2; }, "the host split in two");
    ASSERT_TRUE(split) << p.report();
    const auto keys = strip_keys(*split);
    ASSERT_EQ(keys.size(), 2u);
    ASSERT_TRUE(rename_tab(p, keys[1], "RIGHTY")) << p.report();
    auto named = p.wait([](const Look& l) { return strip_row(l).size() == 2 && strip_row(l)[1] == "RIGHTY"; }, "the renamed tab");
    ASSERT_TRUE(named) << p.report();
    host_title = strip_row(*named)[0];
    ASSERT_EQ(p.quit(), 0) << p.report();
  }
  const std::vector<std::string> order{host_title, "RIGHTY"};

  Program p(World::get(), "order-cancelled", {.home = home});
  auto q = p.wait(key_question, "the host-key question", 60s);
  ASSERT_TRUE(q) << p.report();
  EXPECT_EQ(strip_row(*q), order);
  p.click(*q, "dialog-button-0");
  auto kept = p.wait([&](const Look& l) { return !l.shown("prompt-dialog") && strip_row(l).size() == 2; },
                     "both entries kept", 30s);
  ASSERT_TRUE(kept) << p.report();
  EXPECT_EQ(strip_row(*kept), order);
  p.screenshot("order-cancelled");

  // A click on the renamed entry dials; the strip keeps its order meanwhile.
  const Item* righty = nullptr;
  for (const auto* i : kept->starting("restored-"))
    if (i->visible && i->name.ends_with("-title") && i->text == "RIGHTY") righty = i;
  ASSERT_TRUE(righty) << p.report();
  p.click(*righty);
  q = p.wait(key_question, "the host-key question again", 60s);
  ASSERT_TRUE(q) << p.report();
  // The dial's own tab comes after the entries.
  auto row = strip_row(*q);
  ASSERT_GE(row.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(row.begin(), row.begin() + 2), order);
  p.click(*q, "dialog-button-1");
  auto pw = p.wait([](const Look& l) { return l.shown("prompt-dialog") && l.focused("credential"); }, "the password question", 60s);
  ASSERT_TRUE(pw) << p.report();
  p.type(far.password() + "\n");
  auto back = p.wait([](const Look& l) { return !l.shown("prompt-dialog") && strip_keys(l).size() == 2 && prompts(l) == 2; },
                     "both tabs back", 60s);
  ASSERT_TRUE(back) << p.report();
  p.screenshot("order-back");
  EXPECT_EQ(strip_row(*back), order);
  EXPECT_EQ(strip_titles(*back), order);
  EXPECT_EQ(p.qml_warnings(), "");
}

}  // namespace
}  // namespace korvane::acceptance
