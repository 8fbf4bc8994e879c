// The core's questions in the workspace window: a question asked through the
// broker travels the prompt channel, appears as the dialog in the modal slot of
// the real workspace root, and the user's answer arrives in the core. Under
// Xvfb when it is installed, else on the offscreen platform.
#include <gtest/gtest.h>

#include <QDir>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <chrono>
#include <future>

#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_future.hpp>

#include "common/async/runtime.h"
#include "desktop/workspace/host_editor/key_files.h"
#include "desktop/bridge/ui_executor.h"
#include "desktop/tests/core_application.h"
#include "desktop/tests/gui_support.h"
#include "desktop/tests/workspace_fakes.h"
#include "desktop/workspace/prompts/credential_field.h"
#include "desktop/workspace/prompts/prompt_dialog.h"
#include "desktop/workspace/prompts/prompt_presenter.h"
#include "core/connect/prompt_delegate.h"
#include "core/session/tests/sshd_dialer.h"
#include "desktop/workspace/frame/workspace.h"
#include "testsupport/ssh_keys.h"
#include "testsupport/testsupport.h"
#include "testsupport/xvfb.h"
#include "desktop/ui/workspace_pages.h"

namespace korvane::desktop::workspace {
namespace {
namespace p = prompt;
namespace ts = testsupport;
using namespace std::chrono_literals;

using Answer = std::future<Result<p::PromptAnswer>>;

// Drives prompt dialogs with simulated mouse and keyboard input in a real QML scene. The test
// thread is also the GUI thread: ask() starts a coroutine on the core runtime and returns a
// future, the question crosses the channel made in SetUp to dialogs_, and a click or key press
// completes that future. A test must therefore keep pumping events while it waits, since blocking
// on the future would stall the dialog that has to complete it. detail_ and origin_ are read when
// ask() runs, so a test sets them first.
class PromptWindow : public ::testing::Test {
protected:
  // Runs once for the suite. QML types have to be registered before an engine loads a file that
  // uses them, so this cannot wait until SetUp has begun creating the root item.
  static void SetUpTestSuite() {
    (void)desktop::testing::ensure_gui_application();
    register_secure_types();
    host_editor::register_key_file_types();
    bridge::init_ui_executor();
  }

  void SetUp() override {
    // The cast gives null when the process already runs a plain QCoreApplication. A QQuickWindow
    // needs a QGuiApplication, so the check comes before any window is made.
    KORVANE_REQUIRE_PEER(qobject_cast<QGuiApplication*>(QCoreApplication::instance()),
                         "a QGuiApplication (run on its own)");
    auto rt = async::core_runtime();
    ASSERT_TRUE(rt);
    runtime_ = *rt;
    ws_ = std::make_unique<Workspace>(i18n::Language::English, std::make_unique<testing::FakeClock>(), korvane::desktop::ui::workspace_pages);
    shell_ = std::make_unique<desktop::testing::ShellStub>("korvane-dark");
    window_ = std::make_unique<QQuickWindow>();
    window_->resize(1000, 700);
    QQmlComponent c(&engine_, QUrl::fromLocalFile(QStringLiteral(KORVANE_SOURCE_DIR "/desktop/qml/WorkspaceRoot.qml")));
    // Initial properties are set before the bindings are first evaluated, so the QML sees shell
    // and workspace from the start. Assigned after creation, they would be null during that first
    // evaluation.
    root_ = qobject_cast<QQuickItem*>(c.createWithInitialProperties(
        {{"shell", QVariant::fromValue<QObject*>(shell_.get())}, {"workspace", QVariant::fromValue<QObject*>(ws_.get())}}));
    ASSERT_TRUE(root_) << c.errorString().toStdString();
    root_->setParentItem(window_->contentItem());
    // An anchored item takes its size from the anchor's target, so the fill anchor is cleared
    // before the fixed size is set. Otherwise the anchor would override the 1000 by 700 given on
    // the next line.
    QQmlProperty(root_, "anchors.fill", &engine_).reset();
    root_->setSize(QSizeF(1000, 700));
    focus_ = window_focus(window_.get());
    ws_->set_focus_host(focus_.get());
    window_->show();
    window_->requestActivate();
    // Waits until the window system has exposed the window; the simulated input and the focus
    // checks in the tests rely on a window that is up.
    pump_until([&] { return window_->isExposed(); });

    // The channel has two ends: the handler, which the prompters made in ask() put their questions
    // to, and the receiver, which moves into dialogs_ and feeds the modal slot.
    auto channel = bridge::make_prompt_channel(runtime_);
    ui_ = channel.handler;
    dialogs_ = std::make_unique<PromptDialogs>(*ws_, std::move(channel.receiver));
  }

