// The host editor as a user finds it: its sections by name, the choice of what
// follows a connection in its order, and the hint of an empty search.
#include <cstdlib>

#include "desktop/tests/acceptance/far_side.h"

namespace korvane::acceptance {
namespace {

TEST(HostEditorPage, SectionsAndTheStartChoiceInOrder) {
  KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
  Program p(World::get(), "editor-page");
  auto start = p.wait([](const Look& l) { return l.shown("add-host"); }, "the host list", 60s);
  ASSERT_TRUE(start) << p.report();
  p.click(*start, "add-host");
  auto editor = p.wait([](const Look& l) { return l.shown("host-address"); }, "the host editor");
  ASSERT_TRUE(editor) << p.report();
  p.screenshot("editor");
  // Resting the pointer on the route button tells the route in words.
  const auto* route = editor->find("choose-route");
  ASSERT_TRUE(route);
  World::get().input().move(editor->wx + route->cx(), editor->wy + route->cy());
  auto tip = p.wait([](const Look& l) { return l.shown("host-editor-tip"); }, "the route's hint", 10s);
  ASSERT_TRUE(tip) << p.report();
  EXPECT_EQ(tip->text("host-editor-tip"), "Connection route: Use inherited route");
  EXPECT_TRUE(editor->shown("host-connection"));
  EXPECT_TRUE(editor->shown("host-after-connect"));
  EXPECT_EQ(editor->text("host-connection"), "Connection");
  const auto* connection = editor->find("host-connection");
  const auto* after = editor->find("host-after-connect");
  ASSERT_TRUE(connection && after);
  EXPECT_LT(connection->y, after->y);
  // The four start choices, one above the other in this order, under the section.
  const std::vector<std::string> order{"host_edit.after.reopen_or_ask", "host_edit.after.new_shell",
                                       "host_edit.after.ask", "host_edit.after.inherit"};
  double last = after->y;
  for (const auto& key : order) {
    const auto* option = editor->find(key, "session-start-mode");
    ASSERT_TRUE(option) << key;
    EXPECT_TRUE(option->visible) << key;
    EXPECT_GT(option->y, last) << key;
    last = option->y;
  }
  // Cancel leaves the editor for the host list it came from.
  p.click(*editor, "cancel-edit");
  ASSERT_TRUE(p.wait([](const Look& l) { return !l.shown("host-address") && l.shown("add-host"); }, "back to the list"))
      << p.report();
  EXPECT_EQ(p.qml_warnings(), "");
  EXPECT_EQ(p.quit(), 0) << p.report();
}

// Leaving an editor with a change asks: the question says what leaving does,
// its buttons stand in the order keep editing, discard, save; Escape keeps the
// edits, Discard leaves for where the user went.
TEST(HostEditorPage, LeavingWithChangesAsksWhatToDo) {
  KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
  Program p(World::get(), "editor-draft");
  auto start = p.wait([](const Look& l) { return l.shown("add-host"); }, "the host list", 60s);
  ASSERT_TRUE(start) << p.report();
  p.click(*start, "add-host");
  auto editor = p.wait([](const Look& l) { return l.shown("host-address"); }, "the host editor");
  ASSERT_TRUE(editor) << p.report();
  p.click(*editor, "host-name");
  p.type("draft-host");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.text("host-name-input") == "draft-host"; }, "the name typed"))
      << p.report();
  p.new_local_tab(*p.look());
  auto ask = p.wait([](const Look& l) { return l.shown("draft.discard"); }, "the draft question");
  ASSERT_TRUE(ask) << p.report();
  p.screenshot("draft-question");
  EXPECT_EQ(ask->text("dialog-title"), "Unsaved changes");
  EXPECT_EQ(ask->text("prompt-detail-0", "workspace-dialog"),
            "You have unsaved changes. If you leave now, Korvane discards them.");
  const auto* keep = ask->find("draft.continue");
  const auto* discard = ask->find("draft.discard");
  const auto* save = ask->find("action.save", "workspace-dialog");
  ASSERT_TRUE(keep && discard && save);
  EXPECT_LT(keep->x, discard->x);
  EXPECT_LT(discard->x, save->x);
  EXPECT_TRUE(p.wait([](const Look& l) { return l.focused("draft.continue"); }, "keep editing focused", 5s));
  p.key("Escape");
  auto kept = p.wait([](const Look& l) { return !l.shown("draft.discard") && l.shown("host-address"); }, "kept");
  ASSERT_TRUE(kept) << p.report();
  EXPECT_EQ(kept->text("host-name-input"), "draft-host");
  // Asked again; Discard (reached with Tab) leaves for a new local tab.
  p.new_local_tab(*kept);
  ASSERT_TRUE(p.wait([](const Look& l) { return l.focused("draft.continue"); }, "asked again")) << p.report();
  p.key("Tab");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.focused("draft.discard"); }, "discard focused", 5s)) << p.report();
  p.key("Return");
  ASSERT_TRUE(p.wait_prompt(60s)) << p.report();
  EXPECT_FALSE(p.look()->shown("host-address"));
  EXPECT_EQ(p.qml_warnings(), "");
  EXPECT_EQ(p.quit(), 0) << p.report();
}

