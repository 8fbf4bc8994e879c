// The snippets page without QML: its editor's change check, the draft it
// saves, a refused save or delete, a run through the fill dialog into a tab,
// and the multi-line question.
#include <gtest/gtest.h>

#include <deque>
#include <map>

#include "common/display_safe.h"
#include "desktop/tests/layout_fakes.h"
#include "desktop/tests/workspace_fakes.h"
#include "desktop/workspace/frame/workspace.h"
#include "desktop/workspace/frame/workspace_layout.h"
#include "desktop/workspace/hosts/host_list_page.h"
#include "desktop/workspace/terminals/terminal_tabs.h"
#include "desktop/workspace/snippets/snippet_dialog.h"
#include "desktop/workspace/snippets/snippets_page.h"
#include "desktop/ui/workspace_pages.h"

namespace korvane::desktop::workspace::snippets {
namespace {

using vault::records::Snippet;
using vault::records::SnippetVariable;
using vault::records::VariableKind;
namespace hs = core::hostbook::snippets;

// Gives the record a fresh id on each call, so two snippets of equal text are still different
// records to code that looks them up by id. Fields not set here keep the record's defaults.
Snippet snippet(std::string name, std::string body, std::vector<SnippetVariable> vars = {}) {
  Snippet s;
  s.id = RecordId::make();
  s.name = std::move(name);
  s.body = std::move(body);
  s.variables = std::move(vars);
  return s;
}

// The editor as it stands right after a saved snippet was opened: the saved_ copies and the fields
// the user edits start out equal, so a later difference between them is an edit. The rows are
// worked out from the command and the saved variables, with no earlier rows to carry over.
EditorState opened(const Snippet& s) {
  EditorState e;
  e.id = s.id;
  e.saved_name = e.name = s.name;
  e.saved_command = e.command = s.body;
  e.saved_newline = e.send_newline = s.send_newline;
  e.rows = placeholder_rows(s.body, {}, s.variables);
  return e;
}

// Each case opens a saved snippet, makes one edit and asks unchanged_snippet_id() whether the
// editor still matches the record. An id in the answer means there is nothing to save.
TEST(SnippetRules, EditorChangeCheck) {
  const auto plain = snippet("disk", "df -h");
  // The two placeholders get their defaults from different places: svc carries nginx inside the
  // command, unit takes x from its variable record. In the cases below rows[0] is svc and rows[1]
  // is unit, the order of the command.
  const auto asks = snippet("restart", "systemctl restart {{svc=nginx}} {{unit}}",
                            {{"unit", std::nullopt, "x", {}}});
  const std::vector<Snippet> saved{plain, asks};
  struct Case {
    const char* what;
    const Snippet* s;
    std::function<void(EditorState&)> edit;
    bool unchanged;
  };
  // What counts is the value, not whether a field was touched: "disk" with an x typed and deleted
  // equals the saved name, while "disk " with a space does not. The startup hosts take part too,
  // although opened() leaves them empty.
  const Case cases[] = {
      {"opened as saved", &plain, [](EditorState&) {}, true},
      {"a character typed and deleted", &plain, [](EditorState& e) { e.name += "x"; e.name.pop_back(); }, true},
      {"a trailing space in the name", &plain, [](EditorState& e) { e.name += " "; }, false},
      {"the command", &plain, [](EditorState& e) { e.command = "df -h /"; }, false},
      {"the behaviour", &plain, [](EditorState& e) { e.send_newline = false; }, false},
      {"a start-up host", &plain, [](EditorState& e) { e.hosts.push_back(RecordId::make()); }, false},
      {"placeholders as saved", &asks, [](EditorState&) {}, true},
      // The command's own default shows in its row and counts as no default.
      {"the inline default shown", &asks, [](EditorState& e) { ASSERT_EQ(e.rows[0].default_value, "nginx"); }, true},
      {"the inline default cleared", &asks, [](EditorState& e) { e.rows[0].default_value.clear(); }, true},
      {"a question added", &asks, [](EditorState& e) { e.rows[1].question = "Which unit?"; }, false},
      {"a default changed", &asks, [](EditorState& e) { e.rows[1].default_value = "y"; }, false},
      {"marked secret", &asks, [](EditorState& e) { e.rows[0].secret = true; }, false},
  };
  for (const auto& c : cases) {
    // A new state for each case, so that no edit carries over into the next one.
    auto e = opened(*c.s);
    c.edit(e);
    EXPECT_EQ(unchanged_snippet_id(e, saved).has_value(), c.unchanged) << c.what;
  }
  // A new snippet is never "unchanged"; a saved one that left the list, with rows shown, is changed.
  EXPECT_FALSE(unchanged_snippet_id(EditorState{}, saved));
  EXPECT_FALSE(unchanged_snippet_id(opened(asks), {plain}));
  // A command without placeholders has no rows to compare with a record, so the saved_ copies
  // alone settle the answer, even with an empty list.
  EXPECT_TRUE(unchanged_snippet_id(opened(plain), {}));
}

// Follows the rows from the command text to the draft that is saved: first what a command yields,
// then what survives a change of the command, and last what draft_of() makes of a new and of an
// edited snippet.
TEST(SnippetRules, PlaceholderRowsAndTheDraft) {
  const auto saved = std::vector<SnippetVariable>{{"b", "Which b?", "2", {VariableKind::Type::secret, {}}}};
  // Five marks give two rows. The second {{a}} repeats the first, {{host.name}} is filled from the
  // host and not asked, and the backslash makes {{c}} plain text. a gets its default 1 from the
  // command; b gets its question, default and secret flag from the saved variable.
  auto rows = placeholder_rows("{{a=1}} {{host.name}} {{b}} {{a}} \\{{c}}", {}, saved);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (PlaceholderRow{"a", "", "1", false}));
  EXPECT_EQ(rows[1], (PlaceholderRow{"b", "Which b?", "2", true}));
  // Typed rows stay by name as the command changes; a dropped name goes.
  rows[0].question = "typed";
  rows = placeholder_rows("{{z}} {{a=1}}", rows, saved);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].name, "z");
  // The row of a was at index 0 before and is at index 1 now. Its typed text moved with it, so
  // rows are matched by name and not by position.
  EXPECT_EQ(rows[1].question, "typed");

  // No id and no saved_ copies are set, so this stands for a new snippet. The command names a
  // before z while the rows hold z before a; the entries of the draft follow the rows, which is
  // why entry 0 is z with "zz".
  EditorState e;
  e.name = "n";
  e.command = "{{a=1}} {{z}}";
  e.rows = rows;
  e.rows[0].default_value = "zz";
  auto d = draft_of(e);
  EXPECT_FALSE(d.baseline);
  ASSERT_EQ(d.entries.size(), 2u);
  EXPECT_EQ(d.entries[0].default_value.view(), "zz");
  EXPECT_EQ(d.entries[1].default_value.view(), "");  // already in the command
  EXPECT_EQ(d.entries[1].label, "typed");
  const auto s = snippet("n", "ls");
  auto edited = opened(s);
  edited.command = "ls -l";
  d = draft_of(edited);
  // An edited snippet carries both texts: the baseline keeps "ls" as it was opened, the draft
  // itself has "ls -l". The new snippet above had no baseline, and that is how the fake backend
  // below tells an update from a new record.
  ASSERT_TRUE(d.baseline);
  EXPECT_EQ(d.id, s.id);
  EXPECT_EQ(d.baseline->body.view(), "ls");
  EXPECT_EQ(d.body.view(), "ls -l");
}

