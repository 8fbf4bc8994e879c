// The groups page as a user deletes a group: the plan says what moves where,
// nothing happens until the user says Delete, and the group's hosts stay.
#include "desktop/tests/acceptance/far_side.h"

namespace korvane::acceptance {
namespace {

class GroupsJourney : public ::testing::Test {
protected:
  // The check sits in SetUp so that it comes before the test body creates its remote user and
  // starts the program.
  void SetUp() override { KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root"); }
};

// One host and one group exist throughout, so row counts of 1 or 0 are enough to tell whether
// either is still there.
TEST_F(GroupsJourney, ADeletedGroupAsksFirstAndItsHostMovesToTheTop) {
  RemoteUser far;
  Program p(World::get(), "group-delete");
  HostSteps steps{p, far};
  ASSERT_TRUE(steps.add_host("in-lab", World::get().sshd().port(), false)) << p.report();
  // The address field belongs to the host editor, so its absence shows the editor has closed
  // before the row is counted.
  auto list = p.wait([](const Look& l) {
    return l.shown("manage-groups") && !l.shown("host-address") && host_row_buttons(l, "edit-").size() == 1;
  }, "the saved host listed");
  ASSERT_TRUE(list) << p.report();

  // A group "Lab", and the host put in it.
  ASSERT_TRUE(add_group(p, "Lab")) << p.report();
  // A new look is needed here, since the one in list was taken before the group existed.
  auto saved = p.look();
  ASSERT_TRUE(saved) << p.report();
  p.click(*saved, "back-to-hosts");
  // The group filter shows only while a group exists, so this wait also proves that Lab reached
  // the host list.
  auto hosts = p.wait([](const Look& l) { return l.shown("host-group-filter") && host_row_buttons(l, "edit-").size() == 1; },
                      "back on the host list");
  ASSERT_TRUE(hosts) << p.report();
  ASSERT_TRUE(put_first_host_in_group(p)) << p.report();
  // This only shows that the editor closed; that the host really is in Lab is proved later by the
  // plan's count of 1.
  auto in_lab = p.wait([](const Look& l) { return l.shown("host-list-page") && !l.shown("host-address") && l.shown("manage-groups"); },
                       "the host saved in Lab");
  ASSERT_TRUE(in_lab) << p.report();

  // Delete: the plan is told and waits; Cancel leaves the group.
  p.click(*in_lab, "manage-groups");
  // Rows are found by prefix because the group's id is not known here. Exactly one match also
  // makes front() below valid, and it must be Lab.
  auto rows = p.wait([](const Look& l) { return visible_starting(l, "edit-group-").size() == 1; }, "the groups page");
  ASSERT_TRUE(rows) << p.report();
  p.click(*visible_starting(*rows, "edit-group-").front());
  auto opened = p.wait([](const Look& l) { return l.shown("delete-group"); }, "Lab in the editor");
  ASSERT_TRUE(opened) << p.report();
  p.click(*opened, "delete-group");
  auto asked = p.wait([](const Look& l) { return l.shown("delete-group-confirm") && l.shown("group-delete-preview"); },
                      "the delete question");
  ASSERT_TRUE(asked) << p.report();
  // Lab has no parent, so the plan names the top level and the vault defaults. The 1 is the host
  // put in Lab above.
  EXPECT_EQ(asked->text("group-delete-preview"),
            "Delete group “Lab”?\nDirectly assigned hosts: 1 · Subgroups: 0\n"
            "Hosts and subgroups move to the top level and inherit the vault defaults.");
  p.screenshot("group-delete-question");
  p.click(*asked, "delete-group-cancel");
  auto kept = p.wait([](const Look& l) { return !l.shown("delete-group-confirm") && !l.shown("group-delete-preview"); },
                     "the question gone");
  ASSERT_TRUE(kept) << p.report();
  EXPECT_EQ(visible_starting(*kept, "edit-group-").size(), 1u) << "Cancel deleted the group";

  // Delete again and confirm: the group goes, its host stays at the top level.
  p.click(*kept, "delete-group");
  auto again = p.wait([](const Look& l) { return l.shown("delete-group-confirm"); }, "the question again");
  ASSERT_TRUE(again) << p.report();
  p.click(*again, "delete-group-confirm");
  auto gone = p.wait([](const Look& l) { return visible_starting(l, "edit-group-").empty() && !l.shown("delete-group-confirm"); },
                     "the group deleted");
  ASSERT_TRUE(gone) << p.report();
  p.click(*gone, "back-to-hosts");
  // The row count must still be 1: a deletion that took the host along would time out here.
  auto after = p.wait([](const Look& l) { return l.shown("host-list-page") && host_row_buttons(l, "edit-").size() == 1; },
                      "the host still listed");
  ASSERT_TRUE(after) << p.report();
  EXPECT_FALSE(after->shown("host-group-filter")) << "no group is left to filter by";
  EXPECT_EQ(p.qml_warnings(), "");
  EXPECT_EQ(p.quit(), 0) << p.report();
}

}  // namespace
}  // namespace korvane::acceptance
