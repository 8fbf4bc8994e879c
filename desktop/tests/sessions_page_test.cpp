// The Sessions page's rules and its model over a backend the test holds:
// filters, offered actions, item names from keys, preview lines, a burst of
// change signals taken as one view, and links that name sessions not shown.
#include <gtest/gtest.h>

#include <QDateTime>

#include <QCoreApplication>

#include <thread>

#include "desktop/tests/core_application.h"
#include "desktop/tests/layout_fakes.h"
#include "desktop/tests/workspace_fakes.h"
#include "desktop/workspace/frame/workspace.h"
#include "desktop/workspace/hosts/host_list_page.h"
#include "desktop/workspace/sessions/sessions_page.h"
#include "desktop/ui/workspace_pages.h"
#include "mux/error.h"

namespace korvane::desktop::workspace::sessions {
namespace {

Row row(std::string key, Backend b, Group g, bool agent = false) {
  Row r;
  r.key = std::move(key);
  r.host_id = RecordId::make().to_string();
  r.name = r.key;
  r.backend = b;
  r.group = g;
  if (agent) r.agent = Agent{"p1", "claude", false, std::nullopt};
  return r;
}

TEST(SessionRows, FilterVisibility) {
  struct Case {
    Backend backend;
    bool agent;
    bool all, tmux, herdr, agents;
  } cases[] = {
      {Backend::tmux, false, true, true, false, false},
      {Backend::herdr_tui, false, true, false, true, false},
      {Backend::herdr_core, true, true, false, true, true},
      {Backend::plain, false, true, false, false, false},
      {Backend::plain, true, true, false, false, true},
  };
  for (const auto& c : cases) {
    const auto r = row("k", c.backend, Group::running, c.agent);
    EXPECT_EQ(visible(r, Filter::all), c.all);
    EXPECT_EQ(visible(r, Filter::tmux), c.tmux) << int(c.backend);
    EXPECT_EQ(visible(r, Filter::herdr), c.herdr) << int(c.backend);
    EXPECT_EQ(visible(r, Filter::agents), c.agents) << int(c.backend);
  }
}

TEST(SessionRows, OfferedActionsEndWithOpen) {
  auto r = row("k", Backend::herdr_tui, Group::needs_you, true);
  EXPECT_EQ(offered_actions(r), std::vector<Action>{Action::open});
  r.agent->pending = Pending{"req", "rm -rf build", {Action::open, Action::approve, Action::deny}};
  EXPECT_EQ(offered_actions(r), (std::vector<Action>{Action::approve, Action::deny, Action::open}));
  EXPECT_FALSE(offers(r, Action::reply));
  r.agent->pending->actions.clear();
  EXPECT_EQ(offered_actions(r), std::vector<Action>{Action::open});
}

TEST(SessionRows, ItemNamesFromKeysAndPreviewLines) {
  EXPECT_EQ(escaped_key("herdr:w1@/home/u/.config/herdr/herdr.sock"),
            "herdr_3aw1_40_2fhome_2fu_2f_2econfig_2fherdr_2fherdr_2esock");
  EXPECT_EQ(escaped_key("tmux:a b\n\"x\""), "tmux_3aa_20b_0a_22x_22");
  EXPECT_EQ(escaped_key("\xe2\x80\xae"), "_e2_80_ae");  // a right-to-left override stays out of the name
  // Two keys that differ only where they are escaped stay apart.
  EXPECT_NE(escaped_key("a_2f"), escaped_key("a/"));

  EXPECT_EQ(last_lines("a\nb\n", 40), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(last_lines("a\r\n\nb", 40), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(last_lines("1\n2\n3\n4\n", 2), (std::vector<std::string>{"3", "4"}));
  EXPECT_EQ(last_lines("1\n2\n", 0).size(), 1u);  // at least one line
  std::string many;
  for (int i = 0; i < 300; ++i) many += std::to_string(i) + "\n";
  EXPECT_EQ(last_lines(many, 1000).size(), 200u);  // at most 200
  // A screen's empty rows after its last output add nothing; a text of blanks is no line.
  EXPECT_EQ(last_lines("$ make\nok\n      \n\n\n", 40), (std::vector<std::string>{"$ make", "ok"}));
  EXPECT_EQ(last_lines("a\xc2\xa0\n\xe3\x80\x80 \t", 40), (std::vector<std::string>{"a"}));
  EXPECT_EQ(last_lines("a\xc3\xa9\n", 40), (std::vector<std::string>{"a\xc3\xa9"}));
  EXPECT_TRUE(last_lines(" \n \n", 40).empty());
  EXPECT_TRUE(blank({" ", "\t", ""}));
  EXPECT_TRUE(blank({}));
  EXPECT_FALSE(blank({" ", "x"}));
}

// A backend whose rows the test sets; it counts how often the page read them.
struct HeldBackend final : SessionsBackend {
  std::vector<Row>* rows_now;
  int* reads;
  std::function<void()>* changed;
  OpenSink* open;
  AnswerSink* answer = nullptr;
  std::vector<Row> rows() override {
    ++*reads;
    return *rows_now;
  }
  void watch(std::function<void()> c) override { *changed = std::move(c); }
  void on_open(OpenSink s) override { *open = std::move(s); }
  void on_answer(AnswerSink s) override {
    if (answer) *answer = std::move(s);
  }
  int* previews = nullptr;
  std::shared_ptr<void> preview(Row, std::function<void(Result<std::string>)>) override {
    if (previews) ++*previews;
    return nullptr;
  }
  std::vector<std::pair<Action, std::string>>* acted = nullptr;
  std::vector<std::function<void(Result<Outcome>)>>* answers = nullptr;
  std::shared_ptr<void> act(Row, Action a, std::string text, std::function<void(Result<Outcome>)> done) override {
    if (acted) acted->emplace_back(a, std::move(text));
    if (answers) answers->push_back(std::move(done));
    return std::make_shared<int>(0);
  }
  std::vector<std::pair<std::string, bool>>* wishes = nullptr;
  std::vector<std::function<void(Result<void>)>>* wish_answers = nullptr;
  std::shared_ptr<void> notify_when_done(Row r, bool on, std::function<void(Result<void>)> done) override {
    if (wishes) wishes->emplace_back(r.key, on);
    if (wish_answers) wish_answers->push_back(std::move(done));
    return std::make_shared<int>(0);
  }
  std::vector<std::string>* closes = nullptr;
  std::vector<std::function<void(Result<void>)>>* close_answers = nullptr;
  std::shared_ptr<void> close_session(Row r, std::function<void(Result<void>)> done) override {
    if (closes) closes->push_back(r.key);
    if (close_answers) close_answers->push_back(std::move(done));
    return std::make_shared<int>(0);
  }
  void host_connected(RecordId, std::string, RecordId) override {}
  std::vector<std::string>* withdrawn = nullptr;
  void withdraw_notice(const std::string& n) override {
    if (withdrawn) withdrawn->push_back(n);
  }
};

struct PageWorld {
  workspace::testing::FakeFocus focus;
  Workspace ws{i18n::Language::English, std::make_unique<workspace::testing::FakeClock>(), korvane::desktop::ui::workspace_pages};
  std::vector<Row> rows;
  int reads = 0;
  std::function<void()> changed;
  SessionsBackend::OpenSink open;
  SessionsBackend::AnswerSink answer;
  std::vector<std::pair<Action, std::string>> acted;
  std::vector<std::function<void(Result<Outcome>)>> answers;
  std::vector<std::pair<std::string, bool>> wishes;
  std::vector<std::function<void(Result<void>)>> wish_answers;
  std::vector<std::string> closes;
  std::vector<std::function<void(Result<void>)>> close_answers;
  int previews = 0;
  std::vector<std::string> withdrawn;
  std::unique_ptr<SessionsPage> page;
  PageWorld() {
    desktop::testing::ensure_core_application();
    ws.set_focus_host(&focus);
    auto b = std::make_unique<HeldBackend>();
    b->rows_now = &rows;
    b->reads = &reads;
    b->changed = &changed;
    b->open = &open;
    b->answer = &answer;
    b->acted = &acted;
    b->answers = &answers;
    b->wishes = &wishes;
    b->wish_answers = &wish_answers;
    b->closes = &closes;
    b->close_answers = &close_answers;
    b->previews = &previews;
    b->withdrawn = &withdrawn;
    page = std::make_unique<SessionsPage>(ws, std::move(b), nullptr);
  }
};

// The button of the card of `key` that does `act`; empty when the card has none.
QVariantMap card_button(const SessionsPage& page, const std::string& key, const char* act) {
  for (const auto& g : page.groups())
    for (const auto& c : g.toMap().value("cards").toList())
      if (c.toMap().value("key").toString().toStdString() == key)
        for (const auto& b : c.toMap().value("buttons").toList())
          if (b.toMap().value("act").toString() == QLatin1String(act)) return b.toMap();
  return QVariantMap{};
}

TEST(SessionsPageModel, ABurstOfSignalsIsOneReadOfTheView) {
  PageWorld w;
  ASSERT_TRUE(w.changed);
  const int before = w.reads;
  w.rows = {row("tmux:1", Backend::tmux, Group::detached)};
  // From core threads, many times, before the UI thread runs.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 250; ++i) w.changed();
    });
  for (auto& t : threads) t.join();
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  EXPECT_EQ(w.reads, before + 1);
  EXPECT_EQ(w.page->rows().size(), 1u);
  // A later signal is heard again.
  w.changed();
  QCoreApplication::processEvents();
  EXPECT_EQ(w.reads, before + 2);
}

TEST(SessionsPageModel, FiltersClearAHiddenSelectionAndLinksNeedAShownSession) {
  PageWorld w;
  w.rows = {row("herdr:w1@/s", Backend::herdr_tui, Group::running, true), row("tmux:2", Backend::tmux, Group::detached)};
  w.page->apply_view();
  w.page->show();
  w.page->select(QStringLiteral("herdr:w1@/s"));
  EXPECT_EQ(w.page->selected_q(), QStringLiteral("herdr:w1@/s"));
  w.page->set_filter(int(Filter::agents));  // it carries an agent: kept
  EXPECT_EQ(w.page->selected_q(), QStringLiteral("herdr:w1@/s"));
  w.page->set_filter(int(Filter::tmux));  // hidden: cleared
  EXPECT_TRUE(w.page->selected_q().isEmpty());
  EXPECT_EQ(w.page->preview().value("state").toString(), QStringLiteral("choose"));

  // A link to a key that is not in the view selects nothing and says so.
  w.page->open_link(w.rows[1].host_id, "tmux:other");
  EXPECT_TRUE(w.page->selected_q().isEmpty());
  EXPECT_EQ(w.ws.notice(), std::optional<std::string>("The session of this notification has ended or is not known on this device."));
  // A key of the view, but on another host, neither.
  w.page->open_link(w.rows[0].host_id, "tmux:2");
  EXPECT_TRUE(w.page->selected_q().isEmpty());
  w.page->open_link(w.rows[1].host_id, "tmux:2");
  EXPECT_EQ(w.page->selected_q(), QStringLiteral("tmux:2"));
}

// The tab ring walks the rows in the order the page lists them (by group, not
// as the view hands them in), through the shown page's filter, on from the row
// the page shows chosen; it reaches a page not shown through all its rows, as
// the page opens with all.
TEST(SessionsPageModel, TheTabRingWalksTheRowsAsThePageListsThem) {
  PageWorld w;
  auto& ring = w.ws.terminal_control();
  ring.set_session_list(w.page.get());
  EXPECT_FALSE(ring.cycle_tab(true));  // no tabs and no rows: the key goes on
  w.rows = {row("tmux:detached", Backend::tmux, Group::detached),
            row("herdr:w1@/s", Backend::herdr_tui, Group::running, true),
            row("tmux:asks", Backend::tmux, Group::needs_you, true)};
  w.page->apply_view();
  const auto chosen = [&] { return w.page->selected_q().toStdString(); };
  EXPECT_TRUE(ring.cycle_tab(true));
  EXPECT_TRUE(w.page->shown());
  EXPECT_EQ(chosen(), "tmux:asks");
  EXPECT_TRUE(ring.cycle_tab(true));
  EXPECT_EQ(chosen(), "herdr:w1@/s");
  EXPECT_EQ(w.page->preview().value("title").toString(), QStringLiteral("herdr:w1@/s"));
  EXPECT_TRUE(ring.cycle_tab(true));
  EXPECT_EQ(chosen(), "tmux:detached");
  EXPECT_TRUE(ring.cycle_tab(true));  // round again
  EXPECT_EQ(chosen(), "tmux:asks");
  EXPECT_TRUE(ring.cycle_tab(false));
  EXPECT_EQ(chosen(), "tmux:detached");

  // The Tmux filter: the herdr row is not in the ring while the page shows tmux alone.
  w.page->set_filter(int(Filter::tmux));
  EXPECT_TRUE(ring.cycle_tab(false));
  EXPECT_EQ(chosen(), "tmux:asks");
  EXPECT_TRUE(ring.cycle_tab(false));
  EXPECT_EQ(chosen(), "tmux:detached");

  // Away from the page nothing is chosen: previous starts at the last of all the rows.
  w.ws.show_hosts();
  EXPECT_FALSE(w.page->shown());
  w.page->set_filter(int(Filter::herdr));  // a filter left behind does not narrow the ring
  EXPECT_TRUE(ring.cycle_tab(false));
  EXPECT_TRUE(w.page->shown());
  EXPECT_EQ(w.page->filter_q(), int(Filter::all));
  EXPECT_EQ(chosen(), "tmux:detached");

  // A chosen row that leaves the view leaves no place: next starts at the first row.
  w.rows.pop_back();
  w.rows.erase(w.rows.begin());
  w.page->apply_view();
  EXPECT_TRUE(ring.cycle_tab(true));
  EXPECT_EQ(chosen(), "herdr:w1@/s");
  // One row alone: the key is taken and nothing changes.
  EXPECT_TRUE(ring.cycle_tab(true));
  EXPECT_EQ(chosen(), "herdr:w1@/s");
  ring.set_session_list(nullptr);
}

TEST(SessionsPageModel, OpenAndReconnectTakeATmuxSessionToItsOwnTab) {
  PageWorld w;
  auto vault = workspace::testing::fixture_vault(0);
  w.ws.host_list().set_host_book(vault.hosts, vault.groups, vault.tags, vault.endpoints);
  const vault::records::Host* host = nullptr;
  for (const auto& e : vault.hosts)
    if (!host) host = std::get_if<vault::records::Host>(&e);
  ASSERT_TRUE(host);
  std::vector<std::string> hosts_opened, tmux_opened;
  auto b = std::make_unique<HeldBackend>();
  b->rows_now = &w.rows;
  b->reads = &w.reads;
  b->changed = &w.changed;
  b->open = &w.open;
  SessionsPage page(w.ws, std::move(b), [&](const RecordId& h) { hosts_opened.push_back(h.to_string()); });
  page.set_open_tmux([&](const RecordId& h, const std::string& key, const std::string& name) {
    tmux_opened.push_back(h.to_string() + " " + key + " " + name);
  });
  auto tmux = row("tmux:1700000000:$3@/tmp/tmux-1000/default", Backend::tmux, Group::detached);
  tmux.host_id = host->id.to_string();
  tmux.name = "build";
  auto herdr = row("herdr:w1@/s", Backend::herdr_tui, Group::running, true);
  herdr.host_id = host->id.to_string();
  auto gone = row("tmux:5:$0@/s", Backend::tmux, Group::detached);  // its host is not saved here
  w.rows = {tmux, herdr, gone};
  page.apply_view();
  page.reconnect(QString::fromStdString(tmux.key));
  page.open(QString::fromStdString(tmux.key));
  page.open(QString::fromStdString(herdr.key));
  page.open(QString::fromStdString(gone.key));
  const auto expected = tmux.host_id + " " + tmux.key + " build";
  EXPECT_EQ(tmux_opened, (std::vector<std::string>{expected, expected}));
  EXPECT_EQ(hosts_opened, (std::vector<std::string>{herdr.host_id}));
  EXPECT_TRUE(w.ws.notice().has_value());  // the unsaved host's session says so
}

TEST(SessionsPageModel, AnswersOneAtATimeWithTheirOutcomeInTheNoticeLine) {
  PageWorld w;
  auto r = row("herdr:w1@/s", Backend::herdr_tui, Group::needs_you, true);
  r.agent->pending = Pending{"req-1", "rm -rf build", {Action::approve, Action::deny, Action::reply, Action::open}};
  w.rows = {r};
  w.page->apply_view();
  const auto key = QString::fromStdString(r.key);
  EXPECT_TRUE(w.page->approval().value("shown").toBool());
  w.page->send_reply(key, QStringLiteral("   "));  // blank: not sent
  EXPECT_TRUE(w.acted.empty());
  w.page->approve(key);
  w.page->approve(key);  // one answer per session while one runs
  w.page->send_reply(key, QStringLiteral(" yes "));
  ASSERT_EQ(w.acted.size(), 1u);
  EXPECT_EQ(w.acted[0].first, Action::approve);
  EXPECT_FALSE(w.page->approval().value("buttons").toList().front().toMap().value("enabled").toBool());
  w.answers[0](Outcome::busy);
  EXPECT_EQ(w.ws.notice(), std::optional<std::string>("An answer to this agent is still being sent. Try again in a moment."));
  w.page->send_reply(key, QStringLiteral(" yes "));
  ASSERT_EQ(w.acted.size(), 2u);
  EXPECT_EQ(w.acted[1], (std::pair<Action, std::string>{Action::reply, " yes "}));  // as typed
  w.answers[1](Outcome::confirmed);
  EXPECT_EQ(w.ws.notice(), std::optional<std::string>("Sent. The agent continues."));
  w.page->deny(key);
  w.answers[2](std::unexpected(CodedError::core(ErrorCode::connection_lost)));
  EXPECT_TRUE(w.ws.notice() && !w.ws.notice()->empty() && *w.ws.notice() != "Sent. The agent continues.");
}

// Each outcome is drawn the moment it comes: the window hears of the notice
// line's change (nothing else has to happen first), a later outcome replaces
// an earlier one, and the session shown is read again for what the answer changed.
TEST(SessionsPageModel, EachOutcomeIsShownAtOnceAndThePreviewReadAgain) {
  PageWorld w;
  auto a = row("herdr:w1@/s", Backend::herdr_tui, Group::needs_you, true);
  a.agent->pending = Pending{"req-1", "rm -rf build", {Action::approve, Action::deny, Action::reply, Action::open}};
  auto b = row("herdr:w2@/s", Backend::herdr_tui, Group::needs_you, true);
  b.agent->pending = Pending{"req-2", "make", {Action::approve, Action::deny, Action::open}};
  w.rows = {a, b};
  w.page->apply_view();
  w.page->show();
  w.page->select(QString::fromStdString(a.key));
  const int previews = w.previews;
  int drawn = 0;
  QObject::connect(&w.ws, &Workspace::changed, [&] { ++drawn; });
  w.page->approve(QString::fromStdString(a.key));
  w.page->deny(QString::fromStdString(b.key));
  ASSERT_EQ(w.answers.size(), 2u);
  drawn = 0;
  w.answers[0](Outcome::confirmed);
  EXPECT_GE(drawn, 1);
  EXPECT_EQ(w.ws.notice(), std::optional<std::string>("Sent. The agent continues."));
  EXPECT_EQ(w.previews, previews + 1);
  drawn = 0;
  w.answers[1](Outcome::aborted_unverified);
  EXPECT_GE(drawn, 1);
  EXPECT_EQ(w.ws.notice(), std::optional<std::string>("The request could not be checked again. Nothing was sent."));
}

// The card's agent line says only what the agent tells: an error, its
// request (a question or a command), or what it works on; an idle agent's
// card has none. A session a tab here shows says so; a session whose herdr
// link is down offers no answer (the bar passes it over) and says why.
TEST(SessionsPageModel, CardsSayWhatTheAgentTellsAndWhatCannotBeSent) {
  PageWorld w;
  auto idle = row("herdr:w1@/s", Backend::herdr_tui, Group::running, true);
  auto broken = row("herdr:w2@/s", Backend::herdr_tui, Group::needs_you, true);
  broken.agent->error = true;
  auto working = row("herdr:w3@/s", Backend::herdr_tui, Group::running, true);
  working.agent->activity = "fix the build";
  auto asking = row("herdr:w4@/s", Backend::herdr_tui, Group::needs_you, true);
  asking.agent->pending = Pending{"req", "Which branch?", {Action::reply, Action::open}, true};
  auto wants = row("tmux:1:$1@/t", Backend::tmux, Group::needs_you, true);
  wants.agent->pending = Pending{"req", "rm -rf build", {Action::approve, Action::deny, Action::open}};
  wants.open_here = true;
  auto cut = row("herdr:w5@/s", Backend::herdr_tui, Group::needs_you, true);
  cut.agent->pending = Pending{"req", "rm -rf /", {Action::approve, Action::deny, Action::reply, Action::open}};
  cut.link_down = true;
  w.rows = {cut, idle, broken, working, asking, wants};
  w.page->apply_view();
  auto card = [&](const Row& r) {
    for (const auto& g : w.page->groups())
      for (const auto& c : g.toMap().value("cards").toList())
        if (c.toMap().value("key").toString().toStdString() == r.key) return c.toMap();
    return QVariantMap{};
  };
  EXPECT_EQ(card(idle).value("agentLine").toString(), QString());
  EXPECT_EQ(card(broken).value("agentLine").toString(), QStringLiteral("claude stopped with an error"));
  EXPECT_EQ(card(working).value("agentLine").toString(), QStringLiteral("Agent working: fix the build"));
  EXPECT_EQ(card(asking).value("agentLine").toString(), QStringLiteral("Question: Which branch?"));
  EXPECT_EQ(card(wants).value("agentLine").toString(), QStringLiteral("Wants to run: rm -rf build"));
  EXPECT_EQ(card(wants).value("openHere").toString(), QStringLiteral("open here"));
  EXPECT_EQ(card(idle).value("openHere").toString(), QString());
  // The link down: every answer dimmed, Open kept, the reason given, and the bar on the next row.
  EXPECT_FALSE(card(cut).value("linkLine").toString().isEmpty());
  EXPECT_FALSE(card_button(*w.page, cut.key, "allow").value("enabled").toBool());
  EXPECT_FALSE(card_button(*w.page, cut.key, "reply").value("enabled").toBool());
  EXPECT_TRUE(card_button(*w.page, cut.key, "open").value("enabled").toBool());
  EXPECT_TRUE(card_button(*w.page, wants.key, "allow").value("enabled").toBool());
  EXPECT_EQ(w.page->approval().value("key").toString().toStdString(), asking.key);  // the first that can be answered
  w.page->approve(QString::fromStdString(cut.key));
  EXPECT_TRUE(w.acted.empty());
  w.page->select(QString::fromStdString(cut.key));
  EXPECT_TRUE(w.page->preview().value("busy").toBool());
}

// The kind line is the chip only for a tmux session without an agent; a
// waiting agent's card says how long it has waited; a held connection says
// until when, as a time of day in UTC; an unreadable dialog says why only
// Open is there.
TEST(SessionsPageModel, CardLinesTellTheKindTheWaitAndTheHold) {
  PageWorld w;
  auto one = row("tmux:1:$1@/t", Backend::tmux, Group::running);
  one.windows = 1;
  auto none = row("tmux:1:$2@/t", Backend::tmux, Group::detached);
  none.windows = 0;
  auto agent = row("tmux:1:$3@/t", Backend::tmux, Group::needs_you, true);
  agent.windows = 2;
  agent.agent->blocked = true;
  agent.waiting_since = QDateTime::currentMSecsSinceEpoch() - 5 * 60'000 - 500;
  auto herdr = row("herdr:w1@/s", Backend::herdr_tui, Group::needs_you, true);
  herdr.agent->blocked = true;
  herdr.unreadable = true;
  herdr.held_until = 1'700'000'000'000;
  w.rows = {one, none, agent, herdr};
  w.page->apply_view();
  auto card = [&](const Row& r) {
    for (const auto& g : w.page->groups())
      for (const auto& c : g.toMap().value("cards").toList())
        if (c.toMap().value("key").toString().toStdString() == r.key) return c.toMap();
    return QVariantMap{};
  };
  EXPECT_EQ(card(one).value("detail").toString(), QStringLiteral("tmux \u00b7 1 window"));
  EXPECT_EQ(card(none).value("detail").toString(), QStringLiteral("tmux \u00b7 0 windows"));
  EXPECT_EQ(card(agent).value("detail").toString(), QStringLiteral("tmux"));
  EXPECT_EQ(card(herdr).value("detail").toString(), QStringLiteral("Herdr"));
  EXPECT_EQ(card(agent).value("waitingLine").toString(), QStringLiteral("waiting for 5 minutes"));
  EXPECT_EQ(card(one).value("waitingLine").toString(), QString());
  EXPECT_EQ(card(herdr).value("heldOpen").toString(), QStringLiteral("connection held until 22:13 UTC"));
  EXPECT_EQ(card(one).value("heldOpen").toString(), QString());
  EXPECT_TRUE(card(herdr).value("linkLine").toString().startsWith(QStringLiteral("Herdr's answers about this agent's dialog")));
  EXPECT_EQ(card(agent).value("linkLine").toString(), QString());
  // Before the epoch it is still a time of the day.
  EXPECT_EQ(utc_time_of_day(-60'000), "23:59 UTC");
  EXPECT_EQ(utc_time_of_day(-1), "23:59 UTC");
  EXPECT_EQ(utc_time_of_day(0), "00:00 UTC");
}

// A card's Reply chooses the card and hands the preview's reply field the
// keys; a card that takes no reply gets no such focus.
TEST(SessionsPageModel, ACardsReplyGivesThePreviewsFieldTheKeys) {
  PageWorld w;
  auto asking = row("tmux:1:$1@/t", Backend::tmux, Group::needs_you, true);
  asking.agent->pending = Pending{"req", "Which branch?", {Action::reply, Action::open}, true};
  auto other = row("tmux:1:$2@/t", Backend::tmux, Group::running, true);
  w.rows = {asking, other};
  w.page->apply_view();
  w.page->show();
  QStringList focused;
  QObject::connect(w.page.get(), &SessionsPage::focus_reply, [&](const QString& where) { focused << where; });
  w.page->reply_to(QString::fromStdString(other.key));
  EXPECT_TRUE(focused.isEmpty());
  w.page->reply_to(QString::fromStdString(asking.key));
  EXPECT_EQ(w.page->selected_q().toStdString(), asking.key);
  EXPECT_EQ(focused, QStringList{QStringLiteral("preview")});
  EXPECT_TRUE(w.page->preview().value("reply").toBool());
}

// A notification's answers: a click on it raises the window and shows the
// session; Allow while the window is locked sends nothing and only opens the
// page on that session; unlocked, it is sent as from the bar.
TEST(SessionsPageModel, NotificationsRaiseTheWindowAndAreNotAnsweredWhileLocked) {
  PageWorld w;
  int raised = 0;
  w.page->raise_window = [&] { ++raised; };
  auto r = row("herdr:w1@/s", Backend::herdr_tui, Group::needs_you, true);
  r.agent->pending = Pending{"req-1", "rm -rf build", {Action::approve, Action::deny, Action::open}};
  w.rows = {r};
  w.page->apply_view();
  ASSERT_TRUE(w.open && w.answer);
  const auto key = QString::fromStdString(r.key);

  // Delivered from the notifier's thread, run on the UI thread.
  std::thread([&] { w.open(r.host_id, r.key, "p1"); }).join();
  QCoreApplication::processEvents();
  EXPECT_EQ(raised, 1);
  EXPECT_TRUE(w.page->shown());
  EXPECT_EQ(w.page->selected_q(), key);

  // Away on another page, then locked.
  w.ws.show_hosts();
  ASSERT_FALSE(w.page->shown());
  w.ws.set_locked(true);
  std::thread([&] { w.answer(r.host_id, r.key, "p1", Action::approve, "", "agent:n1"); }).join();
  std::thread([&] { w.answer(r.host_id, r.key, "p1", Action::reply, "use make clean", "agent:n1"); }).join();
  QCoreApplication::processEvents();
  EXPECT_TRUE(w.acted.empty());
  EXPECT_TRUE(w.page->shown());
  EXPECT_EQ(w.page->selected_q(), key);

  w.ws.set_locked(false);
  std::thread([&] { w.answer(r.host_id, r.key, "p1", Action::deny, "", "agent:n1"); }).join();
  QCoreApplication::processEvents();
  ASSERT_EQ(w.acted.size(), 1u);
  EXPECT_EQ(w.acted[0].first, Action::deny);
  EXPECT_EQ(raised, 1);  // an answer does not raise the window
  EXPECT_TRUE(w.withdrawn.empty());
  w.answers[0](Outcome::confirmed);
  // Answered, the notification goes from the screen.
  EXPECT_EQ(w.withdrawn, std::vector<std::string>{"agent:n1"});

  // A typed reply from the notification: sent as typed where the request
  // takes one (an empty one too), refused where it no longer does.
  std::thread([&] { w.answer(r.host_id, r.key, "p1", Action::reply, "use make clean", "agent:n1"); }).join();
  QCoreApplication::processEvents();
  EXPECT_EQ(w.acted.size(), 1u);
  EXPECT_EQ(w.ws.notice(), std::optional<std::string>(i18n::tr(i18n::Language::English, "sessions.outcome.aborted_changed")));
  r.agent->pending->actions.push_back(Action::reply);
  w.rows = {r};
  std::thread([&] { w.answer(r.host_id, r.key, "p1", Action::reply, "use make clean", "agent:n1"); }).join();
  QCoreApplication::processEvents();
  ASSERT_EQ(w.acted.size(), 2u);
  EXPECT_EQ(w.acted[1], std::make_pair(Action::reply, std::string("use make clean")));
  w.answers[1](Outcome::confirmed);
  std::thread([&] { w.answer(r.host_id, r.key, "p1", Action::reply, "", "agent:n1"); }).join();
  QCoreApplication::processEvents();
  ASSERT_EQ(w.acted.size(), 3u);
  EXPECT_EQ(w.acted[2], std::make_pair(Action::reply, std::string()));
}

// The card's "Notify when done": offered where there is an end to tell (an
// agent's work, a plain shell's next command), asked of the manager once at a
// time, and showing the wish as the manager keeps it.
TEST(SessionsPageModel, NotifyWhenDoneAsksTheManagerAndShowsItsAnswer) {
  PageWorld w;
  auto agent = row("tmux:1:$1@/s", Backend::tmux, Group::running, true);
  auto bare = row("tmux:2:$2@/s", Backend::tmux, Group::detached);
  w.rows = {agent, bare};
  w.page->apply_view();
  auto button = [&](const std::string& key) { return card_button(*w.page, key, "notify"); };
  EXPECT_EQ(button(agent.key).value("text").toString(), QStringLiteral("Notify when done"));
  EXPECT_TRUE(button(agent.key).value("enabled").toBool());
  EXPECT_FALSE(button(agent.key).value("checked").toBool());
  // Nothing works there to end: shown, not offered.
  EXPECT_FALSE(button(bare.key).value("enabled").toBool());
  w.page->toggle_notify(QString::fromStdString(bare.key));
  w.page->toggle_notify(QStringLiteral("tmux:gone"));
  EXPECT_TRUE(w.wishes.empty());

  w.page->toggle_notify(QString::fromStdString(agent.key));
  w.page->toggle_notify(QString::fromStdString(agent.key));  // one question at a time
  ASSERT_EQ(w.wishes, (std::vector<std::pair<std::string, bool>>{{agent.key, true}}));
  EXPECT_FALSE(button(agent.key).value("enabled").toBool());
  // The manager keeps the wish: the view shows it.
  w.rows[0].notify_on_done = true;
  w.wish_answers[0](Result<void>{});
  EXPECT_EQ(button(agent.key).value("text").toString(), QStringLiteral("Notifies you when done"));
  EXPECT_TRUE(button(agent.key).value("checked").toBool());
  EXPECT_TRUE(button(agent.key).value("enabled").toBool());
  // Taken back; a failure is told and the view stays as the manager has it.
  w.page->toggle_notify(QString::fromStdString(agent.key));
  ASSERT_EQ(w.wishes.size(), 2u);
  EXPECT_EQ(w.wishes[1], (std::pair<std::string, bool>{agent.key, false}));
  w.wish_answers[1](std::unexpected(CodedError::core(ErrorCode::not_found)));
  EXPECT_TRUE(w.ws.notice() && !w.ws.notice()->empty());
  EXPECT_TRUE(button(agent.key).value("checked").toBool());
  // A wish made stays open to be taken back, whatever the session shows now.
  w.rows[0].agent.reset();
  w.page->apply_view();
  EXPECT_TRUE(button(agent.key).value("enabled").toBool());
}

// Only a tmux session's card offers to end it; one ending at a time per
// session, and a refusal is told while the card stays as the view has it.
TEST(SessionsPageModel, CloseSessionIsOfferedOnTmuxCardsAndAFailureIsTold) {
  PageWorld w;
  auto tmux = row("tmux:1:$1@/s", Backend::tmux, Group::detached);
  auto herdr = row("herdr:a@/h", Backend::herdr_tui, Group::running);
  auto plain = row("plain:p", Backend::plain, Group::running);
  w.rows = {tmux, herdr, plain};
  w.page->apply_view();
  auto button = [&](const std::string& key) { return card_button(*w.page, key, "close"); };
  EXPECT_EQ(button(tmux.key).value("text").toString(), QStringLiteral("Close session"));
  EXPECT_TRUE(button(tmux.key).value("enabled").toBool());
  EXPECT_TRUE(button(herdr.key).isEmpty());
  EXPECT_TRUE(button(plain.key).isEmpty());
  w.page->close_session(QString::fromStdString(herdr.key));
  w.page->close_session(QStringLiteral("tmux:gone"));
  EXPECT_TRUE(w.closes.empty());

  w.page->close_session(QString::fromStdString(tmux.key));
  w.page->close_session(QString::fromStdString(tmux.key));
  ASSERT_EQ(w.closes, std::vector<std::string>{tmux.key});
  EXPECT_FALSE(button(tmux.key).value("enabled").toBool());
  w.close_answers[0](std::unexpected(CodedError::from_mux(mux::MuxError::of(mux::MuxError::Kind::session_gone))));
  EXPECT_TRUE(w.ws.notice() && !w.ws.notice()->empty());
  EXPECT_TRUE(button(tmux.key).value("enabled").toBool());
}

}  // namespace
}  // namespace korvane::desktop::workspace::sessions