// What the user reads in place of raw text or an error code. A label that is missing or only
// blanks gives way to the variable's name, control and direction characters are written out as
// codes, and already_exists reads differently after a save than after a run.
TEST(SnippetRules, TextsShown) {
  EXPECT_EQ(fill_label(std::string("  \t"), "name"), "name");
  EXPECT_EQ(fill_label(std::nullopt, "name"), "name");
  EXPECT_EQ(fill_label(std::string("Which\x1b[31m?"), "x"), "Which\\u{1b}[31m?");
  // The preview ends at the first line break, so "second" is gone, and the direction override
  // before the break appears as its code. display_safe_lines() below keeps line breaks and writes
  // out only the tab.
  EXPECT_EQ(command_preview("first\u202e\nsecond"), "first\\u{202e}");
  EXPECT_EQ(display_safe_lines("a\tb\nc\n"), "a\\u{9}b\nc\n");
  const auto l = i18n::Language::English;
  EXPECT_EQ(validation_notice(l, CodedError::core(ErrorCode::already_exists)), i18n::tr(l, "snippets.changed"));
  EXPECT_EQ(run_notice(l, CodedError::core(ErrorCode::already_exists)), i18n::tr(l, "snippets.fill.changed"));
  EXPECT_EQ(run_notice(l, CodedError::core(ErrorCode::invalid_input)), i18n::tr(l, "snippets.invalid"));
}

// Answers when the test says so, in order.
struct FakeBackend final : SnippetBackend {
  // The fake's store. Calls read or change it at once, while their answers wait in pending, so a
  // test can look at the store before the page has heard anything.
  std::vector<Snippet> stored;
  // Answers not yet given, oldest first. Each one holds its own copy of what it will report, so
  // changing the fields of the fake afterwards does not alter an answer already queued.
  std::deque<std::function<void()>> pending;
  // While one of these is set, the matching call answers with that error. It stays in force until
  // the test resets it.
  std::optional<CodedError> refuse_save, refuse_prepare;
  std::vector<std::pair<std::string, std::string>> entered;  // what the last run was given
  // What prepare() hands back. Unset stands for "echo x" with a newline sent after it and a
  // question wanted before several lines.
  std::optional<hs::RunAnswer> answer;
  // The hosts given with the last save that was not refused.
  std::vector<RecordId> startup_hosts;

