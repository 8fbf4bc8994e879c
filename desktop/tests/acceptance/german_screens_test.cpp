// The window switched to German at 1280x800 and 1000x700: the host list with
// a saved host and the settings pages; every text the user reads there is
// German (no English heading, status or button left), and the screenshots are
// kept for a person to look at.
#include <algorithm>
#include <functional>
#include <thread>

#include "desktop/tests/acceptance/far_side.h"
#include "desktop/tests/acceptance/far_tmux.h"
#include "desktop/tests/acceptance/key_steps.h"

namespace korvane::acceptance {
namespace {

// Texts that must not stand anywhere in the German window.
const char* const kEnglish[] = {"OTHER HOSTS", "Other hosts", "Not connected", "Connected", "Close tab", "Settings",
                                "This computer", "Show hidden files", "Refresh",
                                "Add host"};

std::vector<std::string> english_left(const Look& l) {
  std::vector<std::string> out;
  for (const auto& i : l.items) {
    if (!i.visible || i.text.empty() || i.name == "terminal") continue;
    for (const char* e : kEnglish)
      if (i.text == e) out.push_back(i.name + ": " + i.text);
  }
  return out;
}

bool resize_to(Program& p, int w, int h) {
  auto l = p.look();
  if (!l) return false;
  World::get().input().resize(l->window, w, h);
  return p.wait([&](const Look& m) { return m.ww == w && m.wh == h; }, "the size " + std::to_string(w) + "x" + std::to_string(h))
      .has_value();
}

// The named items drawn (partly) outside `box`: "name [x, x+w]" each.
std::vector<std::string> outside(const Look& l, const Item& box, const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto* i : l.starting(prefix))
    if (i->visible && (i->x < box.x - 0.5 || i->x + i->w > box.x + box.w + 0.5 || i->y < box.y - 0.5 ||
                       i->y + i->h > box.y + box.h + 0.5))
      out.push_back(i->name + " [" + std::to_string(int(i->x)) + ", " + std::to_string(int(i->x + i->w)) + "]");
  return out;
}

TEST(GermanScreens, EveryPageInGermanAtTwoSizes) {
  KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
  KORVANE_REQUIRE_PEER(ts::find_program("script").has_value(), "script (util-linux)");
  RemoteUser far;
  Program p(World::get(), "german");
  HostSteps steps{p, far};
  ASSERT_TRUE(steps.add_host("fern-a", World::get().relay().port(), false)) << p.report();
  auto list = p.wait([](const Look& l) { return l.shown("host-list-page") && !l.starting("host-name-").empty(); },
                     "the saved host", 30s);
  ASSERT_TRUE(list) << p.report();
  ASSERT_TRUE(to_german(p)) << p.report();
  for (auto [w, h] : {std::pair{1280, 800}, std::pair{1000, 700}}) {
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    auto l = p.look();
    ASSERT_TRUE(l);
    World::get().input().resize(l->window, w, h);
    ASSERT_TRUE(p.wait([&](const Look& m) { return m.ww == w && m.wh == h; }, "the size " + size)) << p.report();
    p.click(*p.look(), "hosts");
    auto hosts = p.wait([](const Look& m) { return m.shown("host-list-page"); }, "the host list");
    ASSERT_TRUE(hosts) << p.report();
    p.screenshot("hosts-" + size);
    EXPECT_EQ(english_left(*hosts), std::vector<std::string>{}) << size;
    p.key("ctrl+shift+s");
    auto settings = p.wait([](const Look& m) { return m.shown("settings-page") && !m.shown("wait-layer"); }, "the settings");
    ASSERT_TRUE(settings) << p.report();
    for (const char* section : {"settings.nav.general", "settings.nav.terminal", "settings.nav.security",
                                "settings.nav.keyboard"}) {
      auto now = p.look();
      ASSERT_TRUE(now && now->find(section)) << section;
      p.click(*now, section);
      auto shown = p.wait([](const Look& m) { return !m.shown("wait-layer"); }, section);
      ASSERT_TRUE(shown) << p.report();
      p.screenshot(std::string(section).substr(13) + "-" + size);
      EXPECT_EQ(english_left(*shown), std::vector<std::string>{}) << section << " " << size;
    }
    p.key("Escape");
    ASSERT_TRUE(p.wait([](const Look& m) { return !m.shown("settings-page"); }, "the settings closed")) << p.report();
  }
  EXPECT_EQ(p.qml_warnings(), "");
}

// The first connection's question and a split tab in German, at both sizes:
// the question's answers stay inside it, the split's header keeps its title
// and every button (the last, "Tab schließen", too) inside the window, and
// the sidebar's import entry on one line.
TEST(GermanScreens, TheFirstConnectionQuestionAndASplitTabFitInGerman) {
  KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
  KORVANE_REQUIRE_PEER(ts::find_program("script").has_value(), "script (util-linux)");
  RemoteUser far;
  Program p(World::get(), "german-fit");
  HostSteps steps{p, far};
  ASSERT_TRUE(steps.add_host("fern-b", World::get().relay().port(), false)) << p.report();
  auto list = p.wait([](const Look& l) { return l.shown("host-list-page") && first_row_button(l, "connect-"); }, "the saved host");
  ASSERT_TRUE(list) << p.report();
  ASSERT_TRUE(to_german(p)) << p.report();
  auto back = p.wait([](const Look& l) { return l.shown("host-list-page") && first_row_button(l, "connect-"); }, "the host list");
  ASSERT_TRUE(back) << p.report();
  const auto* import = back->find("sidebar-import");
  ASSERT_TRUE(import);
  EXPECT_EQ(import->text, "OpenSSH oder JSON importieren…");
  EXPECT_EQ(import->h, 32) << "the import entry wraps";
  p.click(*first_row_button(*back, "connect-"));
  for (auto [w, h] : {std::pair{1280, 800}, std::pair{1000, 700}}) {
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    ASSERT_TRUE(resize_to(p, w, h)) << p.report();
    auto q = p.wait([](const Look& l) { return l.shown("prompt-dialog") && l.shown("dialog-button-2"); }, "the first key's question");
    ASSERT_TRUE(q) << p.report();
    p.screenshot("first-key-question-" + size);
    EXPECT_EQ(outside(*q, *q->find("prompt-dialog"), "dialog-button-"), std::vector<std::string>{}) << size;
  }
  ASSERT_TRUE(steps.trust_key()) << p.report();
  ASSERT_TRUE(steps.give_password()) << p.report();
  auto remote = p.wait_prompt(60s);
  ASSERT_TRUE(remote) << p.report();
  p.click(*remote, "split-right");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.shown("split-view") && l.starting("tab-strip-").size() == 2; }, "the split"))
      << p.report();
  for (auto [w, h] : {std::pair{1280, 800}, std::pair{1000, 700}}) {
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    ASSERT_TRUE(resize_to(p, w, h)) << p.report();
    auto split = p.wait([](const Look& l) { return l.shown("split-view") && l.shown("close-terminal"); }, "the split " + size);
    ASSERT_TRUE(split) << p.report();
    p.screenshot("split-header-" + size);
    const auto* title = split->find("session-title");
    ASSERT_TRUE(title) << size;
    EXPECT_TRUE(title->visible && title->w >= 100 && !title->text.empty()) << size << ": " << title->w;
    const auto* close = split->find("close-terminal");
    EXPECT_EQ(close->text, "Tab schließen");
    const auto* header = split->find("session-header");
    ASSERT_TRUE(header);
    EXPECT_EQ(outside(*split, *header, "close-terminal"), std::vector<std::string>{}) << size;
    EXPECT_EQ(outside(*split, *header, "split-right"), std::vector<std::string>{}) << size;
    EXPECT_EQ(outside(*split, *header, "split-down"), std::vector<std::string>{}) << size;
    EXPECT_EQ(english_left(*split), std::vector<std::string>{}) << size;
  }
  EXPECT_EQ(p.qml_warnings(), "");
}

