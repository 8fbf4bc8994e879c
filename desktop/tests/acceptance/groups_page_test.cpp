// The groups page as a user deletes a group: the plan is shown first (what
// moves where), Cancel keeps everything, Delete moves the group's hosts to its
// parent and the group is gone, also after a restart. Its rows and Escape
// keep what was typed unless the user lets it go.
#include <thread>

#include "desktop/tests/acceptance/far_side.h"

namespace korvane::acceptance {
namespace {

class GroupsPageJourney : public ::testing::Test {
protected:
  void SetUp() override { KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root"); }
};

std::vector<std::string> group_ids(const Look& l) {
  std::vector<std::string> out;
  for (const auto* it : l.starting("edit-group-"))
    if (it->visible) out.push_back(it->name.substr(std::string("edit-group-").size()));
  return out;
}

std::size_t host_rows(const Look& l) { return host_row_buttons(l, "edit-").size(); }

// "New group", its name typed, its parent picked when given, then "Create":
// the id of the group that appeared in the list.
std::optional<std::string> make_group(Program& p, const std::string& name, const std::string& parent_id = {},
                                      const std::string& port = {}, const std::string& user = {}) {
  auto page = p.wait([](const Look& l) { return l.shown("groups-page") && l.shown("new-group"); }, "the groups page");
  if (!page) return std::nullopt;
  const auto before = group_ids(*page);
  p.click(*page, "new-group");
  auto form = p.wait([](const Look& l) { return l.shown("group-name") && l.shown("save-group"); }, "the group form");
  if (!form) return std::nullopt;
  p.click(*form, "group-name");
  p.type(name);
  if (!parent_id.empty()) {
    p.click(*form, "choose-parent-group");
    const auto option = "parent-group-Some(Id(" + parent_id + "))";
    auto chooser = p.wait([&](const Look& l) { return l.shown(option); }, "the parent chooser");
    if (!chooser) return std::nullopt;
    p.click(*chooser, option);
    if (!p.wait([&](const Look& l) { return !l.shown(option); }, "the parent picked")) return std::nullopt;
  }
  for (const auto& [field, value] : {std::pair{"group-port", port}, std::pair{"group-user", user}}) {
    if (value.empty()) continue;
    auto typed = p.look();
    if (!typed) return std::nullopt;
    p.click(*typed, field);
    p.type(value);
  }
  auto saved_form = p.look();
  if (!saved_form) return std::nullopt;
  p.click(*saved_form, "save-group");
  auto saved = p.wait([&](const Look& l) { return group_ids(l).size() == before.size() + 1; }, "the group in the list");
  if (!saved) return std::nullopt;
  for (const auto& id : group_ids(*saved))
    if (std::find(before.begin(), before.end(), id) == before.end()) return id;
  return std::nullopt;
}

// The host list with its one saved host: the name of the host's Edit button.
std::optional<std::string> the_saved_host(Program& p) {
  auto list = p.wait([](const Look& l) { return l.shown("manage-groups") && !l.shown("host-address") && host_rows(l) == 1; },
                     "the saved host listed");
  if (!list) return std::nullopt;
  return host_row_buttons(*list, "edit-").front()->name;
}

// From the groups page back to the hosts, the host's editor opened.
bool edit_host_from_groups(Program& p, const std::string& host_edit) {
  auto groups = p.look();
  if (!groups) return false;
  p.click(*groups, "back-to-hosts");
  auto hosts = p.wait([&](const Look& l) { return l.shown(host_edit) && !l.shown("groups-page"); }, "the host list");
  if (!hosts) return false;
  p.click(*hosts, host_edit);
  return p.wait([](const Look& l) { return l.shown("host-port") && l.shown("save"); }, "the host's editor").has_value();
}

// The open host editor's group chosen.
bool pick_group(Program& p, const std::string& group_id) {
  return click_in_editor(p, "choose-host-group") && click_in_editor(p, "host-group-" + group_id) &&
         p.wait([](const Look& l) { return !l.shown("host-group-None"); }, "the group chosen").has_value();
}
bool pick_group(HostSteps& steps, const std::string& group_id) { return pick_group(steps.p, group_id); }

// On the groups page (reached from wherever "manage-groups" shows), the group opened.
std::optional<Look> open_group(Program& p, const std::string& id, const std::string& name) {
  auto from = p.wait([&](const Look& l) { return l.shown("manage-groups") || l.shown("edit-group-" + id); }, "the groups");
  if (!from) return std::nullopt;
  if (!from->shown("edit-group-" + id)) {
    p.click(*from, "manage-groups");
    from = p.wait([&](const Look& l) { return l.shown("edit-group-" + id); }, "the groups page");
    if (!from) return std::nullopt;
  }
  p.click(*from, "edit-group-" + id);
  return p.wait([&](const Look& l) { return l.text("group-name") == name && l.shown("delete-group"); }, name + " open");
}

TEST_F(GroupsPageJourney, ADeletedGroupsHostMovesToItsParentAfterThePlanIsShown) {
  RemoteUser far;
  auto program = std::make_unique<Program>(World::get(), "group-delete");
  Program& p = *program;
  HostSteps steps{p, far};
  ASSERT_TRUE(steps.add_host("grouped-host", World::get().sshd().port(), false)) << p.report();
  const auto host_edit = the_saved_host(p);
  ASSERT_TRUE(host_edit) << p.report();
  auto list = p.look();
  ASSERT_TRUE(list) << p.report();
  p.click(*list, "manage-groups");
  const auto outer = make_group(p, "Outer");
  ASSERT_TRUE(outer) << p.report();
  const auto inner = make_group(p, "Inner", *outer);
  ASSERT_TRUE(inner) << p.report();

  // The host into Inner through its editor.
  ASSERT_TRUE(edit_host_from_groups(p, *host_edit)) << p.report();
  ASSERT_TRUE(pick_group(steps, *inner)) << p.report();
  ASSERT_TRUE(steps.click_in_editor("save")) << p.report();

  // Inner's "Show hosts" lists it.
  auto inner_open = open_group(p, *inner, "Inner");
  ASSERT_TRUE(inner_open) << p.report();
  p.click(*inner_open, "show-group-hosts");
  auto in_inner = p.wait(
      [](const Look& l) {
        return !l.shown("groups-page") && l.text("host-group-filter").find("Inner") != std::string::npos && host_rows(l) == 1;
      },
      "Inner's hosts");
  ASSERT_TRUE(in_inner) << p.report();

  // Inner's deletion: the plan says what moves where; Cancel keeps it all.
  auto opened = open_group(p, *inner, "Inner");
  ASSERT_TRUE(opened) << p.report();
  EXPECT_FALSE(opened->shown("delete-group-confirm"));
  p.click(*opened, "delete-group");
  auto plan = p.wait([](const Look& l) { return l.shown("group-delete-preview") && l.shown("delete-group-confirm"); },
                     "the deletion plan");
  ASSERT_TRUE(plan) << p.report();
  EXPECT_EQ(plan->text("group-delete-preview"),
            "Delete group “Inner”?\nDirectly assigned hosts: 1 · Subgroups: 0\n"
            "Hosts and subgroups move to “Outer” and inherit its settings.");
  p.click(*plan, "delete-group-cancel");
  auto kept = p.wait([](const Look& l) { return !l.shown("group-delete-preview") && !l.shown("delete-group-confirm"); },
                     "the plan gone");
  ASSERT_TRUE(kept) << p.report();
  EXPECT_EQ(group_ids(*kept).size(), 2u);

  // A plan made for one group goes when another is opened.
  p.click(*kept, "delete-group");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.shown("delete-group-confirm"); }, "the plan again")) << p.report();
  auto other = open_group(p, *outer, "Outer");
  ASSERT_TRUE(other) << p.report();
  EXPECT_FALSE(other->shown("delete-group-confirm"));
  EXPECT_FALSE(other->shown("group-delete-preview"));

