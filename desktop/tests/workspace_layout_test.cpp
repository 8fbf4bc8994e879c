// The layout beside the workspace, without QML: opening sessions from the host
// list, unique titles, local shells, the close check, the tab ring through the
// shortcut, the split, the sidebar chip, restored tabs and display-safe names.
#include <gtest/gtest.h>

#include <algorithm>

#include "desktop/tests/layout_fakes.h"
#include "desktop/tests/workspace_fakes.h"
#include "common/display_safe.h"
#include "desktop/workspace/menus/menu_items.h"
#include "desktop/workspace/frame/workspace.h"
#include "desktop/workspace/menus/menu_bar.h"
#include "desktop/workspace/hosts/host_list_page.h"
#include "desktop/workspace/frame/restored_tabs.h"
#include "desktop/workspace/frame/workspace_store.h"
#include "desktop/workspace/terminals/terminal_tabs.h"
#include "desktop/ui/workspace_pages.h"

namespace korvane::desktop::workspace {
namespace {
using testing::FakeSessions;

struct Fixture {
  std::unique_ptr<Workspace> ws = std::make_unique<Workspace>(i18n::Language::English, std::make_unique<testing::FakeClock>(), korvane::desktop::ui::workspace_pages);
  FakeSessions sessions;
  testing::FixtureVault vault = testing::fixture_vault(0);
  WorkspaceLayout& layout = ws->layout();
  HostListPage& host_list = ws->host_list();
  TerminalTabs& terminals = ws->terminals();
  int next_session = 1;
  Fixture() {
    terminals.set_session_actions(&sessions);
    host_list.set_host_book(vault.hosts, vault.groups, vault.tags, vault.endpoints);
    ws->hooks().new_local_shell = [this](Workspace& w) { w.terminals().open_local_shell("local-" + std::to_string(next_session++)); };
  }
  const vault::records::Host& host(std::size_t i) const { return std::get<vault::records::Host>(vault.hosts[i]); }
  QString id(std::size_t i) const { return QString::fromStdString(host(i).id.to_string()); }
  void open(std::size_t i, const std::string& session) {
    terminals.select_host(id(i));
    terminals.session_opened(host(i).id, session, "");
  }
  std::vector<std::string> titles() const {
    std::vector<std::string> out;
    for (auto& t : ws->tabs()) out.push_back(t.title);
    return out;
  }
};

// A host chosen (palette, host list) stays on the tab shown when it is one of
// the host's; otherwise the host's last live tab comes to the front.
TEST(WorkspaceLayout, AChosenHostKeepsItsShownTabElseTakesItsLastLiveTab) {
  Fixture f;
  f.open(0, "a");
  f.terminals.new_session_for_host(f.id(0));
  f.terminals.session_opened(f.host(0).id, "b", "");
  f.terminals.open_local_shell("l1");
  ASSERT_EQ(f.ws->tabs().size(), 3u);
  f.terminals.select_host(f.id(0));
  EXPECT_EQ(f.ws->tabs()[*f.ws->active_tab()].session_id, "b");
  f.ws->activate_tab(0);
  f.terminals.select_host(f.id(0));
  EXPECT_EQ(f.ws->tabs()[*f.ws->active_tab()].session_id, "a");
  // The last one ended: the one before it.
  f.sessions.status["b"] = 0;
  f.ws->activate_tab(2);
  f.terminals.select_host(f.id(0));
  EXPECT_EQ(f.ws->tabs()[*f.ws->active_tab()].session_id, "a");
  EXPECT_EQ(f.sessions.opened.size(), 2u);
}

TEST(WorkspaceLayout, HostClickStartsOneAttemptThenATab) {
  Fixture f;
  f.terminals.select_host(f.id(0));
  ASSERT_EQ(f.sessions.opened.size(), 1u);
  EXPECT_EQ(f.terminals.attempts().size(), 1u);
  EXPECT_EQ(f.ws->current_host_page(), f.host(0).id.to_string());  // the busy line shows
  f.terminals.select_host(f.id(0));  // a second click only shows the page
  EXPECT_EQ(f.sessions.opened.size(), 1u);
  auto strip = f.terminals.tab_strip_q();
  ASSERT_EQ(strip.size(), 1);
  EXPECT_EQ(strip[0].toMap()["kind"].toString(), "connecting");
  EXPECT_EQ(strip[0].toMap()["status"].toInt(), 3);
  f.terminals.session_opened(f.host(0).id, "s1", "");
  EXPECT_TRUE(f.terminals.attempts().empty());
  ASSERT_EQ(f.ws->tabs().size(), 1u);
  EXPECT_EQ(f.ws->active_tab(), 0u);
  f.ws->show_hosts();
  f.terminals.select_host(f.id(0));  // a live tab: shown, no new attempt
  EXPECT_EQ(f.ws->active_tab(), 0u);
  EXPECT_EQ(f.sessions.opened.size(), 1u);
}

TEST(WorkspaceLayout, TitlesStayUniqueAndLocalShellsAreNumbered) {
  Fixture f;
  f.open(0, "a");
  f.sessions.ended.insert("a");  // ended: a new click opens another session
  f.open(0, "b");
  f.sessions.ended.insert("b");
  f.open(0, "c");
  EXPECT_EQ(f.titles(), (std::vector<std::string>{"web-1", "web-1 · 2", "web-1 · 3"}));
  f.ws->close_tab(f.ws->tabs()[1].tab_key);
  f.sessions.ended.insert("c");
  f.open(0, "d");
  EXPECT_EQ(f.ws->tabs().back().title, "web-1 · 2");

  const std::string local = i18n::tr(i18n::Language::English, "workspace.local");
  f.terminals.open_local_shell("l1");
  f.terminals.open_local_shell("l2");
  f.terminals.open_local_shell("l3");
  f.ws->close_tab(f.ws->tabs()[f.ws->tabs().size() - 2].tab_key);  // shell 2 goes
  f.terminals.open_local_shell("l4");
  EXPECT_EQ(f.ws->tabs().back().title, local + " 2");
  EXPECT_EQ(f.terminals.tab_info().at(f.ws->tabs().back().tab_key).local_number, 2u);
}

// The agent holds several keys for a host that names none: the busy page asks
// which; the pick dials with that key alone and is taken again next time
// without asking. Given up while the agent is asked, nothing is dialled.
TEST(WorkspaceLayout, AnAgentKeyIsPickedBeforeTheDialAndRemembered) {
  Fixture f;
  f.sessions.hold_checks = true;
  f.terminals.select_host(f.id(0));
  ASSERT_EQ(f.sessions.checks.size(), 1u);
  EXPECT_TRUE(f.sessions.opened.empty());
  AgentKeyChoice choice{true, {{Bytes{1}, "SHA256:one", "laptop"}, {Bytes{2}, "SHA256:two", ""}}};
  auto done = std::move(f.sessions.checks[0]);
  done(choice);
  auto keys = f.terminals.agent_keys_q();
  ASSERT_EQ(keys.size(), 2);
  EXPECT_EQ(keys[0].toString().toStdString(), "laptop · SHA256:one");
  EXPECT_EQ(keys[1].toString().toStdString(), "SHA256:two");
  EXPECT_TRUE(f.sessions.opened.empty()) << "dialled before the pick";
  f.terminals.choose_agent_key(1);
  ASSERT_EQ(f.sessions.opened_with_key.size(), 1u);
  EXPECT_EQ(f.sessions.opened_with_key[0], std::make_pair(f.host(0).id, Bytes{2}));
  EXPECT_TRUE(f.terminals.agent_keys_q().isEmpty());
  // Failed, then connected again: the same key, no question.
  f.terminals.session_failed({CodedError::core(ErrorCode::timeout), "", f.host(0).id, std::nullopt});
  f.terminals.select_host(f.id(0));
  EXPECT_EQ(f.sessions.checks.size(), 1u);
  ASSERT_EQ(f.sessions.opened_with_key.size(), 2u);
  EXPECT_EQ(f.sessions.opened_with_key[1].second, Bytes{2});
  // Another host, given up (Cancel) while its agent check runs: its late answer dials nothing.
  f.terminals.select_host(f.id(1));
  ASSERT_EQ(f.sessions.checks.size(), 2u);
  f.layout.cancel_connect();
  auto late = std::move(f.sessions.checks[1]);
  late(AgentKeyChoice{});
  EXPECT_TRUE(f.sessions.opened.empty());
  EXPECT_EQ(f.sessions.opened_with_key.size(), 2u);
}

// A connected host that offers sessions: its busy page asks; a second
// question replaces the first (whose owner hears a cancel), the pick goes to
// the last one, the chooser's Cancel gives the attempt up, and a question for
// an attempt that went is answered with a cancel at once.
TEST(WorkspaceLayout, TheSessionChooserOfAnAttemptHandsOnOnePick) {
  Fixture f;
  using chooser::Answer;
  chooser::ChooserData data;
  data.tmux.push_back({"work", std::string("tmux:1:$0@/tmp/t"), 2, 0, 0});
  data.tmux_available = true;
  std::vector<Answer> first, second;
  f.terminals.select_host(f.id(0));
  ASSERT_TRUE(f.terminals.asks_session_choice(f.host(0).id));
  f.terminals.ask_session_choice(f.host(0).id, data, std::nullopt, [&](Answer a) { first.push_back(a); });
  auto view = f.terminals.session_chooser_q();
  EXPECT_EQ(view["title"].toString().toStdString(), "Choose a session");
  auto rows = view["rows"].toList();
  ASSERT_EQ(rows.size(), 4);  // work, new tmux, plain shell, cancel
  EXPECT_EQ(rows[0].toMap()["objectName"].toString().toStdString(), "choose-tmux-0");
  EXPECT_FALSE(rows[0].toMap()["remembered"].toBool());
  f.terminals.ask_session_choice(f.host(0).id, data, std::string("tmux:1:$0@/tmp/t"),
                                 [&](Answer a) { second.push_back(a); });
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].kind, Answer::Kind::cancel);
  EXPECT_TRUE(f.terminals.session_chooser_q()["rows"].toList()[0].toMap()["remembered"].toBool());
  f.terminals.answer_session_choice(99);  // no such row: nothing
  EXPECT_TRUE(second.empty());
  f.terminals.answer_session_choice(0);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0], (Answer{Answer::Kind::attach, "tmux:1:$0@/tmp/t"}));
  EXPECT_TRUE(f.terminals.session_chooser_q().isEmpty());
  EXPECT_EQ(f.terminals.attempts().size(), 1u);  // until the picked session's tab opens
  f.terminals.answer_session_choice(0);  // answered already
  EXPECT_EQ(second.size(), 1u);

  // Another host: the chooser's own Cancel ends the attempt, and its owner hears it.
  std::vector<Answer> third;
  f.terminals.select_host(f.id(1));
  f.terminals.ask_session_choice(f.host(1).id, data, std::nullopt, [&](Answer a) { third.push_back(a); });
  f.terminals.answer_session_choice(3);
  ASSERT_EQ(third.size(), 1u);
  EXPECT_EQ(third[0].kind, Answer::Kind::cancel);
  EXPECT_TRUE(std::none_of(f.terminals.attempts().begin(), f.terminals.attempts().end(),
                           [&](const auto& a) { return a.host == f.host(1).id; }));
  // A late question for that attempt is refused at once.
  std::vector<Answer> late;
  f.terminals.ask_session_choice(f.host(1).id, data, std::nullopt, [&](Answer a) { late.push_back(a); });
  ASSERT_EQ(late.size(), 1u);
  EXPECT_EQ(late[0].kind, Answer::Kind::cancel);
  // A dial in the background (another page's) never asks.
  f.terminals.connect_in_background(f.host(2).id);
  EXPECT_FALSE(f.terminals.asks_session_choice(f.host(2).id));
}