// Every page and the common dialogs in English and then in German, at
// 1280x800 and 1000x700: the screenshots are kept for a person to look at
// (the German ones also hold no English text the user reads).
TEST(Screens, EveryPageAndDialogInBothLanguagesAtTwoSizes) {
  KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
  KORVANE_REQUIRE_PEER(ts::find_program("script").has_value(), "script (util-linux)");
  RemoteUser far;
  Program p(World::get(), "screens");
  HostSteps steps{p, far};
  ASSERT_TRUE(steps.add_host("screen-a", World::get().relay().port(), false)) << p.report();
  ASSERT_TRUE(p.wait([](const Look& l) { return l.shown("host-list-page") && first_row_button(l, "edit-"); }, "the saved host"))
      << p.report();
  for (const std::string lang : {"en", "de"}) {
    if (lang == "de") ASSERT_TRUE(to_german(p)) << p.report();
    for (auto [w, h] : {std::pair{1280, 800}, std::pair{1000, 700}}) {
      const std::string size = std::to_string(w) + "x" + std::to_string(h);
      ASSERT_TRUE(resize_to(p, w, h)) << p.report();
      // Shown (and settled): its screenshot, and for German the English check.
      auto shot = [&](const std::string& name, const std::function<bool(const Look&)>& shown) {
        auto l = p.wait([&](const Look& m) { return shown(m) && !m.shown("wait-layer"); }, name + " " + size);
        if (!l) return false;
        p.screenshot(lang + "-" + name + "-" + size);
        if (lang == "de") EXPECT_EQ(english_left(*l), std::vector<std::string>{}) << name << " " << size;
        return true;
      };
      auto go = [&](const std::string& button) {
        auto l = p.look();
        if (l && l->find(button)) p.click(*l, button);
      };
      go("hosts");
      ASSERT_TRUE(shot("hosts", [](const Look& l) { return l.shown("host-list-page"); })) << p.report();
      p.click(*first_row_button(*p.look(), "edit-"));
      ASSERT_TRUE(shot("host-editor", [](const Look& l) { return l.shown("host-address"); })) << p.report();
      {
        // The forward-key hint wraps in its column instead of running under the summary.
        auto l = p.look();
        ASSERT_TRUE(l);
        const auto* hint = l->find("forward-key-hint");
        const auto* summary = l->find("host-summary");
        if (hint && summary && hint->visible) EXPECT_LE(hint->x + hint->w, summary->x) << lang << " " << size;
      }
      go("hosts");  // the draft has no changes: the editor closes at once
      ASSERT_TRUE(p.wait([](const Look& l) { return l.shown("host-list-page"); }, "back at the hosts")) << p.report();
      for (const auto& [nav, page] : std::vector<std::pair<std::string, std::string>>{
               {"nav-files", "files-page"}, {"nav-keys", "keys-page"}, {"nav-snippets", "snippets-page"}, {"nav-tunnels", "tunnels-page"}}) {
        go(nav);
        ASSERT_TRUE(shot(page, [&](const Look& l) { return l.shown(page); })) << p.report();
      }
      // A new tunnel's editor: its three directions stand on one line, in German too.
      {
        auto t = p.look();
        ASSERT_TRUE(t && t->find("new-tunnel")) << p.report();
        p.click(*t, "new-tunnel");
        ASSERT_TRUE(shot("tunnel-editor", [](const Look& l) { return l.shown("tunnel-editor"); })) << p.report();
        auto e = p.look();
        ASSERT_TRUE(e) << p.report();
        const Item* a = e->find("tunnels.edit.direction_local");
        const Item* b = e->find("tunnels.edit.direction_remote");
        const Item* c = e->find("tunnels.edit.direction_dynamic");
        ASSERT_TRUE(a && b && c) << p.report();
        EXPECT_NEAR(a->y, b->y, 0.5) << lang << " " << size;
        EXPECT_NEAR(a->y, c->y, 0.5) << lang << " " << size;
      }
      go("hosts");
      p.key("ctrl+shift+k");
      ASSERT_TRUE(shot("palette", [](const Look& l) { return l.shown("workspace-search-dialog"); })) << p.report();
      p.key("Escape");
      ASSERT_TRUE(p.wait([](const Look& l) { return !l.shown("workspace-search-dialog"); }, "the palette closed")) << p.report();
      p.key("ctrl+shift+s");
      ASSERT_TRUE(p.wait([](const Look& l) { return l.shown("settings-page"); }, "the settings")) << p.report();
      for (const char* section : {"settings.nav.general", "settings.nav.terminal", "settings.nav.security",
                                  "settings.nav.keyboard"}) {
        go(section);
        ASSERT_TRUE(shot(std::string(section).substr(13), [](const Look& l) { return l.shown("settings-page"); })) << p.report();
        if (std::string(section) != "settings.nav.security") continue;
        // The unlock choices wrap inside the page at the narrow size too.
        auto l = p.look();
        ASSERT_TRUE(l && l->find("settings-content"));
        const auto* content = l->find("settings-content");
        for (const auto* radio : l->starting("security.password."))
          if (radio->visible) EXPECT_LE(radio->x + radio->w, content->x + content->w + 0.5) << radio->name << " " << lang << " " << size;
      }
      go("close-settings");
      ASSERT_TRUE(p.wait([](const Look& l) { return !l.shown("settings-page") && first_row_button(l, "connect-"); }, "back"))
          << p.report();
      // The first connection's question, then Cancel.
      p.click(*first_row_button(*p.look(), "connect-"));
      ASSERT_TRUE(shot("first-key-question", [](const Look& l) { return l.shown("prompt-dialog") && l.shown("dialog-button-0"); }))
          << p.report();
      go("dialog-button-0");
      ASSERT_TRUE(p.wait([](const Look& l) { return !l.shown("prompt-dialog"); }, "the question closed")) << p.report();
    }
  }
  EXPECT_EQ(p.qml_warnings(), "");
}