  void list(std::function<void(Result<std::vector<SnippetRow>>)> done) override {
    std::vector<SnippetRow> rows(stored.begin(), stored.end());
    pending.push_back([done, rows] { done(rows); });
  }
  // A draft with a baseline keeps its id and replaces the stored record, one without gets a new
  // id. Either way the record goes to the back, so stored.back() is the one saved last. Just the
  // name and the body are kept, not the draft's entries. A refused save returns before it touches
  // stored or startup_hosts.
  void save(hs::Draft d, std::vector<RecordId> hosts, std::function<void(Result<RecordId>)> done) override {
    if (refuse_save) return pending.push_back([done, e = *refuse_save] { done(std::unexpected(e)); });
    startup_hosts = hosts;
    auto s = snippet(d.name, std::string(d.body.view()));
    if (d.baseline) s.id = d.id;
    std::erase_if(stored, [&](auto& x) { return x.id == s.id; });
    stored.push_back(s);
    pending.push_back([done, id = s.id] { done(id); });
  }
  // Does not compare the baseline, and answers with success even when the id is not stored.
  void remove(RecordId id, hs::Baseline, std::function<void(Result<void>)> done) override {
    std::erase_if(stored, [&](auto& x) { return x.id == id; });
    pending.push_back([done] { done({}); });
  }
  // Offers each variable the stored snippet uses with the value "remembered", as if an earlier run
  // had left it. An id that is not stored gives an empty list of fields, not a missing one.
  void fill(RecordId id, std::function<void(Result<std::optional<FillFields>>)> done) override {
    FillFields fields;
    for (auto& s : stored)
      if (s.id == id)
        for (auto& f : vault::ops::snippets::used_variables(s)) fields.push_back({f, std::string("remembered")});
    pending.push_back([done, fields] { done(std::optional<FillFields>(fields)); });
  }
  // The values are noted before the refusal is looked at, so entered shows them for a refused run
  // as well. They do not go into the text that comes back: a test that wants to know what was
  // typed reads entered, not the text sent.
  void prepare(hs::RunRequest r, std::function<void(Result<hs::RunAnswer>)> done) override {
    entered.clear();
    for (auto& [k, v] : r.entered) entered.emplace_back(k, std::string(v.view()));
    if (refuse_prepare) return pending.push_back([done, e = *refuse_prepare] { done(std::unexpected(e)); });
    hs::RunAnswer a{SecretString(answer ? answer->text.view() : "echo x"), answer ? answer->send_newline : true,
                    answer ? answer->confirm_multiline : true};
    // std::function needs a callable that can be copied. The shared_ptr keeps the lambda copyable,
    // while the answer itself is moved out when the entry runs, which happens once.
    pending.push_back([done, a = std::make_shared<hs::RunAnswer>(std::move(a))] { done(std::move(*a)); });
  }
  // Set: the start-up snippet each host gets from the host book (its groups', say).
  std::optional<std::map<RecordId, std::optional<RecordId>>> resolved;
  // False until a test sets resolved; the page then goes by the startup snippet in the host's own
  // record. Once it is true, the page asks startup_snippet() instead.
  bool resolves_startup() const override { return resolved.has_value(); }
  // Needs resolved to be set, since it reads the map without a check. A host that is not in the
  // map gets the same answer as one mapped to nothing: no snippet.
  void startup_snippet(RecordId host, std::function<void(Result<std::optional<RecordId>>)> done) override {
    auto it = resolved->find(host);
    pending.push_back([done, id = it == resolved->end() ? std::nullopt : it->second] { done(id); });
  }
  // Set: start-up snippets go to the core, which answers this.
  std::optional<Result<core::services::StartupRunOutcome>> on_connect;
  // Session and run of each handover, in the order of the calls. An entry is there as soon as
  // run_startup() was called, before its answer is delivered.
  std::vector<std::pair<std::string, core::services::PendingSnippetRun>> startup_runs;
  bool runs_on_connect() const override { return on_connect.has_value(); }
  // Needs on_connect to be set. The answer is copied at the call, so a test can change on_connect
  // between two rounds without touching a run already under way.
  void run_startup(const std::string& session, core::services::PendingSnippetRun run, StartupDone done) override {
    startup_runs.emplace_back(session, std::move(run));
    pending.push_back([done, r = *on_connect] { done(r); });
  }
  // Goes on until the queue is empty, which includes answers queued by the callbacks it runs. One
  // call thus carries a run that asks nothing from the answer of fill() through that of prepare()
  // to the send. An entry leaves the queue before it runs, so a callback that settles again does
  // not meet it twice.
  void settle() {
    while (!pending.empty()) {
      auto f = std::move(pending.front());
      pending.pop_front();
      f();
    }
  }
};

// A workspace and the page on top of it, with the backend and the sending faked. The page owns the
// backend; the fixture keeps a bare pointer that is good for as long as page lives. page is
// declared after ws, so it is destroyed before the workspace it was built on.
struct PageFixture {
  std::unique_ptr<Workspace> ws = std::make_unique<Workspace>(i18n::Language::English, std::make_unique<testing::FakeClock>(), korvane::desktop::ui::workspace_pages);
  testing::FakeSessions sessions;
  FakeBackend* backend = nullptr;
  std::unique_ptr<SnippetsPage> page;
  // Session, text and submit flag of each send, in order.
  std::vector<std::tuple<std::string, std::string, bool>> sent;
  std::vector<std::pair<bool, bool>> restricted;  // (restricted, confirmed) of each send
  Result<void> send_result{};
  PageFixture() {
    ws->terminals().set_session_actions(&sessions);
    auto b = std::make_unique<FakeBackend>();
    backend = b.get();
    page = std::make_unique<SnippetsPage>(*ws, std::move(b));
    // Takes the place of typing into a terminal. Both lists grow in the same call, so index i in
    // sent and in restricted is the same send.
    page->runner().set_send([this](const std::string& s, core::session::SessionInput input, bool confirmed) {
      sent.emplace_back(s, input.text, input.submit);
      restricted.emplace_back(input.restricted, confirmed);
      return send_result;
    });
  }
  // Null when no dialog is open and also when the open one has another kind of model. A test that
  // must rule out dialogs of all kinds asks ws->dialog() instead.
  SnippetDialog* dialog() {
    return ws->dialog() ? dynamic_cast<SnippetDialog*>(ws->dialog()->model.get()) : nullptr;
  }
  // The shell opens before the page, so the page has a tab to run in from the start. settle()
  // delivers the snippet list the page asks for on opening.
  void open_with_tab() {
    ws->terminals().open_local_shell("s1");
    ASSERT_EQ(ws->active_tab(), 0u);
    page->open_page();
    backend->settle();
    ASSERT_TRUE(ws->snippet_editor());
  }
  // Saves through the page's own calls and not by writing to the store, so afterwards the editor
  // shows the saved snippet, without unsaved edits, and can run it.
  void make(const QString& name, const QString& command) {
    page->new_snippet();
    page->set_name(name);
    page->set_command(command);
    page->save();
    backend->settle();
  }
};