TEST(WorkspaceLayout, FailureShowsThePanelAndRetryStartsAgain) {
  Fixture f;
  f.terminals.select_host(f.id(0));
  ConnectionFailure fail{CodedError::core(ErrorCode::timeout), "root@10.0.0.1:22", f.host(0).id, std::nullopt};
  f.terminals.session_failed(fail);
  auto p = f.terminals.failure_q();
  EXPECT_EQ(p["title"].toString().toStdString(), i18n::tr(i18n::Language::English, "error.host_unreachable.title"));
  EXPECT_EQ(f.terminals.tab_strip_q()[0].toMap()["status"].toInt(), 0);
  auto copy = f.terminals.copy_connection_error().toStdString();
  EXPECT_EQ(std::count(copy.begin(), copy.end(), '\n'), 2);
  EXPECT_NE(copy.back(), '\n');
  f.terminals.retry_connection(f.id(0));
  EXPECT_EQ(f.sessions.opened.size(), 2u);
  EXPECT_TRUE(f.terminals.failure_q().isEmpty());
  // Failed again, then the host's own Connect: a new dial, never a wait on the
  // failed one (which showed "working" with nothing dialled).
  f.terminals.session_failed(fail);
  f.terminals.select_host(f.id(0));
  EXPECT_EQ(f.sessions.opened.size(), 3u);
  ASSERT_EQ(f.terminals.attempts().size(), 1u);
  EXPECT_FALSE(f.terminals.attempts()[0].failed);
  EXPECT_EQ(f.sessions.dropped.size(), 1u);
  EXPECT_TRUE(f.terminals.failure_q().isEmpty());
  // Cancel on the busy line gives the attempt up, and its late answer with it.
  f.layout.cancel_connect();
  EXPECT_TRUE(f.terminals.attempts().empty());
  EXPECT_EQ(f.sessions.dropped.size(), 2u);
}