// The quit question, the import review, the lock screen and the key install
// review in English and then in German at 1280x800 and 1000x700, with a
// remote tab open: each
// screenshot kept for a person to look at; every button and line inside its
// dialog, and the German ones hold no English text the user reads.
// The brightest pixel of the window outside `box` (none: the whole window),
// as luminance 0..255: a dimmed page behind a modal reads far darker.
int brightest_outside(const Look& l, const Item* box) {
  // Only what lies on the World's 1280x1024 screen can be read back.
  const int x0 = std::max(0, l.wx), y0 = std::max(0, l.wy);
  const int w = std::min(l.wx + l.ww, 1280) - x0, h = std::min(l.wy + l.wh, 1024) - y0;
  if (w <= 0 || h <= 0) return 0;
  const auto px = World::get().input().pixels(x0, y0, w, h);
  int best = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Window coordinates, as the items are placed.
      const int ix = x + x0 - l.wx, iy = y + y0 - l.wy;
      if (box && ix >= box->x - 4 && ix <= box->x + box->w + 4 && iy >= box->y - 4 && iy <= box->y + box->h + 4)
        continue;
      const unsigned c = px[std::size_t(y) * std::size_t(w) + std::size_t(x)];
      best = std::max(best, int((299 * ((c >> 16) & 0xFF) + 587 * ((c >> 8) & 0xFF) + 114 * (c & 0xFF)) / 1000));
    }
  return best;
}

