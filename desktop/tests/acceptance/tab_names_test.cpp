// The tab strip as tabs are added and renamed: tabs shrink to fit before the
// strip scrolls, a tab keeps the title that tells it apart (the strip scrolls
// instead), and tabs the user renamed keep their names across a restart (a
// host's tab and a local shell's, renamed from the tab menu).
#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "desktop/tests/acceptance/far_side.h"

namespace korvane::acceptance {
namespace {

bool rename(Program& p, const std::string& key, const std::string& name) { return rename_tab(p, key, name); }

bool dial(Program& p, const RemoteUser& far, const std::string& host) { return HostSteps{p, far}.dial_from_chooser(host); }

// How wide the glyphs drawn in an item's box are, in pixels: the columns with
// a pixel other than the box's ground (its most frequent colour).
int ink_width(const Look& l, const Item& it) {
  const int w = int(it.w), h = int(it.h);
  auto px = World::get().input().pixels(l.wx + int(it.x), l.wy + int(it.y), w, h);
  if (px.empty()) return 0;
  std::map<unsigned, int> seen;
  for (auto c : px) ++seen[c];
  const unsigned ground = std::max_element(seen.begin(), seen.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
  int first = -1, last = -1;
  for (int x = 0; x < w; ++x)
    for (int y = 0; y < h; ++y)
      if (px[std::size_t(y * w + x)] != ground) {
        if (first < 0) first = x;
        last = x;
        break;
      }
  return first < 0 ? 0 : last - first + 1;
}

class TabNames : public ::testing::Test {
protected:
  void SetUp() override {
    KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
    KORVANE_REQUIRE_PEER(ts::find_program("script").has_value(), "script (util-linux)");
  }
};

TEST_F(TabNames, RenamedTabsKeepTheirNamesAfterARestart) {
  RemoteUser far;
  auto home = std::make_shared<Home>();
  {
    Program p(World::get(), "tab-names-first", {.home = home});
    HostSteps steps{p, far};
    ASSERT_TRUE(steps.add_host("far-names", World::get().relay().port())) << p.report();
    ASSERT_TRUE(steps.trust_key()) << p.report();
    ASSERT_TRUE(steps.give_password()) << p.report();
    auto remote = p.wait_prompt(60s);
    ASSERT_TRUE(remote) << p.report();
    p.new_local_tab(*remote);
    auto two = p.wait([](const Look& l) { return strip_keys(l).size() == 2; }, "a local tab too");
    ASSERT_TRUE(two) << p.report();
    ASSERT_TRUE(p.wait_prompt()) << p.report();
    const auto keys = strip_keys(*two);
    ASSERT_TRUE(rename(p, keys[0], "Splitty")) << p.report();
    ASSERT_TRUE(rename(p, keys[1], "Notes")) << p.report();
    auto named = p.look();
    ASSERT_TRUE(named);
    ASSERT_EQ(strip_titles(*named), (std::vector<std::string>{"Splitty", "Notes"}));
    ASSERT_EQ(p.quit(), 0) << p.report();
  }
  Program p(World::get(), "tab-names-again", {.home = home});
  const std::vector<std::string> want{"Splitty", "Notes"};
  std::optional<Look> back;
  for (int round = 0; round < 4 && !back; ++round) {
    auto l = p.wait([&](const Look& m) {
      return (strip_titles(m) == want && !m.shown("prompt-dialog")) || (m.shown("prompt-dialog") && m.focused("credential"));
    }, "the named tabs or a password question", 60s);
    if (!l) break;
    if (strip_titles(*l) == want && !l->shown("prompt-dialog")) back = l;
    else p.type(far.password() + "\n");
  }
  auto now = p.look();
  ASSERT_TRUE(now);
  p.screenshot("tab-names-after-restart");
  EXPECT_EQ(strip_titles(*now), want) << p.report();
  // The host's tab is the live one again (not a placeholder), still with its name.
  EXPECT_TRUE(p.wait([&](const Look& l) {
    return strip_titles(l) == want && std::ranges::count_if(l.all("terminal"), [](const Item* t) {
             return t->text.find("kv$") != std::string::npos;
           }) >= 1;
  }, "a shell in the tabs", 60s)) << p.report();
}

// Tabs added one at a time (`add(n)` makes the n-th) until the strip scrolls.
// Before it does, every tab stands whole in the strip with its buttons, and a
// status word shows whole or not at all. `whole`: the most tabs that fitted,
// `room`: the strip's width then.
struct Filled {
  int whole = 0;
  double room = 0;
  std::string why;  // empty when it went as it should
};
Filled fill_until_scrolling(Program& p, const std::function<bool(int)>& add, int most) {
  Filled f;
  for (int n = 1; n <= most; ++n) {
    if (!add(n)) return f.why = "tab " + std::to_string(n) + " not made", f;
    std::string why;
    auto l = p.wait([&](const Look& m) {
      if (int(strip_keys(m).size()) != n) return why = "not " + std::to_string(n) + " tabs", false;
      if (m.shown("tabs-scroll-left") || m.shown("tabs-scroll-right")) return true;
      const Item* strip = m.find("open-sessions");
      for (const auto& k : strip_keys(m)) {
        const Item* t = m.find("tab-strip-" + k);
        if (!t || t->x < strip->x - 0.5 || t->x + t->w > strip->x + strip->w + 0.5) return why = k + " not whole", false;
        const Item* word = m.find("tab-" + k + "-status-word");
        if (word && word->visible && word->cut) return why = k + "'s status word cut", false;
        if (!m.shown("tab-close-" + k)) return why = k + " without its close button", false;
      }
      return true;
    }, std::to_string(n) + " tabs laid out", 10s);
    if (!l) return f.why = why, f;
    if (l->shown("tabs-scroll-left")) return f;
    f.whole = n;
    f.room = l->find("open-sessions")->w;
  }
  return f.why = "no scrolling with " + std::to_string(most) + " tabs", f;
}

// At 1000 and 1280 pixels wide, tabs shrink to their smallest (112 pixels)
// before the strip scrolls: when it does, the tabs before it filled the strip
// to within one tab's room, and each stood whole.
// A host whose connection fails keeps its tab until dismissed: named as the
// host, not by its address.
TEST_F(TabNames, AFailedHostsTabIsNamedAsTheHost) {
  RemoteUser far;
  Program p(World::get(), "tab-failed-name");
  HostSteps steps{p, far};
  // Nothing listens on the port: the connection is refused.
  ASSERT_TRUE(steps.add_host("far-down", ts::free_port())) << p.report();
  auto failed = p.wait([](const Look& l) {
    for (const auto* t : l.starting("connecting-tab-"))
      if (t->visible && l.shown("connection-error")) return true;
    return false;
  }, "the failed connection's tab", 60s);
  ASSERT_TRUE(failed) << p.report();
  p.screenshot("failed-tab");
  std::vector<std::string> titles;
  for (const auto* t : failed->starting("connecting-tab-"))
    if (t->name.ends_with("-title")) titles.push_back(t->text);
  EXPECT_EQ(titles, std::vector<std::string>{"far-down"});
  EXPECT_EQ(p.qml_warnings(), "");
}

TEST(TabStripFit, TabsShrinkBeforeTheStripScrolls) {
  KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
  for (int width : {1000, 1280}) {
    Program p(World::get(), "tab-fit-" + std::to_string(width));
    auto ready = p.wait([](const Look& l) { return l.shown("new-session"); }, "the workspace", 60s);
    ASSERT_TRUE(ready) << p.report();
    World::get().input().resize(ready->window, width, 700);
    ASSERT_TRUE(p.wait([&](const Look& m) { return m.ww == width; }, "the width", 10s)) << p.report();
    const auto filled = fill_until_scrolling(p, [&](int) {
      p.new_local_tab(*p.look());
      return true;
    }, 16);
    p.screenshot("tabs-fit");
    ASSERT_EQ(filled.why, "") << p.report();
    // The smallest a live tab gets, with the strip's spacing.
    EXPECT_EQ(filled.whole, int((filled.room + 4) / (112 + 4))) << "room " << filled.room << " at " << width;
    EXPECT_GE(filled.whole, 3) << "room " << filled.room << " at " << width;
    RecordProperty("tabs_at_" + std::to_string(width), filled.whole);
  }
}

// Tabs with long names at 1280 pixels: they share the strip, shrinking down
// to their smallest width (their names cut in the middle) before the strip
// scrolls; a status word shows whole or not at all; once it scrolls there is
// one pair of arrows, and a tab cut at an end of the view shows no buttons.
TEST(TabStripFit, LongNamedTabsShrinkToTheirSmallestBeforeTheStripScrolls) {
  KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
  Program p(World::get(), "tab-fit-long");
  auto ready = p.wait([](const Look& l) { return l.shown("new-session"); }, "the workspace", 60s);
  ASSERT_TRUE(ready) << p.report();
  World::get().input().resize(ready->window, 1280, 800);
  ASSERT_TRUE(p.wait([&](const Look& m) { return m.ww == 1280; }, "the width", 10s)) << p.report();
  const auto filled = fill_until_scrolling(p, [&](int n) {
    p.new_local_tab(*p.look());
    auto l = p.wait([&](const Look& m) { return int(strip_keys(m).size()) == n; }, "tab " + std::to_string(n), 60s);
    // The new tab is in front, whole: its menu renames it.
    return l && p.wait_prompt(60s) && rename(p, strip_keys(*l).back(), "build-server-eu-west-" + std::to_string(n));
  }, 16);
  p.screenshot("tabs-long-scrolling");
  ASSERT_EQ(filled.why, "") << p.report();
  EXPECT_EQ(filled.whole, int((filled.room + 4) / (112 + 4))) << "room " << filled.room;
  EXPECT_GE(filled.whole, 5) << "room " << filled.room;

  auto scrolls = p.look();
  ASSERT_TRUE(scrolls);
  EXPECT_EQ(scrolls->all("tabs-scroll-left").size(), 1u);
  EXPECT_EQ(scrolls->all("tabs-scroll-right").size(), 1u);
  for (int i = 0; i < 3; ++i) {
    p.click(*p.look(), "tabs-scroll-left");
    std::this_thread::sleep_for(200ms);
  }
  auto left = p.look();
  ASSERT_TRUE(left);
  p.screenshot("tabs-long-scrolled");
  const Item* strip = left->find("open-sessions");
  for (const auto& k : strip_keys(*left)) {
    const Item* t = left->find("tab-strip-" + k);
    const bool whole = t && t->x >= strip->x - 0.5 && t->x + t->w <= strip->x + strip->w + 0.5;
    const bool inside = t && t->x < strip->x + strip->w && t->x + t->w > strip->x;
    if (inside && !whole) {
      EXPECT_FALSE(left->shown("tab-close-" + k)) << k << " is cut at the strip's end yet shows its ×";
      EXPECT_FALSE(left->shown("tab-menu-" + k)) << k;
    }
    if (whole) EXPECT_TRUE(left->shown("tab-close-" + k)) << k;
  }
  EXPECT_EQ(p.qml_warnings(), "");
}

// Three shells and a connection waiting on its host-key question, as a user
// has them at 1280 pixels: all four whole without scroll arrows, and no title
// or status runs up to a tab's buttons or past its edge.
TEST(TabStripFit, AWaitingConnectionFitsBesideThreeShellsWithItsTextsClear) {
  KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
  RemoteUser far;
  Program p(World::get(), "tab-fit-mixed");
  auto ready = p.wait([](const Look& l) { return l.shown("new-session"); }, "the workspace", 60s);
  ASSERT_TRUE(ready) << p.report();
  World::get().input().resize(ready->window, 1280, 800);
  ASSERT_TRUE(p.wait([&](const Look& m) { return m.ww == 1280; }, "the width", 10s)) << p.report();
  for (int n = 1; n <= 3; ++n) {
    p.new_local_tab(*p.look());
    ASSERT_TRUE(p.wait([&](const Look& m) { return int(strip_keys(m).size()) == n; }, "one more shell", 60s)) << p.report();
    ASSERT_TRUE(p.wait_prompt(60s)) << p.report();
  }
  HostSteps steps{p, far};
  ASSERT_TRUE(steps.add_host("far-fit", World::get().relay().port())) << p.report();
  std::string why;
  auto fits = p.wait([&](const Look& m) {
    const Item* strip = m.find("open-sessions");
    const auto waiting = m.starting("connecting-tab-");
    if (!strip || strip_keys(m).size() != 3 || waiting.empty()) return why = "not yet four tabs", false;
    if (m.shown("tabs-scroll-left")) return why = "scroll arrows, strip " + std::to_string(strip->w), false;
    // A text's right end against the tab's edge, or against its menu button.
    const auto clear = [&](const std::string& text, double end) {
      const Item* t = m.find(text);
      if (!t || !t->visible) return true;
      if (t->x + t->w > end - 2) return why = text + " reaches " + std::to_string(t->x + t->w) + " of " + std::to_string(end), false;
      return true;
    };
    for (const auto& k : strip_keys(m)) {
      const Item* t = m.find("tab-strip-" + k);
      const Item* menu = m.find("tab-menu-" + k);
      if (!t || !menu || t->x < strip->x - 0.5 || t->x + t->w > strip->x + strip->w + 0.5) return why = k + " not whole", false;
      if (!clear("tab-" + k + "-title", menu->x) || !clear("tab-" + k + "-status", menu->x)) return false;
    }
    for (const Item* w : waiting) {
      if (w->name.ends_with("-title") || w->name.ends_with("-status")) continue;
      if (w->x < strip->x - 0.5 || w->x + w->w > strip->x + strip->w + 0.5) return why = w->name + " not whole", false;
      if (!clear(w->name + "-title", w->x + w->w) || !clear(w->name + "-status", w->x + w->w)) return false;
    }
    return true;
  }, "three shells and the waiting connection whole", 20s);
  p.screenshot("tabs-fit-mixed");
  EXPECT_TRUE(fits) << why << "\n" << p.report();
}

// Four tabs on two hosts whose names begin alike, at the window's first
// size: each tab keeps its whole title ("relay-key", "relay-key · 2", ...),
// drawn so (the " · 2" tabs draw wider than their first ones), and when they
// do not all fit, the strip scrolls: its arrows bring every tab into view,
// and each tab's shell is a shell of its own on the server.
TEST(TabStripFit, TabsOfHostsNamedAlikeKeepTheTitlesThatTellThemApart) {
  KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
  KORVANE_REQUIRE_PEER(ts::find_program("script").has_value(), "script (util-linux)");
  RemoteUser far;
  const fs::path out = far.file("tabs.out");
  Program p(World::get(), "tab-titles-alike");
  HostSteps steps{p, far};
  ASSERT_TRUE(steps.add_host("relay-key", World::get().relay().port(), false)) << p.report();
  ASSERT_TRUE(p.wait([](const Look& l) { return !l.shown("host-address"); }, "the first host saved")) << p.report();
  ASSERT_TRUE(steps.add_host("relay-pass", World::get().relay().port(), false)) << p.report();
  ASSERT_TRUE(p.wait([](const Look& l) { return !l.shown("host-address"); }, "the second host saved")) << p.report();
  for (const char* host : {"relay-key", "relay-key", "relay-pass", "relay-pass"})
    ASSERT_TRUE(dial(p, far, host)) << p.report();
  auto four = p.look();
  ASSERT_TRUE(four);
  p.screenshot("four-tabs");
  const auto keys = strip_keys(*four);
  ASSERT_EQ(keys.size(), 4u) << p.report();
  const std::vector<std::string> titles{"relay-key", "relay-key \u00b7 2", "relay-pass", "relay-pass \u00b7 2"};
  ASSERT_EQ(strip_titles(*four), titles);

  const auto in_view = [](const Look& l, const std::string& key) {
    const Item* strip = l.find("open-sessions");
    const Item* tab = l.find("tab-strip-" + key);
    return strip && tab && tab->visible && tab->x >= strip->x - 0.5 && tab->x + tab->w <= strip->x + strip->w + 0.5;
  };
  const bool all_in_view = std::ranges::all_of(keys, [&](const std::string& k) { return in_view(*four, k); });
  // Not all in view: the strip offers its arrows rather than cutting the titles.
  if (!all_in_view) EXPECT_TRUE(four->shown("tabs-scroll-left") && four->shown("tabs-scroll-right")) << p.report();
  RecordProperty("strip_width", std::to_string(four->find("open-sessions")->w));

  // From the left end, each tab brought into view by the arrows, its title
  // read from the screen, and a command typed into its shell.
  for (int i = 0; i < 8 && four->shown("tabs-scroll-left"); ++i) {
    p.click(*four, "tabs-scroll-left");
    four = p.look();
    ASSERT_TRUE(four);
  }
  std::vector<int> ink;
  for (std::size_t n = 0; n < keys.size(); ++n) {
    auto l = p.look();
    for (int i = 0; i < 8 && l && !in_view(*l, keys[n]); ++i) {
      p.click(*l, "tabs-scroll-right");
      l = p.look();
    }
    ASSERT_TRUE(l && in_view(*l, keys[n])) << "tab " << titles[n] << " never came into view\n" << p.report();
    const Item* title = l->find("tab-" + keys[n] + "-title");
    ASSERT_NE(title, nullptr);
    EXPECT_FALSE(title->cut) << titles[n] << " drawn cut: " << title->line;
    ink.push_back(ink_width(*l, *title));
    p.click(*l->find("tab-" + keys[n]));
    ASSERT_TRUE(p.wait([&](const Look& m) { return active_key(m) == keys[n] && m.focused("terminal"); }, "tab " + titles[n]))
        << p.report();
    p.type("echo tab-" + std::to_string(n) + "-$$ >> " + out.string() + "\n");
    ASSERT_TRUE(ts::wait_until([&] {
      return std::ranges::count(ts::read_file(out), '\n') == std::ptrdiff_t(n + 1);
    }, 20s)) << ts::read_file(out) << "\n" << p.report();
  }
  p.screenshot("four-tabs-walked");
  // The tab chosen last stays whole in view, its close button too.
  auto walked = p.look();
  ASSERT_TRUE(walked);
  EXPECT_TRUE(in_view(*walked, keys.back())) << p.report();
  // "relay-key · 2" draws its " · 2" beyond what "relay-key" draws, and so on.
  EXPECT_GT(ink[1], ink[0] + 8) << "relay-key " << ink[0] << " px, relay-key · 2 " << ink[1] << " px";
  EXPECT_GT(ink[3], ink[2] + 8) << "relay-pass " << ink[2] << " px, relay-pass · 2 " << ink[3] << " px";
  // Four shells of their own on the server, each ran its own line, in order.
  std::istringstream lines(ts::read_file(out));
  std::set<std::string> shells;
  int n = 0;
  for (std::string line; std::getline(lines, line); ++n) {
    EXPECT_TRUE(line.starts_with("tab-" + std::to_string(n) + "-")) << line;
    shells.insert(line.substr(line.rfind('-') + 1));
  }
  EXPECT_EQ(n, 4);
  EXPECT_EQ(shells.size(), 4u) << ts::read_file(out);
  EXPECT_EQ(p.qml_warnings(), "");
}

// From 900 pixels the search button shows its label whatever the tabs: its
// words, cut short where the tabs need the room or giving way to the icon,
// and the key hint always. Below 900 the icon alone. The tabs stay whole
// while they fit, and a click on each one brings it to the front.
TEST(TabStripFit, TheSearchLabelShowsFrom900PixelsBesideClickableTabs) {
  KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
  Program p(World::get(), "search-label");
  auto ready = p.wait([](const Look& l) { return l.shown("new-session"); }, "the workspace", 60s);
  ASSERT_TRUE(ready) << p.report();
  const std::string words = "Search tabs, hosts, commands and snippets";
  World::get().input().resize(ready->window, 899, 700);
  auto narrow = p.wait([](const Look& m) { return m.ww == 899 && !m.shown("workspace-search-hint"); }, "899 px", 10s);
  ASSERT_TRUE(narrow) << p.report();
  EXPECT_NE(narrow->text("workspace-search-words"), words);
  World::get().input().resize(ready->window, 900, 700);
  auto wide = p.wait([&](const Look& m) {
    return m.ww == 900 && m.shown("workspace-search-hint") && m.text("workspace-search-words") == words;
  }, "the label at 900 px", 10s);
  ASSERT_TRUE(wide) << p.report();
  EXPECT_EQ(wide->text("workspace-search-hint"), "Ctrl Shift K");
  // Two tabs fit whole beside it at 900 px; each click brings its tab to the front.
  for (int n = 1; n <= 2; ++n) {
    p.new_local_tab(*p.look());
    ASSERT_TRUE(p.wait([&](const Look& m) { return int(strip_keys(m).size()) == n; }, "tab " + std::to_string(n), 60s))
        << p.report();
    ASSERT_TRUE(p.wait_prompt(60s)) << p.report();
  }
  auto whole = [](const Look& m, const std::string& k) {
    const Item* strip = m.find("open-sessions");
    const Item* t = m.find("tab-strip-" + k);
    return strip && t && t->x >= strip->x - 0.5 && t->x + t->w <= strip->x + strip->w + 0.5;
  };
  auto two = p.wait([&](const Look& m) {
    return m.shown("workspace-search-hint") && !m.shown("tabs-scroll-left") && strip_keys(m).size() == 2 &&
           whole(m, strip_keys(m)[0]) && whole(m, strip_keys(m)[1]);
  }, "two whole tabs beside the label", 10s);
  p.screenshot("two-tabs-900");
  ASSERT_TRUE(two) << p.report();
  const auto keys = strip_keys(*two);
  for (const auto& k : {keys[0], keys[1], keys[0]}) {
    p.click(*p.look(), "tab-" + k);
    EXPECT_TRUE(p.wait([&](const Look& m) { return active_key(m) == k; }, "tab " + k + " in front", 10s)) << p.report();
  }
  // A third: the strip scrolls, the label stays, and the first tab, brought
  // back into view by the arrow, still comes to the front by a click.
  p.new_local_tab(*p.look());
  auto three = p.wait([](const Look& m) {
    return strip_keys(m).size() == 3 && m.shown("tabs-scroll-left") && m.shown("workspace-search-hint");
  }, "the strip scrolling beside the label", 60s);
  ASSERT_TRUE(three) << p.report();
  ASSERT_TRUE(p.wait_prompt(60s)) << p.report();
  for (int i = 0; i < 8 && !whole(*p.look(), keys[0]); ++i) p.click(*p.look(), "tabs-scroll-left");
  ASSERT_TRUE(whole(*p.look(), keys[0])) << p.report();
  p.click(*p.look(), "tab-" + keys[0]);
  EXPECT_TRUE(p.wait([&](const Look& m) { return active_key(m) == keys[0]; }, "the first tab in front", 10s))
      << p.report();
  EXPECT_EQ(p.qml_warnings(), "");
}

}  // namespace
}  // namespace korvane::acceptance