TEST(WorkspaceLayout, ACancelledQuestionEndsTheAttemptWithoutAFailure) {
  Fixture f;
  f.terminals.select_host(f.id(0));
  f.terminals.session_cancelled(f.host(0).id);
  EXPECT_TRUE(f.terminals.attempts().empty());
  EXPECT_TRUE(f.terminals.failure_q().isEmpty());
  EXPECT_FALSE(f.ws->current_host_page());
  EXPECT_EQ(f.layout.content(), "hosts");
  EXPECT_TRUE(f.terminals.tab_strip_q().isEmpty());
  // Connect again dials again.
  f.terminals.select_host(f.id(0));
  EXPECT_EQ(f.sessions.opened.size(), 2u);
}

// Escape on the question, then Connect before the core has answered the
// refusal: the refused attempt left the strip at once, the click dials anew
// and the refused dial's late end is dropped.
TEST(WorkspaceLayout, ARefusedQuestionLetsConnectDialBeforeTheCoreAnswers) {
  Fixture f;
  f.terminals.select_host(f.id(0));
  f.ws->attempt_refused(f.host(0).id);
  ASSERT_EQ(f.terminals.attempts().size(), 1u);
  EXPECT_TRUE(f.terminals.attempts()[0].failed);
  EXPECT_TRUE(f.terminals.tab_strip_q().isEmpty());
  f.terminals.select_host(f.id(0));
  EXPECT_EQ(f.sessions.opened.size(), 2u);
  EXPECT_EQ(f.sessions.dropped.size(), 1u);
  ASSERT_EQ(f.terminals.attempts().size(), 1u);
  EXPECT_FALSE(f.terminals.attempts()[0].failed);
  // A refusal for a host with no attempt changes nothing.
  f.ws->attempt_refused(f.host(1).id);
  EXPECT_EQ(f.terminals.attempts().size(), 1u);
}

// The core's end of a refused dial: a first key or a password refused ends
// the attempt with nothing shown; a changed key refused keeps its panel.
TEST(WorkspaceLayout, ARefusedDialEndsQuietlyUnlessItsChangedKeyNeedsThePanel) {
  Fixture f;
  f.terminals.select_host(f.id(0));
  f.ws->attempt_refused(f.host(0).id);
  f.terminals.session_failed(ConnectionFailure{CodedError::make("ssh", ErrorCode::host_key_rejected), {}, f.host(0).id, std::nullopt});
  EXPECT_TRUE(f.terminals.attempts().empty());
  EXPECT_TRUE(f.terminals.failure_q().isEmpty());
  EXPECT_TRUE(f.terminals.tab_strip_q().isEmpty());
  EXPECT_EQ(f.layout.content(), "hosts");

  f.terminals.select_host(f.id(0));
  f.ws->attempt_refused(f.host(0).id);
  f.terminals.session_failed(ConnectionFailure{CodedError::strict_host_key(true, "[127.0.0.1]:22", "ssh-ed25519", "SHA256:x"),
                                               {}, f.host(0).id, std::nullopt});
  ASSERT_EQ(f.terminals.attempts().size(), 1u);
  EXPECT_FALSE(f.terminals.attempts()[0].refused);
  EXPECT_FALSE(f.terminals.failure_q().isEmpty());
  EXPECT_TRUE(f.terminals.failure_q().value("keyReview").toBool());
}

TEST(WorkspaceLayout, CloseCheckOfTabsAndWindow) {
  Fixture f;
  EXPECT_TRUE(f.terminals.confirm_close());
  f.open(0, "s1");
  f.terminals.ask_close_tab(QString::number(f.ws->tabs()[0].tab_key));
  ASSERT_TRUE(f.terminals.closing_tab());  // a connected session asks first
  EXPECT_EQ(f.ws->tabs().size(), 1u);
  f.terminals.answer_close_tab(false);
  EXPECT_EQ(f.ws->tabs().size(), 1u);
  EXPECT_FALSE(f.terminals.confirm_close());
  ASSERT_TRUE(f.ws->dialog());
  EXPECT_EQ(f.ws->dialog()->kind, DialogKind::Quit);
  EXPECT_FALSE(f.terminals.confirm_close());  // asked again: unchanged
  f.ws->dismiss_dialog();
  f.terminals.ask_close_tab(QString::number(f.ws->tabs()[0].tab_key));
  f.terminals.answer_close_tab(true);
  EXPECT_TRUE(f.ws->tabs().empty());
  EXPECT_EQ(f.sessions.closed, (std::vector<std::string>{"s1"}));
  f.terminals.open_local_shell("l1");
  f.sessions.ended.insert("l1");
  f.terminals.ask_close_tab(QString::number(f.ws->tabs()[0].tab_key));  // an ended shell closes at once
  EXPECT_TRUE(f.ws->tabs().empty());
}

// Changes of a remote edit that have not reached the server yet hold the
// quit by themselves, and each such file gets its own line in the question,
// under the sessions' words when sessions run too.
TEST(WorkspaceLayout, TheQuitQuestionNamesEditsNotUploadedYet) {
  Fixture f;
  std::vector<std::string> pending;
  f.terminals.set_pending_edits([&] { return pending; });
  EXPECT_TRUE(f.terminals.confirm_close());
  pending = {"notes.txt", "b.conf"};
  EXPECT_FALSE(f.terminals.confirm_close());
  ASSERT_TRUE(f.ws->dialog());
  EXPECT_EQ(f.ws->dialog()->kind, DialogKind::Quit);
  EXPECT_EQ(f.ws->dialog()->title_key, "menu.file.quit");
  EXPECT_EQ(f.ws->dialog()->body,
            "Quit now? Open tabs are saved and restored at the next start.\n"
            "\u201cnotes.txt\u201d has changes that are not uploaded yet.\n"
            "\u201cb.conf\u201d has changes that are not uploaded yet.");
  f.ws->dismiss_dialog();
  f.open(0, "s1");
  pending = {"notes.txt"};
  EXPECT_FALSE(f.terminals.confirm_close());
  ASSERT_TRUE(f.ws->dialog());
  EXPECT_EQ(f.ws->dialog()->title, "Close 1 live session?");
  const auto& body = f.ws->dialog()->body;
  EXPECT_TRUE(body.starts_with("The session on ")) << body;
  EXPECT_TRUE(body.ends_with(" ends when you close it.\n\u201cnotes.txt\u201d has changes that are not uploaded yet."))
      << body;
  f.ws->dismiss_dialog();
  pending.clear();
  EXPECT_FALSE(f.terminals.confirm_close());
  EXPECT_EQ(f.ws->dialog()->body.find("uploaded"), std::string::npos);
}