// A whole run, one round of answers at a time: the first settle() after run_target() brings the
// fields and with them the dialog, submit() asks for the prepared text, and the next settle()
// delivers that text and so the send.
TEST(SnippetsPage, SaveRunThroughTheFillDialogIntoTheTab) {
  PageFixture f;
  f.open_with_tab();
  EXPECT_FALSE(f.ws->active_tab());  // the page is in front
  f.make("greet", "echo {{who}}");
  ASSERT_EQ(f.backend->stored.size(), 1u);
  EXPECT_FALSE(f.page->is_new());
  EXPECT_FALSE(f.page->has_changes());
  EXPECT_TRUE(f.page->target_enabled());
  EXPECT_NE(f.page->target_text().toStdString().find("Run in"), std::string::npos);

  f.page->run_target();
  f.backend->settle();
  auto* d = f.dialog();
  ASSERT_TRUE(d);
  ASSERT_EQ(d->values().size(), 1u);
  EXPECT_EQ(d->values()[0].text, "remembered");  // offered again
  // Replaces the offered value, so that entered can tell what was typed from what was remembered.
  d->set_text(0, "world");
  d->submit();
  f.backend->settle();
  EXPECT_FALSE(f.ws->dialog());
  EXPECT_EQ(f.backend->entered, (std::vector<std::pair<std::string, std::string>>{{"who", "world"}}));
  ASSERT_EQ(f.sent.size(), 1u);
  // The text is the fake's fixed answer and true is its newline flag. The typed "world" shows only
  // in entered.
  EXPECT_EQ(f.sent[0], std::make_tuple(std::string("s1"), std::string("echo x"), true));
  EXPECT_EQ(f.ws->active_tab(), 0u);  // the tab comes to the front
}

TEST(SnippetsPage, RefusalsBecomeNotices) {
  PageFixture f;
  f.open_with_tab();
  f.make("greet", "echo hi");
  // Changed elsewhere: the editor keeps the user's text and says so.
  f.page->set_command("echo changed");
  f.backend->refuse_save = CodedError::core(ErrorCode::already_exists);
  f.page->save();
  f.backend->settle();
  EXPECT_EQ(f.page->command_q(), "echo changed");
  EXPECT_EQ(f.ws->layout().notice(), i18n::tr(i18n::Language::English, "snippets.changed"));
  EXPECT_TRUE(f.ws->snippet_editor() && f.ws->snippet_editor()->changed);
  EXPECT_FALSE(f.page->target_enabled());  // unsaved edits never run

  // A run refused because the snippet changed while it was shown.
  f.backend->refuse_save.reset();
  // This save has to go through first: with edits still unsaved the run would stop at the disabled
  // target and never reach the refusal it is meant to meet.
  f.page->save();
  f.backend->settle();
  f.backend->refuse_prepare = CodedError::core(ErrorCode::already_exists);
  f.page->run_target();
  f.backend->settle();
  EXPECT_TRUE(f.sent.empty());
  EXPECT_EQ(f.ws->layout().notice(), i18n::tr(i18n::Language::English, "snippets.fill.changed"));

  // The tab went meanwhile: nothing is sent.
  f.backend->refuse_prepare.reset();
  f.page->run_target();
  // The tab closes between the request and its answers. The run was already started for that tab,
  // so it is only while settling that it finds the tab gone.
  f.ws->close_tab(f.ws->tabs()[0].tab_key);
  f.backend->settle();
  EXPECT_TRUE(f.sent.empty());
}

TEST(SnippetsPage, SeveralLinesAskFirstAndDeleteAsks) {
  PageFixture f;
  f.open_with_tab();
  f.make("two", "uptime");
  // The flags are send_newline and confirm_multiline: two lines, no newline after them, and a
  // question first.
  f.backend->answer = hs::RunAnswer{SecretString("a\nb"), false, true};
  f.page->run_target();
  f.backend->settle();
  auto* d = f.dialog();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->mode(), "send");
  EXPECT_EQ(d->body(), "a\nb");
  EXPECT_TRUE(f.sent.empty());
  // No settle() is needed after this: the prepared text is already held by the dialog, and the yes
  // sends it directly.
  d->submit();
  ASSERT_EQ(f.sent.size(), 1u);
  EXPECT_EQ(f.sent[0], std::make_tuple(std::string("s1"), std::string("a\nb"), false));
  // Lines that asked go as restricted text, with the user's yes.
  EXPECT_EQ(f.restricted[0], std::make_pair(true, true));

  // Without the setting the lines go at once.
  f.page->open_page();
  f.backend->settle();
  f.page->open_snippet(QString::fromStdString(f.backend->stored[0].id.to_string()));
  f.backend->answer = hs::RunAnswer{SecretString("a\nb"), true, false};
  f.page->run_target();
  f.backend->settle();
  EXPECT_FALSE(f.ws->dialog());
  EXPECT_EQ(f.sent.size(), 2u);
  // The text has two lines here as well, but nobody was asked, so it goes neither as restricted
  // nor as confirmed.
  EXPECT_EQ(f.restricted[1], std::make_pair(false, false));

  // A send puts the terminal tab in front, so the page is opened and the snippet chosen again
  // before the next step.
  f.page->open_page();
  f.backend->settle();
  f.page->open_snippet(QString::fromStdString(f.backend->stored[0].id.to_string()));
  f.page->ask_delete();
  d = f.dialog();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->mode(), "delete");
  EXPECT_EQ(f.backend->stored.size(), 1u);  // nothing before the answer
  f.ws->dismiss_dialog();
  EXPECT_EQ(f.backend->stored.size(), 1u);
  // Dismissing the first question counted as a no. Only submit() on this second one reaches
  // remove(), and afterwards the editor stands on a new snippet, since the one it showed is gone.
  f.page->ask_delete();
  f.dialog()->submit();
  f.backend->settle();
  EXPECT_TRUE(f.backend->stored.empty());
  EXPECT_TRUE(f.page->is_new());
}