  auto back = open_group(p, *inner, "Inner");
  ASSERT_TRUE(back) << p.report();
  p.click(*back, "delete-group");
  auto confirm = p.wait([](const Look& l) { return l.shown("delete-group-confirm"); }, "the plan for Inner");
  ASSERT_TRUE(confirm) << p.report();
  p.click(*confirm, "delete-group-confirm");
  auto gone = p.wait([&](const Look& l) { return group_ids(l) == std::vector<std::string>{*outer}; }, "Inner deleted");
  ASSERT_TRUE(gone) << p.report();
  EXPECT_FALSE(gone->shown("delete-group-confirm"));

  // The host is Outer's now: Outer's "Show hosts" lists it.
  auto outer_open = open_group(p, *outer, "Outer");
  ASSERT_TRUE(outer_open) << p.report();
  p.click(*outer_open, "show-group-hosts");
  auto narrowed = p.wait(
      [](const Look& l) { return !l.shown("groups-page") && l.text("host-group-filter").starts_with("Outer") && host_rows(l) == 1; },
      "Outer's hosts");
  ASSERT_TRUE(narrowed) << p.report();
  EXPECT_EQ(p.qml_warnings(), "");
  EXPECT_EQ(p.quit(), 0) << p.report();

  // After a restart the vault still has one group and the host in it.
  auto home = program->home();
  program.reset();
  Program second(World::get(), "group-delete-2", ProgramOptions{.home = home});
  ASSERT_TRUE(the_saved_host(second)) << second.report();
  auto outer_again = open_group(second, *outer, "Outer");
  ASSERT_TRUE(outer_again) << second.report();
  EXPECT_EQ(group_ids(*outer_again), std::vector<std::string>{*outer});
  second.click(*outer_again, "show-group-hosts");
  ASSERT_TRUE(second.wait(
      [](const Look& l) { return l.text("host-group-filter").starts_with("Outer") && host_rows(l) == 1; }, "Outer's host"))
      << second.report();
  EXPECT_EQ(second.qml_warnings(), "");
  EXPECT_EQ(second.quit(), 0) << second.report();
}

