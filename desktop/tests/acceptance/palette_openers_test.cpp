// The palette's other openers as a user meets them: the top bar's "+" offers
// a local terminal or a host to dial (the server's shell runs what is typed in
// the new tab), and the host list's group button narrows the list to the
// group picked.
#include "desktop/tests/acceptance/far_side.h"

namespace korvane::acceptance {
namespace {

class PaletteOpeners : public ::testing::Test {
protected:
  void SetUp() override {
    KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
    KORVANE_REQUIRE_PEER(ts::find_program("script").has_value(), "script (util-linux)");
  }
};

// The saved hosts' rows on the host list (their Edit buttons carry the ids).
std::size_t host_rows(const Look& l) { return host_row_buttons(l, "edit-").size(); }

// The palette's entry rows, as shown.
std::vector<std::string> entries(const Look& l) {
  std::vector<std::string> out;
  for (const auto* it : l.starting("palette-entry-"))
    if (it->visible) out.push_back(it->text);
  return out;
}

bool lists(const Look& l, const std::string& text) {
  for (const auto& e : entries(l))
    if (e.find(text) != std::string::npos) return true;
  return false;
}

TEST_F(PaletteOpeners, ThePlusButtonDialsAHostChosenByName) {
  RemoteUser far;
  Program p(World::get(), "plus-dial");
  HostSteps steps{p, far};
  ASSERT_TRUE(steps.add_host("far-plus", World::get().relay().port(), false)) << p.report();
  auto list = p.wait([](const Look& l) { return l.shown("host-list-page") && !l.shown("host-address") && host_rows(l) == 1; },
                     "the saved host listed");
  ASSERT_TRUE(list) << p.report();

  p.click(*list, "new-session");
  auto chooser = p.wait(
      [](const Look& l) { return l.focused("palette-search") && lists(l, "New local terminal") && lists(l, "far-plus"); },
      "the new-session chooser");
  ASSERT_TRUE(chooser) << p.report();
  EXPECT_TRUE(lists(*chooser, "Add host"));
  EXPECT_FALSE(lists(*chooser, "Settings"));  // not the global search
  p.type("far-plus");
  auto one = p.wait([](const Look& l) { return entries(l).size() == 1 && lists(l, "far-plus"); }, "only the host");
  ASSERT_TRUE(one) << p.report();
  p.key("Return");
  ASSERT_TRUE(steps.trust_key()) << p.report();
  ASSERT_TRUE(steps.give_password()) << p.report();
  ASSERT_TRUE(p.wait_prompt(60s)) << p.report();
  const auto out = far.file("plus.out");
  p.type("echo via-plus-$((6*7)) > " + out.string() + "\n");
  EXPECT_EQ(read_when_ends_with(out, "\n"), "via-plus-42\n");

  // The host again from "+": a second session in a tab of its own, beside the first.
  auto first = p.look();
  ASSERT_TRUE(first) << p.report();
  const auto tabs = first->starting("tab-strip-").size();
  p.click(*first, "new-session");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.focused("palette-search") && lists(l, "far-plus"); }, "the chooser again"))
      << p.report();
  p.type("far-plus");
  ASSERT_TRUE(p.wait([](const Look& l) { return entries(l).size() == 1; }, "only the host again")) << p.report();
  p.key("Return");
  ASSERT_TRUE(steps.give_password()) << p.report();
  auto second = p.wait([&](const Look& l) { return l.starting("tab-strip-").size() == tabs + 1; }, "a second tab");
  ASSERT_TRUE(second) << p.report();
  ASSERT_TRUE(p.wait_prompt(60s)) << p.report();
  const auto out2 = far.file("plus2.out");
  p.type("echo second-$$ > " + out2.string() + "\n");
  const auto got = read_when_ends_with(out2, "\n");
  EXPECT_TRUE(got.starts_with("second-")) << got;
  EXPECT_EQ(p.qml_warnings(), "");
  EXPECT_EQ(p.quit(), 0) << p.report();
}