TEST(SnippetsPage, AutoRunHostsAndTheDraftGuard) {
  PageFixture f;
  auto vault = testing::fixture_vault(0);
  // The page takes the hosts it offers from the workspace's host list, so the book has to be in
  // place before a host can be chosen.
  f.ws->host_list().set_host_book(vault.hosts, vault.groups, vault.tags, vault.endpoints);
  f.open_with_tab();
  f.page->new_snippet();
  f.page->set_name("s");
  f.page->set_command("uptime");
  f.page->set_auto_run(true);
  f.page->save();  // no host chosen yet
  // The save ended in the page with a message. Had it reached the backend, an answer would be
  // waiting, since the fake queues one for a refusal too.
  EXPECT_TRUE(f.backend->pending.empty());
  EXPECT_FALSE(f.page->message_q().isEmpty());
  const auto h = QString::fromStdString(entry_id(vault.hosts[0]).to_string());
  f.page->toggle_host(h, true);
  f.page->set_auto_run(false);  // forgets the chosen hosts
  f.page->set_auto_run(true);
  EXPECT_FALSE(f.page->hosts_q()[0].toMap()["checked"].toBool());
  f.page->toggle_host(h, true);
  f.page->save();
  f.backend->settle();
  EXPECT_EQ(f.backend->startup_hosts, std::vector<RecordId>{entry_id(vault.hosts[0])});

  // Leaving with unsaved edits asks first.
  f.page->set_name("s2");
  f.ws->show_hosts();
  ASSERT_TRUE(f.ws->dialog());
  EXPECT_EQ(f.ws->dialog()->kind, DialogKind::UnsavedDraft);
  // The editor stays open behind the question; it closes only with the answer.
  EXPECT_TRUE(f.ws->snippet_editor());
  f.ws->answer_draft_dialog(3);  // discard
  EXPECT_FALSE(f.ws->snippet_editor());
  EXPECT_FALSE(f.page->loaded());
}

// The hosts a save wrote show until the host list holds them; after that the
// list is what counts, so a later change there shows on the next opening.
TEST(SnippetsPage, WrittenHostsGiveWayOnceTheHostListHoldsThem) {
  PageFixture f;
  auto vault = testing::fixture_vault(0);
  f.ws->host_list().set_host_book(vault.hosts, vault.groups, vault.tags, vault.endpoints);
  f.open_with_tab();
  const auto h = entry_id(vault.hosts[0]);
  const auto hq = QString::fromStdString(h.to_string());
  f.page->new_snippet();
  f.page->set_name("a");
  f.page->set_command("uptime");
  f.page->set_auto_run(true);
  f.page->toggle_host(hq, true);
  f.page->save();
  f.backend->settle();
  ASSERT_FALSE(f.backend->stored.empty());
  // Taken before "b" is saved, because the last place in stored belongs to "b" from then on.
  const auto a = f.backend->stored.back().id;
  f.make("b", "date");
  // Finds the host by id and not by position. A host that is not listed fails on its own, so it
  // cannot pass for an unticked box.
  auto checked = [&] {
    for (const auto& r : f.page->hosts_q())
      if (r.toMap()["id"].toString() == hq) return r.toMap()["checked"].toBool();
    ADD_FAILURE() << "host not listed";
    return false;
  };
  // Goes by way of b so that the page really changes snippets and works out the boxes of a anew.
  auto reopen_a = [&] {
    f.page->open_snippet(QString::fromStdString(f.backend->stored.back().id.to_string()));  // b
    f.page->open_snippet(QString::fromStdString(a.to_string()));
  };
  reopen_a();
  EXPECT_TRUE(checked());  // the list has not been read again yet

  // The book as a read after the save would give it, with the host naming a. From here on the tick
  // rests on the host list and no longer on what the save wrote.
  auto with_startup = vault.hosts;
  std::get<vault::records::Host>(with_startup[0]).params.startup_snippet_id = vault::records::StartupSnippet::snippet(a);
  f.ws->host_list().set_host_book(with_startup, vault.groups, vault.tags, vault.endpoints);
  reopen_a();
  EXPECT_TRUE(checked());
  // The host editor took the snippet off the host since.
  f.ws->host_list().set_host_book(vault.hosts, vault.groups, vault.tags, vault.endpoints);
  reopen_a();
  // The same book as at the first reopening, with the opposite result. Then the list had not yet
  // shown the saved host, so the save counted; now it has shown it once, and a missing entry means
  // the host was taken off.
  EXPECT_FALSE(checked());
}

TEST(SnippetsPage, AHostsStartupSnippetRunsWhenItsSessionOpens) {
  PageFixture f;
  f.open_with_tab();
  f.make("boot", "cd {{dir}}");
  const auto snippet_id = f.backend->stored[0].id;
  auto vault = testing::fixture_vault(0);
  auto& host = std::get<vault::records::Host>(vault.hosts[0]);
  host.params.startup_snippet_id = vault::records::StartupSnippet::snippet(snippet_id);
  auto& other = std::get<vault::records::Host>(vault.hosts[1]);
  other.params.startup_snippet_id = vault::records::StartupSnippet::none();
  f.ws->host_list().set_host_book(vault.hosts, vault.groups, vault.tags, vault.endpoints);
  // Leads from an opening session to the page. Neither resolved nor on_connect is set in this
  // test, so the page reads the snippet from the host's record and sends the text itself.
  f.ws->hooks().host_session_opened = [&](Workspace&, const RecordId& h, const std::string& s) { f.page->run_startup(h, s); };

  // A host without one: nothing asks, nothing is sent.
  f.ws->terminals().select_host(QString::fromStdString(other.id.to_string()));
  f.ws->terminals().session_opened(other.id, "s-other", "");
  // Delivers what may be waiting before the check, since a dialog that depends on a queued answer
  // would not be open yet.
  f.backend->settle();
  EXPECT_FALSE(f.ws->dialog());

  f.ws->terminals().select_host(QString::fromStdString(host.id.to_string()));
  f.ws->terminals().session_opened(host.id, "s-boot", "");
  f.backend->settle();
  auto* d = f.dialog();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->title().toStdString(), "Startup snippet for " + display_safe(host.name));
  d->set_text(0, "/srv");
  d->submit();
  f.backend->settle();
  ASSERT_EQ(f.sent.size(), 1u);
  // The text goes to the session that opened, not to "s1", the shell tab opened at the start.
  EXPECT_EQ(std::get<0>(f.sent[0]), "s-boot");
  EXPECT_EQ(f.backend->entered, (std::vector<std::pair<std::string, std::string>>{{"dir", "/srv"}}));
}