// A running local shell asks too, in the modal slot; Escape keeps the tab,
// the confirm button closes it and ends its session; the menu's close asks the same.
TEST(WorkspaceLayout, ALiveLocalShellAsksBeforeItsTabCloses) {
  Fixture f;
  f.terminals.open_local_shell("l1");
  const auto key = f.ws->tabs()[0].tab_key;
  f.terminals.ask_close_tab(QString::number(key));
  ASSERT_TRUE(f.ws->dialog());
  EXPECT_EQ(f.ws->dialog()->kind, DialogKind::CloseTabs);
  EXPECT_EQ(f.ws->dialog_kind(), "close");
  EXPECT_NE(f.ws->dialog()->body.find(f.ws->tabs()[0].title), std::string::npos) << f.ws->dialog()->body;
  EXPECT_FALSE(f.ws->terminal_may_take_keys());
  f.terminals.ask_close_tab(QString::number(key));  // asked again meanwhile: one question
  EXPECT_TRUE(f.ws->handle_dialog_key("escape"));
  EXPECT_FALSE(f.ws->dialog());
  EXPECT_FALSE(f.terminals.closing_tab());
  ASSERT_EQ(f.ws->tabs().size(), 1u);
  EXPECT_TRUE(f.sessions.closed.empty());

  f.ws->menu_bar().run_item(int(MenuItem::close_tab));
  ASSERT_TRUE(f.ws->dialog());
  EXPECT_EQ(f.ws->dialog()->kind, DialogKind::CloseTabs);
  f.ws->submit_dialog(int(DialogRole::confirm));
  EXPECT_FALSE(f.ws->dialog());
  EXPECT_TRUE(f.ws->tabs().empty());
  EXPECT_EQ(f.sessions.closed, (std::vector<std::string>{"l1"}));
}

// After a restart host tabs connect late: each opens in the place it had, the
// saved split gathers its members as they come, and only the saved active tab
// takes the view; saving meanwhile keeps the order. A saved title that is not
// one the strip makes of the host's name is the user's, and stays.
TEST(WorkspaceLayout, RestoredHostTabsOpenInTheirPlaces) {
  Fixture f;
  f.terminals.restore_host_tab({RecordId::make(), f.host(0).name + " · 2", f.host(0).id, -1, SplitAxis::down, true});
  f.terminals.open_local_shell("l1");
  const auto l1 = f.ws->tabs().back().tab_key;
  f.terminals.restore_split_member(l1, SplitAxis::down);
  EXPECT_FALSE(f.terminals.split());  // one member so far
  f.terminals.restore_host_tab({RecordId::make(), "Splitty", f.host(1).id, -1, std::nullopt, false});
  f.terminals.open_local_shell("l2");
  const auto l2 = f.ws->tabs().back().tab_key;
  ASSERT_EQ(f.sessions.opened.size(), 2u);
  // Saved before the hosts answer: the waiting entries keep their places.
  auto early = f.terminals.layout_picture();
  ASSERT_EQ(early.tabs.size(), 4u);
  EXPECT_EQ(early.tabs[0].host_id, f.host(0).id.to_string());
  EXPECT_EQ(early.tabs[2].host_id, f.host(1).id.to_string());

  f.terminals.session_opened(f.host(1).id, "sb", "");
  EXPECT_EQ(f.ws->tabs()[*f.ws->active_tab()].tab_key, l2);  // not the shown one
  f.terminals.session_opened(f.host(0).id, "sa", "");
  const auto a = f.ws->tabs().back().tab_key;
  EXPECT_EQ(f.ws->tabs()[*f.ws->active_tab()].tab_key, a);
  ASSERT_TRUE(f.terminals.split());
  EXPECT_EQ(f.terminals.split()->members, (std::vector<std::uint64_t>{a, l1}));
  EXPECT_EQ(f.terminals.split()->axis, SplitAxis::down);

  std::vector<std::string> shown;
  for (const auto& t : f.terminals.tab_strip_q()) shown.push_back(t.toMap()["title"].toString().toStdString());
  const std::string local = i18n::tr(i18n::Language::English, "workspace.local");
  EXPECT_EQ(shown, (std::vector<std::string>{display_safe(f.host(0).name), local, "Splitty", local + " 2"}));
  auto p = f.terminals.layout_picture();
  ASSERT_EQ(p.tabs.size(), 4u);
  EXPECT_EQ(p.tabs[2].title, "Splitty");
  EXPECT_EQ(p.tabs[0].host_id, f.host(0).id.to_string());
  EXPECT_EQ(p.tabs[2].host_id, f.host(1).id.to_string());
  EXPECT_EQ(p.active, std::optional<std::size_t>(0));
  EXPECT_EQ(p.tabs[0].split_axis, std::optional<std::uint8_t>(1));
  EXPECT_EQ(p.tabs[1].split_axis, std::optional<std::uint8_t>(1));
  EXPECT_FALSE(p.tabs[2].split_axis);
}

// Two restored tabs of one host dial once (one host-key question, one
// password); a refused dial leaves both entries, saved; reopened from the
// strip, the tab clicked takes the new connection and the other joins it.
TEST(WorkspaceLayout, AHostsRestoredTabsDialOnceAndARefusalKeepsThem) {
  Fixture f;
  f.sessions.reopen_ok = true;
  f.terminals.restore_host_tab({RecordId::make(), f.host(0).name, f.host(0).id});
  f.terminals.restore_host_tab({RecordId::make(), "Renamed", f.host(0).id});
  EXPECT_EQ(f.sessions.opened, std::vector<RecordId>{f.host(0).id});
  f.terminals.session_cancelled(f.host(0).id);
  EXPECT_EQ(f.terminals.restored_tabs().size(), 2u);
  EXPECT_EQ(f.terminals.layout_picture().tabs.size(), 2u);
  EXPECT_EQ(f.terminals.layout_picture().tabs[1].title, "Renamed");

  f.terminals.reopen_restored_tab(1);
  EXPECT_EQ(f.sessions.opened.size(), 2u);
  EXPECT_EQ(f.terminals.restored_tabs().size(), 2u);  // kept until a tab takes its place
  f.terminals.session_opened(f.host(0).id, "s1", "");
  ASSERT_EQ(f.ws->tabs().size(), 1u);
  // The tab clicked took the connection; the other waits for its shell.
  ASSERT_EQ(f.terminals.restored_tabs().size(), 1u);
  EXPECT_EQ(f.terminals.restored_tabs()[0].title, f.host(0).name);
  ASSERT_EQ(f.sessions.reopens.size(), 1u);
  EXPECT_EQ(f.sessions.reopens[0].first, "s1");
  f.sessions.reopens[0].second("s2");
  ASSERT_EQ(f.ws->tabs().size(), 2u);
  EXPECT_TRUE(f.terminals.restored_tabs().empty());
  std::vector<std::string> titles;
  for (const auto& t : f.terminals.layout_picture().tabs) titles.push_back(t.title);
  ASSERT_EQ(titles.size(), 2u);
  EXPECT_TRUE(titles[0].starts_with(f.host(0).name)) << titles[0];
  EXPECT_EQ(titles[1], "Renamed");
  EXPECT_EQ(f.sessions.opened.size(), 2u);  // no third dial
}

