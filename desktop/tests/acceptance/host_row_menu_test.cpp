// A host row's menu: opened with a right click on the row, closed by Escape
// or a press outside, and its export copying the host's ssh_config entry,
// which OpenSSH reads as the host; a host in a group is refused in words.
#include <algorithm>
#include <sstream>
#include <thread>

#include "desktop/tests/acceptance/far_side.h"

namespace korvane::acceptance {
namespace {

class HostRowMenu : public ::testing::Test {
protected:
  void SetUp() override { KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root"); }
};

const Item* row_name(const Look& l) {
  for (const auto* n : visible_starting(l, "host-name-")) return n;
  return nullptr;
}

// Right-clicks the listed host's name; the menu once it is shown.
std::optional<Look> open_menu(Program& p) {
  auto listed = p.wait([](const Look& l) { return l.shown("host-list-page") && !l.shown("host-address") && row_name(l); },
                       "the host listed");
  if (!listed) return std::nullopt;
  p.click(*row_name(*listed), 3);
  return p.wait([](const Look& l) { return l.shown("host-row-menu") && l.shown("host-row-menu-export"); }, "the row menu");
}

// What OpenSSH makes of `config` for `alias`: its "hostname", "port" and "user" lines.
std::string ssh_reads(const std::string& config, const std::string& alias) {
  ts::TempDir dir;
  ts::write_file(dir / "config", config);
  auto r = ts::run_stdout({"ssh", "-G", "-F", (dir / "config").string(), alias});
  std::string out;
  std::istringstream in(r.output);
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("hostname ") || line.starts_with("port ") || line.starts_with("user ")) out += line + "\n";
  return out;
}

TEST_F(HostRowMenu, ARowsEntryIsCopiedAndTheMenuClosesLikeAMenu) {
  RemoteUser far;
  Program p(World::get(), "row-menu");
  HostSteps steps{p, far};
  const int port = World::get().sshd().port();
  ASSERT_TRUE(steps.add_host("web-menu", port, false)) << p.report();

  // Escape closes the menu, and so does a press outside it; neither runs an entry.
  auto menu = open_menu(p);
  ASSERT_TRUE(menu) << p.report();
  EXPECT_EQ(menu->text("host-row-menu-connect"), "Connect");
  EXPECT_EQ(menu->text("host-row-menu-edit"), "Edit");
  EXPECT_EQ(menu->text("host-row-menu-export"), "Copy ssh_config entry");
  p.screenshot("row-menu-open");
  // Open past the saved notice's four seconds, the menu holds the rows where they are.
  const double row_y = row_name(*menu)->y;
  std::this_thread::sleep_for(5s);
  auto held = p.look();
  ASSERT_TRUE(held && row_name(*held)) << p.report();
  EXPECT_TRUE(held->shown("saved-hosts-notice")) << "the notice went with the menu open";
  EXPECT_EQ(row_name(*held)->y, row_y) << "the row moved under the open menu";
  p.key("Escape");
  ASSERT_TRUE(p.wait([](const Look& l) { return !l.shown("host-row-menu"); }, "the menu closed by Escape")) << p.report();
  // The list kept the keyboard: the menu key opens the row's menu again.
  p.key("Menu");
  menu = p.wait([](const Look& l) { return l.shown("host-row-menu"); }, "the menu from the menu key");
  ASSERT_TRUE(menu) << p.report();
  p.click(*menu, "page-title");
  auto closed = p.wait([](const Look& l) { return !l.shown("host-row-menu"); }, "the menu closed by a press outside");
  ASSERT_TRUE(closed) << p.report();
  EXPECT_FALSE(closed->shown("host-address")) << "a press outside opened the editor";
  EXPECT_FALSE(closed->shown("prompt-dialog")) << "a press outside connected";

  // Export: the entry is on the clipboard, the notice says so, and ssh reads it as the host.
  ClipboardOwner before("before");
  menu = open_menu(p);
  ASSERT_TRUE(menu) << p.report();
  p.click(*menu, "host-row-menu-export");
  auto told = p.wait([](const Look& l) { return l.shown("workspace-notice-text") && !l.shown("host-row-menu"); },
                     "the export's notice");
  ASSERT_TRUE(told) << p.report();
  EXPECT_EQ(told->text("workspace-notice-text"), "The ssh_config entry of web-menu is on the clipboard.");
  p.screenshot("row-menu-exported");
  const std::string block = clipboard_text();
  EXPECT_TRUE(block.starts_with("Host web-menu\n")) << block;
  EXPECT_EQ(ssh_reads(block, "web-menu"),
            "user " + far.name() + "\nhostname 127.0.0.1\nport " + std::to_string(port) + "\n")
      << block;

  // The sidebar's row, with another page in front, has the same menu.
  ClipboardOwner again("again");
  p.click(*told, "nav-keys");
  auto side_row = [](const Look& l) -> const Item* {
    for (const auto* it : visible_starting(l, "sidebar-host-"))
      if (it->name != "sidebar-host-area") return it;
    return nullptr;
  };
  auto side = p.wait([&](const Look& l) { return !l.shown("host-list-page") && side_row(l); }, "the sidebar's host row");
  ASSERT_TRUE(side) << p.report();
  p.click(*side_row(*side), 3);
  auto side_menu = p.wait([](const Look& l) { return l.shown("host-row-menu-export"); }, "the sidebar row's menu");
  ASSERT_TRUE(side_menu) << p.report();
  p.screenshot("row-menu-sidebar");
  p.click(*side_menu, "host-row-menu-export");
  ASSERT_TRUE(p.wait([](const Look& l) { return !l.shown("host-row-menu"); }, "the menu closed")) << p.report();
  EXPECT_TRUE(ts::wait_until([&] { return clipboard_text() == block; }, 10s)) << clipboard_text();
  EXPECT_EQ(p.qml_warnings(), "");
}

// A left click makes a row the current one, so the menu key opens that row's
// menu; the Hosts page's search is the sidebar's too, its box showing it.
TEST_F(HostRowMenu, AClickedRowIsTheMenuKeysAndTheSearchIsOne) {
  RemoteUser far;
  Program p(World::get(), "row-current");
  HostSteps steps{p, far};
  const int port = World::get().sshd().port();
  for (const char* name : {"aa-row", "bb-row"}) {
    ASSERT_TRUE(steps.add_host(name, port, false)) << p.report();
    ASSERT_TRUE(p.wait([](const Look& l) { return l.shown("host-list-page") && !l.shown("host-address"); }, "saved"))
        << p.report();
  }
  auto two = p.wait([](const Look& l) { return visible_starting(l, "host-name-").size() == 2; }, "both rows");
  ASSERT_TRUE(two) << p.report();
  auto rows = visible_starting(*two, "host-name-");
  std::sort(rows.begin(), rows.end(), [](const Item* a, const Item* b) { return a->y < b->y; });
  ASSERT_EQ(rows.back()->text, "bb-row");
  ClipboardOwner before("before");
  p.click(*rows.back());
  p.key("Menu");
  auto menu = p.wait([](const Look& l) { return l.shown("host-row-menu-export"); }, "the clicked row's menu");
  ASSERT_TRUE(menu) << p.report();
  p.click(*menu, "host-row-menu-export");
  auto told = p.wait([](const Look& l) { return l.shown("workspace-notice-text") && !l.shown("host-row-menu"); },
                     "the export's notice");
  ASSERT_TRUE(told) << p.report();
  EXPECT_EQ(told->text("workspace-notice-text"), "The ssh_config entry of bb-row is on the clipboard.");

  // Typed into the page's search, then another page in front: the sidebar shows the same search.
  p.click(*told, "host-list-search");
  p.type("aa");
  ASSERT_TRUE(p.wait([](const Look& l) { return visible_starting(l, "host-name-").size() == 1; }, "the page filtered"))
      << p.report();
  p.click(*p.look(), "nav-keys");
  auto side = p.wait([](const Look& l) { return !l.shown("host-list-page") && l.shown("host-search"); }, "the sidebar");
  ASSERT_TRUE(side) << p.report();
  p.screenshot("sidebar-search");
  EXPECT_EQ(side->text("host-search"), "aa");
  EXPECT_EQ(p.qml_warnings(), "");
}

TEST_F(HostRowMenu, AGroupedHostIsRefusedInWordsAndTheClipboardKept) {
  RemoteUser far;
  Program p(World::get(), "row-menu-group");
  HostSteps steps{p, far};
  ASSERT_TRUE(steps.add_host("in-lab", World::get().sshd().port(), false)) << p.report();
  ASSERT_TRUE(p.wait([](const Look& l) { return l.shown("manage-groups") && row_name(l) && !l.shown("host-address"); },
                     "the saved host listed"))
      << p.report();
  // A group "Lab", and the host put in it from its editor.
  ASSERT_TRUE(add_group(p, "Lab")) << p.report();
  p.click(*p.look(), "back-to-hosts");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.shown("host-group-filter") && first_row_button(l, "edit-"); },
                     "back on the host list"))
      << p.report();
  ASSERT_TRUE(put_first_host_in_group(p)) << p.report();

  // The menu driven by its keys: End picks the export, Enter runs it.
  ClipboardOwner before("before");
  auto menu = open_menu(p);
  ASSERT_TRUE(menu) << p.report();
  p.keys({"End", "Return"});
  auto told = p.wait([](const Look& l) { return l.shown("workspace-notice-text") && !l.shown("host-row-menu"); },
                     "the refusal");
  ASSERT_TRUE(told) << p.report();
  EXPECT_EQ(told->text("workspace-notice-text"),
            "in-lab is in a group: its entry depends on the group, so it is not copied on its own. "
            "Export the hosts as ssh_config instead.");
  p.screenshot("row-menu-grouped");
  EXPECT_EQ(clipboard_text(), "before") << "the refusal took the clipboard";
  EXPECT_EQ(p.qml_warnings(), "");
}

}  // namespace
}  // namespace korvane::acceptance