// A host that takes its port from its group and keeps its own saved password:
// deleting the group would send that password to port 22. The deletion is
// refused and the page says why; the group and the host stay.
TEST_F(GroupsPageJourney, ADeletionThatWouldSendASavedPasswordElsewhereIsRefusedAndSaysWhy) {
  RemoteUser far;
  Program p(World::get(), "group-delete-refused");
  HostSteps steps{p, far};
  ASSERT_TRUE(steps.add_host("ported-host", World::get().relay().port(), false)) << p.report();
  const auto host_edit = the_saved_host(p);
  ASSERT_TRUE(host_edit) << p.report();
  auto list = p.look();
  ASSERT_TRUE(list) << p.report();
  p.click(*list, "manage-groups");
  const auto ported = make_group(p, "Ported", {}, std::to_string(World::get().relay().port()));
  ASSERT_TRUE(ported) << p.report();

  // The host's own port cleared: the group's is the one it dials.
  ASSERT_TRUE(edit_host_from_groups(p, *host_edit)) << p.report();
  auto editor = p.look();
  ASSERT_TRUE(editor) << p.report();
  p.click(*editor, "host-port");
  p.key("ctrl+a");
  p.key("BackSpace");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.text("host-port").empty(); }, "the port cleared")) << p.report();
  ASSERT_TRUE(pick_group(steps, *ported)) << p.report();
  ASSERT_TRUE(steps.save_and_connect()) << p.report();
  ASSERT_TRUE(steps.trust_key()) << p.report();
  ASSERT_TRUE(confirm_words_for_saving(p)) << p.report();
  p.type(far.password() + "\n");
  auto live = p.wait_prompt(60s);
  ASSERT_TRUE(live) << p.report();

  p.click(*live, "hosts");
  auto opened = open_group(p, *ported, "Ported");
  ASSERT_TRUE(opened) << p.report();
  p.click(*opened, "delete-group");
  auto plan = p.wait([](const Look& l) { return l.shown("delete-group-confirm"); }, "the deletion plan");
  ASSERT_TRUE(plan) << p.report();
  EXPECT_NE(plan->text("group-delete-preview").find("Directly assigned hosts: 1"), std::string::npos);
  p.click(*plan, "delete-group-confirm");
  auto refused = p.wait([](const Look& l) { return l.shown("group-message"); }, "the refusal");
  ASSERT_TRUE(refused) << p.report();
  EXPECT_EQ(refused->text("group-message"),
            "Not deleted: a host in this group would keep its saved password but connect to another address, user or "
            "port. Change the host first.");
  EXPECT_EQ(group_ids(*refused), std::vector<std::string>{*ported});
  // Wrapped inside the group's panel, not running past it.
  const auto* line = refused->find("group-message");
  ASSERT_NE(line, nullptr);
  EXPECT_FALSE(line->cut);
  EXPECT_LE(line->w, 440);
  p.screenshot("group-delete-refused");
  EXPECT_EQ(p.qml_warnings(), "");
  EXPECT_EQ(p.quit(), 0) << p.report();
}

