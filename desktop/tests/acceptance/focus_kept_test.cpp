// The pane that held the keys holds them again after the settings and the
// palette: in a split of two local shells, the one the user chose types. The
// keys that move between the panes are fixed.
#include <algorithm>
#include <functional>
#include <thread>

#include "desktop/tests/acceptance/desk.h"

namespace korvane::acceptance {
namespace {

// Drives the program with keys and clicks in a tab split into two local shells, and checks which
// pane holds the keyboard. Each wait tests a Look at the window; the helpers reduce a Look to the
// panes' names from left to right, the pane around the focused terminal, and the number of shells
// at a prompt. Both tests start from split_of_two and then follow a pane by its item name, so a
// name taken from one Look is compared with those of later ones.
std::vector<std::string> members(const Look& l) {
  std::vector<const Item*> m = l.starting("split-member-");
  std::sort(m.begin(), m.end(), [](const Item* a, const Item* b) { return a->x < b->x; });
  std::vector<std::string> out;
  for (const auto* i : m) out.push_back(i->name);
  return out;
}

// Empty when the focus is on nothing or on an item other than a terminal, so waiting for a given
// member's name also waits until the focus has come back to a terminal.
std::string focused_member(const Look& l) {
  const Item* f = l.focus_item();
  if (!f || f->name != "terminal") return {};
  for (const auto& m : members(l))
    if (f->within(m)) return m;
  return {};
}

// Counts terminals, not prompts: one that shows "kv$" several times still adds 1, and a hidden one
// adds 0.
int prompts(const Look& l) {
  int n = 0;
  for (const auto* t : l.all("terminal")) n += t->visible && t->text.find("kv$") != std::string::npos;
  return n;
}

// A local tab split in two, both shells at their prompts, one of them typing.
std::optional<Look> split_of_two(Program& p) {
  auto ready = p.wait([](const Look& l) { return l.shown("new-session"); }, "the workspace", 60s);
  if (!ready) return std::nullopt;
  p.new_local_tab(*ready);
  auto one = p.wait_prompt(60s);
  if (!one) return std::nullopt;
  p.click(*one, "split-right");
  // Two members alone are not enough: the new shell may not have printed its prompt yet, and the
  // callers need a focused member to start from.
  return p.wait([](const Look& l) { return members(l).size() == 2 && prompts(l) == 2 && !focused_member(l).empty(); },
                "two shells side by side", 60s);
}

TEST(FocusKept, TheChosenPaneTypesAfterSettingsAndThePalette) {
  KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
  Program p(World::get(), "focus-kept");
  auto split = split_of_two(p);
  ASSERT_TRUE(split) << p.report();
  // The other member chosen with the keys.
  const auto first = focused_member(*split);
  // With the right pane focused, `first` is members()[1], so the Left key is sent; the key sent
  // points at the other pane in both cases.
  p.key(first == members(*split)[0] ? "ctrl+shift+Right" : "ctrl+shift+Left");
  // The empty name also differs from `first`, so it is ruled out, or a moment without a focused
  // terminal would pass as the move.
  auto chosen = p.wait([&](const Look& l) { return !focused_member(l).empty() && focused_member(l) != first; },
                       "the other member focused");
  ASSERT_TRUE(chosen) << p.report();
  const auto member = focused_member(*chosen);

  struct Step {
    const char* what;
    std::function<void()> leave_and_return;
  } steps[] = {
      {"Settings, then Back to app",
       [&] {
         p.key("ctrl+shift+s");
         auto s = p.wait([](const Look& l) { return l.shown("settings-page") && l.shown("close-settings"); }, "the settings");
         ASSERT_TRUE(s) << p.report();
         p.click(*s, "close-settings");
       }},
      {"Settings, then Escape",
       [&] {
         p.key("ctrl+shift+s");
         ASSERT_TRUE(p.wait([](const Look& l) { return l.shown("settings-page"); }, "the settings")) << p.report();
         p.key("Escape");
       }},
      {"the palette, then Escape",
       [&] {
         auto l = p.look();
         ASSERT_TRUE(l);
         p.click(*l, "workspace-search");
         ASSERT_TRUE(p.wait([](const Look& m) { return m.shown("workspace-search-dialog"); },
                            "the palette"))
             << p.report();
         p.key("Escape");
       }},
  };
  int n = 0;
  for (const auto& step : steps) {
    step.leave_and_return();
    // An ASSERT that fails inside the step's function returns from that function only; this check
    // ends the test as well.
    if (HasFatalFailure()) return;
    auto back = p.wait([&](const Look& l) { return members(l).size() == 2 && focused_member(l) == member; },
                       std::string("the chosen member's keys after ") + step.what);
    ASSERT_TRUE(back) << step.what << "\n" << p.report();
    // A new number each round (kept-1, kept-2, kept-3), so a mark left in the terminal by an
    // earlier round can't satisfy this one.
    const auto mark = "kept-" + std::to_string(++n);
    p.type("echo " + mark + "\n");
    EXPECT_TRUE(p.wait([&](const Look& l) {
      const Item* t = l.find("terminal", member);
      // The newlines on both sides match the shell's output line; in the typed command the mark
      // follows "echo " and doesn't count.
      return t && t->text.find("\n" + mark + "\n") != std::string::npos;
    }, "the mark in the chosen member")) << step.what << "\n" << p.report();
  }
  EXPECT_EQ(p.qml_warnings(), "");
}

// The panel keys are fixed: Ctrl+Shift with Right or Down moves to the next
// panel, with Left or Up to the previous one; the keyboard page has no row
// for them.
TEST(FocusKept, ThePanelKeysMoveBetweenTheSplitsPanels) {
  KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
  Program p(World::get(), "pane-keys");
  auto split = split_of_two(p);
  ASSERT_TRUE(split) << p.report();
  const auto left = members(*split)[0], right = members(*split)[1];
  // The table below expects to start on the left pane, whichever one the split left focused.
  if (focused_member(*split) != left) {
    p.key("ctrl+shift+Left");
    ASSERT_TRUE(p.wait([&](const Look& l) { return focused_member(l) == left; }, "the left pane")) << p.report();
  }
  // Goes right, left, right, left, and so ends on the left pane, which the wait after the settings
  // relies on.
  for (const auto& step : std::vector<std::pair<std::string, std::string>>{
           {"ctrl+shift+Right", right}, {"ctrl+shift+Up", left}, {"ctrl+shift+Down", right}, {"ctrl+shift+Left", left}}) {
    p.key(step.first);
    ASSERT_TRUE(p.wait([&](const Look& l) { return focused_member(l) == step.second; }, "the pane after " + step.first))
        << p.report();
  }

  p.key("ctrl+shift+s");
  auto general = p.wait([](const Look& l) { return l.shown("settings-page") && !l.shown("wait-layer"); }, "the settings");
  ASSERT_TRUE(general) << p.report();
  p.click(*general, "settings.nav.keyboard");
  // Waiting for a row that does exist shows that the list is filled, so the two missing rows below
  // are not just late.
  auto page = p.wait([](const Look& l) { return l.shown("keyboard-settings") && l.shown("change-select_all"); },
                     "the keyboard page");
  ASSERT_TRUE(page) << p.report();
  EXPECT_FALSE(page->find("change-next_pane"));
  EXPECT_FALSE(page->find("change-previous_pane"));
  p.key("Escape");
  ASSERT_TRUE(p.wait([&](const Look& l) { return !l.shown("settings-page") && focused_member(l) == left; },
                     "the left pane's keys again"))
      << p.report();
  p.key("ctrl+shift+Right");
  EXPECT_TRUE(p.wait([&](const Look& l) { return focused_member(l) == right; }, "the right pane again")) << p.report();
  EXPECT_EQ(p.qml_warnings(), "");
}

}  // namespace
}  // namespace korvane::acceptance