// The share of an item's pixels in one colour.
double share_of(const Look& l, const Item& it, unsigned colour) {
  const auto px = World::get().input().pixels(l.wx + int(it.x), l.wy + int(it.y), int(it.w), int(it.h));
  if (px.empty()) return 0;
  return double(std::count(px.begin(), px.end(), colour)) / double(px.size());
}

constexpr unsigned kAccentFill = 0xE6F03C;  // the dark theme's "accent_fill" role

TEST(Screens, TheQuitImportAndLockDialogsInBothLanguagesAtTwoSizes) {
  KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
  KORVANE_REQUIRE_PEER(ts::find_program("script").has_value(), "script (util-linux)");
  RemoteUser far;
  Program p(World::get(), "screens-dialogs");
  HostSteps steps{p, far};
  const auto config = p.home()->path() / "screens config";
  ts::write_file(config, "Host screen-import\n  HostName 127.0.0.1\n  Port notaport\n  User \"open\nHost *\n  ServerAliveInterval 30\n");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.shown("new-session"); }, "the workspace", 60s)) << p.report();
  ASSERT_TRUE(steps.add_host("screen-b", World::get().relay().port())) << p.report();
  ASSERT_TRUE(steps.trust_key()) << p.report();
  ASSERT_TRUE(steps.give_password()) << p.report();
  ASSERT_TRUE(p.wait_prompt(60s)) << p.report();
  // A key to install on the tab's host.
  {
    auto shell = p.look();
    ASSERT_TRUE(shell);
    p.click(*shell, "nav-keys");
    auto page = p.wait([](const Look& l) { return l.shown("keys-page") && l.shown("new-key"); }, "the keys page");
    ASSERT_TRUE(page) << p.report();
    ASSERT_TRUE(make_key(p, *page, "screen key")) << p.report();
    auto strip = p.look();
    ASSERT_TRUE(strip && !strip->starting("tab-strip-").empty()) << p.report();
    p.click(*strip->starting("tab-strip-").front());
  }
  for (const std::string lang : {"en", "de"}) {
    if (lang == "de") ASSERT_TRUE(to_german(p)) << p.report();
    for (auto [w, h] : {std::pair{1280, 800}, std::pair{1000, 700}}) {
      const std::string size = std::to_string(w) + "x" + std::to_string(h);
      ASSERT_TRUE(resize_to(p, w, h)) << p.report();
      auto shot = [&](const std::string& name, const std::function<bool(const Look&)>& shown) -> std::optional<Look> {
        auto l = p.wait([&](const Look& m) { return shown(m) && !m.shown("wait-layer"); }, name + " " + size);
        if (!l) return l;
        p.screenshot(lang + "-" + name + "-" + size);
        if (lang == "de") EXPECT_EQ(english_left(*l), std::vector<std::string>{}) << name << " " << size;
        return l;
      };
      ASSERT_TRUE(p.wait([](const Look& l) { return l.shown("terminal") && !l.shown("settings-page"); }, "the tab")) << p.report();

      // The quit question, left with Escape.
      auto before = p.look();
      ASSERT_TRUE(before) << p.report();
      const int page_light = brightest_outside(*before, nullptr);
      p.key("ctrl+shift+q");
      auto quit = shot("quit-question", [](const Look& l) { return l.shown("workspace-dialog") && !l.text("dialog-title").empty(); });
      ASSERT_TRUE(quit) << p.report();
      const auto* box = quit->find("workspace-dialog");
      // A modal dims the page behind it: its brightest text reads far darker.
      int dimmed = 0;
      ts::wait_until([&] {
        auto l = p.look();
        dimmed = l ? brightest_outside(*l, l->find("workspace-dialog")) : 255;
        return dimmed < page_light / 2;
      }, 10s, 100ms);
      EXPECT_LT(dimmed, page_light / 2) << "the page behind the question is not dimmed (" << page_light << " before) " << size;
      EXPECT_EQ(outside(*quit, *box, "prompt-detail-"), std::vector<std::string>{}) << size;
      EXPECT_EQ(outside(*quit, *box, "dialog-title"), std::vector<std::string>{}) << size;
      for (const auto* b : quit->all("dialog-buttons"))
        EXPECT_EQ(outside(*quit, *box, b->name), std::vector<std::string>{}) << size;
      p.key("Escape");
      ASSERT_TRUE(p.wait([](const Look& l) { return !l.shown("workspace-dialog"); }, "the question left")) << p.report();

      // The import review of a file with a bad line, then Cancel.
      ASSERT_TRUE(choose_file_entry(p, "menu.file.import")) << p.report();
      ASSERT_TRUE(p.wait([](const Look& l) { return l.focused("import-path"); }, "the path field")) << p.report();
      p.type(config.string() + "\n");
      auto review = shot("import-review", [](const Look& l) { return l.shown("import-dialog") && l.shown("apply-import"); });
      ASSERT_TRUE(review) << p.report();
      const auto* rows = review->find("import-rows");
      ASSERT_TRUE(rows);
      EXPECT_EQ(outside(*review, *rows, "import-line-"), std::vector<std::string>{}) << size;
      for (const auto* t : review->all("import-line-title"))
        if (t->visible) EXPECT_LE(t->x + t->w, rows->x + rows->w + 0.5) << t->text;
      p.click(*review, "cancel-import");
      ASSERT_TRUE(p.wait([](const Look& l) { return !l.shown("import-dialog"); }, "the review left")) << p.report();

      // The lock screen, then the unlock (the keyring holds the password).
      ASSERT_TRUE(choose_file_entry(p, "menu.file.lock")) << p.report();
      auto locked = shot("lock-screen", [](const Look& l) { return l.shown("lock-screen") && l.shown("unlock-after-lock"); });
      ASSERT_TRUE(locked) << p.report();
      const auto* screen = locked->find("lock-screen");
      const auto* unlock = locked->find("unlock-after-lock");
      EXPECT_LE(unlock->x + unlock->w, screen->x + screen->w + 0.5) << size;
      // The lock screen speaks the language switched to while running.
      EXPECT_EQ(locked->text("lock-title"), lang == "de" ? "Korvane ist gesperrt" : "Korvane is locked") << size;
      p.click(*locked, "unlock-after-lock");
      ASSERT_TRUE(p.wait([](const Look& l) { return !l.shown("lock-screen") && l.shown("terminal"); }, "unlocked", 60s))
          << p.report();

      // The key install review on the keys page (the plan before anything
      // reaches the host), then Cancel and back to the tab.
      p.click(*p.look(), "nav-keys");
      auto keys = p.wait([](const Look& l) { return l.shown("keys-page") && key_row(l, "screen key"); }, "the keys page");
      ASSERT_TRUE(keys) << p.report();
      p.click(*key_row(*keys, "screen key"));
      auto detail = p.wait([](const Look& l) { return l.text("key-detail-name") == "screen key" && l.shown("install-on-hosts"); },
                           "the key's detail");
      ASSERT_TRUE(detail) << p.report();
      // The page's key has no comment: ssh-keygen's "no comment" in the window's language.
      const std::string listing = detail->text("key-detail-fingerprint");
      if (lang == "de") {
        EXPECT_NE(listing.find(" kein Kommentar ("), std::string::npos) << listing;
        EXPECT_EQ(listing.find("no comment"), std::string::npos) << listing;
      } else {
        EXPECT_NE(listing.find(" no comment ("), std::string::npos) << listing;
      }
      if (!detail->shown("review-install-targets")) p.click(*detail, "install-on-hosts");
      auto picker = p.wait([](const Look& l) { return l.shown("install-target-0") && l.shown("review-install-targets"); },
                           "the hosts offered");
      ASSERT_TRUE(picker) << p.report();
      if (!picker->find("review-install-targets")->enabled) p.click(*picker, "install-target-0");
      auto ticked = p.wait([](const Look& l) { return l.shown("review-install-targets") && l.find("review-install-targets")->enabled; },
                           "the host ticked");
      ASSERT_TRUE(ticked) << p.report();
      p.click(*ticked, "review-install-targets");
      auto key_review = shot("key-install-review", [](const Look& l) {
        return l.shown("review-install-targets-apply") && !l.text("review-install-targets-review-0").empty();
      });
      ASSERT_TRUE(key_review) << p.report();
      EXPECT_EQ(key_review->text("review-install-targets-review-0"),
                "screen-b · " + far.name() + "@127.0.0.1:" + std::to_string(World::get().relay().port()))
          << size;
      const auto* keys_box = key_review->find("keys-page");
      ASSERT_TRUE(keys_box);
      // The review's Install is its main answer, filled as a dialog's confirm button; Cancel stays plain.
      EXPECT_GT(share_of(*key_review, *key_review->find("review-install-targets-apply"), kAccentFill), 0.5) << size;
      EXPECT_LT(share_of(*key_review, *key_review->find("review-install-targets-back"), kAccentFill), 0.05) << size;
      EXPECT_EQ(outside(*key_review, *keys_box, "review-install-targets"), std::vector<std::string>{}) << size;
      p.click(*key_review, "review-install-targets-back");
      auto left = p.wait([](const Look& l) { return !l.shown("review-install-targets-apply"); }, "the review left");
      ASSERT_TRUE(left) << p.report();
      ASSERT_FALSE(left->starting("tab-strip-").empty()) << p.report();
      p.click(*left->starting("tab-strip-").front());
    }
  }
  EXPECT_EQ(p.qml_warnings(), "");
}