// The host book says which snippet applies: a host that inherits runs its
// group's, and one whose own snippet the book no longer offers runs nothing.
TEST(SnippetsPage, TheStartupSnippetTheHostBookResolvesIsTheOneThatRuns) {
  PageFixture f;
  f.open_with_tab();
  f.make("from-group", "uptime");
  const auto snippet_id = f.backend->stored[0].id;
  auto vault = testing::fixture_vault(0);
  auto& inherits = std::get<vault::records::Host>(vault.hosts[0]);
  inherits.params.startup_snippet_id = vault::records::StartupSnippet::inherit();  // the groups decide
  auto& stale = std::get<vault::records::Host>(vault.hosts[1]);
  // The record names a snippet, but the book's answer for this host is none. Nothing may run,
  // which shows that the answer outranks the record.
  stale.params.startup_snippet_id = vault::records::StartupSnippet::snippet(RecordId::make());
  f.ws->host_list().set_host_book(vault.hosts, vault.groups, vault.tags, vault.endpoints);
  // An empty map is enough to make resolves_startup() true; the two hosts are entered after that.
  f.backend->resolved.emplace();
  (*f.backend->resolved)[inherits.id] = snippet_id;
  (*f.backend->resolved)[stale.id] = std::nullopt;
  f.ws->hooks().host_session_opened = [&](Workspace&, const RecordId& h, const std::string& s) { f.page->run_startup(h, s); };

  f.ws->terminals().select_host(QString::fromStdString(stale.id.to_string()));
  f.ws->terminals().session_opened(stale.id, "s-stale", "");
  f.backend->settle();
  EXPECT_FALSE(f.ws->dialog());
  EXPECT_TRUE(f.sent.empty());

  f.ws->terminals().select_host(QString::fromStdString(inherits.id.to_string()));
  f.ws->terminals().session_opened(inherits.id, "s-group", "");
  f.backend->settle();
  // No values to ask for: it runs at once.
  ASSERT_EQ(f.sent.size(), 1u);
  EXPECT_EQ(std::get<0>(f.sent[0]), "s-group");
}

