// The host editor as a user finds it: its sections by name, the choice of what
// follows a connection in its order, and the hint of an empty search.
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

}  // namespace
}  // namespace korvane::acceptance