TEST_F(PaletteOpeners, TheGroupButtonNarrowsTheHostList) {
  RemoteUser far;
  Program p(World::get(), "group-pick");
  HostSteps steps{p, far};
  ASSERT_TRUE(steps.add_host("loose-host", World::get().sshd().port(), false)) << p.report();
  auto list = p.wait([](const Look& l) { return l.shown("manage-groups") && !l.shown("host-address") && host_rows(l) == 1; },
                     "the saved host listed");
  ASSERT_TRUE(list) << p.report();
  // No groups yet: no group button.
  EXPECT_FALSE(list->shown("host-group-filter"));

  ASSERT_TRUE(add_group(p, "Lab")) << p.report();
  auto saved = p.look();
  ASSERT_TRUE(saved) << p.report();
  p.click(*saved, "back-to-hosts");
  auto back = p.wait([](const Look& l) { return l.shown("host-group-filter") && host_rows(l) == 1; }, "the group button");
  ASSERT_TRUE(back) << p.report();

  // Lab holds no host: picked, the list is empty and the button names it.
  p.click(*back, "host-group-filter");
  auto picker = p.wait([](const Look& l) { return l.focused("palette-search") && lists(l, "Lab"); }, "the group picker");
  ASSERT_TRUE(picker) << p.report();
  EXPECT_EQ(entries(*picker), (std::vector<std::string>{"All groups", "Other hosts", "Lab"}));
  p.type("lab");
  ASSERT_TRUE(p.wait([](const Look& l) { return entries(l) == std::vector<std::string>{"Lab"}; }, "Lab alone"))
      << p.report();
  p.key("Return");
  auto lab = p.wait(
      [](const Look& l) {
        return !l.shown("palette-search") && host_rows(l) == 0 && l.text("host-group-filter").starts_with("Lab") &&
               l.focused("host-list-search");
      },
      "the list narrowed to Lab, the search field focused");
  ASSERT_TRUE(lab) << p.report();

  // Hosts without a group bring the host back; Escape leaves the filter as it is.
  p.click(*lab, "host-group-filter");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.focused("palette-search"); }, "the picker again")) << p.report();
  p.key("Escape");
  ASSERT_TRUE(p.wait([](const Look& l) { return !l.shown("palette-search") && host_rows(l) == 0; }, "closed, unchanged"))
      << p.report();
  auto again = p.look();
  ASSERT_TRUE(again) << p.report();
  p.click(*again, "host-group-filter");
  auto other = p.wait([](const Look& l) { return l.focused("palette-search") && lists(l, "Other hosts"); }, "the picker");
  ASSERT_TRUE(other) << p.report();
  p.type("other");
  ASSERT_TRUE(p.wait([](const Look& l) { return entries(l).size() == 1; }, "Other hosts alone")) << p.report();
  p.key("Return");
  ASSERT_TRUE(p.wait([](const Look& l) { return !l.shown("palette-search") && host_rows(l) == 1; }, "the host again"))
      << p.report();
  EXPECT_EQ(p.qml_warnings(), "");
  EXPECT_EQ(p.quit(), 0) << p.report();
}

// The global search takes a query word by word: "loc 2" finds the open tab
// "Local 2" and not "Local", though neither holds the query as it stands.
TEST_F(PaletteOpeners, TheSearchFindsATabByTheWordsOfItsTitle) {
  Program p(World::get(), "palette-words");
  auto ready = p.wait([](const Look& l) { return l.shown("new-session"); }, "the workspace", 60s);
  ASSERT_TRUE(ready) << p.report();
  for (std::size_t n = 1; n <= 2; ++n) {
    p.new_local_tab(*p.look());
    ASSERT_TRUE(p.wait([&](const Look& l) { return strip_keys(l).size() == n; }, "one more shell", 60s)) << p.report();
    ASSERT_TRUE(p.wait_prompt(60s)) << p.report();
  }
  auto two = p.look();
  ASSERT_TRUE(two) << p.report();
  ASSERT_EQ(strip_titles(*two), (std::vector<std::string>{"Local", "Local 2"}));
  p.click(*two, "workspace-search");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.focused("palette-search"); }, "the global search")) << p.report();
  p.type("loc 2");
  auto found = p.wait([](const Look& l) { return l.text("palette-search") == "loc 2" && lists(l, "Local 2"); },
                      "the tab Local 2 found by its words", 10s);
  ASSERT_TRUE(found) << p.report();
  EXPECT_EQ(entries(*found), (std::vector<std::string>{"Local 2"}));
  EXPECT_FALSE(found->shown("palette-empty"));
  p.key("Return");
  EXPECT_TRUE(p.wait([&](const Look& l) {
    return !l.shown("workspace-search-dialog") && l.text("tab-" + strip_keys(*two)[1] + "-title") == "Local 2" &&
           l.focused("terminal");
  }, "the tab chosen")) << p.report();
}

// The palette left with Escape or its Cancel gives the keys back to where
// they were (the sidebar's host search), not to the terminal.
TEST_F(PaletteOpeners, LeftWithoutAChoiceThePaletteGivesTheKeysBack) {
  RemoteUser far;
  Program p(World::get(), "palette-focus");
  HostSteps steps{p, far};
  auto search = steps.saved_host_beside_a_local_tab("far-focus");
  ASSERT_TRUE(search) << p.report();
  p.click(*search, "host-search");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.focused("host-search"); }, "the search focused")) << p.report();
  p.type("far");
  for (const char* leave : {"Escape", "dismiss-search"}) {
    p.click(*p.look(), "workspace-search");
    auto open = p.wait([](const Look& l) { return l.focused("palette-search"); }, "the palette");
    ASSERT_TRUE(open) << p.report();
    if (std::string(leave) == "Escape") p.key("Escape");
    else p.click(*open, leave);
    auto back = p.wait([](const Look& l) { return !l.shown("palette-search") && l.focused("host-search"); },
                       std::string("the keys back in the search after ") + leave);
    ASSERT_TRUE(back) << p.report();
  }
  // Typed on, the search has both parts.
  p.type("-focus");
  EXPECT_TRUE(p.wait([](const Look& l) { return l.text("host-search") == "far-focus"; }, "the search typed on")) << p.report();
  EXPECT_EQ(p.qml_warnings(), "");
}

}  // namespace
}  // namespace korvane::acceptance