// The key-file chooser: the private keys of ~/.ssh (made by ssh-keygen) are
// offered by name, public keys and known_hosts are not; one click fills the
// field and closes the list.
TEST(HostEditorPage, TheKeyFileChooserOffersThePrivateKeys) {
  KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
  KORVANE_REQUIRE_PEER(ts::find_program("ssh-keygen").has_value(), "ssh-keygen");
  auto home = std::make_shared<Home>();
  const auto ssh = home->path() / ".ssh";
  fs::create_directories(ssh);
  ASSERT_EQ(std::system(("ssh-keygen -q -t ed25519 -N '' -C picker -f " + (ssh / "id_pick").string()).c_str()), 0);
  ts::write_file_atomic(ssh / "known_hosts", "host ssh-ed25519 AAAA\n", 0600);
  Program p(World::get(), "editor-key-file", {.home = home});
  auto start = p.wait([](const Look& l) { return l.shown("add-host"); }, "the host list", 60s);
  ASSERT_TRUE(start) << p.report();
  p.click(*start, "add-host");
  auto editor = p.wait([](const Look& l) { return l.shown("host-address"); }, "the host editor");
  ASSERT_TRUE(editor) << p.report();
  p.click(*editor, "host-address");
  p.type("picker.example");
  p.click(*editor, "host-user");
  p.type("me");
  // The summary lists the route's one step apart from the rest.
  ASSERT_TRUE(p.wait([](const Look& l) { return l.find("summary-step0", "summary-route") && l.shown("summary-route"); },
                     "the route in the summary"))
      << p.report();
  EXPECT_FALSE(p.look()->find("summary-config", "summary-route"));
  p.click(*editor, "choose-sign-in");
  auto chooser = p.wait([](const Look& l) { return l.shown("use-key"); }, "the sign-in chooser");
  ASSERT_TRUE(chooser) << p.report();
  p.click(*chooser, "use-key");
  auto keyed = p.wait([](const Look& l) { return l.shown("choose-key"); }, "the key file row");
  ASSERT_TRUE(keyed) << p.report();
  p.click(*keyed, "choose-key");
  auto offered = p.wait([](const Look& l) { return l.shown("key-file-id_pick"); }, "the key files");
  ASSERT_TRUE(offered) << p.report();
  p.screenshot("key-files");
  EXPECT_FALSE(offered->find("key-file-id_pick.pub"));
  EXPECT_FALSE(offered->find("key-file-known_hosts"));
  p.click(*offered, "key-file-id_pick");
  const auto path = (ssh / "id_pick").string();
  auto filled = p.wait([&](const Look& l) { return l.text("host-key-file-input") == path && !l.shown("key-file-id_pick"); },
                       "the field filled");
  ASSERT_TRUE(filled) << p.report();
  EXPECT_EQ(p.qml_warnings(), "");
  EXPECT_EQ(p.quit(), 0) << p.report();
}

}  // namespace
}  // namespace korvane::acceptance