// A detached tmux session's card on the Sessions page in German, the window at its first size:
// its buttons' longer texts wrap inside the card; none runs past its edge.
TEST(GermanScreens, ASessionCardsButtonsStayInsideTheCardInGerman) {
  KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
  KORVANE_REQUIRE_PEER(ts::find_program("tmux").has_value(), "tmux");
  RemoteUser far("kvdecard");
  FarTmux tmux(far.user());
  ASSERT_TRUE(tmux.ok) << "tmux did not start for the remote user";
  Program p(World::get(), "german-session-card");
  HostSteps steps{p, far};
  ASSERT_TRUE(steps.sign_in_to_plain_shell("fern-karte", World::get().relay().port())) << p.report();
  ASSERT_TRUE(p.wait_prompt(60s)) << p.report();
  ASSERT_TRUE(to_german(p)) << p.report();
  p.click(*p.look(), "nav-sessions");
  auto card = [](const Look& l) -> const Item* {
    for (const auto* i : l.starting("session-card-"))
      if (i->visible) return i;
    return nullptr;
  };
  auto page = p.wait([&](const Look& l) {
    const Item* c = card(l);
    return c && l.shown("notify-" + c->name.substr(13)) && l.shown("close-session-" + c->name.substr(13));
  }, "the session's card with its buttons", 60s);
  ASSERT_TRUE(page) << p.report();
  const Item& box = *card(*page);
  const std::string id = box.name.substr(13);
  // The card's text and buttons keep 14 pixels off its sides.
  Item inner = box;
  inner.x += 13;
  inner.w -= 26;
  const auto* notify = page->find("notify-" + id);
  ASSERT_TRUE(notify) << p.report();
  EXPECT_EQ(notify->text, "Benachrichtigen, wenn fertig");
  std::vector<std::string> out;
  for (const char* b : {"reconnect-", "open-", "close-session-", "notify-"})
    for (const auto& o : outside(*page, inner, b + id)) out.push_back(o);
  EXPECT_TRUE(out.empty()) << "inside the card [" << int(inner.x) << ", " << int(inner.x + inner.w) << "]: "
                           << ::testing::PrintToString(out);
  p.screenshot("session-card-de");
  EXPECT_EQ(p.qml_warnings(), "");
}

