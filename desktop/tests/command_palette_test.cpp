// The search palette without QML: its sections with and without a session tab
// in front, substring matching over titles and extra words, the dimmed pages,
// and what choosing does.
#include <gtest/gtest.h>

#include <QAbstractItemModel>

#include "desktop/tests/layout_fakes.h"
#include "desktop/tests/workspace_fakes.h"
#include "desktop/workspace/frame/workspace.h"
#include "desktop/workspace/frame/workspace_layout.h"
#include "desktop/workspace/hosts/host_list_page.h"
#include "desktop/workspace/terminals/terminal_tabs.h"
#include "desktop/workspace/palette/command_palette.h"
#include "desktop/ui/workspace_pages.h"

namespace korvane::desktop::workspace::palette {
namespace {

struct Fixture {
  std::unique_ptr<Workspace> ws = std::make_unique<Workspace>(i18n::Language::English, std::make_unique<testing::FakeClock>(), korvane::desktop::ui::workspace_pages);
  testing::FakeSessions sessions;
  testing::FixtureVault vault = testing::fixture_vault(0);
  CommandPalette palette{*ws, nullptr};
  Fixture() {
    ws->terminals().set_session_actions(&sessions);
    ws->host_list().set_host_book(vault.hosts, vault.groups, vault.tags, vault.endpoints);
  }
  std::vector<std::string> titles() const {
    std::vector<std::string> out;
    for (const auto& s : palette.sections()) out.push_back(s.title);
    return out;
  }
  const Section& section(const std::string& title) const {
    for (const auto& s : palette.sections())
      if (s.title == title) return s;
    static const Section none;
    return none;
  }
  bool has(const std::string& section_title, const std::string& entry) const {
    for (const auto& e : section(section_title).entries)
      if (e.title == entry) return true;
    return false;
  }
  // The visible entry rows' titles for a query.
  std::vector<std::string> shown(const QString& q) {
    palette.set_query(q);
    std::vector<std::string> out;
    for (const auto& r : palette.rows_q())
      if (!r.toMap()["heading"].toBool()) out.push_back(r.toMap()["title"].toString().toStdString());
    return out;
  }
};

TEST(CommandPalette, SectionsWithAndWithoutATab) {
  Fixture f;
  f.palette.open_palette();
  ASSERT_TRUE(f.palette.is_open());
  EXPECT_TRUE(f.ws->palette_open());
  EXPECT_EQ(f.titles(), (std::vector<std::string>{"Hosts", "Commands", "Settings"}));  // no tab: no open sessions
  for (const char* tab_only : {"Copy", "Paste", "Find in scrollback", "Reconnect"}) EXPECT_FALSE(f.has("Commands", tab_only)) << tab_only;
  EXPECT_FALSE(f.has("Commands", i18n::tr(i18n::Language::English, "hosts.search.global")));
  f.palette.close();
  EXPECT_FALSE(f.ws->palette_open());

  f.ws->terminals().open_local_shell("s1");
  f.ws->terminals().open_local_shell("s2");
  f.palette.open_palette();
  EXPECT_EQ(f.titles(), (std::vector<std::string>{"Hosts", "Commands", "Settings", "Open sessions"}));
  EXPECT_EQ(f.section("Open sessions").entries.size(), 2u);
  EXPECT_TRUE(f.has("Commands", "Find in scrollback"));
  // Pages of later issues are listed, dimmed; choosing one does nothing and keeps the palette.
  for (const auto& e : f.section("Settings").entries) EXPECT_FALSE(e.enabled) << e.title;
}

TEST(CommandPalette, MatchingAndChoosing) {
  Fixture f;
  f.ws->terminals().open_local_shell("s1");
  f.ws->terminals().open_local_shell("s2");
  f.palette.open_palette();
  // Extra words: "New tab" by "New session", "New host" by "Add host".
  auto found = f.shown("new session");
  EXPECT_NE(std::find(found.begin(), found.end(), "New tab"), found.end());
  found = f.shown("ADD HOST");
  EXPECT_NE(std::find(found.begin(), found.end(), "New host…"), found.end());
  EXPECT_TRUE(f.shown("no-such-entry-anywhere").empty());
  EXPECT_TRUE(f.palette.empty());
  // A host name with a bidi override shows escaped.
  bool escaped = false;
  for (const auto& e : f.section("Hosts").entries) escaped |= e.title.find("\\u{202e}") != std::string::npos;
  EXPECT_TRUE(escaped);

  // Choosing the first open session (the first tab) activates it and closes the palette.
  f.palette.set_query("");
  auto rows = f.palette.rows_q();
  int first_tab = -1;
  bool in_open = false;
  for (int i = 0; i < rows.size(); ++i) {
    const auto m = rows[i].toMap();
    if (m["heading"].toBool()) in_open = m["title"].toString() == "Open sessions";
    else if (in_open && first_tab < 0) first_tab = i;
  }
  ASSERT_GE(first_tab, 0);
  EXPECT_EQ(f.ws->active_tab(), 1u);
  f.palette.choose(first_tab);
  EXPECT_FALSE(f.palette.is_open());
  EXPECT_EQ(f.ws->active_tab(), 0u);

  // A heading or a dimmed entry changes nothing.
  f.palette.open_palette();
  f.palette.choose(0);
  EXPECT_TRUE(f.palette.is_open());
  f.shown("General");
  f.palette.choose(1);
  EXPECT_TRUE(f.palette.is_open());
  // Moving skips dimmed entries: with only dimmed ones shown, nothing is current.
  EXPECT_EQ(f.palette.current(), -1);
}

// With the settings frame's answer the sections open their page; a section
// whose page is not in the program stays dimmed.
TEST(CommandPalette, SettingsSectionsOpenTheirPage) {
  Fixture f;
  f.palette.settings_live = [](int section) { return section != 4; };
  struct Row {
    const char* title;
    bool enabled;
    std::uint8_t section;
  };
  for (const Row& r : {Row{"General", true, 0}, Row{"Keyboard", true, 2}, Row{"Security", true, 3},
                       Row{"Export data", true, 5}, Row{"Sync and devices", false, kNoSettings}}) {
    f.ws->show_hosts();
    f.palette.open_palette();
    f.palette.set_query(QString::fromUtf8(r.title));
    int row = -1;
    const auto rows = f.palette.rows_q();
    for (int i = 0; i < rows.size(); ++i)
      if (rows[i].toMap()["title"].toString() == QString::fromUtf8(r.title) && !rows[i].toMap()["heading"].toBool()) row = i;
    ASSERT_GE(row, 0) << r.title;
    f.palette.choose(row);
    EXPECT_EQ(f.ws->settings_section(), r.section) << r.title;
    EXPECT_NE(f.palette.is_open(), r.enabled) << r.title;
    f.palette.close();
  }
}

// The view reads the rows through a model that makes only the rows asked
// for: it shows what the rows say, a move repaints the two rows it touches,
// and a query (or closing) gives the view a new list.
TEST(CommandPalette, TheViewsRowsFollowTheRowsAndAMoveChangesTwo) {
  Fixture f;
  auto* m = qobject_cast<QAbstractItemModel*>(f.palette.row_model());
  ASSERT_TRUE(m);
  int resets = 0;
  std::vector<int> changed;
  QObject::connect(m, &QAbstractItemModel::modelReset, [&] { ++resets; });
  QObject::connect(m, &QAbstractItemModel::dataChanged, [&](const QModelIndex& a, const QModelIndex& b) {
    for (int r = a.row(); r <= b.row(); ++r) changed.push_back(r);
  });
  EXPECT_EQ(m->rowCount(), 0);
  f.palette.open_palette();
  EXPECT_GE(resets, 1);
  auto same = [&] {
    const auto rows = f.palette.rows_q();
    if (m->rowCount() != rows.size()) return false;
    for (int i = 0; i < m->rowCount(); ++i) {
      const auto want = rows[i].toMap();
      const auto at = m->index(i, 0);
      if (m->data(at, PaletteRows::heading) != want["heading"] || m->data(at, PaletteRows::title) != want["title"] ||
          m->data(at, PaletteRows::usable) != want["enabled"] || m->data(at, PaletteRows::current) != want["current"])
        return false;
    }
    return true;
  };
  EXPECT_TRUE(same());
  const int first = f.palette.current();
  ASSERT_GT(first, 0);  // the Hosts heading comes first
  changed.clear();
  resets = 0;
  f.palette.move(1);
  EXPECT_EQ(resets, 0);
  EXPECT_EQ(changed, (std::vector<int>{first, f.palette.current()}));
  EXPECT_TRUE(same());

  f.palette.set_query(QString::fromStdString(std::get<vault::records::Host>(f.vault.hosts[0]).name));
  EXPECT_EQ(resets, 1);
  EXPECT_TRUE(same());
  f.palette.close();
  EXPECT_EQ(m->rowCount(), 0);
}

}  // namespace
}  // namespace korvane::desktop::workspace::palette