// With the core in charge of start-up runs, the page hands over the values
// the dialog collected and the snippet as shown, and turns each answer into
// the notice it calls for (none when the text went out or nobody waits).
TEST(SnippetsPage, AStartupSnippetGoesToTheCoreAndASkippedOneNamesWhatWasMissing) {
  using Outcome = core::services::StartupRunOutcome;
  const auto l = i18n::Language::English;
  auto skipped = [](std::string name, std::vector<std::string> missing) {
    Outcome o;
    o.kind = Outcome::Kind::skipped;
    o.name = std::move(name);
    o.missing = std::move(missing);
    return Result<Outcome>(o);
  };
  auto kind = [](Outcome::Kind k) {
    Outcome o;
    o.kind = k;
    return Result<Outcome>(o);
  };
  // answer is what the core returns for the run; notice is the text that must show then, with
  // nullopt for silence.
  struct Case {
    Result<Outcome> answer;
    std::optional<std::string> notice;
  };
  // In the first row the direction override and the tab in the name come out as codes, and the
  // missing names are joined by commas. The empty name in the second row leaves two spaces in a
  // row. A snippet that is gone and one that changed share one text.
  const std::vector<Case> cases = {
      {skipped("bo\u202eot\t", {"a", "b"}),
       std::string("The startup snippet bo\\u{202e}ot\\u{9} was skipped: no value for a, b.")},
      {skipped("", {"b"}), std::string("The startup snippet  was skipped: no value for b.")},
      {std::unexpected(CodedError::core(ErrorCode::not_found)), i18n::tr(l, "snippets.fill.changed")},
      {std::unexpected(CodedError::core(ErrorCode::already_exists)), i18n::tr(l, "snippets.fill.changed")},
      {kind(Outcome::Kind::sent), std::nullopt},
      {kind(Outcome::Kind::timed_out), std::nullopt},
      {kind(Outcome::Kind::ended), std::nullopt},
  };
  for (const auto& c : cases) {
    // A fixture for each case, so that the runs, sends and notices counted below belong to that
    // case alone.
    PageFixture f;
    f.open_with_tab();
    f.make("boot", "cd {{a}} {{b}}");
    const auto& stored = f.backend->stored[0];
    auto vault = testing::fixture_vault(0);
    auto& host = std::get<vault::records::Host>(vault.hosts[0]);
    host.params.startup_snippet_id = vault::records::StartupSnippet::snippet(stored.id);
    f.ws->host_list().set_host_book(vault.hosts, vault.groups, vault.tags, vault.endpoints);
    f.ws->hooks().host_session_opened = [&](Workspace&, const RecordId& h, const std::string& s) { f.page->run_startup(h, s); };
    // From here runs_on_connect() is true, and submitting the dialog leads to run_startup() in
    // place of prepare().
    f.backend->on_connect = c.answer;
    // Clears a notice that the steps before may have left, so that the rows expecting none speak
    // for this run.
    f.ws->layout().set_notice(std::nullopt);

    f.ws->terminals().select_host(QString::fromStdString(host.id.to_string()));
    f.ws->terminals().session_opened(host.id, "s-boot", "");
    f.backend->settle();
    auto* d = f.dialog();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->title().toStdString(), "Startup snippet for " + display_safe(host.name));
    d->set_text(0, "/srv");
    // Left empty on purpose: the page hands b over with an empty value and does not drop it, so
    // the run still has two values.
    d->set_text(1, "");
    d->submit();
    f.backend->settle();
    EXPECT_TRUE(f.sent.empty());  // the core types it, not the page
    ASSERT_EQ(f.backend->startup_runs.size(), 1u);
    const auto& [session, run] = f.backend->startup_runs[0];
    EXPECT_EQ(session, "s-boot");
    EXPECT_EQ(run.snippet, stored.id);
    ASSERT_EQ(run.values.size(), 2u);
    EXPECT_EQ(run.values[0].name, "a");
    EXPECT_EQ(run.values[0].value.view(), "/srv");
    EXPECT_EQ(run.values[1].value.view(), "");
    ASSERT_TRUE(run.preview);
    EXPECT_TRUE(hs::preview_matches(*run.preview, stored));
    EXPECT_EQ(f.ws->layout().notice(), c.notice);

    // Only a skipped run offers Fill in: the dialog again, then the text typed
    // into the now ready session by the window, with the values given then.
    const bool was_skipped = c.answer && c.answer->kind == Outcome::Kind::skipped;
    EXPECT_EQ(f.ws->layout().notice_action_q().toStdString(), was_skipped ? "Fill in" : "");
    if (!was_skipped) continue;
    // Using the button takes the notice and the button away at once. The dialog opens only when
    // the fields have been delivered, hence the settle() before it is looked up.
    f.ws->layout().run_notice_action();
    EXPECT_FALSE(f.ws->layout().notice());
    EXPECT_TRUE(f.ws->layout().notice_action_q().isEmpty());
    f.backend->settle();
    auto* again = f.dialog();
    ASSERT_TRUE(again);
    again->set_text(0, "/opt");
    again->set_text(1, "x");
    again->submit();
    f.backend->settle();
    // Only prepare() fills entered, so this second attempt went through the page's own way of
    // running and not through the core.
    EXPECT_EQ(f.backend->entered,
              (std::vector<std::pair<std::string, std::string>>{{"a", "/opt"}, {"b", "x"}}));
    ASSERT_EQ(f.sent.size(), 1u);
    EXPECT_EQ(std::get<0>(f.sent[0]), "s-boot");
    EXPECT_EQ(f.backend->startup_runs.size(), 1u);  // not a second background run
    // A later notice drops the button.
    f.ws->layout().set_notice("other");
    EXPECT_TRUE(f.ws->layout().notice_action_q().isEmpty());
  }
}

