// The Files page without a server yet, in German at the narrow size: the
// connected sessions and the saved hosts to connect stay inside the server's
// pane, below its head; what does not fit is scrolled to, never cut.
#include "desktop/tests/acceptance/far_side.h"
#include "desktop/tests/acceptance/files_steps.h"

namespace korvane::acceptance {
namespace {

class FilesChooser : public ::testing::Test {
protected:
  void SetUp() override { KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root"); }
};

bool inside(const Item& i, const Item& box) {
  return i.x >= box.x - 0.5 && i.x + i.w <= box.x + box.w + 0.5 && i.y >= box.y - 0.5 && i.y + i.h <= box.y + box.h + 0.5;
}

// A saved host connected: its key trusted when asked, its password given.
bool connect_host(Program& p, RemoteUser& far, const std::string& name) {
  HostSteps steps{p, far};
  if (!steps.add_host(name, World::get().relay().port())) return false;
  auto q = p.wait([](const Look& l) { return l.shown("dialog-button-2") || l.focused("credential"); }, "the first question", 60s);
  if (!q) return false;
  if (q->shown("dialog-button-2") && !steps.trust_key()) return false;
  return steps.give_password() && p.wait_prompt(60s).has_value();
}

TEST_F(FilesChooser, SessionsAndHostsStayInThePaneInGerman) {
  RemoteUser far;
  Program p(World::get(), "files-chooser");
  ASSERT_TRUE(connect_host(p, far, "fern-a")) << p.report();
  ASSERT_TRUE(connect_host(p, far, "fern-b")) << p.report();
  for (const char* n : {"fern-c", "fern-d", "fern-e"}) {
    HostSteps steps{p, far};
    ASSERT_TRUE(steps.add_host(n, World::get().relay().port(), false)) << p.report();
    ASSERT_TRUE(p.wait([&](const Look& l) { return !l.shown("host-address"); }, std::string("saved ") + n)) << p.report();
  }
  ASSERT_TRUE(to_german(p)) << p.report();
  auto l = p.look();
  ASSERT_TRUE(l);
  World::get().input().resize(l->window, 1000, 700);
  ASSERT_TRUE(p.wait([](const Look& m) { return m.ww == 1000 && m.wh == 700; }, "the narrow size")) << p.report();
  p.click(*p.look(), "hosts");
  auto hosts = p.wait([](const Look& m) { return m.shown("host-list-page"); }, "the host list");
  ASSERT_TRUE(hosts) << p.report();
  p.click(*hosts, "nav-files");
  // Two sessions to choose from, three hosts to connect.
  auto page = p.wait([](const Look& m) {
    return m.shown("files-page") && m.shown("files-session-1") && m.shown("files-host-2") && !m.shown("wait-layer");
  }, "the server pane's choices", 30s);
  p.screenshot("files-chooser-de-1000x700");
  ASSERT_TRUE(page) << p.report();
  const Item* pane = page->find("remote-pane");
  const Item* view = page->find("files-chooser");
  const Item* status = page->find("remote-status");
  ASSERT_TRUE(pane && view && status) << p.report();
  EXPECT_TRUE(inside(*view, *pane)) << "the choices' area in the pane";
  EXPECT_GE(view->y, status->y + status->h) << "below the pane's head";
  EXPECT_TRUE(inside(*page->find("files-session-0"), *view)) << "the first session in sight";
  // Every choice can be brought into sight, whole.
  for (const char* last : {"files-host-search", "files-host-2"}) {
    std::optional<Look> now = page;
    for (int i = 0; i < 20 && now && !inside(*now->find(last), *now->find("files-chooser")); ++i) {
      p.wheel(*now->find("files-chooser"), -1);
      std::this_thread::sleep_for(150ms);
      now = p.look();
    }
    ASSERT_TRUE(now) << p.report();
    EXPECT_TRUE(inside(*now->find(last), *now->find("files-chooser"))) << last << " brought into sight";
  }
  p.screenshot("files-chooser-de-scrolled");
  // A choice still does what it says: the session's folder is listed.
  auto end = p.look();
  ASSERT_TRUE(end);
  for (int i = 0; i < 20 && !inside(*end->find("files-session-0"), *end->find("files-chooser")); ++i) {
    p.wheel(*end->find("files-chooser"), 1);
    std::this_thread::sleep_for(150ms);
    end = p.look();
  }
  p.click(*end, "files-session-0");
  EXPECT_TRUE(p.wait([&](const Look& m) { return m.text("remote-path") == far.user().home.string(); }, "the session browsed", 30s))
      << p.report();
  EXPECT_EQ(p.qml_warnings(), "");
}

}  // namespace
}  // namespace korvane::acceptance
