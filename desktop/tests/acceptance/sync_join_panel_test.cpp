// The join panel as a new user meets it, and the host list after the join: a
// first start (the first-run screen up) goes to the sync settings by the
// sidebar, sets the folder that holds another home's vault, and joins by the
// recovery words typed into a masked field, under a text that says what the
// panel offers. Back on the hosts, the joined vault's host is listed in the
// first-run screen's place, and a search typed there stays in its box when
// the list comes back from the settings. "Show recovery key" on the sync page
// shows the words at once.
#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "desktop/tests/acceptance/desk.h"
#include "desktop/tests/acceptance/far_side.h"
#include "desktop/tests/acceptance/security_steps.h"
#include "desktop/tests/acceptance/sync_steps.h"

namespace korvane::acceptance {
namespace {

bool lists(const Look& l, const std::string& name) {
  return std::ranges::any_of(l.starting("host-name-"), [&](const Item* i) { return i->visible && i->text == name; });
}

class SyncJoinPanel : public ::testing::Test {
protected:
  void SetUp() override { KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root"); }
};

TEST_F(SyncJoinPanel, ANewUserJoinsByMaskedWordsAndFindsTheVaultsHostsInTheFirstRunScreensPlace) {
  ts::TempDir share("korvane-sync-share");
  auto home_a = std::make_shared<Home>();
  RemoteUser far;
  std::string phrase;
  {
    Program a(World::get(), "panel-a", {.home = home_a});
    HostSteps steps{a, far};
    ASSERT_TRUE(steps.add_host("from-a", World::get().sshd().port(), false)) << a.report();
    ASSERT_TRUE(a.wait([](const Look& l) { return l.text("saved-hosts-title") == "from-a saved"; }, "saved"))
        << a.report();
    auto words = confirmed_phrase(a);
    ASSERT_TRUE(words) << a.report();
    phrase = *words;
    ASSERT_TRUE(open_sync(a)) << a.report();
    ASSERT_TRUE(send_folder(a, share.path())) << a.report();
    ASSERT_TRUE(a.wait([&](const Look& l) {
      return l.text("sync-message") == "Sync is set up." && holds(files_in(share.path()), "meta.json");
    }, "set up", 60s)) << a.report();
    ASSERT_TRUE(click_on_page(a, "sync-now", "sync-settings")) << a.report();
    ASSERT_TRUE(a.wait([](const Look& l) { return l.text("sync-target-state").starts_with("Last synced") && !l.shown("wait-layer"); },
                       "the host synced", 60s))
        << a.report();
    EXPECT_EQ(a.quit(), 0);
  }

  Program b(World::get(), "panel-b", {.home = std::make_shared<Home>(true)});
  auto first = b.wait([](const Look& l) { return l.shown("first-time-setup") && l.shown("sidebar-settings"); },
                      "the first-run screen", 60s);
  ASSERT_TRUE(first) << b.report();
  b.click(*first, "sidebar-settings");
  ASSERT_TRUE(open_sync(b)) << b.report();
  ASSERT_TRUE(send_folder(b, share.path())) << b.report();
  auto panel = b.wait([](const Look& l) { return l.shown("sync-join-secret-input") && !l.shown("wait-layer"); },
                      "the join panel", 60s);
  ASSERT_TRUE(panel) << b.report();
  EXPECT_EQ(panel->text("sync-join-body"),
            "This storage holds your vault from another device. Show a code here and scan it with a device of the "
            "vault, or enter the vault's recovery words below.");
  EXPECT_FALSE(panel->shown("sync-join-secret-hint")) << "no storage to set up: it is set up";
  EXPECT_EQ(panel->raw.find("Set up sync via your own storage"), std::string::npos);
  EXPECT_TRUE(panel->shown("sync-show-code"));
  ASSERT_TRUE(type_join_words(b, phrase)) << b.report();
  // Typed, and masked: the words nowhere on the screen. One word alone may
  // be a word of the page's own text ("vault", "device"); three in the
  // phrase's order are the phrase.
  auto typed = b.look();
  ASSERT_TRUE(typed) << b.report();
  std::vector<std::string> words;
  for (std::size_t at = 0; at <= phrase.size();) {
    const auto end = std::min(phrase.find(' ', at), phrase.size());
    words.push_back(phrase.substr(at, end - at));
    at = end + 1;
  }
  ASSERT_GE(words.size(), 6u) << phrase;
  const auto run_of = [&](std::size_t from) { return words[from] + " " + words[from + 1] + " " + words[from + 2]; };
  EXPECT_EQ(typed->raw.find(run_of(0)), std::string::npos) << "the words shown in clear";
  EXPECT_EQ(typed->raw.find(run_of(words.size() - 3)), std::string::npos) << "the words shown in clear";
  const std::string drawn = typed->text("sync-join-secret-shown");
  EXPECT_FALSE(drawn.empty()) << "the field shows that something is typed";
  EXPECT_TRUE(std::ranges::none_of(drawn, [](char c) { return std::isalpha(static_cast<unsigned char>(c)); })) << drawn;
  b.screenshot("sync-join-masked");
  ASSERT_TRUE(click_on_page(b, "sync-join-submit", "sync-settings")) << b.report();
  ASSERT_TRUE(b.wait([](const Look& l) { return l.text("sync-message") == "This device has joined your vault."; },
                     "joined", 90s)) << b.report();

  // The host list, in the first-run screen's place.
  auto at = b.look();
  ASSERT_TRUE(at) << b.report();
  b.click(*at, "hosts");
  auto hosts = b.wait([](const Look& l) { return l.shown("host-list-page") && lists(l, "from-a"); }, "the joined host", 30s);
  ASSERT_TRUE(hosts) << b.report();
  EXPECT_FALSE(hosts->shown("first-time-setup")) << "the first-run screen over the synced hosts";
  b.screenshot("sync-joined-host-list");
  // A search that finds nothing, then to the settings and back: the box still says what filters the list.
  b.click(*hosts, "host-list-search");
  b.type("zzz");
  auto filtered = b.wait([](const Look& l) { return !lists(l, "from-a") && l.text("host-list-search") == "zzz"; },
                         "the search filtering");
  ASSERT_TRUE(filtered) << b.report();
  b.click(*filtered, "sidebar-settings");
  ASSERT_TRUE(b.wait([](const Look& l) { return l.shown("close-settings") && !l.shown("wait-layer"); }, "the settings"))
      << b.report();
  b.click(*b.look(), "close-settings");
  auto back = b.wait([](const Look& l) { return l.shown("host-list-page") && l.shown("host-list-search"); }, "the list again");
  ASSERT_TRUE(back) << b.report();
  EXPECT_EQ(back->text("host-list-search"), "zzz");
  EXPECT_FALSE(lists(*back, "from-a")) << "the list and its box agree";
  b.click(*back, "host-list-search");
  b.key("ctrl+a");
  b.key("BackSpace");
  ASSERT_TRUE(b.wait([](const Look& l) { return lists(l, "from-a") && l.text("host-list-search").empty(); },
                     "the search cleared"))
      << b.report();
  EXPECT_EQ(b.qml_warnings(), "");
  EXPECT_EQ(b.quit(), 0);
}

// Before the words are confirmed the sync page offers to show them; its
// button shows them on the security page, no second click there.
TEST_F(SyncJoinPanel, ShowRecoveryKeyShowsTheWords) {
  Program p(World::get(), "panel-words");
  auto page = open_settings_sync(p);
  ASSERT_TRUE(page) << p.report();
  ASSERT_TRUE(click_on_page(p, "sync-recovery-show", "sync-settings")) << p.report();
  auto shown = p.wait([](const Look& l) { return l.shown("security-settings") && l.shown("recovery-word-24"); },
                      "the words shown", 30s);
  ASSERT_TRUE(shown) << p.report();
  EXPECT_FALSE(shown->shown("sync-settings"));
  p.screenshot("sync-show-recovery-key");
  EXPECT_EQ(p.quit(), 0);
}

}  // namespace
}  // namespace korvane::acceptance