  // The presenter goes first, while the workspace it refers to still exists, and the root item
  // goes before its window. This also runs when SetUp stopped early; resetting an empty pointer
  // and deleting a null root_ do nothing.
  void TearDown() override {
    dialogs_.reset();
    ui_.reset();
    // Deleted by hand because createWithInitialProperties gives the object to its caller, and
    // setParentItem sets only the visual parent, not an owner.
    delete root_;
    root_ = nullptr;
    window_.reset();
    pump(5);
  }

  // Asks as a connection would, on the core runtime; with `limit`, the asker
  // gives up after it, as the core's callers do after their time limit.
  Answer ask(p::PromptRequest req, std::optional<std::chrono::milliseconds> limit = std::nullopt) {
    // The lambda captures nothing and takes its arguments by value on purpose. Parameters are kept
    // in the coroutine frame, whereas captures live in the closure, which is gone once ask()
    // returns and the coroutine is still suspended.
    auto call = [](p::Prompter pr, p::PromptRequest rq,
                   std::optional<std::chrono::milliseconds> lim) -> asio::awaitable<Result<p::PromptAnswer>> {
      using namespace asio::experimental::awaitable_operators;
      // Without a limit the question stays open until it is answered or refused, so such a test
      // has to bring about one of the two.
      if (!lim) co_return co_await pr.ask(std::move(rq));
      asio::steady_timer timer(co_await asio::this_coro::executor, *lim);
      auto asking = pr.ask(std::move(rq));
      auto waiting = timer.async_wait(asio::use_awaitable);
      // The operator finishes with whichever side completes first and cancels the other. Index 0
      // holds the user's answer and index 1 means the timer ran out, so with a limit of 400 ms and
      // no click the question is cancelled and the asker gets prompt_expired.
      auto r = co_await (std::move(asking) || std::move(waiting));
      if (r.index() == 1) co_return fail(CodedError::prompt_expired());
      co_return std::move(std::get<0>(r));
    };
    // A new prompter for each question picks up the current detail_ and origin_, which lets one
    // test ask on behalf of several sessions in turn.
    p::Prompter prompter("db.example", detail_, ui_, origin_);
    return asio::co_spawn(runtime_->executor(), call(std::move(prompter), std::move(req), limit), asio::use_future);
  }