// A fresh vault's first key after the window was switched to German: the
// recovery words asked back are numbered in German ("Wort 7"), as every other
// text of the step; answered, the key is made.
TEST(GermanScreens, TheRecoveryWordsAskedBackAreNumberedInGerman) {
  KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
  Program p(World::get(), "german-recovery");
  auto ready = p.wait([](const Look& l) { return l.shown("nav-keys") && !l.shown("wait-layer"); }, "the workspace", 60s);
  ASSERT_TRUE(ready) << p.report();
  ASSERT_TRUE(to_german(p)) << p.report();
  p.click(*p.look(), "nav-keys");
  auto page = p.wait([](const Look& l) { return l.shown("keys-page") && l.shown("new-key"); }, "the keys page");
  ASSERT_TRUE(page) << p.report();
  p.click(*page, "new-key");
  auto form = p.wait([](const Look& l) { return l.focused("new-key-name-input"); }, "the name field focused");
  ASSERT_TRUE(form) << p.report();
  p.type("Arbeitslaptop");
  p.click(*form, "generate-key");
  auto asking = p.wait([](const Look& l) { return l.shown("show-recovery"); }, "the recovery words asked for");
  ASSERT_TRUE(asking) << p.report();
  EXPECT_EQ(asking->text("show-recovery"), "Wiederherstellungsschlüssel anzeigen");
  ASSERT_TRUE(answer_keys_recovery(p, *asking, "Wort")) << p.report();
  auto made = p.wait([](const Look& l) { return l.text("key-detail-name") == "Arbeitslaptop" && key_row(l, "Arbeitslaptop"); },
                     "the key made", 60s);
  EXPECT_TRUE(made) << p.report();
  EXPECT_EQ(p.qml_warnings(), "");
}

}  // namespace
}  // namespace korvane::acceptance

