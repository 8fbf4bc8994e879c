// The groups page as a user keeps groups: one made, renamed, and deleted once
// its preview is confirmed; a cancelled preview keeps the group.
#include "desktop/tests/acceptance/far_side.h"

namespace korvane::acceptance {
namespace {

class GroupsPageJourney : public ::testing::Test {
protected:
  void SetUp() override { KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root"); }
};

// The labels of the listed groups, in list order.
std::vector<std::string> group_rows(const Look& l) {
  std::vector<std::string> out;
  for (const auto* it : l.starting("edit-group-"))
    if (it->visible) out.push_back(it->text);
  return out;
}

const Item* group_row(const Look& l, const std::string& label) {
  for (const auto* it : l.starting("edit-group-"))
    if (it->visible && it->text == label) return it;
  return nullptr;
}

TEST_F(GroupsPageJourney, AGroupIsRenamedAndDeletedOnlyOnceItsPreviewIsConfirmed) {
  auto home = std::make_shared<Home>();
  {
    Program p(World::get(), "groups-delete", {.home = home});
    auto list = p.wait([](const Look& l) { return l.shown("manage-groups"); }, "the host list", 60s);
    ASSERT_TRUE(list) << p.report();
    auto made = make_group(p, *list, "Lab");
    ASSERT_TRUE(made) << p.report();
    EXPECT_EQ(group_rows(*made), std::vector<std::string>{"Lab"});

    // Renamed in its form.
    p.click(*group_row(*made, "Lab"));
    auto open = p.wait([](const Look& l) { return l.shown("delete-group") && l.text("group-name") == "Lab"; }, "Lab open");
    ASSERT_TRUE(open) << p.report();
    p.click(*open, "group-name");
    p.key("End");
    p.type(" East");
    ASSERT_TRUE(p.wait([](const Look& l) { return l.text("group-name") == "Lab East"; }, "the new name typed")) << p.report();
    p.click(*p.look(), "save-group");
    auto renamed = p.wait([](const Look& l) { return group_rows(l) == std::vector<std::string>{"Lab East"}; }, "renamed");
    ASSERT_TRUE(renamed) << p.report();

    // Delete shows what happens; Cancel keeps the group.
    if (!renamed->shown("delete-group")) {
      p.click(*group_row(*renamed, "Lab East"));
      renamed = p.wait([](const Look& l) { return l.shown("delete-group"); }, "Lab East open");
      ASSERT_TRUE(renamed) << p.report();
    }
    p.click(*renamed, "delete-group");
    auto preview = p.wait([](const Look& l) { return l.shown("group-delete-preview") && l.shown("delete-group-confirm"); },
                          "the delete preview with its question");
    ASSERT_TRUE(preview) << p.report();
    p.screenshot("group-delete-preview");
    EXPECT_NE(preview->text("group-delete-preview").find("Delete group “Lab East”?"), std::string::npos)
        << preview->text("group-delete-preview");
    p.click(*preview, "delete-group-cancel");
    auto kept = p.wait([](const Look& l) { return !l.shown("group-delete-preview") && !l.shown("delete-group-confirm"); },
                       "the preview gone");
    ASSERT_TRUE(kept) << p.report();
    EXPECT_EQ(group_rows(*kept), std::vector<std::string>{"Lab East"});

    // Confirmed: the group goes.
    p.click(*kept, "delete-group");
    preview = p.wait([](const Look& l) { return l.shown("delete-group-confirm"); }, "the question again");
    ASSERT_TRUE(preview) << p.report();
    p.click(*preview, "delete-group-confirm");
    auto gone = p.wait([](const Look& l) { return l.shown("groups-page") && group_rows(l).empty(); }, "no group left");
    ASSERT_TRUE(gone) << p.report();
    EXPECT_EQ(p.qml_warnings(), "");
    EXPECT_EQ(p.quit(), 0) << p.report();
  }
  // Gone from the vault too.
  Program again(World::get(), "groups-delete-again", {.home = home});
  auto list = again.wait([](const Look& l) { return l.shown("manage-groups"); }, "the host list", 60s);
  ASSERT_TRUE(list) << again.report();
  again.click(*list, "manage-groups");
  auto groups = again.wait([](const Look& l) { return l.shown("groups-page") && l.shown("new-group"); }, "the groups page");
  ASSERT_TRUE(groups) << again.report();
  EXPECT_TRUE(group_rows(*groups).empty());
}

}  // namespace
}  // namespace korvane::acceptance