  // A round handles pending events for about 10 ms at most, so pump(20) spends up to roughly 200
  // ms. Tests use the longer runs to show that something does not happen.
  static void pump(int rounds = 3) {
    for (int i = 0; i < rounds; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  // The view takes the change in before the test looks at it.
  template <class F>
  static bool pump_until(F done, std::chrono::milliseconds limit = 10s) {
    // On a timeout this returns false without the extra rounds. Callers that ignore the value must
    // check the state themselves.
    if (!desktop::testing::pump_until(done, limit)) return false;
    pump();
    return true;
  }
  // Polls with a zero wait so that the GUI keeps running meanwhile. Call it once per Answer: get()
  // empties the future, and a second wait on it would be invalid.
  static Result<p::PromptAnswer> result(Answer& a) {
    if (!pump_until([&] { return a.wait_for(0s) == std::future_status::ready; })) {
      // ADD_FAILURE is used because the ASSERT macros need a void function. It also keeps a lost
      // answer from passing as a refusal in tests that merely expect an error.
      ADD_FAILURE() << "no answer reached the core";
      return fail(CodedError::internal());
    }
    return a.get();
  }

  // Walks the visual tree depth first, parent before children, and does not skip hidden items.
  // Matches come out in tree order, which is why fields[0] belongs to the first prompt.
  static void collect(QQuickItem* at, const QString& name, std::vector<QQuickItem*>& out) {
    if (!at) return;
    if (at->objectName() == name) out.push_back(at);
    for (auto* c : at->childItems()) collect(c, name, out);
  }
  std::vector<QQuickItem*> items(const QString& name) const {
    std::vector<QQuickItem*> out;
    collect(root_, name, out);
    return out;
  }
  // Gives the first match, or null when there is none. An item that is found may still be hidden,
  // so tests check isVisible() separately.
  QQuickItem* item(const QString& name) const {
    auto all = items(name);
    return all.empty() ? nullptr : all.front();
  }
  QStringList texts(const QString& name) const {
    QStringList out;
    for (auto* i : items(name)) out << i->property("text").toString();
    return out;
  }
  // The dialog of the question on screen, once it is drawn.
  QQuickItem* shown_dialog() {
    // Existing is not enough: an item with no height yet has not been laid out, and a click at its
    // centre could miss. After a timeout the caller gets whatever is there, possibly null, and so
    // asserts on the result.
    pump_until([&] {
      auto* d = item("prompt-dialog");
      return d && d->isVisible() && d->height() > 0;
    });
    return item("prompt-dialog");
  }
  // Checks the workspace's state and the item tree, because the view can lag behind the state. It
  // waits, since the answer may reach the core before the dialog is gone.
  bool slot_empty() {
    return pump_until([&] { return !ws_->dialog() && !item("prompt-dialog"); });
  }

  // Clicks the centre in window coordinates: an 80 by 30 button is hit 40 across and 15 down from
  // its corner. A null target fails the test but returns only from this helper, so the test itself
  // goes on.
  void click(QQuickItem* target) {
    ASSERT_TRUE(target);
    const QPointF at = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
    QTest::mouseClick(window_.get(), Qt::LeftButton, Qt::NoModifier, at.toPoint());
    pump();
  }
  void key(int k) {
    QTest::keyClick(window_.get(), static_cast<Qt::Key>(k), Qt::NoModifier);
    pump(1);
  }
  // Keys go to the window and from there to the item with active focus, so the right field must
  // have focus first. Characters are sent as Latin-1, which limits what a test can type.
  void type(const QString& s) {
    for (QChar ch : s) QTest::keyClick(window_.get(), ch.toLatin1());
    pump(1);
  }
  // Every text drawn inside `at`.
  static QStringList drawn_texts(QQuickItem* at) {
    QStringList out;
    if (!at) return out;
    // Requires both properties, because text alone also exists on items that do not draw it
    // themselves, such as a button with a separate label.
    if (auto t = at->property("text"); t.isValid() && at->property("textFormat").isValid()) out << t.toString();
    for (auto* c : at->childItems()) out << drawn_texts(c);
    return out;
  }
  // No control or override character reaches the screen.
  static void expect_no_controls(const QStringList& texts) {
    // A line feed counts as a control too, 0x0a being below 0x20. Server text of several lines
    // therefore has to be split into separate items or escaped.
    for (const auto& s : texts)
      for (QChar c : s)
        EXPECT_FALSE(c.unicode() < 0x20 || c.unicode() == 0x7f || c.unicode() == 0x202E) << s.toStdString();
  }
  // Every text drawn inside the dialog is plain text.
  void expect_plain_texts(QQuickItem* at) {
    if (!at) return;
    // A Text item left at its default format guesses whether its content is markup and would
    // render a server's <b> as bold. Hence the format itself is tested, not just the string.
    const QVariant fmt = at->property("textFormat");
    if (fmt.isValid() && at->property("text").isValid())
      EXPECT_EQ(fmt.toInt(), 0 /* Text.PlainText */) << at->property("text").toString().toStdString();
    for (auto* c : at->childItems()) expect_plain_texts(c);
  }

  // The saved host and the session the asks are made for.
  std::optional<std::string> detail_, origin_;
  // Borrowed from core_runtime(); the fixture does not destroy it.
  async::CoreRuntime* runtime_ = nullptr;
  QQmlEngine engine_;
  std::unique_ptr<Workspace> ws_;
  std::unique_ptr<desktop::testing::ShellStub> shell_;
  std::unique_ptr<QQuickWindow> window_;
  QQuickItem* root_ = nullptr;
  std::unique_ptr<FocusHost> focus_;
  std::shared_ptr<bridge::UserPromptHandler> ui_;
  // Holds a reference to the workspace and is declared after it, so it is destroyed first even
  // without TearDown.
  std::unique_ptr<PromptDialogs> dialogs_;
};

p::UnknownHostQuestion first_key() { return {"db.example", "ssh-ed25519", "SHA256:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU"}; }

TEST_F(PromptWindow, FirstConnectionIsShownAndEachAnswerReachesTheCore) {
  // button 1 "once" -> 1, button 2 "trust" -> 0; Cancel and Escape refuse.
  struct Case { const char* how; std::optional<std::uint8_t> decision; };
  // The four rounds share one window, so each must leave the slot empty before the next asks;
  // otherwise shown_dialog() could pick up the previous dialog.
  for (auto c : {Case{"dialog-button-1", 1}, Case{"dialog-button-2", 0}, Case{"dialog-button-0", std::nullopt},
                 Case{"escape", std::nullopt}}) {
    SCOPED_TRACE(c.how);
    auto answer = ask(first_key());
    auto* dlg = shown_dialog();
    ASSERT_TRUE(dlg);
    EXPECT_TRUE(ws_->backdrop_shown());
    EXPECT_EQ(ws_->dialog_kind(), "prompt");
    EXPECT_TRUE(texts("dialog-title").value(0).contains("db.example")) << texts("dialog-title").value(0).toStdString();
    EXPECT_TRUE(texts("dialog-paragraph").contains("ssh-ed25519  SHA256:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU"));
    expect_plain_texts(dlg);
    if (std::string_view(c.how) == "escape") key(Qt::Key_Escape);
    else click(item(c.how));

    auto r = result(answer);
    if (c.decision) {
      ASSERT_TRUE(r) << r.error().key;
      EXPECT_EQ(std::get<p::Decision>(*r).value, *c.decision);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().code, ErrorCode::user_cancelled);
    }
    EXPECT_TRUE(slot_empty());
  }
}

// The dialog names the tab whose session asks: by the session's id, or as the
// one tab open on the saved host the question is for.
TEST_F(PromptWindow, TheQuestionNamesTheTabItIsFor) {
  const std::string host = RecordId::make().to_string();
  TabEntry entry;
  entry.kind = TabEntry::terminal;
  entry.host_id = host;
  const std::string session = RecordId::make().to_string();
  ws_->add_tab(session, "prod‮ db", entry);
  std::string shouting = session;
  // Upper-casing gives the same id in another spelling, which must not match the tab. The cast
  // matters because toupper is undefined for negative char values.
  for (char& c : shouting) c = char(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    const char* what;
    std::optional<std::string> detail, origin;
    bool named;
  };
  const Case cases[] = {
      {"the session", std::nullopt, session, true},
      {"the host's one tab", host, std::nullopt, true},
      {"an origin not in canonical form", std::nullopt, shouting, false},
      {"a session without a tab", std::nullopt, RecordId::make().to_string(), false},
      {"another host", RecordId::make().to_string(), std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    detail_ = c.detail, origin_ = c.origin;
    auto answer = ask(p::SecretQuestion{1, std::nullopt, {}, 1, 0});
    auto* dlg = shown_dialog();
    ASSERT_TRUE(dlg);
    auto* line = item("prompt-session");
    ASSERT_TRUE(line);
    EXPECT_EQ(line->isVisible(), c.named);
    if (c.named) EXPECT_EQ(line->property("text").toString(), QString("prod\\u{202e} db"));
    expect_plain_texts(dlg);
    click(item("dialog-button-0"));
    EXPECT_FALSE(result(answer));
    EXPECT_TRUE(slot_empty());
  }
  // Two tabs on the host: which one asks is not known, so none is named.
  ws_->add_tab(RecordId::make().to_string(), "prod db (2)", entry);
  // Both tabs carry the same host_id and no origin is given, so the host alone no longer picks out
  // one tab and the line stays hidden.
  detail_ = host, origin_.reset();
  auto answer = ask(p::SecretQuestion{1, std::nullopt, {}, 1, 0});
  ASSERT_TRUE(shown_dialog());
  EXPECT_FALSE(item("prompt-session")->isVisible());
  click(item("dialog-button-0"));
  EXPECT_FALSE(result(answer));
}

TEST_F(PromptWindow, ChangedHostKeyShowsBothKeysAndRefusesByDefault) {
  // The last value is in milliseconds: 1700000000000 is 2023-11-14 22:13:20 UTC, the date looked
  // for in the old key's caption.
  auto answer = ask(p::ChangedHostQuestion{"db.example", "SHA256:new-key", {"SHA256:old-key"}, {1700000000000}});
  ASSERT_TRUE(shown_dialog());
  const auto paras = texts("dialog-paragraph");
  ASSERT_EQ(paras.size(), 3);
  // Each key's caption (with the date it was first seen) stands above its fingerprint.
  const auto captions = texts("dialog-paragraph-caption");
  ASSERT_GE(captions.size(), 2);
  EXPECT_TRUE(captions[1].contains("2023-11-14")) << captions[1].toStdString();
  EXPECT_TRUE(paras[1].contains("SHA256:old-key")) << paras[1].toStdString();
  EXPECT_TRUE(paras[2].contains("SHA256:new-key"));
  // "Don't connect" is drawn after "accept".
  auto* refuse = item("dialog-button-0");
  auto* accept = item("dialog-button-1");
  ASSERT_TRUE(refuse && accept);
  // Compares positions in the scene, because the order of items in the tree does not prove the
  // order on screen.
  EXPECT_GT(refuse->mapToScene({0, 0}).x(), accept->mapToScene({0, 0}).x());
  click(refuse);
  auto r = result(answer);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ErrorCode::user_cancelled);
  EXPECT_TRUE(slot_empty());
}

TEST_F(PromptWindow, PasswordTypedIntoTheFieldIsTheAnswerAndAnEmptySubmitIsNoAttempt) {
  auto answer = ask(p::SecretQuestion{1, std::nullopt, {}, 1, 0});
  ASSERT_TRUE(shown_dialog());
  ASSERT_EQ(items("credential").size(), 1u);
  EXPECT_TRUE(pump_until([&] { return item("credential")->hasActiveFocus(); }, 2s));
  key(Qt::Key_Return);  // nothing typed: the dialog stays, nothing is sent
  // Gives a wrongly sent empty answer time to arrive; the timeout status below then shows that the
  // question is still open.
  pump(5);
  EXPECT_EQ(answer.wait_for(0s), std::future_status::timeout);
  ASSERT_TRUE(item("prompt-dialog"));
  type("hunter2");
  key(Qt::Key_Return);
  auto r = result(answer);
  ASSERT_TRUE(r);
  EXPECT_EQ(std::get<p::SecretAnswer>(*r).secret.view(), "hunter2");
  EXPECT_TRUE(slot_empty());
}

TEST_F(PromptWindow, PasswordCancelledIsARefusalNotAnEmptySecret) {
  auto answer = ask(p::SecretQuestion{1, std::nullopt, {}, 1, 0});
  ASSERT_TRUE(shown_dialog());
  type("typed-but-cancelled");
  click(item("dialog-button-0"));
  auto r = result(answer);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ErrorCode::user_cancelled);
}

TEST_F(PromptWindow, AnUnansweredQuestionExpiresWithItsText) {
  auto answer = ask(first_key(), 400ms);
  ASSERT_TRUE(shown_dialog());
  auto r = result(answer);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().key, "core.prompt_expired");
  // Waiting for the slot comes before reading the texts, since the asker's future can be ready
  // before the window has handled the expiry.
  EXPECT_TRUE(slot_empty());
  EXPECT_EQ(ws_->error_text(), i18n::tr(i18n::Language::English, "workspace.prompt_expired"));
  // Told on the notice line, where the window shows it.
  EXPECT_EQ(ws_->notice(), i18n::tr(i18n::Language::English, "workspace.prompt_expired"));
  // The next question is shown as usual.
  auto next = ask(first_key());
  ASSERT_TRUE(shown_dialog());
  click(item("dialog-button-1"));
  EXPECT_TRUE(result(next));
}

TEST_F(PromptWindow, ASecondQuestionWaitsForTheFirst) {
  auto first = ask(first_key());
  ASSERT_TRUE(shown_dialog());
  auto second = ask(p::PassphraseQuestion{"id_ed25519", 1});
  // Lets the second question reach the window, so that the checks below show it being held back
  // and not merely still on its way.
  pump(20);
  EXPECT_TRUE(texts("dialog-title").value(0).contains("db.example"));
  EXPECT_TRUE(items("credential").empty());  // still the host-key dialog
  EXPECT_EQ(second.wait_for(0s), std::future_status::timeout);
  click(item("dialog-button-1"));
  ASSERT_TRUE(result(first));
  // Waits for the field instead of calling shown_dialog(), which could still find the first
  // dialog. The host-key dialog has no credential field, so one field means the second question is
  // up.
  ASSERT_TRUE(pump_until([&] { return items("credential").size() == 1; }));
  EXPECT_TRUE(texts("dialog-title").value(0).contains("id_ed25519")) << texts("dialog-title").value(0).toStdString();
  type("pass");
  key(Qt::Key_Return);
  auto r = result(second);
  ASSERT_TRUE(r);
  EXPECT_EQ(std::get<p::SecretAnswer>(*r).secret.view(), "pass");
}

TEST_F(PromptWindow, KeyboardInteractiveServerTextsAreShownNeutralised) {
  p::KeyboardQuestion q;
  q.name = "Bank\u202E\x1b[2J login";
  q.server_texts = {"Welcome\nto <b>the</b> bank\x1b]0;x\x07\r\n"};
  q.prompts = {{"One-time code\u202E:", false}, {"Name\n(shown):", true}};
  auto answer = ask(std::move(q));
  auto* dlg = shown_dialog();
  ASSERT_TRUE(dlg);
  expect_plain_texts(dlg);
  const QStringList lines = texts("server-text");
  ASSERT_EQ(lines.size(), 4) << lines.join('|').toStdString();
  EXPECT_EQ(lines[0], QString("Bank\\u{202e}\\u{1b}[2J login"));
  EXPECT_EQ(lines[1], QString("Welcome"));
  EXPECT_EQ(lines[2], QString("to <b>the</b> bank\\u{1b}]0;x\\u{7}"));
  const QStringList drawn = drawn_texts(dlg);
  expect_no_controls(drawn);
  EXPECT_TRUE(drawn.contains("One-time code\\u{202e}:"));
  EXPECT_TRUE(drawn.contains("Name\\u{a}(shown):"));
  const auto fields = items("credential");
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_FALSE(fields[0]->property("echo").toBool());
  EXPECT_TRUE(fields[1]->property("echo").toBool());
  type("123456");
  // Focus is moved by hand so that the two texts land in different fields. Return then submits
  // both, and the responses must come back in the order of the prompts.
  fields[1]->forceActiveFocus();
  type("me");
  key(Qt::Key_Return);
  auto r = result(answer);
  ASSERT_TRUE(r);
  auto& kbd = std::get<p::KeyboardAnswer>(*r);
  ASSERT_EQ(kbd.responses.size(), 2u);
  EXPECT_EQ(kbd.responses[0].view(), "123456");
  EXPECT_EQ(kbd.responses[1].view(), "me");
}

// A real server's questions through the whole road: the sign-in asks the
// connection's delegate, the broker hands the question to the window, and the
// answers typed there sign in. The server's texts try to pass for the dialog.
TEST_F(PromptWindow, AHostileServersQuestionsAreShownAsTextAndAnsweredFromTheWindow) {
  KORVANE_REQUIRE_PEER(std::filesystem::exists("/usr/bin/python3") &&
                           ts::run({"/usr/bin/python3", "-c", "import paramiko"}).status == 0,
                       "python3 with paramiko");
  ts::TempDir tmp{"korvane-hostile-kbi"};
  auto host_key = ts::generate_key(tmp.path(), "hk");
  const auto portfile = tmp.path() / "port";
  ts::Process server({"/usr/bin/python3", std::string(KORVANE_SOURCE_DIR) + "/ssh/auth/tests/data/kbi_server.py",
                      portfile.string(), host_key.private_key.string(), "hostile"},
                     {.stdout_path = tmp.path() / "log"});
  ASSERT_TRUE(ts::wait_until([&] { return std::filesystem::exists(portfile); }, 20s)) << ts::read_file(tmp.path() / "log");
  const int port = std::stoi(ts::read_file(portfile));

  ssh::connection::HopTarget hop;
  hop.host = "127.0.0.1";
  hop.port = std::uint16_t(port);
  hop.user = "alice";
  hop.connect_timeout = 10s;
  ssh::connection::ConnectServices services;
  // The server's key is put in the store under its bracketed host and port, so the connection does
  // not stop at a host-key question and the first dialog is the sign-in's.
  services.store = std::make_shared<core::session::testing::KnownStore>(
      "[127.0.0.1]:" + std::to_string(port) + " " + host_key.public_line);
  auto prompter = std::make_shared<p::Prompter>("kbi.example", std::nullopt, ui_);
  auto delegate = std::make_shared<core::connect::PromptDelegate>(prompter, std::nullopt, "alice@kbi.example");
  services.delegate = delegate;
  services.sign_in = core::session::auth_sign_in(
      [] {
        ssh::auth::AuthParams params;
        // With keyboard-interactive as the sole method and the agent turned off, the sign-in can
        // succeed only through the answers typed in the window.
        params.auth_order = {ssh::auth::Method::keyboard_interactive};
        return params;
      },
      ssh::auth::delegate_user(delegate), false, core::session::AgentUse{.use_agent = false});
  std::vector<core::session::DialHop> hops;
  hops.push_back({hop, services});
  // Runs on the core runtime while the test thread goes on pumping. The future stays pending
  // across the dialog, because the server waits for the answers.
  auto signed_in = asio::co_spawn(runtime_->executor(), core::session::connect_hops(std::move(hops), Cancel{}),
                                  asio::use_future);

  auto* dlg = shown_dialog();
  ASSERT_TRUE(dlg) << ts::read_file(tmp.path() / "log");
  EXPECT_TRUE(texts("dialog-title").value(0).contains("kbi.example"));
  // The server's escape sequences and its imitation of a dialog must come out as ordinary lines,
  // with the override and ESC spelled out.
  EXPECT_EQ(texts("server-text"), (QStringList{"Bank\\u{202e} nigol", "Welcome\\u{1b}[2J\\u{1b}[31m <b>verified</b>",
                                               "Password dialog below", "Trust it"}));
  const QStringList drawn = drawn_texts(dlg);
  expect_no_controls(drawn);
  EXPECT_TRUE(drawn.contains("Pass\\u{202e}word:"));
  EXPECT_TRUE(drawn.contains("Code\\u{a}(sent by SMS):"));
  expect_plain_texts(dlg);
  const auto fields = items("credential");
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_FALSE(fields[0]->property("echo").toBool());
  EXPECT_TRUE(fields[1]->property("echo").toBool());
  ASSERT_TRUE(pump_until([&] { return fields[0]->hasActiveFocus(); }, 2s));
  type("s3cret");
  fields[1]->forceActiveFocus();
  type("123456");
  key(Qt::Key_Return);

  // result() takes only prompt answers, so the connection's future is polled here, with 20 seconds
  // to allow for a real server finishing the sign-in.
  ASSERT_TRUE(pump_until([&] { return signed_in.wait_for(0s) == std::future_status::ready; }, 20s));
  auto connection = signed_in.get();
  ASSERT_TRUE(connection) << ssh::debug_text(connection.error());
  EXPECT_TRUE(slot_empty());
}

TEST_F(PromptWindow, KeyboardInteractiveRoundWithoutPromptsIsAnsweredBySubmit) {
  p::KeyboardQuestion q;
  q.server_texts = {"Your password expires in 3 days."};
  auto answer = ask(std::move(q));
  ASSERT_TRUE(shown_dialog());
  EXPECT_TRUE(items("credential").empty());
  // A round without prompts still needs a reply. Submitting yields a successful answer with zero
  // responses, which differs from cancelling, where the result is an error.
  click(item("dialog-button-1"));
  auto r = result(answer);
  ASSERT_TRUE(r);
  EXPECT_TRUE(std::get<p::KeyboardAnswer>(*r).responses.empty());
}

TEST_F(PromptWindow, LeavingAtQuitRefusesTheQuestionOnScreen) {
  auto answer = ask(first_key());
  ASSERT_TRUE(shown_dialog());
  // Destroys the presenter while its question is still open. The asker must get an error instead
  // of waiting forever, and the dialog must leave the workspace.
  dialogs_.reset();
  auto r = result(answer);
  ASSERT_FALSE(r);
  EXPECT_FALSE(ws_->dialog());
  // Later questions find no UI.
  auto later = ask(first_key());
  // ui_ still holds the handler after the receiving end is gone, so this shows that a new question
  // fails at once or soon after and does not hang.
  EXPECT_FALSE(result(later));
}

}  // namespace
}  // namespace korvane::desktop::workspace