namespace korvane::acceptance {
namespace {

std::vector<std::string> import_details(const Look& l) {
  std::vector<std::string> out;
  for (const auto* d : l.all("import-line-detail"))
    if (d->visible) out.push_back(d->text);
  return out;
}

bool any_has(const std::vector<std::string>& texts, const std::string& part) {
  return std::ranges::any_of(texts, [&](const std::string& t) { return t.find(part) != std::string::npos; });
}

// Texts that stay on the screen across a switch of the language follow it:
// an import's review left open behind the settings, then the notice of the
// import applied, each read again after the switch.
TEST(GermanScreens, AReviewAndANoticeShownBeforeASwitchFollowTheLanguage) {
  KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
  Program p(World::get(), "switch-texts");
  const auto config = p.home()->path() / "two-hosts.conf";
  ts::write_file(config, "Host fern-x\n  HostName 127.0.0.1\n  Port 2222\nHost fern-y\n  HostName 127.0.0.2\n");
  auto hosts = p.wait([](const Look& l) { return l.shown("host-list-page") && l.shown("import-config"); }, "the host list", 60s);
  ASSERT_TRUE(hosts) << p.report();
  p.click(*hosts, "import-config");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.focused("import-path"); }, "the path field")) << p.report();
  p.type(config.string() + "\n");
  auto review = p.wait([](const Look& l) { return l.shown("import-dialog") && l.shown("apply-import"); }, "the review", 30s);
  ASSERT_TRUE(review) << p.report();
  ASSERT_TRUE(any_has(import_details(*review), "Line 1  ·  New")) << p.report();

  // German while the review waits behind the settings: its lines are German when it comes back.
  ASSERT_TRUE(to_german(p)) << p.report();
  auto german = p.wait([](const Look& l) { return l.shown("import-dialog") && l.shown("apply-import"); }, "the review again");
  ASSERT_TRUE(german) << p.report();
  p.screenshot("switch-review-de");
  const auto details = import_details(*german);
  EXPECT_TRUE(any_has(details, "Zeile 1  ·  Neu")) << p.report();
  EXPECT_FALSE(any_has(details, "Line ") || any_has(details, "New")) << p.report();

  // Applied: the notice on the host list, then English again while it stands.
  p.click(*german, "apply-import");
  auto done = p.wait([](const Look& l) {
    return l.shown("host-list-page") && !l.shown("wait-layer") && l.text("workspace-notice-text") == "2 Einträge importiert.";
  }, "the German notice", 30s);
  ASSERT_TRUE(done) << p.report();
  ASSERT_TRUE(switch_language(p, "settings.general.language_english", "Settings")) << p.report();
  auto english = p.wait([](const Look& l) {
    return l.shown("host-list-page") && !l.text("workspace-notice-text").empty() && l.text("sidebar-settings") == "Settings";
  }, "the host list in English", 30s);
  ASSERT_TRUE(english) << p.report();
  p.screenshot("switch-notice-en");
  EXPECT_EQ(english->text("workspace-notice-text"), "Imported 2 records.");
  std::vector<std::string> names;
  for (const auto* n : english->starting("host-name-"))
    if (n->visible && !n->text.empty()) names.push_back(n->text);
  EXPECT_EQ(names, (std::vector<std::string>{"fern-x", "fern-y"}));
  EXPECT_EQ(p.qml_warnings(), "");
}

}  // namespace
}  // namespace korvane::acceptance
