// The host list as hosts are saved into it.
#include <chrono>
#include <thread>

#include "desktop/tests/acceptance/far_side.h"

namespace korvane::acceptance {
namespace {

class HostList : public ::testing::Test {
protected:
  void SetUp() override { KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root"); }
};

// A host saved in the editor is announced above the list ("web-1 saved"),
// and the notice goes by itself after four seconds when nothing hides the host;
// while the pointer is on the page it waits for it to leave, so the rows never
// move up under a click.
TEST_F(HostList, ASavedHostIsAnnouncedForFourSeconds) {
  RemoteUser far;
  Program p(World::get(), "hostlist");
  HostSteps steps{p, far};
  ASSERT_TRUE(steps.add_host("web-1", World::get().sshd().port(), false)) << p.report();
  auto told = p.wait([](const Look& l) { return l.shown("saved-hosts-notice") && l.shown("host-list-page"); },
                     "the saved-hosts notice");
  ASSERT_TRUE(told) << p.report();
  const auto at = std::chrono::steady_clock::now();
  EXPECT_EQ(told->text("saved-hosts-title"), "web-1 saved");
  EXPECT_FALSE(told->shown("saved-hosts-show"));  // nothing hidden, nothing to show
  p.screenshot("saved-notice");
  // Away from the page, it goes after its four seconds.
  p.hover(*told->find("nav-keys"));
  auto gone = p.wait([](const Look& l) { return !l.shown("saved-hosts-notice"); }, "the notice gone", 10s);
  ASSERT_TRUE(gone) << p.report();
  const double after = std::chrono::duration<double>(std::chrono::steady_clock::now() - at).count();
  EXPECT_GT(after, 2.5);  // not at once
  EXPECT_TRUE(gone->shown("host-list-page"));
  EXPECT_EQ(p.qml_warnings(), "");
}

// The pointer on the new row's Connect when the four seconds end: the notice
// stays and the row with it; once the pointer leaves the page, or the page
// goes, the notice goes.
TEST_F(HostList, TheNoticeWaitsForThePointerToLeaveBeforeTheRowsMove) {
  RemoteUser far;
  Program p(World::get(), "hostlist-hover");
  HostSteps steps{p, far};
  ASSERT_TRUE(steps.add_host("web-h", World::get().sshd().port(), false)) << p.report();
  auto connect = [](const Look& l) { return first_row_button(l, "connect-"); };
  auto told = p.wait([&](const Look& l) { return l.shown("saved-hosts-notice") && connect(l); },
                     "the notice and the row");
  ASSERT_TRUE(told) << p.report();
  const Item button = *connect(*told);
  p.hover(button);
  std::this_thread::sleep_for(6s);
  auto still = p.look();
  ASSERT_TRUE(still) << p.report();
  EXPECT_TRUE(still->shown("saved-hosts-notice")) << "gone under the pointer";
  ASSERT_TRUE(connect(*still)) << p.report();
  EXPECT_EQ(connect(*still)->y, button.y) << "the row moved under the pointer";
  p.hover(*still->find("nav-keys"));
  auto gone = p.wait([](const Look& l) { return !l.shown("saved-hosts-notice"); }, "the notice gone once left", 5s);
  ASSERT_TRUE(gone) << p.report();
  ASSERT_TRUE(connect(*gone));
  EXPECT_LT(connect(*gone)->y, button.y);  // the row moved up only now

  // Another save, the pointer on its row past the four seconds, and that row's
  // Connect clicked: the page goes with the pointer still on it, and the
  // notice with it.
  ASSERT_TRUE(steps.add_host("web-h2", World::get().sshd().port(), false)) << p.report();
  auto last_connect = [](const Look& l) -> const Item* {
    const auto all = host_row_buttons(l, "connect-");
    return all.empty() ? nullptr : all.back();
  };
  auto second = p.wait([&](const Look& l) { return l.shown("saved-hosts-notice") && last_connect(l) && last_connect(l) != connect(l); },
                       "the second notice and both rows");
  ASSERT_TRUE(second) << p.report();
  EXPECT_EQ(second->text("saved-hosts-title"), "web-h2 saved");
  p.hover(*last_connect(*second));
  std::this_thread::sleep_for(5s);
  auto held = p.wait([&](const Look& l) { return l.shown("saved-hosts-notice") && last_connect(l); }, "still held");
  ASSERT_TRUE(held) << p.report();
  p.click(*last_connect(*held));
  ASSERT_TRUE(p.wait([](const Look& l) { return l.shown("prompt-dialog"); }, "the host-key question")) << p.report();
  p.key("Escape");
  auto back = p.wait([&](const Look& l) { return l.shown("host-list-page") && !l.shown("prompt-dialog") && last_connect(l); },
                     "the list again");
  ASSERT_TRUE(back) << p.report();
  EXPECT_FALSE(back->shown("saved-hosts-notice"));
  EXPECT_EQ(p.qml_warnings(), "");
}

// A host saved while the search hides it: the notice says where it went and
// offers to show it; shown, the list holds only the saved host until "Back to
// search" gives the search's rows again.
TEST_F(HostList, AHostTheSearchHidesIsShownFromTheNotice) {
  RemoteUser far;
  Program p(World::get(), "hostlist-hidden");
  HostSteps steps{p, far};
  ASSERT_TRUE(steps.add_host("web-seen", World::get().sshd().port(), false)) << p.report();
  auto names = [](const Look& l) {
    std::vector<std::string> out;
    for (const auto* n : l.starting("host-name-"))
      if (n->visible) out.push_back(n->text);
    return out;
  };
  auto first = p.wait([&](const Look& l) { return l.shown("host-list-search") && names(l).size() == 1; }, "the first host");
  ASSERT_TRUE(first) << p.report();
  p.hover(*first->find("nav-keys"));
  ASSERT_TRUE(p.wait([](const Look& l) { return !l.shown("saved-hosts-notice"); }, "the first notice gone", 10s)) << p.report();
  p.click(*p.look(), "host-list-search");
  p.type("web");
  ASSERT_TRUE(p.wait([&](const Look& l) { return names(l) == std::vector<std::string>{"web-seen"}; }, "the search")) << p.report();

  ASSERT_TRUE(steps.add_host("db-hidden", World::get().sshd().port(), false)) << p.report();
  auto told = p.wait([](const Look& l) { return l.shown("saved-hosts-show"); }, "the notice with Show");
  ASSERT_TRUE(told) << p.report();
  EXPECT_EQ(told->text("saved-hosts-title"), "db-hidden saved");
  EXPECT_EQ(told->text("saved-hosts-detail"), "The host is outside your search.");
  EXPECT_EQ(names(*told), std::vector<std::string>{"web-seen"});
  p.click(*told, "saved-hosts-show");
  auto shown = p.wait([](const Look& l) { return l.shown("saved-hosts-back"); }, "the saved host shown");
  ASSERT_TRUE(shown) << p.report();
  EXPECT_EQ(names(*shown), std::vector<std::string>{"db-hidden"});
  EXPECT_EQ(shown->text("saved-hosts-detail"), "Only the saved host is shown.");
  EXPECT_EQ(shown->text("saved-hosts-back"), "Back to search");
  p.screenshot("saved-hidden-shown");
  p.click(*shown, "saved-hosts-back");
  auto back = p.wait([&](const Look& l) { return l.shown("saved-hosts-show") && names(l) == std::vector<std::string>{"web-seen"}; },
                     "the search's rows again");
  ASSERT_TRUE(back) << p.report();
  EXPECT_EQ(p.qml_warnings(), "");
}

// A saved host's editor: opened and left unchanged with Cancel, it goes
// without a question; Delete asks in the window's dialog over the editor,
// Cancel keeps the host, and the host leaves the list once confirmed.
TEST_F(HostList, AnUnchangedHostLeavesQuietlyAndDeleteAsksFirst) {
  RemoteUser far;
  Program p(World::get(), "hostlist-delete");
  HostSteps steps{p, far};
  ASSERT_TRUE(steps.add_host("web-del", World::get().sshd().port(), false)) << p.report();
  auto row = [](const Look& l) { return first_row_button(l, "edit-"); };
  auto listed = p.wait([&](const Look& l) { return l.shown("host-list-page") && row(l); }, "the saved host listed");
  ASSERT_TRUE(listed) << p.report();
  const std::string id = row(*listed)->name.substr(5);
  p.click(*row(*listed));
  auto editor = p.wait([](const Look& l) { return l.shown("host-address") && l.shown("cancel-edit"); }, "the editor");
  ASSERT_TRUE(editor) << p.report();
  p.click(*editor, "cancel-edit");
  auto back = p.wait([](const Look& l) { return l.shown("host-list-page") && !l.shown("host-address"); },
                     "the list again, no question");
  ASSERT_TRUE(back) << p.report();
  EXPECT_FALSE(back->shown("dialog-backdrop"));
  // Delete: asked first; Cancel keeps the host, Delete removes it.
  p.click(*back, "edit-" + id);
  editor = p.wait([](const Look& l) { return l.shown("delete-host"); }, "the editor of the saved host");
  ASSERT_TRUE(editor) << p.report();
  // The bar: Delete host at the left, Cancel, Save and Save and connect at the right end.
  const auto* del = editor->find("delete-host");
  const auto* cancel = editor->find("cancel-edit");
  const auto* save = editor->find("save");
  const auto* connect = editor->find("save-connect");
  const auto* bar = editor->find("host-editor-actions");
  ASSERT_TRUE(del && cancel && save && connect && bar) << p.report();
  EXPECT_LT(del->x + del->w, cancel->x);
  EXPECT_LT(cancel->x + cancel->w, save->x);
  EXPECT_LT(save->x + save->w, connect->x);
  EXPECT_NEAR(connect->x + connect->w, bar->x + bar->w - 24, 2);
  EXPECT_EQ(del->y, connect->y);
  p.screenshot("host-editor-bar");
  auto ask_delete = [&] {
    p.click(*editor, "delete-host");
    return p.wait([](const Look& l) { return l.shown("dialog-backdrop") && l.shown("action.delete"); },
                  "the delete question");
  };
  auto ask = ask_delete();
  ASSERT_TRUE(ask) << p.report();
  EXPECT_EQ(ask->text("dialog-title"), "Delete web-del?");
  EXPECT_TRUE(ask->shown("edit-host"));  // the editor stays behind the question
  p.screenshot("delete-question");
  p.click(*ask, "action.cancel");
  auto kept = p.wait([](const Look& l) { return !l.shown("dialog-backdrop") && l.shown("delete-host"); },
                     "the editor again, the host kept");
  ASSERT_TRUE(kept) << p.report();
  ask = ask_delete();
  ASSERT_TRUE(ask) << p.report();
  p.click(*ask, "action.delete");
  auto gone = p.wait([&](const Look& l) { return l.shown("host-list-page") && !l.shown("edit-" + id); },
                     "the host gone from the list");
  ASSERT_TRUE(gone) << p.report();
  EXPECT_EQ(p.qml_warnings(), "");
}

}  // namespace
}  // namespace korvane::acceptance