// A tmux tab is saved with its session and comes back attached to it, in its
// place beside a shell tab of the same host; the saved file keeps the binding.
TEST(WorkspaceLayout, ARestoredTmuxTabReattachesItsSessionInItsPlace) {
  Fixture f;
  const std::string key = "tmux:1700000000:$3@/tmp/tmux-1000/default";
  f.terminals.mux_tab_opened(f.host(0).id, "t1", "build", false, key);
  f.open(0, "s1");
  auto before = f.terminals.layout_picture();
  ASSERT_EQ(before.tabs.size(), 2u);
  ASSERT_TRUE(before.tabs[0].mux_binding);
  EXPECT_EQ(bound_tmux_key(*before.tabs[0].mux_binding), key);
  EXPECT_FALSE(before.tabs[1].mux_binding);
  const auto window = RecordId::make();
  const auto saved = saved_workspace(before, window);
  ASSERT_EQ(saved.windows.size(), 1u);
  ASSERT_EQ(saved.windows[0].tabs.size(), 2u);
  EXPECT_EQ(std::get<vault::records::TerminalTab>(saved.windows[0].tabs[0].content).mux_binding, before.tabs[0].mux_binding);
  const auto plan = restore_plan(saved);
  ASSERT_EQ(plan.tabs.size(), 2u);
  EXPECT_EQ(plan.tabs[0].mux_binding, before.tabs[0].mux_binding);
  EXPECT_FALSE(plan.tabs[1].mux_binding);

  // The next start (its fixture's host in place of the first's): the tmux tab's
  // dial asks for its session, the shell's for a shell.
  Fixture g;
  for (const auto& t : plan.tabs) {
    EXPECT_EQ(t.host, f.host(0).id);
    RestoredTab r{RecordId::make(), t.title, g.host(0).id};
    r.active = t.active;
    r.mux_binding = t.mux_binding;
    g.terminals.restore_host_tab(std::move(r));
  }
  // One dial at a time for the host: its questions are asked once.
  ASSERT_EQ(g.sessions.reopened_tmux.size(), 1u);
  EXPECT_EQ(g.sessions.reopened_tmux[0], std::make_pair(g.host(0).id, key));
  EXPECT_TRUE(g.sessions.opened.empty());
  // The tmux tab back, the shell's dial follows; it takes the shell's place.
  g.terminals.mux_tab_opened(g.host(0).id, "t2", "build", true, key);
  EXPECT_EQ(g.sessions.opened, std::vector<RecordId>{g.host(0).id});
  g.terminals.session_opened(g.host(0).id, "s2", "");
  ASSERT_EQ(g.ws->tabs().size(), 2u);
  auto after = g.terminals.layout_picture();
  ASSERT_EQ(after.tabs.size(), 2u);
  EXPECT_EQ(after.tabs[0].mux_binding, before.tabs[0].mux_binding);
  EXPECT_EQ(after.tabs[0].title, "build");
  EXPECT_FALSE(after.tabs[1].mux_binding);
  EXPECT_TRUE(g.terminals.restored_tabs().empty());

  // Bindings of another kind, or that do not read, attach nothing.
  for (const char* other : {R"({"backend":"herdr","key":"herdr-tui:/run/h.sock","mode":"plain_pty"})",
                            R"({"backend":"tmux","key":"build"})", "not json", R"(["tmux"])"})
    EXPECT_FALSE(bound_tmux_key(other)) << other;
}

TEST(WorkspaceLayout, ShortcutRingUsesDisplayOrder) {
  Fixture f;
  f.open(0, "a");
  f.open(1, "b");
  f.open(2, "c");
  auto key = [&](int i) { return QString::number(f.ws->tabs()[std::size_t(i)].tab_key); };
  f.terminals.reorder_tabs(key(2), key(0));  // C, A, B
  f.ws->activate_tab(2);  // C
  EXPECT_TRUE(f.ws->handle_shortcut_key(Shortcut{"pagedown", true, false}));  // next tab

  EXPECT_EQ(f.ws->active_tab(), 0u);  // A follows C
  f.terminals.cycle_tab(false);
  f.terminals.cycle_tab(false);
  EXPECT_EQ(f.ws->active_tab(), 1u);  // B before C, wrapping
  auto strip = f.terminals.tab_strip_q();
  EXPECT_EQ(strip[0].toMap()["title"].toString(), "lab-a");
  f.ws->close_tab(f.ws->tabs()[0].tab_key);
  f.ws->close_tab(f.ws->tabs()[0].tab_key);
  f.ws->close_tab(f.ws->tabs()[0].tab_key);
  EXPECT_FALSE(f.ws->handle_shortcut_key(Shortcut{"pagedown", true, false}));  // no tabs: the key goes on
}

TEST(WorkspaceLayout, SplitWithOneTabOpensAShellThatJoins) {
  Fixture f;
  f.open(0, "a");
  f.terminals.split_active_tab(0);
  ASSERT_TRUE(f.terminals.split());
  EXPECT_EQ(f.ws->tabs().size(), 2u);
  EXPECT_EQ(f.terminals.split()->members.size(), 2u);
  EXPECT_FALSE(f.terminals.split_join_pending());
  f.ws->activate_tab(0);
  auto t = f.terminals.terminal_q();
  auto buttons = t["buttons"].toStringList();
  EXPECT_TRUE(buttons.contains("broadcast-on"));
  f.terminals.start_broadcast();
  EXPECT_TRUE(f.sessions.broadcast);
  EXPECT_FALSE(f.terminals.terminal_q()["buttons"].toStringList().contains("broadcast-on"));
  f.terminals.open_local_shell("outside");  // the shown tab leaves the split: broadcast stops
  EXPECT_FALSE(f.terminals.split()->broadcast);
  EXPECT_FALSE(f.sessions.broadcast);
  f.terminals.leave_split(QString::number(f.ws->tabs()[1].tab_key));
  EXPECT_FALSE(f.terminals.split());
}

TEST(WorkspaceLayout, HeaderButtonsOfRemoteAndEndedLocal) {
  Fixture f;
  f.open(0, "a");
  EXPECT_EQ(f.terminals.terminal_q()["buttons"].toStringList(),
            (QStringList{"session-files", "send-image", "find-in-terminal", "split-right", "split-down",
                         "session-recording", "close-terminal"}));
  f.terminals.open_local_shell("l");
  f.sessions.ended.insert("l");
  EXPECT_EQ(f.terminals.terminal_q()["buttons"].toStringList(),
            (QStringList{"restart-local", "split-right", "split-down", "close-terminal"}));
  EXPECT_TRUE(f.terminals.terminal_q()["route"].toString().isEmpty());
}

