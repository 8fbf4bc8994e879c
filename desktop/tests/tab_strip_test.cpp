// Tab titles, local numbers, drag reorder, the tab ring, the close check, the
// top bar's widths, the recovery banner, the split walk and restored group marks.
#include <gtest/gtest.h>

#include "desktop/workspace/frame/top_bar.h"
#include "desktop/workspace/frame/restored_tabs.h"
#include "desktop/workspace/terminals/split_view.h"
#include "desktop/workspace/terminals/tab_strip.h"
#include "desktop/workspace/terminals/terminal_area.h"

namespace korvane::desktop::workspace {
namespace {
using i18n::Language;

TEST(UniqueTitle, RepeatsCountFromTwoAndReuseTheGap) {
  std::set<std::string> taken;
  std::vector<std::string> got;
  // Each title goes into the set as it is made, so the next call sees it as taken. Without the
  // insert all three calls would return "web".
  for (int i = 0; i < 3; ++i) got.push_back(*taken.insert(unique_title(taken, "web")).first);
  EXPECT_EQ(got, (std::vector<std::string>{"web", "web · 2", "web · 3"}));
  // With 2 gone the set holds "web" and "web · 3". The next title takes the free 2, so the number
  // comes from what is taken now and not from a running counter.
  taken.erase("web · 2");
  EXPECT_EQ(unique_title(taken, "web"), "web · 2");
}

TEST(LocalShells, SmallestFreeNumberAndTitle) {
  EXPECT_EQ(next_local_number({}), 1u);
  // Counting the entries and adding one would give 3 here and 5 for the next list. The answer is
  // the first gap from 1 upwards, whatever the order of the numbers, and a repeated 1 counts once.
  EXPECT_EQ(next_local_number({1, 3}), 2u);
  EXPECT_EQ(next_local_number({3, 1, 1, 2}), 4u);
  const std::string base = i18n::tr(Language::English, "workspace.local");
  // Number 1 is shown as the bare base title; the digit appears from 2 on.
  EXPECT_EQ(local_title(Language::English, 1), base);
  EXPECT_EQ(local_title(Language::English, 2), base + " 2");
}

// Each entry is a tab key and its order. The orders start at 1 on purpose here, so a renumbering
// from 0 can be seen in the result.
std::vector<TabOrder> abc() { return {{1, 1}, {2, 2}, {3, 3}}; }  // A, B, C

TEST(ReorderTabs, Table) {
  struct Case {
    const char* what;
    std::uint64_t dragged, target;
    std::vector<std::uint64_t> expect;
  };
  // The dragged tab ends up in the place the target had, so the direction decides the side: C onto
  // A lands before A, while A onto C lands after C. A drag onto itself or with an unknown key
  // leaves the sequence as it was.
  const std::vector<Case> cases = {
      {"C onto A", 3, 1, {3, 1, 2}},
      {"A onto C lands after C", 1, 3, {2, 3, 1}},
      {"B onto A", 2, 1, {2, 1, 3}},
      {"onto itself", 2, 2, {1, 2, 3}},
      {"unknown dragged", 9, 1, {1, 2, 3}},
      {"unknown target", 1, 9, {1, 2, 3}},
  };
  for (const auto& c : cases) {
    auto tabs = abc();
    reorder_tabs(tabs, c.dragged, c.target);
    EXPECT_EQ(display_order(tabs), c.expect) << c.what;
    auto sorted = tabs;
    // Collects the order values in the sequence the tabs are shown, so 0, 1, 2 proves there are no
    // gaps or ties. This holds for the rows where nothing moves as well: their orders go from 1,
    // 2, 3 to 0, 1, 2.
    std::vector<std::int64_t> orders;
    for (auto k : display_order(tabs))
      for (auto& t : tabs)
        if (t.tab_key == k) orders.push_back(t.order);
    EXPECT_EQ(orders, (std::vector<std::int64_t>{0, 1, 2})) << c.what << ": renumbered from 0";
  }
}

TEST(ReorderTabs, EqualOrdersKeepOpeningOrder) {
  // Key 7 comes first because -1 is below 0. Keys 5 and 2 tie at 0 and keep their list order, so
  // the sort must be stable and must not fall back to comparing keys.
  EXPECT_EQ(display_order({{5, 0}, {2, 0}, {7, -1}}), (std::vector<std::uint64_t>{7, 5, 2}));
}

TEST(TabRing, Table) {
  using P = RingPlace;
  // A place holds the tab's index in the list, not its position on screen. With the order 2, 0, 1,
  // the first tab shown is therefore tab(2).
  const auto tab = [](std::size_t i) { return P{P::tab, i}; };
  const auto row = [](std::size_t i) { return P{P::session_row, i}; };
  // Tabs by list index 0,1,2 shown in the order 2,0,1.
  const std::vector<TabOrder> three = {{10, 1}, {11, 2}, {12, 0}};
  struct Case {
    const char* what;
    std::vector<TabOrder> tabs;
    std::size_t rows;
    std::optional<P> current;
    // The editor flag matters here when there is no current place: with an editor open the step is
    // not consumed and the ring stays out of the way.
    bool editor, next;
    // Consumed and target are separate results. A lone tab consumes the step although there is
    // nowhere to go, while an empty ring leaves it unconsumed.
    RingStep expect;
  };
  // With three tabs and two rows the ring runs tab 2, tab 0, tab 1, row 0, row 1 and back to tab
  // 2. Previous walks the same ring backwards, so from tab 2 it reaches row 1. Without a current
  // place, next enters at the first tab and previous at the last row, or at the last tab when
  // there are no rows.
  const std::vector<Case> cases = {
      {"nothing at all", {}, 0, std::nullopt, false, true, {false, std::nullopt}},
      {"one tab, next", {{1, 0}}, 0, tab(0), false, true, {true, std::nullopt}},
      {"one tab, previous", {{1, 0}}, 0, tab(0), false, false, {true, std::nullopt}},
      {"display order, next", three, 0, tab(2), false, true, {true, tab(0)}},
      {"last tab wraps to first", three, 0, tab(1), false, true, {true, tab(2)}},
      {"last tab goes to first row", three, 2, tab(1), false, true, {true, row(0)}},
      {"last row wraps to first tab", three, 2, row(1), false, true, {true, tab(2)}},
      {"first tab back to last row", three, 2, tab(2), false, false, {true, row(1)}},
      {"no place: previous starts at last row", three, 2, std::nullopt, false, false, {true, row(1)}},
      {"no place, no rows: previous is last tab", three, 0, std::nullopt, false, false, {true, tab(1)}},
      {"no place: next starts at first tab", three, 2, std::nullopt, false, true, {true, tab(2)}},
      {"no place with an editor open", three, 2, std::nullopt, true, true, {false, std::nullopt}},
      {"rows only", {}, 2, std::nullopt, false, true, {true, row(0)}},
  };
  for (const auto& c : cases) {
    auto got = cycle_tab(c.tabs, c.rows, c.current, c.editor, c.next);
    EXPECT_EQ(got.consumed, c.expect.consumed) << c.what;
    EXPECT_EQ(got.target, c.expect.target) << c.what;
  }
}

TEST(CloseCheck, Table) {
  using V = CloseVerdict;
  struct Case {
    const char* what;
    // The rows set only the fields they are about and leave the rest at their defaults, which
    // amount to nothing to lose. Designated initializers must follow the declaration order of the
    // fields, so reordering the struct can stop this table from compiling.
    CloseInputs in;
    V expect;
  };
  // The rows also fix which input wins. A draft is asked about before a pending edit, but a wait
  // or an open dialog turns that question into a refusal. When the open dialog is the close
  // confirmation itself, it is kept, even with an unfinished tab.
  const std::vector<Case> cases = {
      {"nothing to lose", {}, V::close_now},
      {"unsaved draft", {.unsaved_draft = true}, V::ask_draft},
      {"unsaved draft during a wait", {.unsaved_draft = true, .waits = 1}, V::refuse},
      {"unsaved draft with a dialog open", {.unsaved_draft = true, .dialog_open = true}, V::refuse},
      {"one open session", {.unfinished_tab = true}, V::ask_confirm},
      {"a connection being set up", {.connections = true}, V::ask_confirm},
      {"running background work", {.background_running = true}, V::ask_confirm},
      {"confirmation already open", {.dialog_open = true, .dialog_is_close_confirmation = true, .unfinished_tab = true},
       V::keep_confirm},
      {"finished tabs only", {.unfinished_tab = false}, V::close_now},
      {"a remote edit not uploaded yet", {.pending_edits = true}, V::ask_confirm},
      {"unsaved draft before a pending edit", {.unsaved_draft = true, .pending_edits = true}, V::ask_draft},
  };
  for (const auto& c : cases) EXPECT_EQ(close_check(c.in), c.expect) << c.what;
}

TEST(TopBar, WidthThresholds) {
  struct Case {
    float width;
    bool label, sync, sync_label, full;
  };
  // Widths come in pairs around a limit, and the limit itself belongs to the wider side: 899.5
  // shows none of the pieces, 900 shows all but the sync label, and 1260 adds that. The pair
  // around 1200 pins that nothing changes there.
  for (auto c : {Case{899.5f, false, false, false, false}, Case{900.0f, true, true, false, true},
                 Case{1199.9f, true, true, false, true}, Case{1200.0f, true, true, false, true},
                 Case{1259.9f, true, true, false, true}, Case{1260.0f, true, true, true, true}}) {
    auto p = top_bar_pieces(c.width);
    EXPECT_EQ(p.search_label, c.label) << c.width;
    EXPECT_EQ(p.sync, c.sync) << c.width;
    EXPECT_EQ(p.sync_label, c.sync_label) << c.width;
    EXPECT_EQ(p.full_screen, c.full) << c.width;
  }
  // The height limit is inclusive too: 540 is enough and 539.99 is not.
  EXPECT_TRUE(sidebar_tall_enough(540.0f));
  EXPECT_FALSE(sidebar_tall_enough(539.99f));
  EXPECT_EQ(sync_state_key(std::nullopt, false), "");
  // For the same state 2 the flag alone decides between pending and done.
  EXPECT_EQ(sync_state_key(2, true), "workspace.sync_pending");
  EXPECT_EQ(sync_state_key(2, false), "workspace.sync_done");
  EXPECT_EQ(sync_state_key(8, false), "workspace.sync_review");
}

TEST(Recovery, BackoffRoundsUp) {
  struct Case {
    std::int64_t next, now, seconds;
  };
  // The times are in milliseconds. 10'001 against 10'000 leaves 1 ms and still shows 1 second,
  // exactly 1000 ms stays 1, and 1001 ms becomes 2. A time that has been reached or has passed
  // gives 0, not a negative wait.
  for (auto c : {Case{10'001, 10'000, 1}, Case{11'000, 10'000, 1}, Case{11'001, 10'000, 2}, Case{14'500, 10'000, 5},
                 Case{9'000, 10'000, 0}, Case{10'000, 10'000, 0}, Case{7'500, -5, 7}})
    EXPECT_EQ(backoff_seconds(c.next, c.now), c.seconds) << c.next << " " << c.now;
}

TEST(Recovery, BannerByState) {
  // The view is given as state, attempt number and time of the next try. While a reconnect is
  // running the detail names the attempt, here 2, and no retry is offered.
  auto r = recovery_banner(Language::English, {RecoveryView::reconnecting, 2, 0}, 0);
  EXPECT_TRUE(r.shown);
  EXPECT_FALSE(r.retry);
  EXPECT_NE(r.detail.find('2'), std::string::npos);
  EXPECT_EQ(r.title, i18n::tr(Language::English, "error.connection_interrupted.title"));
  // 14'500 less 10'000 leaves 4500 ms, shown as 5 seconds. The attempt number is 3, so it cannot
  // be what supplies the 5 looked for below.
  auto b = recovery_banner(Language::English, {RecoveryView::backoff, 3, 14'500}, 10'000);
  EXPECT_TRUE(b.retry);
  EXPECT_NE(b.detail.find('5'), std::string::npos);
  // A brace left in the text would mean that a placeholder was not filled in.
  EXPECT_EQ(b.detail.find("{"), std::string::npos);
  // A default view stands for no recovery in progress, so the banner stays hidden.
  EXPECT_FALSE(recovery_banner(Language::English, {}, 0).shown);
  EXPECT_TRUE(recovery_banner(Language::English, {RecoveryView::awaiting_user}, 0).retry);
}

TEST(ConnectionTabs, SameAddressOfTwoHostsShowsNames) {
  AttemptState a{RecordId::make(), "10.0.0.1", "alpha"};
  AttemptState b{RecordId::make(), "10.0.0.1", "beta"};
  AttemptState c{RecordId::make(), "10.0.0.2", "gamma"};
  EXPECT_EQ(connection_labels({a, b, c}), (std::vector<std::string>{"alpha · 10.0.0.1", "beta · 10.0.0.1", "10.0.0.2"}));
  EXPECT_EQ(connection_labels({a}), (std::vector<std::string>{"10.0.0.1"}));
  // A failed one is the host's, by its name.
  auto failed = b;
  failed.failed = true;
  // The failed attempt drops its address from its own label but still counts as sharing it, so
  // alpha keeps the long form.
  EXPECT_EQ(connection_labels({a, failed}), (std::vector<std::string>{"alpha · 10.0.0.1", "beta"}));
}

TEST(SplitWalk, Table) {
  using A = SplitAxis;
  struct Case {
    const char* what;
    std::vector<std::uint64_t> keys;
    std::uint64_t active;
    std::optional<SplitView> current;
    A axis;
    // A split is its member keys, the axis and the broadcast flag, compared as a whole. The order
    // of the members counts: {3, 1} is not {1, 3}.
    SplitView expect;
    // True when no tab outside the split is left to join it. The split then comes back without a
    // new member, and the shell still has to be opened.
    bool new_shell;
  };
  // The walk starts after the active tab and skips members: with {1, 2} split and 1 active, the
  // next to join is 3. From 3 it wraps round to 1. An existing split is extended only if the
  // active tab belongs to it, and then it keeps broadcast but takes the axis asked for. Otherwise
  // a new pair begins with broadcast off.
  const std::vector<Case> cases = {
      {"one tab needs a shell", {1}, 1, std::nullopt, A::right, {{1}, A::right, false}, true},
      {"wraps to the start", {1, 2, 3}, 3, std::nullopt, A::right, {{3, 1}, A::right, false}, false},
      {"next after the active", {1, 2, 3}, 1, std::nullopt, A::down, {{1, 2}, A::down, false}, false},
      {"extends, keeps broadcast, changes axis", {1, 2, 3}, 1, SplitView{{1, 2}, A::right, true}, A::down,
       {{1, 2, 3}, A::down, true}, false},
      {"a split without the active starts anew", {1, 2, 3}, 3, SplitView{{1, 2}, A::right, true}, A::right,
       {{3, 1}, A::right, false}, false},
      {"every tab a member", {1, 2}, 2, SplitView{{1, 2}, A::right, false}, A::right, {{1, 2}, A::right, false}, true},
      {"creation order, not list order", {3, 1, 2}, 1, std::nullopt, A::right, {{1, 2}, A::right, false}, false},
  };
  for (const auto& c : cases) {
    auto s = split_walk(c.keys, c.active, c.current, c.axis);
    EXPECT_EQ(s.split, c.expect) << c.what;
    EXPECT_EQ(s.needs_new_shell, c.new_shell) << c.what;
  }
}

TEST(SplitWalk, WithoutMember) {
  SplitView two{{1, 2}, SplitAxis::down, true};
  // Taking 1 out of {1, 2} would leave a single pane, which is no split, so the result is empty.
  EXPECT_FALSE(two.without_member(1));
  // Key 2 is listed twice and both go, leaving {1, 3}. The axis and the broadcast flag carry over.
  SplitView three{{1, 2, 3, 2}, SplitAxis::down, true};
  EXPECT_EQ(three.without_member(2), (SplitView{{1, 3}, SplitAxis::down, true}));
  SplitView stale{{1, 9, 3}, SplitAxis::right, false};
  EXPECT_EQ(stale.without_member(3), (SplitView{{1, 9}, SplitAxis::right, false}));  // a closed tab's key stays
}

TEST(RestoredTabs, GroupMarksNormalised) {
  auto id = [] { return RecordId::make(); };
  // An entry is an id, a group number and a mode. The group number alone does not make a member:
  // the third entry of the second list also says 5, but its mode is kNoGroupMark.
  std::vector<std::vector<SavedEntry>> lists = {
      {{id(), 7, 1}},                                      // a lone mark
      {{id(), 5, 0}, {id(), 5, 1}, {id(), 5, kNoGroupMark}},  // two share 5; the unmarked one stays out
      {},
  };
  // Grouping is checked before the normalising call, so it must cope with marks as they were
  // saved, where the two members still disagree on their mode.
  EXPECT_EQ(entry_groups(lists[1]).size(), 1u);
  EXPECT_EQ(entry_groups(lists[1])[0].ids.size(), 2u);
  normalize_entry_groups(lists);
  EXPECT_EQ(lists[0][0].mode, kNoGroupMark);
  // The two members came in with modes 0 and 1. The first one's mode wins and is written to the
  // second.
  EXPECT_EQ(lists[1][0].mode, 0);
  EXPECT_EQ(lists[1][1].mode, 0);
  EXPECT_EQ(lists[1][2].mode, kNoGroupMark);
  // Empty lists, and no lists at all, pass through unchanged.
  EXPECT_TRUE(lists[2].empty());
  std::vector<std::vector<SavedEntry>> none;
  normalize_entry_groups(none);
  EXPECT_TRUE(none.empty());
}

// The restore tidies the saved split marks before it picks the split: a
// lone mark splits nothing, and the group takes its first tab's axis.
TEST(RestoredTabs, TheRestorePlansTheSplitFromTheTidiedMarks) {
  using vault::records::SplitAxis;
  auto tab = [](std::optional<vault::records::TabSplit> split) {
    vault::records::WorkspaceTab t;
    t.tab_id = RecordId::make();
    t.title = "t";
    t.content = vault::records::LocalTerminalTab{};
    t.split = split;
    return t;
  };
  vault::records::WorkspaceWindow w;
  w.window_id = RecordId::make();
  w.tabs = {tab(vault::records::TabSplit{7, SplitAxis::down}), tab(std::nullopt),
            tab(vault::records::TabSplit{5, SplitAxis::right}), tab(vault::records::TabSplit{5, SplitAxis::down})};
  auto plan = restore_plan(vault::workspace::Workspace{{w}});
  ASSERT_EQ(plan.tabs.size(), 4u);
  // Group 5 says right on its first tab and down on its second, and right wins. Had the lone mark
  // 7 been considered first, the axis would be down and the first tab would be marked as split.
  EXPECT_EQ(plan.split_axis, std::optional<std::uint8_t>(0));
  std::vector<bool> split;
  for (const auto& p : plan.tabs) split.push_back(p.split);
  EXPECT_EQ(split, (std::vector<bool>{false, false, true, true}));

  // Only lone marks: no split at all.
  w.tabs = {tab(vault::records::TabSplit{1, SplitAxis::down}), tab(vault::records::TabSplit{2, SplitAxis::down})};
  plan = restore_plan(vault::workspace::Workspace{{w}});
  // The two tabs agree on the axis but carry different group numbers, 1 and 2, so each mark stands
  // alone and no axis is set.
  EXPECT_FALSE(plan.split_axis);
  for (const auto& p : plan.tabs) EXPECT_FALSE(p.split);
}

// A saved folder comes back as the server's for a remote shell (only the
// server can tell whether it is there), never for a tmux tab, and for a local
// shell only while it exists here.
TEST(RestoredTabs, FoldersComeBackForShellsThatCanStartInThem) {
  // The record keeps a folder as raw bytes, so the text is copied over byte by byte without any
  // conversion.
  auto folder = [](const std::string& f) { return vault::Bytes(f.begin(), f.end()); };
  auto tab = [&](vault::records::TabContent content, const std::string& cwd) {
    vault::records::WorkspaceTab t;
    t.tab_id = RecordId::make();
    t.title = "t";
    t.content = std::move(content);
    t.cwd = folder(cwd);
    return t;
  };
  const auto host = RecordId::make();
  vault::records::WorkspaceWindow w;
  w.window_id = RecordId::make();
  // The quote, the spaces and the $(x) in the first folder must come back exactly as saved, since
  // the plan carries the plain path and not a shell-quoted one. The two local tabs rely on the
  // machine running the test: the long path must not exist there and "/" must.
  w.tabs = {tab(vault::records::TerminalTab{host, std::nullopt}, "/srv/it's $(x) here"),
            tab(vault::records::TerminalTab{host, tmux_binding("tmux:1:$0@/tmp/t")}, "/srv/tmux"),
            tab(vault::records::LocalTerminalTab{}, "/no/such/folder/here"),
            tab(vault::records::LocalTerminalTab{}, "/")};
  const auto plan = restore_plan(vault::workspace::Workspace{{w}});
  // An assert, not an expect: it ends the test on a wrong count, before the lines below index past
  // the end.
  ASSERT_EQ(plan.tabs.size(), 4u);
  EXPECT_EQ(plan.tabs[0].cwd, std::optional<std::string>("/srv/it's $(x) here"));
  EXPECT_FALSE(plan.tabs[1].cwd);
  EXPECT_FALSE(plan.tabs[2].cwd);
  EXPECT_EQ(plan.tabs[3].cwd, std::optional<std::string>("/"));
}

TEST(ConnectionError, TitleDetailAndAttemptTable) {
  const auto en = Language::English;
  using Attempts = std::optional<std::pair<std::uint8_t, std::uint8_t>>;
  struct Case {
    const char* what;
    ErrorCode code;
    Attempts attempts;
    // These are translation keys, not texts. A null attempt means that no attempt line may appear;
    // a set one requires a line to be there.
    const char *title, *detail, *attempt;
    bool sign_in;
  };
  // Two rows differ only in their counts: connection_lost with 3 of 3 reports that the attempts
  // ended, while 2 of 3 says nothing about attempts. Codes without wording of their own, such as
  // storage_full, fall back to the general title and detail.
  const std::vector<Case> cases = {
      {"wrong password", ErrorCode::auth_failed, std::pair{2, 3}, "status.sign_in_rejected", "error.connection.auth",
       "dialog.password.wrong", true},
      {"attempts ended", ErrorCode::connection_lost, std::pair{3, 3}, "error.connection.failed", "error.connection.lost",
       "workspace.password_attempts_ended", false},
      {"lost before the end", ErrorCode::connection_lost, std::pair{2, 3}, "error.connection.failed",
       "error.connection.lost", nullptr, false},
      {"timeout", ErrorCode::timeout, std::nullopt, "error.host_unreachable.title", "error.connection.timeout", nullptr,
       false},
      {"past the table", ErrorCode::storage_full, std::nullopt, "error.connection.failed", "workspace.error", nullptr,
       false},
      {"protocol error", ErrorCode::protocol_error, std::nullopt, "error.connection.failed", "workspace.error", nullptr,
       false},
  };
  for (const auto& c : cases) {
    ConnectionFailure f{CodedError::core(c.code), "me@h:22", RecordId::make(), c.attempts};
    auto v = connection_error_view(en, "h", f);
    auto title = i18n::tr(en, c.title);
    // Some titles name the host through a placeholder, so the expected text gets the same host as
    // the view. Titles without one are left as they are.
    i18n::replace_all(title, "{host}", "h");
    EXPECT_EQ(v.title, title) << c.what;
    EXPECT_EQ(v.detail, i18n::tr(en, c.detail)) << c.what;
    EXPECT_EQ(v.sign_in_accent, c.sign_in) << c.what;
    if (!c.attempt) {
      EXPECT_TRUE(v.attempt_line.empty()) << c.what;
      // Two line breaks make three lines of copied text when there is no attempt line, so a
      // missing line must not leave a blank one behind.
      EXPECT_EQ(std::count(v.copy_text.begin(), v.copy_text.end(), '\n'), 2) << c.what;
    } else {
      EXPECT_FALSE(v.attempt_line.empty()) << c.what;
      EXPECT_EQ(v.attempt_line.find('{'), std::string::npos) << c.what;
    }
  }
  // A changed host key is told apart by the error itself; there are no password attempts to
  // report, hence the empty last field.
  ConnectionFailure changed{CodedError::strict_host_key(true, "h", "ssh-ed25519", "SHA256:x"), "e", RecordId::make(), {}};
  EXPECT_TRUE(connection_error_view(en, "h", changed).key_review);
}

TEST(TabMenu, EntriesByPosition) {
  using E = std::vector<std::string_view>;
  // The arguments are the tab's index, the number of tabs and a flag that adds the reset entry. A
  // lone tab has no neighbour, so moving and closing others drop out.
  EXPECT_EQ(tab_menu_entries(0, 1, false), (E{"tabs.rename", "keyboard.action.close_tab"}));
  EXPECT_EQ(tab_menu_entries(0, 3, true), (E{"tabs.rename", "tabs.reset", "tabs.right", "keyboard.action.close_tab",
                                             "tabs.close_others", "tabs.close_right"}));
  // Index 2 of 3 is the last tab: it can move left, but there is nothing to its right to move past
  // or close.
  EXPECT_EQ(tab_menu_entries(2, 3, false), (E{"tabs.rename", "tabs.left", "keyboard.action.close_tab", "tabs.close_others"}));
}

TEST(StatusBar, KeysByPhase) {
  // In phase 0 the flag separates disconnected from not connected.
  EXPECT_EQ(status_bar_key(0, true), "workspace.disconnected");
  EXPECT_EQ(status_bar_key(0, false), "workspace.not_connected");
  EXPECT_EQ(status_bar_key(2, false), "workspace.local");
  EXPECT_EQ(status_bar_key(6, false), "status.waiting");
}

}  // namespace
}  // namespace korvane::desktop::workspace