namespace korvane::desktop::workspace::palette {
namespace {

// The entry rows' titles under one heading, as the view shows them.
std::vector<std::string> under(const CommandPalette& p, const std::string& heading) {
  std::vector<std::string> out;
  bool in = false;
  for (const auto& r : p.rows_q()) {
    const auto m = r.toMap();
    if (m["heading"].toBool()) in = m["title"].toString().toStdString() == heading;
    else if (in) out.push_back(m["title"].toString().toStdString());
  }
  return out;
}

// The row of the entry with that title, or -1.
int row_of(const CommandPalette& p, const std::string& title) {
  const auto rows = p.rows_q();
  for (int i = 0; i < rows.size(); ++i)
    if (!rows[i].toMap()["heading"].toBool() && rows[i].toMap()["title"].toString().toStdString() == title) return i;
  return -1;
}

TEST(CommandPalette, TheNewSessionChooserDialsOrOpensAShell) {
  Fixture f;
  int locals = 0;
  f.ws->hooks().new_local_shell = [&](Workspace& w) { w.terminals().open_local_shell("local-" + std::to_string(++locals)); };
  f.palette.open_new_session();
  ASSERT_TRUE(f.palette.is_open());
  EXPECT_EQ(f.palette.placeholder().toStdString(), "New session");
  EXPECT_EQ(f.titles(), (std::vector<std::string>{"Commands", "Hosts"}));
  EXPECT_EQ(under(f.palette, "Commands"), (std::vector<std::string>{"New local terminal", "Add host"}));
  // Usable hosts only: an entry this version cannot read is left out.
  const auto usable = std::count_if(f.vault.hosts.begin(), f.vault.hosts.end(),
                                    [](auto& h) { return std::holds_alternative<vault::records::Host>(h); });
  EXPECT_EQ(f.section("Hosts").entries.size(), std::size_t(usable));
  // It opens on its first entry: "+" then Return is a local shell.
  ASSERT_EQ(f.palette.current(), row_of(f.palette, "New local terminal"));
  f.palette.choose_current();
  EXPECT_FALSE(f.palette.is_open());
  ASSERT_EQ(f.ws->tabs().size(), 1u);
  EXPECT_TRUE(f.sessions.opened.empty());

  // A host entry dials that host, a host with a live tab too: a second session.
  f.palette.open_new_session();
  f.palette.set_query("berlin-db");
  const auto& berlin = std::get<vault::records::Host>(f.vault.hosts[1]);
  ASSERT_EQ(under(f.palette, "Hosts").size(), 1u);
  EXPECT_TRUE(under(f.palette, "Hosts")[0].starts_with("berlin-db · ")) << under(f.palette, "Hosts")[0];
  f.palette.choose_current();
  ASSERT_EQ(f.sessions.opened, std::vector<RecordId>{berlin.id});
  f.ws->terminals().session_opened(berlin.id, "s-berlin", {});
  ASSERT_EQ(f.ws->tabs().size(), 2u);
  f.ws->activate_tab(0);
  f.palette.open_new_session();
  f.palette.set_query("berlin-db");
  f.palette.choose_current();
  ASSERT_EQ(f.sessions.opened, (std::vector<RecordId>{berlin.id, berlin.id}));
  f.ws->terminals().session_opened(berlin.id, "s-berlin-2", {});
  ASSERT_EQ(f.ws->tabs().size(), 3u);
  EXPECT_EQ(f.ws->active_tab(), 2u);
  EXPECT_EQ(f.ws->tabs()[2].title, f.ws->tabs()[1].title + " \u00b7 2");
  // A click on the host in the list stays on its tab shown; from another
  // tab it shows the host's last live tab.
  f.ws->terminals().select_host(QString::fromStdString(berlin.id.to_string()));
  EXPECT_EQ(f.ws->active_tab(), 2u);
  f.ws->activate_tab(0);
  f.ws->terminals().select_host(QString::fromStdString(berlin.id.to_string()));
  EXPECT_EQ(f.ws->active_tab(), 2u);
  EXPECT_EQ(f.sessions.opened.size(), 2u);

  // The global search keeps its own placeholder after the chooser.
  f.palette.open_palette();
  EXPECT_EQ(f.palette.placeholder().toStdString(), "Search tabs, hosts, commands and snippets");
}

TEST(CommandPalette, TheGroupPickerSetsTheHostListsFilter) {
  Fixture f;
  auto& hosts = f.ws->host_list();
  f.palette.open_group_picker();
  ASSERT_TRUE(f.palette.is_open());
  EXPECT_EQ(f.palette.placeholder().toStdString(), "Filter by group");
  // All, hosts without a group, then every group by its path: the two "Lab" groups stay apart.
  const auto titles = under(f.palette, "Filter by group");
  ASSERT_EQ(titles.size(), 2 + f.vault.groups.size());
  EXPECT_EQ(titles[0], i18n::tr(i18n::Language::English, "groups.clear_filter"));
  EXPECT_EQ(titles[1], i18n::tr(i18n::Language::English, "sidebar.other_hosts"));
  EXPECT_NE(std::find(titles.begin(), titles.end(), "Servers / Lab"), titles.end());
  EXPECT_NE(std::find(titles.begin(), titles.end(), "Lab"), titles.end());

  struct Case {
    std::string title;
    GroupFilterMode mode;
    std::optional<RecordId> group;
  };
  const std::vector<Case> cases = {
      {"Servers / Europe / Berlin", GroupFilterMode::group, f.vault.groups[2].entry.id},
      {i18n::tr(i18n::Language::English, "sidebar.other_hosts"), GroupFilterMode::ungrouped, std::nullopt},
      {"Lab", GroupFilterMode::group, f.vault.groups[4].entry.id},
      {i18n::tr(i18n::Language::English, "groups.clear_filter"), GroupFilterMode::all, std::nullopt},
  };
  for (const auto& c : cases) {
    f.palette.open_group_picker();
    const int row = row_of(f.palette, c.title);
    ASSERT_GE(row, 0) << c.title;
    f.palette.choose(row);
    EXPECT_FALSE(f.palette.is_open()) << c.title;
    EXPECT_EQ(hosts.group_filter().mode, c.mode) << c.title;
    if (c.group) EXPECT_EQ(hosts.group_filter().group, *c.group) << c.title;
    EXPECT_TRUE(f.ws->layout().hosts_in_front()) << c.title;
  }

  // A group removed while the picker is open changes nothing.
  f.palette.open_group_picker();
  const int row = row_of(f.palette, "Servers / Europe");
  ASSERT_GE(row, 0);
  auto groups = f.vault.groups;
  std::erase_if(groups, [&](auto& g) { return g.entry.id == f.vault.groups[1].entry.id; });
  hosts.set_host_book(f.vault.hosts, groups, f.vault.tags, f.vault.endpoints);
  f.palette.choose(row);
  EXPECT_FALSE(f.palette.is_open());
  EXPECT_EQ(hosts.group_filter().mode, GroupFilterMode::all);

  // Without groups there is nothing to pick (the button is not shown either).
  hosts.set_host_book(f.vault.hosts, {}, f.vault.tags, f.vault.endpoints);
  f.palette.open_group_picker();
  EXPECT_FALSE(f.palette.is_open());
}

}  // namespace
}  // namespace korvane::desktop::workspace::palette