TEST(WorkspaceLayout, RecoveryBannerFollowsTheSession) {
  Fixture f;
  f.terminals.set_now_ms([] { return std::int64_t{10'000}; });
  f.open(0, "a");
  f.sessions.recoveries["a"] = {RecoveryView::backoff, 2, 11'001};
  auto r = f.terminals.terminal_q()["recovery"].toMap();
  EXPECT_TRUE(r["retry"].toBool());
  EXPECT_TRUE(r["detail"].toString().contains("2"));
  f.terminals.retry_recovery();
  f.terminals.stop_recovery();
  EXPECT_EQ(f.sessions.retried, std::vector<std::string>{"a"});
  EXPECT_EQ(f.sessions.stopped, std::vector<std::string>{"a"});
}

TEST(WorkspaceLayout, SidebarChipClearsWithoutNavigating) {
  Fixture f;
  f.open(0, "a");  // a tab is shown: hosts are not in front
  f.host_list.set_group_filter(1, {});
  EXPECT_EQ(f.host_list.chip_label().toStdString(), "Other hosts");
  f.host_list.set_group_filter(2, QString::fromStdString(f.vault.groups[3].entry.id.to_string()));
  EXPECT_EQ(f.host_list.chip_label().toStdString(), "Lab");  // the group's own name, not its path
  f.host_list.clear_group_filter();
  EXPECT_TRUE(f.host_list.chip_label().isEmpty());
  EXPECT_EQ(f.ws->active_tab(), 0u);  // still on the tab
  f.host_list.set_group_filter(1, {});
  f.host_list.clear_group_filter_and_show_hosts();  // the host list's own button goes to the list
  EXPECT_FALSE(f.ws->active_tab());
}

TEST(WorkspaceLayout, NamesAreDisplaySafe) {
  Fixture f;
  bool markup = false, bidi = false;
  auto* m = static_cast<HostListModel*>(f.host_list.host_rows());
  for (const auto& r : m->rows()) {
    markup |= r.name() == "<img src=x> <b>bold</b>";  // kept as text; the view draws it plain
    bidi |= r.name() == "evil\\u{202e}gpj.exe";
    EXPECT_FALSE(r.name().contains(QChar(0x202E)));
  }
  EXPECT_TRUE(markup);
  EXPECT_TRUE(bidi);
}

TEST(WorkspaceLayout, EveryRowShowsItsOwnHostAfterTheBookChanges) {
  Fixture f;
  auto* page = static_cast<HostListModel*>(f.host_list.host_rows());
  auto* side = static_cast<HostListModel*>(f.host_list.sidebar_rows_model());
  // Some rows' texts are read before the change, the others only after it.
  ASSERT_FALSE(page->rows().empty());
  (void)page->rows().back().name();
  (void)side->rows().back().endpoint();
  auto hosts = f.vault.hosts;
  std::reverse(hosts.begin(), hosts.end());
  for (auto& e : hosts)
    if (auto* h = std::get_if<vault::records::Host>(&e)) h->name += " moved";
  f.host_list.set_host_book(hosts, f.vault.groups, f.vault.tags, f.vault.endpoints);
  std::size_t checked = 0;
  for (auto* m : {page, side})
    for (const auto& r : m->rows()) {
      if (r.kind != HostListRow::host) continue;
      const auto* h = f.host_list.find_host(*RecordId::parse(r.id().toStdString()));
      ASSERT_NE(h, nullptr) << r.id().toStdString();
      EXPECT_EQ(r.name().toStdString(), display_safe(h->name));
      EXPECT_TRUE(r.name().endsWith(" moved"));
      EXPECT_EQ(r.endpoint().toStdString(), display_safe(f.host_list.endpoint_of(h->id)));
      ++checked;
    }
  EXPECT_GT(checked, 2u);
}

TEST(WorkspaceLayout, SearchAndSubgroupsDriveBothLists) {
  Fixture f;
  f.host_list.search_changed("  LAB ");
  EXPECT_EQ(f.host_list.query_q(), "lab");
  auto* side = static_cast<HostListModel*>(f.host_list.sidebar_rows_model());
  auto* page = static_cast<HostListModel*>(f.host_list.host_rows());
  std::size_t side_hosts = 0, page_hosts = 0;
  for (auto& r : side->rows()) side_hosts += r.kind == HostListRow::host;
  for (auto& r : page->rows()) page_hosts += r.kind == HostListRow::host;
  EXPECT_EQ(side_hosts, 2u);
  EXPECT_EQ(page_hosts, side_hosts);
  f.host_list.search_changed("zzz");
  EXPECT_EQ(f.host_list.hint().toStdString(), "No matching hosts");
}

// A session's end rebuilds the rows: the same rows change in place, so a
// click being pressed on one is not lost to a reset; other rows reset.
TEST(WorkspaceLayout, TheSameRowsChangeInPlaceOthersReset) {
  Fixture f;
  auto* page = static_cast<HostListModel*>(f.host_list.host_rows());
  int resets = 0, changes = 0;
  QObject::connect(page, &QAbstractItemModel::modelReset, [&] { ++resets; });
  QObject::connect(page, &QAbstractItemModel::dataChanged, [&] { ++changes; });
  const auto rows_before = page->rowCount();
  f.terminals.select_host(f.id(0));
  f.terminals.session_cancelled(f.host(0).id);
  EXPECT_EQ(resets, 0);
  EXPECT_GT(changes, 0);
  EXPECT_EQ(page->rowCount(), rows_before);
  for (int i = 0; i < page->rowCount(); ++i)
    if (page->rows()[std::size_t(i)].kind == HostListRow::host)
      EXPECT_FALSE(page->data(page->index(i), HostListModel::IdRole).toString().isEmpty()) << i;
  // A search that hides rows is a different set of rows.
  f.host_list.search_changed(QString::fromStdString(f.host(0).name));
  EXPECT_EQ(resets, 1);
  EXPECT_LT(page->rowCount(), rows_before);
}

TEST(WorkspaceLayout, RowStatusFollowsTheTabsWithoutARebuild) {
  Fixture f;
  f.open(0, "a");
  auto status_of = [&](HostListModel* m) {
    for (const auto& r : m->rows())
      if (r.id() == f.id(0)) return r.status;
    return -1;
  };
  auto* page = static_cast<HostListModel*>(f.host_list.host_rows());
  auto* side = static_cast<HostListModel*>(f.host_list.sidebar_rows_model());
  EXPECT_EQ(status_of(page), 5);
  EXPECT_EQ(status_of(side), 5);
  f.sessions.status["a"] = 4;
  f.ws->notify();
  EXPECT_EQ(status_of(page), 4);
  EXPECT_EQ(status_of(side), 4);
}

// The saved file names a host still saved and one deleted since: both wait in
// the strip; a click dials the first, and the second says its host is gone.
TEST(WorkspaceLayout, RestoredTabsReconnectWhenClicked) {
  Fixture f;
  vault::records::WorkspaceTab web{RecordId::make(), "web-1", std::nullopt, vault::records::TerminalTab{f.host(0).id, std::nullopt}, std::nullopt};
  vault::records::WorkspaceTab gone{RecordId::make(), "gone", std::nullopt, vault::records::TerminalTab{RecordId::make(), std::nullopt}, std::nullopt};
  const vault::workspace::Workspace file{{vault::records::WorkspaceWindow{RecordId::make(), {web, gone}, std::nullopt, std::nullopt}}};
  apply_restore(*f.ws, restore_plan(file));
  ASSERT_EQ(f.terminals.restored_tabs().size(), 2u);
  auto strip = f.terminals.tab_strip_q();
  ASSERT_EQ(strip.size(), 2);
  EXPECT_EQ(strip[0].toMap()["kind"].toString(), "restored");
  EXPECT_EQ(strip[0].toMap()["status"].toInt(), 0);
  const auto dialled = f.sessions.opened.size();  // the start's own dials
  f.terminals.reopen_restored_tab(0);  // while the start's dial is out: no second one
  EXPECT_EQ(f.sessions.opened.size(), dialled);
  f.terminals.session_cancelled(f.host(0).id);  // its question refused
  f.terminals.reopen_restored_tab(0);
  ASSERT_EQ(f.sessions.opened.size(), dialled + 1);
  EXPECT_EQ(f.sessions.opened.back(), f.host(0).id);
  EXPECT_TRUE(f.layout.notice_q().isEmpty());
  // The first stays until its tab opens; the second's host is no longer saved.
  ASSERT_EQ(f.terminals.restored_tabs().size(), 2u);
  f.terminals.reopen_restored_tab(1);
  EXPECT_FALSE(f.layout.notice_q().isEmpty());
  ASSERT_EQ(f.terminals.restored_tabs().size(), 1u);
  EXPECT_EQ(f.terminals.restored_tabs()[0].title, "web-1");
}

// A notice that stands while the language switches is read in the new one;
// one the user's own words make (a server's, a name) stays as it came.
TEST(WorkspaceLayout, ANoticeStandingAcrossASwitchOfTheLanguageFollowsIt) {
  Fixture f;
  vault::records::WorkspaceTab gone{RecordId::make(), "gone", std::nullopt, vault::records::TerminalTab{RecordId::make(), std::nullopt}, std::nullopt};
  apply_restore(*f.ws, restore_plan(vault::workspace::Workspace{{vault::records::WorkspaceWindow{RecordId::make(), {gone}, std::nullopt, std::nullopt}}}));
  f.terminals.reopen_restored_tab(0);
  EXPECT_EQ(f.layout.notice_q().toStdString(), i18n::tr(i18n::Language::English, "sessions.link.unknown_host"));
  f.ws->set_language(i18n::Language::German);
  EXPECT_EQ(f.layout.notice_q().toStdString(), i18n::tr(i18n::Language::German, "sessions.link.unknown_host"));
  EXPECT_EQ(f.ws->notice(), i18n::tr(i18n::Language::German, "sessions.link.unknown_host"));
  f.ws->set_notice(std::string("no such session: fern"));
  f.ws->set_language(i18n::Language::English);
  EXPECT_EQ(f.layout.notice_q().toStdString(), "no such session: fern");
}

TEST(WorkspaceLayout, RenameAndTabMenu) {
  Fixture f;
  f.open(0, "a");
  f.open(1, "b");
  const auto k = QString::number(f.ws->tabs()[0].tab_key);
  auto menu = f.terminals.tab_menu(k);
  EXPECT_EQ(menu.size(), 5);  // rename, right, close, close others, close right
  f.terminals.rename_tab(k, "prod");
  EXPECT_EQ(f.terminals.tab_strip_q()[0].toMap()["title"].toString(), "prod");
  EXPECT_EQ(f.terminals.tab_menu(k)[1].toMap()["key"].toString(), "tabs.reset");
  // The saved picture carries the user's name (a restart shows it again).
  EXPECT_EQ(f.terminals.layout_picture().tabs[0].title, "prod");
  f.terminals.rename_tab(k, "");
  EXPECT_EQ(f.terminals.tab_strip_q()[0].toMap()["title"].toString(), "web-1");
  EXPECT_EQ(f.terminals.layout_picture().tabs[0].title, "web-1");
}

TEST(WorkspaceLayout, TabMenuMovesAndClosesInDisplayOrder) {
  Fixture f;
  f.open(0, "a");
  f.open(1, "b");
  f.open(2, "c");
  auto shown = [&] {
    std::vector<std::string> out;
    for (const auto& t : f.terminals.tab_strip_q())
      if (t.toMap()["kind"].toString() == "live") out.push_back(t.toMap()["title"].toString().toStdString());
    return out;
  };
  using V = std::vector<std::string>;
  const V start = shown();
  ASSERT_EQ(start.size(), 3u);
  auto key = [&](std::size_t i) { return QString::number(f.ws->tabs()[i].tab_key); };
  f.terminals.run_tab_menu(key(0), "tabs.left");  // the first tab has no left
  EXPECT_EQ(shown(), start);
  f.terminals.run_tab_menu(key(0), "tabs.right");
  EXPECT_EQ(shown(), (V{start[1], start[0], start[2]}));
  f.terminals.run_tab_menu(key(2), "tabs.left");
  EXPECT_EQ(shown(), (V{start[1], start[2], start[0]}));
  f.terminals.rename_tab(key(1), "renamed");
  f.terminals.run_tab_menu(key(1), "tabs.reset");
  EXPECT_EQ(shown(), (V{start[1], start[2], start[0]}));

  // Close to the right of the middle tab: the last one, a live session, asks
  // first; keeping it keeps it.
  f.terminals.run_tab_menu(key(2), "tabs.close_right");
  ASSERT_TRUE(f.terminals.closing_tab());
  EXPECT_EQ(*f.terminals.closing_tab(), f.ws->tabs()[0].tab_key);
  f.terminals.answer_close_tab(false);
  EXPECT_EQ(f.ws->tabs().size(), 3u);
  EXPECT_TRUE(f.sessions.closed.empty());

  // Close others: one question names both live tabs; kept, all stay; confirmed,
  // both go at once and the tab itself stays and is shown.
  const auto kept = f.ws->tabs()[2].tab_key;
  std::vector<std::uint64_t> others{f.ws->tabs()[0].tab_key, f.ws->tabs()[1].tab_key};
  std::sort(others.begin(), others.end());
  f.terminals.run_tab_menu(key(2), "tabs.close_others");
  ASSERT_TRUE(f.ws->dialog());
  EXPECT_EQ(f.ws->dialog()->kind, DialogKind::CloseTabs);
  EXPECT_EQ(f.ws->dialog_title().toStdString(), "Close 2 tabs?");
  for (const auto& t : f.ws->tabs())
    if (t.tab_key != kept) EXPECT_NE(f.ws->dialog()->body.find(t.title), std::string::npos) << f.ws->dialog()->body;
  auto asked = f.terminals.closing_tabs();
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(asked, others);
  EXPECT_TRUE(f.ws->handle_dialog_key("escape"));
  EXPECT_FALSE(f.terminals.closing_tab());
  EXPECT_EQ(f.ws->tabs().size(), 3u);
  EXPECT_TRUE(f.sessions.closed.empty());
  f.terminals.run_tab_menu(key(2), "tabs.close_others");
  f.ws->submit_dialog(int(DialogRole::confirm));
  EXPECT_FALSE(f.ws->dialog());
  EXPECT_FALSE(f.terminals.closing_tab());
  ASSERT_EQ(f.ws->tabs().size(), 1u);
  EXPECT_EQ(f.ws->tabs()[0].tab_key, kept);
  EXPECT_EQ(f.sessions.closed.size(), 2u);
  f.terminals.run_tab_menu(QString::number(kept), "keyboard.action.close_tab");
  ASSERT_TRUE(f.terminals.closing_tab());
  f.terminals.answer_close_tab(true);
  EXPECT_TRUE(f.ws->tabs().empty());
}

TEST(WorkspaceLayout, SidebarHostAreaStaysWhileTheSearchFindsNothing) {
  Fixture f;
  f.open(0, "s1");  // a tab in front: the sidebar lists the hosts
  ASSERT_FALSE(f.layout.hosts_in_front());
  EXPECT_TRUE(f.layout.sidebarHostArea(800));
  f.host_list.search_changed("no-host-has-this");
  EXPECT_TRUE(f.host_list.sidebar_rows().empty());
  EXPECT_TRUE(f.layout.sidebarHostArea(800));  // its field keeps the text, to be changed back
  EXPECT_FALSE(f.layout.sidebarHostArea(539.99));
  // An empty book has no host area.
  f.host_list.set_host_book({}, {}, {}, {});
  EXPECT_FALSE(f.layout.sidebarHostArea(800));
}

TEST(WorkspaceLayout, TopBarFullScreenAndSyncButtons) {
  Fixture f;
  std::vector<bool> full;
  f.ws->hooks().full_screen = [&](Workspace&, bool on) { full.push_back(on); };
  f.layout.toggle_full_screen();
  f.layout.toggle_full_screen();
  EXPECT_EQ(full, (std::vector<bool>{true, false}));
  f.layout.open_sync_settings();
  EXPECT_EQ(f.ws->settings_section(), 4);
  EXPECT_EQ(f.ws->page(), "settings-4");
}

TEST(WorkspaceLayout, SavedNoticeCountsHiddenHosts) {
  Fixture f;
  f.host_list.search_changed("web");
  f.host_list.show_saved_notice({f.host(0).id, f.host(1).id});
  auto n = f.host_list.saved_notice_q();
  auto many = i18n::tr(i18n::Language::English, "hosts.saved_many");
  i18n::replace_all(many, "{count}", "2");
  EXPECT_EQ(n["title"].toString().toStdString(), many);
  EXPECT_EQ(n["actionId"].toString(), "saved-hosts-show");
  f.host_list.saved_notice_show();
  auto* page = static_cast<HostListModel*>(f.host_list.host_rows());
  std::size_t hosts = 0;
  for (auto& r : page->rows()) hosts += r.kind == HostListRow::host;
  EXPECT_EQ(hosts, 1u);  // only the hidden saved host
  EXPECT_EQ(f.host_list.saved_notice_q()["actionId"].toString(), "saved-hosts-back");
}

// A notice goes by itself after 4 s; a second save's notice is not cleared by
// the first one's timer; one whose hidden hosts are shown stays.
TEST(WorkspaceLayout, SavedNoticeGoesAfterFourSeconds) {
  Fixture f;
  auto& clock = static_cast<testing::FakeClock&>(f.ws->clock());
  f.host_list.show_saved_notice({f.host(0).id});
  ASSERT_TRUE(f.host_list.saved_notice());
  clock.advance(std::chrono::milliseconds(3000));
  f.host_list.show_saved_notice({f.host(1).id});  // the second save
  clock.advance(std::chrono::milliseconds(1500));  // past the first timer
  ASSERT_TRUE(f.host_list.saved_notice());
  EXPECT_EQ(f.host_list.saved_notice()->saved_ids, std::vector<RecordId>{f.host(1).id});
  clock.advance(std::chrono::milliseconds(2600));
  EXPECT_FALSE(f.host_list.saved_notice());
  // Hidden by the search: it goes after 4 s too, unless the user chose to see
  // the hidden hosts by then.
  f.host_list.search_changed("web");
  f.host_list.show_saved_notice({f.host(0).id, f.host(1).id});
  ASSERT_TRUE(f.host_list.saved_notice());
  ASSERT_FALSE(f.host_list.saved_notice()->hidden_ids.empty());
  clock.advance(std::chrono::milliseconds(3900));
  EXPECT_TRUE(f.host_list.saved_notice());
  clock.advance(std::chrono::milliseconds(200));
  EXPECT_FALSE(f.host_list.saved_notice());
  f.host_list.show_saved_notice({f.host(0).id, f.host(1).id});
  f.host_list.saved_notice_show();
  clock.advance(std::chrono::seconds(10));
  EXPECT_TRUE(f.host_list.saved_notice());
  // None of the ids listed: the older notice goes.
  f.host_list.show_saved_notice({RecordId{}});
  EXPECT_FALSE(f.host_list.saved_notice());
}

// Closing several tabs: the ended ones go at once, a single live one gets the
// one-tab question, no question is asked when nothing runs.
TEST(WorkspaceLayout, ClosingSeveralTabsAsksOnceForTheLiveOnes) {
  Fixture f;
  f.open(0, "a");
  f.open(1, "b");
  f.open(2, "c");
  f.sessions.ended.insert("b");
  const auto a = f.ws->tabs()[0].tab_key, c = f.ws->tabs()[2].tab_key;
  f.terminals.run_tab_menu(QString::number(a), "tabs.close_right");
  ASSERT_TRUE(f.ws->dialog());
  EXPECT_EQ(f.ws->dialog_title().toStdString(), i18n::tr(i18n::Language::English, "keyboard.action.close_tab"));
  EXPECT_EQ(f.terminals.closing_tabs(), (std::vector<std::uint64_t>{c}));
  ASSERT_EQ(f.ws->tabs().size(), 2u) << "the ended tab waits for nothing";
  EXPECT_EQ(f.sessions.closed, (std::vector<std::string>{"b"}));
  f.ws->submit_dialog(int(DialogRole::cancel));
  EXPECT_EQ(f.ws->tabs().size(), 2u);
  f.sessions.ended.insert("c");
  f.terminals.run_tab_menu(QString::number(a), "tabs.close_others");
  EXPECT_FALSE(f.ws->dialog());
  ASSERT_EQ(f.ws->tabs().size(), 1u);
  EXPECT_EQ(f.ws->tabs()[0].tab_key, a);
}

}  // namespace
}  // namespace korvane::desktop::workspace