// Several hosts at once: the hosts chosen (at least one), the values asked
// once, one run per host (a host with a tab at once, another once its
// session opens, one whose connection fails reports that), then one report.
TEST(SnippetsPage, ASnippetRunsOnEachChosenHostAndOneReportListsThem) {
  using Outcome = core::services::StartupRunOutcome;
  PageFixture f;
  f.open_with_tab();
  f.make("deploy", "deploy {{app}} on {{host.name}}");
  auto vault = testing::fixture_vault(0);
  f.ws->host_list().set_host_book(vault.hosts, vault.groups, vault.tags, vault.endpoints);
  const auto& a = std::get<vault::records::Host>(vault.hosts[0]);
  const auto& b = std::get<vault::records::Host>(vault.hosts[1]);
  const auto& c = std::get<vault::records::Host>(vault.hosts[2]);
  std::vector<RecordId> dialled;
  // The first function gives the session of a host whose tab is open, the second is called to
  // connect a host. Here it only notes the id; the test plays the outcome itself, with
  // run_startup() for a session that opens and host_session_failed() for one that does not.
  f.page->hosts_run().set_sessions(
      [&](const RecordId& h) -> std::optional<std::string> {
        if (h == a.id) return std::string("s-a");  // its tab is open
        return std::nullopt;
      },
      [&](const RecordId& h) { dialled.push_back(h); });
  Outcome sent;
  sent.kind = Outcome::Kind::sent;
  f.backend->on_connect = Result<Outcome>(sent);

  f.page->run_on_hosts();
  auto* pick = f.dialog();
  ASSERT_TRUE(pick);
  EXPECT_EQ(pick->mode().toStdString(), "hosts");
  EXPECT_EQ(pick->title().toStdString(), "Run deploy on several hosts");
  // Each saved host is offered, by the name shown.
  auto row_of = [](SnippetDialog* d, const vault::records::Host& h) {
    const auto rows = d->hosts_q();
    for (int i = 0; i < rows.size(); ++i)
      if (rows[i].toMap()["name"].toString().toStdString() == display_safe(h.name)) return i;
    return -1;
  };
  // The book's list can hold entries of other types than Host, so only the entries that are hosts
  // are counted.
  EXPECT_EQ(pick->hosts_q().size(), std::count_if(vault.hosts.begin(), vault.hosts.end(), [](auto& e) {
              return std::holds_alternative<vault::records::Host>(e);
            }));
  ASSERT_GE(row_of(pick, a), 0);
  ASSERT_GE(row_of(pick, b), 0);
  ASSERT_GE(row_of(pick, c), 0);
  pick->submit();  // none chosen: it says so and stays
  EXPECT_EQ(f.dialog(), pick);
  EXPECT_EQ(pick->message_q().toStdString(), "Choose at least one host.");
  // Ticked in the order a, c, b, then c once more. The second toggle takes c out again, which
  // leaves a and b.
  pick->toggle_host(row_of(pick, a));
  pick->toggle_host(row_of(pick, c));
  pick->toggle_host(row_of(pick, b));
  pick->toggle_host(row_of(pick, c));  // changed its mind
  pick->submit();
  f.backend->settle();

  auto* fill = f.dialog();
  ASSERT_TRUE(fill);
  EXPECT_EQ(fill->mode().toStdString(), "fill");
  ASSERT_EQ(fill->values().size(), 1u);  // the host's name is no question
  fill->set_text(0, "api");
  fill->submit();
  // Submitting starts both hosts in their own way: a has a session and its run is handed over at
  // once, b has to be connected first, and c was taken out.
  EXPECT_EQ(dialled, std::vector<RecordId>{b.id});
  ASSERT_EQ(f.backend->startup_runs.size(), 1u);
  EXPECT_EQ(f.backend->startup_runs[0].first, "s-a");
  f.backend->settle();
  EXPECT_FALSE(f.dialog());  // b has not answered yet

  // Another host's session is none of its business; b's is.
  f.page->run_startup(c.id, "s-c");
  EXPECT_EQ(f.backend->startup_runs.size(), 1u);
  f.page->run_startup(b.id, "s-b");
  f.backend->settle();
  ASSERT_EQ(f.backend->startup_runs.size(), 2u);
  EXPECT_EQ(f.backend->startup_runs[1].first, "s-b");
  // Both runs carry the one value typed, since the dialog asked once for all hosts.
  for (const auto& [session, run] : f.backend->startup_runs) {
    ASSERT_EQ(run.values.size(), 1u) << session;
    EXPECT_EQ(run.values[0].value.view(), "api") << session;
    EXPECT_EQ(run.snippet, f.backend->stored[0].id);
  }
  auto* report = f.dialog();
  ASSERT_TRUE(report);
  EXPECT_EQ(report->mode().toStdString(), "report");
  EXPECT_EQ(report->title().toStdString(), "deploy on several hosts");
  // One line per host, with a line break between them and none after the last.
  EXPECT_EQ(report->body().toStdString(), display_safe(a.name) + ": sent\n" + display_safe(b.name) + ": sent");
  report->submit();
  EXPECT_FALSE(f.dialog());

  // A connection that fails, and a run that is skipped. Hosts without a tab
  // are connected one after the other: c only once b has given up.
  Outcome skipped;
  skipped.kind = Outcome::Kind::skipped;
  skipped.missing = {"app"};
  f.backend->on_connect = Result<Outcome>(skipped);
  dialled.clear();
  f.page->run_on_hosts();
  ASSERT_TRUE(f.dialog());
  // The dialog is fetched anew at each step, because the pointers from the first round belong to
  // dialogs that have closed.
  for (const auto* h : {&a, &b, &c}) f.dialog()->toggle_host(row_of(f.dialog(), *h));
  f.dialog()->submit();
  f.backend->settle();
  ASSERT_TRUE(f.dialog());
  f.dialog()->submit();  // the value left as offered
  f.backend->settle();
  EXPECT_EQ(dialled, std::vector<RecordId>{b.id});
  const auto an = display_safe(a.name), bn = display_safe(b.name), cn = display_safe(c.name);
  // One run is under way with a line for each of its three hosts. a already has its result; b is
  // being connected and c waits its turn, so their lines are empty.
  EXPECT_EQ(f.page->hosts_run().pending_lines(),
            (std::vector<std::vector<std::string>>{{an + ": skipped, no value for app", "", ""}}));
  f.page->host_session_failed(b.id);
  // The failure of b is what lets c be connected. The report still waits, because c has no result
  // yet.
  EXPECT_EQ(dialled, (std::vector<RecordId>{b.id, c.id}));
  EXPECT_FALSE(f.dialog());
  f.page->run_startup(c.id, "s-c");
  f.backend->settle();
  ASSERT_TRUE(f.dialog());
  EXPECT_EQ(f.dialog()->body().toStdString(),
            an + ": skipped, no value for app\n" + bn + ": not connected\n" + cn + ": skipped, no value for app");
  // A run leaves the pending list once its report is shown.
  EXPECT_TRUE(f.page->hosts_run().pending_lines().empty());
}

// Checks the wording of a single report line without a page, for outcomes and for errors.
TEST(SnippetRules, EachHostsLineSaysWhatBecameOfItsRun) {
  using Outcome = core::services::StartupRunOutcome;
  const auto l = i18n::Language::English;
  auto of = [](Outcome::Kind k) {
    Outcome o;
    o.kind = k;
    return Result<Outcome>(o);
  };
  // A session that ended reads "not connected", the same words the report above has for a failed
  // connection. Errors reuse the texts of the notices, put after the host's name.
  const std::vector<std::pair<Result<Outcome>, std::string>> cases = {
      {of(Outcome::Kind::sent), "web: sent"},
      {of(Outcome::Kind::timed_out), "web: not ready within 30 seconds"},
      {of(Outcome::Kind::ended), "web: not connected"},
      {std::unexpected(CodedError::core(ErrorCode::not_found)), "web: " + i18n::tr(l, "snippets.fill.changed")},
      {std::unexpected(CodedError::core(ErrorCode::already_exists)), "web: " + i18n::tr(l, "snippets.fill.changed")},
      {std::unexpected(CodedError::core(ErrorCode::invalid_input)), "web: " + i18n::tr(l, "snippets.invalid")},
  };
  for (const auto& [r, want] : cases) EXPECT_EQ(host_line(l, "web", r), want);
}

}  // namespace
}  // namespace korvane::desktop::workspace::snippets