// An empty user or port field shows in gray what the host will use, named by
// the group that gives it (a parent's value through a group with none of its
// own); typing hides it; the saved host's editor shows it again.
TEST_F(GroupsPageJourney, EmptyFieldsShowWhatTheGroupChainGivesAndWhichGroupGivesIt) {
  Program p(World::get(), "group-inherited-fields");
  auto start = p.wait([](const Look& l) { return l.shown("manage-groups"); }, "the host list", 60s);
  ASSERT_TRUE(start) << p.report();
  p.click(*start, "manage-groups");
  const auto outer = make_group(p, "Outer", {}, "2222");
  ASSERT_TRUE(outer) << p.report();
  const auto inner = make_group(p, "Inner", *outer, {}, "deploy");
  ASSERT_TRUE(inner) << p.report();
  auto groups = p.look();
  ASSERT_TRUE(groups) << p.report();
  p.click(*groups, "back-to-hosts");
  auto list = p.wait([](const Look& l) { return l.shown("add-host") && !l.shown("groups-page"); }, "the host list");
  ASSERT_TRUE(list) << p.report();
  p.click(*list, "add-host");
  auto editor = p.wait([](const Look& l) { return l.shown("host-address"); }, "the host editor");
  ASSERT_TRUE(editor) << p.report();
  // In no group: the built-in port, no user.
  EXPECT_EQ(editor->text("host-port-placeholder"), "22 (vault default)");
  EXPECT_FALSE(editor->shown("host-user-placeholder"));

  ASSERT_TRUE(pick_group(p, *inner)) << p.report();
  auto grouped = p.wait([](const Look& l) { return l.shown("host-user-placeholder"); }, "the group's user in gray");
  ASSERT_TRUE(grouped) << p.report();
  EXPECT_EQ(grouped->text("host-user-placeholder"), "deploy (from group Inner)");
  EXPECT_EQ(grouped->text("host-port-placeholder"), "2222 (from group Outer)");
  p.screenshot("inherited-fields");
  // What is typed takes the field's place.
  p.click(*grouped, "host-port");
  p.type("2200");
  ASSERT_TRUE(p.wait([](const Look& l) { return !l.shown("host-port-placeholder"); }, "the typed port")) << p.report();
  p.key("ctrl+a");
  p.key("BackSpace");
  p.click(*grouped, "host-address");
  p.type("db.example");
  ASSERT_TRUE(click_in_editor(p, "save")) << p.report();

  // The saved host's editor shows the same values for its empty fields.
  const auto host_edit = the_saved_host(p);
  ASSERT_TRUE(host_edit) << p.report();
  auto rows = p.look();
  ASSERT_TRUE(rows) << p.report();
  p.click(*rows, *host_edit);
  auto reopened = p.wait([](const Look& l) { return l.shown("host-address") && l.shown("host-user-placeholder"); },
                         "the saved host's editor");
  ASSERT_TRUE(reopened) << p.report();
  EXPECT_EQ(reopened->text("host-address-input"), "db.example");
  EXPECT_EQ(reopened->text("host-user-placeholder"), "deploy (from group Inner)");
  EXPECT_EQ(reopened->text("host-port-placeholder"), "2222 (from group Outer)");
  EXPECT_EQ(p.qml_warnings(), "");
  EXPECT_EQ(p.quit(), 0) << p.report();
}

// The open group's own row with an edit typed asks before the edit goes, and
// Discard brings the group back as saved. Escape closes the parent list
// first, the page only with the second press.
TEST_F(GroupsPageJourney, TheOpenGroupsRowAsksAboutEditsAndEscapeClosesTheParentListFirst) {
  Program p(World::get(), "group-row-and-escape");
  auto start = p.wait([](const Look& l) { return l.shown("manage-groups"); }, "the host list", 60s);
  ASSERT_TRUE(start) << p.report();
  p.click(*start, "manage-groups");
  const auto outer = make_group(p, "Outer");
  ASSERT_TRUE(outer) << p.report();
  const auto inner = make_group(p, "Inner", *outer);
  ASSERT_TRUE(inner) << p.report();

  auto open = open_group(p, *inner, "Inner");
  ASSERT_TRUE(open) << p.report();
  // Unchanged, its own row does nothing.
  p.click(*open, "edit-group-" + *inner);
  std::this_thread::sleep_for(300ms);
  auto same = p.look();
  ASSERT_TRUE(same);
  EXPECT_FALSE(same->shown("draft.discard"));
  p.click(*same, "group-name");
  p.key("End");
  p.type("X");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.text("group-name") == "InnerX"; }, "the edit typed")) << p.report();
  auto typed = p.look();
  ASSERT_TRUE(typed);
  p.click(*typed, "edit-group-" + *inner);
  auto ask = p.wait([](const Look& l) { return l.shown("draft.discard"); }, "the unsaved-edits question");
  ASSERT_TRUE(ask) << p.report();
  p.screenshot("group-row-asks");
  p.click(*ask, "draft.discard");
  ASSERT_TRUE(p.wait([](const Look& l) { return !l.shown("draft.discard") && l.text("group-name") == "Inner"; },
                     "the group as saved"))
      << p.report();

  auto again = p.look();
  ASSERT_TRUE(again);
  p.click(*again, "choose-parent-group");
  const auto option = "parent-group-Some(Id(" + *outer + "))";
  ASSERT_TRUE(p.wait([&](const Look& l) { return l.shown(option); }, "the parent list")) << p.report();
  p.key("Escape");
  auto closed = p.wait([&](const Look& l) { return !l.shown(option) && l.shown("groups-page"); }, "the list closed");
  ASSERT_TRUE(closed) << p.report();
  EXPECT_EQ(closed->text("group-name"), "Inner");
  EXPECT_TRUE(closed->focused("choose-parent-group"));
  p.key("Escape");
  EXPECT_TRUE(p.wait([](const Look& l) { return !l.shown("groups-page") && l.shown("manage-groups"); }, "the host list"))
      << p.report();
  EXPECT_EQ(p.qml_warnings(), "");
}

}  // namespace
}  // namespace korvane::acceptance
