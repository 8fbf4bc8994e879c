// The terminal area over real local shells in a real window (Xvfb, GL):
// "+" opens a shell whose pane takes the typed keys, a split shows two
// terminals with their own focus, the window's size reaches the pty, and
// switching tabs keeps every terminal. Screens are read from the terminals.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <thread>

#include "core/session/local_session.h"
#include "core/session/service.h"
#include "core/session/tests/sshd_dialer.h"
#include "desktop/tests/core_application.h"
#include "desktop/tests/gui_support.h"
#include "desktop/tests/workspace_fakes.h"
#include "desktop/platform/notifications.h"
#include "desktop/view/terminal_item.h"
#include "desktop/workspace/terminals/core_sessions.h"
#include "desktop/workspace/terminals/terminal_panes.h"
#include "desktop/workspace/frame/workspace.h"
#include "desktop/workspace/frame/workspace_layout.h"
#include "desktop/workspace/hosts/host_list_page.h"
#include "desktop/workspace/terminals/terminal_tabs.h"
#include "testsupport/sshd.h"
#include "testsupport/testsupport.h"
#include "testsupport/tty_size.h"
#include "desktop/ui/workspace_pages.h"

namespace korvane::desktop::workspace {
namespace {

std::string screen(const std::shared_ptr<term::Terminal>& t) {
  if (!t) return {};
  auto a = t->read_screen();
  return a.screen ? a.screen->text : std::string();
}
// The shell's prompt is up (the system's bashrc may set its own) and its line
// editor reads: bash prints the prompt before readline takes the terminal, and
// keys typed in between are echoed twice. Readline's bracketed paste says it is there.
bool prompt(const std::shared_ptr<term::Terminal>& t) {
  if (!t) return false;
  auto a = t->read_screen();
  if (!a.screen || !a.screen->bracketed_paste) return false;
  const auto& s = a.screen->text;
  return s.find("$ ") != std::string::npos || s.find("# ") != std::string::npos;
}

using ::korvane::desktop::testing::pump_until;
void spin(int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  (void)pump_until([&] { return std::chrono::steady_clock::now() >= end; });
}

using korvane::desktop::testing::find_item;

class TerminalPanesTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    if (desktop::testing::ensure_gui_application(true)) view::register_view_types();
  }

  void SetUp() override {
    KORVANE_REQUIRE_PEER(desktop::testing::ensure_gui_application(true), "Xvfb and a QGuiApplication (run on its own)");
    KORVANE_REQUIRE_PEER(std::filesystem::exists("/bin/bash"), "/bin/bash");
    std::ofstream(home_.path() / "shells") << "/bin/bash\n";
    pty::ShellSources src;
    src.env = {{"PATH", "/usr/bin:/bin"}, {"HOME", home_.path().string()}, {"SHELL", "/bin/bash"}, {"PS1", "$ "}};
    src.shells_file = home_.path() / "shells";
    src.account_shell = "/bin/bash";
    io_thread_ = std::thread([this] { io_.run(); });
    service_ = std::make_unique<core::session::SessionService>(
        core::session::executor_scheduler(io_.get_executor()), [](std::function<void()> fn) {
          fn();
          return true;
        },
        src);
    ws_ = std::make_unique<Workspace>(i18n::Language::English, std::make_unique<testing::FakeClock>(), korvane::desktop::ui::workspace_pages);
    pty::ShellRequest shell;
    shell.shell = "/bin/bash";
    shell.login = false;
    shell.args = {"--norc", "--noprofile"};  // the machine's start-up files stay out
    sessions_ = std::make_unique<CoreSessions>(*service_, *ws_, shell, term::GridSize{80, 24, 8, 17});
    shell_ = std::make_unique<desktop::testing::ShellStub>("korvane-dark");
    panes_ = std::make_unique<TerminalPanes>(*sessions_, *ws_, shell_.get());
    ws_->terminals().set_panes(panes_.get());

    QQmlComponent c(&engine_, QUrl::fromLocalFile(QStringLiteral(KORVANE_SOURCE_DIR "/desktop/qml/WorkspaceRoot.qml")));
    window_ = std::make_unique<QQuickWindow>();
    window_->resize(1260, 720);
    root_ = qobject_cast<QQuickItem*>(c.createWithInitialProperties(
        {{"shell", QVariant::fromValue<QObject*>(shell_.get())}, {"workspace", QVariant::fromValue<QObject*>(ws_.get())}}));
    ASSERT_TRUE(root_) << c.errorString().toStdString();
    root_->setParentItem(window_->contentItem());
    window_->show();
    window_->requestActivate();
    (void)pump_until([&] { return window_->isExposed(); });
    spin(100);
  }

  void TearDown() override {
    delete root_;
    root_ = nullptr;
    window_.reset();
    if (ws_) ws_->terminals().set_panes(nullptr);
    panes_.reset();
    sessions_.reset();
    if (service_) {
      EXPECT_TRUE(service_->shutdown({}, {}));
    }
    work_.reset();
    io_.stop();
    if (io_thread_.joinable()) io_thread_.join();
    service_.reset();
  }

  QQuickItem* item(const char* name) const { return find_item(root_, QString::fromLatin1(name)); }

  void click(QQuickItem* at) {
    ASSERT_TRUE(at);
    spin(30);  // rows place new buttons on the next polish
    const QPointF p = at->mapToScene(QPointF(at->width() / 2, at->height() / 2));
    // Clicks a second apart: two at one place are no double click.
    clock_ += 1000;
    QMouseEvent press(QEvent::MouseButtonPress, p, window_->mapToGlobal(p), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    press.setTimestamp(clock_);
    QCoreApplication::sendEvent(window_.get(), &press);
    QMouseEvent release(QEvent::MouseButtonRelease, p, window_->mapToGlobal(p), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    release.setTimestamp(clock_ + 10);
    QCoreApplication::sendEvent(window_.get(), &release);
    spin(50);
  }
  void click(const char* name) { click(item(name)); }

  // Keys into the window, as the keyboard sends them: the focused item gets them.
  void type(const std::string& text, bool enter = true) {
    for (char ch : text) {
      const QString s(QChar::fromLatin1(ch));
      const int key = ch >= 'a' && ch <= 'z' ? Qt::Key_A + (ch - 'a') : int(QChar::fromLatin1(ch).toUpper().unicode());
      QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, s);
      QCoreApplication::sendEvent(window_.get(), &press);
      QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, s);
      QCoreApplication::sendEvent(window_.get(), &release);
    }
    if (enter) {
      QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
      QCoreApplication::sendEvent(window_.get(), &press);
      QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
      QCoreApplication::sendEvent(window_.get(), &release);
    }
    spin(20);
  }

  // Kept as an artefact to look at.
  void keep_shot(const char* name) {
    const auto dir = std::filesystem::path(KORVANE_BINARY_DIR) / "test-artefacts" / "desktop";
    std::filesystem::create_directories(dir);
    spin(100);
    window_->grabWindow().save(QString::fromStdString((dir / name).string()));
  }

  std::string session(std::size_t tab) const { return ws_->tabs().at(tab).session_id; }
  std::shared_ptr<term::Terminal> terminal(std::size_t tab) const { return sessions_->terminal(session(tab)); }
  view::TerminalItem* canvas(std::size_t tab) const { return panes_->canvas(session(tab)); }
  // The pane is in the window and drawn.
  bool shown(view::TerminalItem* c) const { return c && c->window() == window_.get() && c->isVisible(); }
  static bool has_line(const std::string& screen, const std::string& line) {
    return ("\n" + screen + "\n").find("\n" + line + "\n") != std::string::npos ||
           ("\n" + screen).find("\n" + line + " ") != std::string::npos;
  }
  // The tab's shell reads its pane's grid from its pty: the size reached the far
  // side (and its signal reaches the shell before any key typed from now on).
  bool shell_has_grid(std::size_t tab) const {
    auto* c = canvas(tab);
    auto ids = sessions_->core_ids(session(tab));
    auto s = ids ? service_->registry()->find(ids->first) : nullptr;
    auto shell = s ? std::dynamic_pointer_cast<core::session::LocalShellBackend>(s->backend()) : nullptr;
    if (!c || !c->grid() || !shell) return false;
    return testsupport::tty_has_size("/proc/" + std::to_string(shell->pid()) + "/fd/0", c->grid()->cols,
                                     c->grid()->rows);
  }
  // `stty size` in the focused pane, answered as "rows cols".
  std::string stty_line(const term::GridSize& g) const { return std::to_string(g.rows) + " " + std::to_string(g.cols); }

  testsupport::TempDir home_{"korvane-panes"};
  // The core's side of the sessions runs here.
  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{io_.get_executor()};
  std::thread io_thread_;
  std::unique_ptr<core::session::SessionService> service_;
  std::unique_ptr<Workspace> ws_;
  std::unique_ptr<CoreSessions> sessions_;
  std::unique_ptr<desktop::testing::ShellStub> shell_;
  std::unique_ptr<TerminalPanes> panes_;
  QQmlEngine engine_;
  std::unique_ptr<QQuickWindow> window_;
  QQuickItem* root_ = nullptr;
  quint64 clock_ = 0;
};

TEST_F(TerminalPanesTest, PlusOpensAShellThatTakesTheKeysAndFollowsTheWindowSize) {
  click("new-session");
  ASSERT_EQ(ws_->tabs().size(), 1u) << (sessions_->last_error() ? sessions_->last_error()->key : "");
  auto* c = canvas(0);
  ASSERT_TRUE(shown(c));
  EXPECT_TRUE(c->hasActiveFocus());
  ASSERT_TRUE(pump_until([&] { return c->grid().has_value() && prompt(terminal(0)); }))
      << screen(terminal(0));

  type("echo korvane-$((6*7))");
  EXPECT_TRUE(pump_until([&] { return has_line(screen(terminal(0)), "korvane-42"); })) << screen(terminal(0));
  keep_shot("terminal-pane.png");

  // The pane's grid is the pty's size; a smaller window gives a smaller one.
  const auto before = *c->grid();
  EXPECT_GT(before.cols, 80);
  ASSERT_TRUE(pump_until([&] { return shell_has_grid(0); }));  // the pty learns the size once it settles
  type("stty size");
  EXPECT_TRUE(pump_until([&] { return has_line(screen(terminal(0)), stty_line(before)); }))
      << stty_line(before) << "\n" << screen(terminal(0));

  window_->resize(900, 560);
  ASSERT_TRUE(pump_until([&] { return c->grid() && *c->grid() != before; }));
  const auto after = *c->grid();
  EXPECT_LT(after.cols, before.cols);
  EXPECT_LT(after.rows, before.rows);
  ASSERT_TRUE(pump_until([&] { return shell_has_grid(0); }));
  type("clear; stty size");
  EXPECT_TRUE(pump_until([&] { return has_line(screen(terminal(0)), stty_line(after)); }))
      << stty_line(after) << "\n" << screen(terminal(0));
  EXPECT_EQ(terminal(0)->size().cols, after.cols);
}

TEST_F(TerminalPanesTest, SplitShowsTwoTerminalsAndTypingGoesToTheFocusedOne) {
  click("new-session");
  ASSERT_EQ(ws_->tabs().size(), 1u);
  ASSERT_TRUE(pump_until([&] { return prompt(terminal(0)); }));
  click("split-right");
  // One tab: the split opens a second shell, which joins it and takes the keys.
  ASSERT_EQ(ws_->tabs().size(), 2u);
  ASSERT_TRUE(ws_->terminals().split());
  EXPECT_EQ(ws_->terminals().split()->members.size(), 2u);
  auto* first = canvas(0);
  auto* second = canvas(1);
  ASSERT_TRUE(shown(first));
  ASSERT_TRUE(shown(second));
  EXPECT_NE(terminal(0), terminal(1));
  ASSERT_TRUE(pump_until([&] { return second->hasActiveFocus(); }));
  // Side by side: each pane has about half the width.
  ASSERT_TRUE(pump_until([&] { return first->grid() && second->grid(); }));
  EXPECT_LT(first->grid()->cols, 100);
  EXPECT_NEAR(first->grid()->cols, second->grid()->cols, 2);
  ASSERT_TRUE(pump_until([&] { return prompt(terminal(1)); }));
  // Both shells learn their new sizes a moment after the split and redraw their
  // lines then (bash's redraw that meets an Enter shows the line twice): keys
  // go in once both ptys hold their panes' grids.
  ASSERT_TRUE(pump_until([&] { return shell_has_grid(0) && shell_has_grid(1); }));

  type("echo second-$((1+1))");
  EXPECT_TRUE(pump_until([&] { return has_line(screen(terminal(1)), "second-2"); })) << screen(terminal(1));

  ASSERT_TRUE(pump_until([&] { return ws_->active_tab() == std::optional<std::size_t>(1); }));
  click(first);
  EXPECT_TRUE(first->hasActiveFocus());
  EXPECT_FALSE(second->hasActiveFocus());
  // The clicked member's tab becomes the active one: the header acts on it.
  EXPECT_TRUE(pump_until([&] { return ws_->active_tab() == std::optional<std::size_t>(0); }));
  EXPECT_TRUE(first->hasActiveFocus());
  type("echo first-$((2+1))");
  EXPECT_TRUE(pump_until([&] { return has_line(screen(terminal(0)), "first-3"); })) << screen(terminal(0));
  spin(100);
  EXPECT_EQ(screen(terminal(1)).find("first-"), std::string::npos) << screen(terminal(1));
  EXPECT_EQ(screen(terminal(0)).find("second-"), std::string::npos) << screen(terminal(0));
  keep_shot("terminal-split.png");

  // Broadcast: a paste in one pane reaches both terminals; off again, only its own.
  click("broadcast-on");
  ASSERT_TRUE(ws_->terminals().split()->broadcast);
  // A line break asks first; confirmed, the text goes to every member.
  first->paste(QStringLiteral("echo both-$((3+3))\n"));
  ASSERT_TRUE(first->paste_pending());
  first->finishPaste(2);
  // (the shell takes it as a bracketed paste: it waits on the prompt line)
  const std::string both = "echo both-$((3+3))";
  EXPECT_TRUE(pump_until([&] { return screen(terminal(0)).find(both) != std::string::npos; })) << screen(terminal(0));
  EXPECT_TRUE(pump_until([&] { return screen(terminal(1)).find(both) != std::string::npos; })) << screen(terminal(1));
  click("broadcast-off");
  ASSERT_FALSE(ws_->terminals().split()->broadcast);
  second->paste(QStringLiteral(" alone\n"));
  second->finishPaste(2);
  EXPECT_TRUE(pump_until([&] { return screen(terminal(1)).find(" alone") != std::string::npos; }))
      << screen(terminal(1));
  spin(100);
  EXPECT_EQ(screen(terminal(0)).find("alone"), std::string::npos) << screen(terminal(0));
}

QtMessageHandler g_previous_handler = nullptr;
std::atomic<int> g_polish_warnings{0};

TEST_F(TerminalPanesTest, SwitchingTabsKeepsTheTerminalsAndClosingATabClosesItsSession) {
  // An ended terminal's pane must not ask for a new size on every frame.
  g_polish_warnings = 0;
  g_previous_handler = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) {
    if (m.contains(QStringLiteral("polish"))) ++g_polish_warnings;
  });
  struct Restore {
    ~Restore() { qInstallMessageHandler(g_previous_handler); }
  } restore;
  click("new-session");
  ASSERT_EQ(ws_->tabs().size(), 1u);
  ASSERT_TRUE(pump_until([&] { return prompt(terminal(0)); }));
  type("echo one-$((0+1))");
  ASSERT_TRUE(pump_until([&] { return has_line(screen(terminal(0)), "one-1"); })) << screen(terminal(0));
  auto* first = canvas(0);
  const auto first_session = session(0);

  click("new-session");
  ASSERT_EQ(ws_->tabs().size(), 2u);
  EXPECT_FALSE(shown(first));  // kept, out of sight
  ASSERT_TRUE(shown(canvas(1)));
  EXPECT_TRUE(canvas(1)->hasActiveFocus());
  ASSERT_TRUE(pump_until([&] { return prompt(terminal(1)); }));
  type("echo two-$((1+1))");
  ASSERT_TRUE(pump_until([&] { return has_line(screen(terminal(1)), "two-2"); })) << screen(terminal(1));

  // Output that came while the tab was hidden is there when it shows again.
  ASSERT_TRUE(sessions_->write_input(first_session, "echo while-$((1+2))", true));
  ASSERT_TRUE(pump_until([&] { return has_line(screen(terminal(0)), "while-3"); }));
  ws_->activate_tab(0);
  spin(50);
  EXPECT_EQ(canvas(0), first);
  ASSERT_TRUE(shown(first));
  EXPECT_TRUE(first->hasActiveFocus());
  EXPECT_TRUE(pump_until([&] { return first->frame().generation == terminal(0)->frame_generation(); }));
  EXPECT_TRUE(has_line(screen(terminal(0)), "one-1"));
  type("echo back-$((2+2))");
  EXPECT_TRUE(pump_until([&] { return has_line(screen(terminal(0)), "back-4"); })) << screen(terminal(0));

  // The program ends: the tab says so and its header offers a new local shell.
  type("exit");
  ASSERT_TRUE(pump_until([&] { return !sessions_->live(first_session); }));
  // The header drawn, not only the model: the end reaches the view by itself.
  EXPECT_TRUE(pump_until([&] { return item("restart-local") && item("restart-local")->isVisible(); }));
  EXPECT_EQ(ws_->terminals().tab_status(ws_->tabs()[0]), kLocalExited);
  click("restart-local");
  ASSERT_EQ(ws_->tabs().size(), 3u);
  ASSERT_TRUE(shown(canvas(2)));
  EXPECT_TRUE(canvas(2)->hasActiveFocus());
  ws_->activate_tab(0);
  spin(50);

  // Closing the tab closes its session and drops its pane.
  ws_->terminals().ask_close_tab(QString::number(ws_->tabs()[0].tab_key));
  ASSERT_EQ(ws_->tabs().size(), 2u);
  EXPECT_EQ(sessions_->terminal(first_session), nullptr);
  EXPECT_EQ(panes_->canvas(first_session), nullptr);
  ASSERT_TRUE(shown(canvas(0)));
  EXPECT_TRUE(has_line(screen(terminal(0)), "two-2"));

  // The header's find opens the search bar of the shown pane.
  click("find-in-terminal");
  auto* bar = find_item(canvas(0)->parentItem(), QStringLiteral("terminal-search"));
  ASSERT_TRUE(bar);
  EXPECT_TRUE(bar->isVisible());
  EXPECT_EQ(g_polish_warnings.load(), 0);
}

// What the program in a pane reports: its title reaches the pane, and an
// OSC 777 notice becomes one desktop notification naming the session.
TEST_F(TerminalPanesTest, AProgramsTitleReachesThePaneAndItsNoticeTheDesktop) {
  auto requests = platform::make_request_channel();
  panes_->set_notifier(std::make_shared<platform::NotifierHandle>(requests, i18n::Language::English));
  click("new-session");
  ASSERT_EQ(ws_->tabs().size(), 1u);
  ASSERT_TRUE(pump_until([&] { return prompt(terminal(0)); })) << screen(terminal(0));
  QQuickItem* pane = canvas(0)->parentItem();
  ASSERT_TRUE(pane);
  // Until the program names itself the terminal carries the tab's name.
  ASSERT_FALSE(ws_->tabs()[0].title.empty());
  EXPECT_EQ(canvas(0)->accessible_title().toStdString(), ws_->tabs()[0].title);
  ASSERT_TRUE(sessions_->write_input(
      session(0), R"(printf '\033]2;make \342\200\256all\007\033]777;notify;Build;finished\007'; echo SE''NT)", true));
  ASSERT_TRUE(pump_until([&] { return has_line(screen(terminal(0)), "SENT"); })) << screen(terminal(0));
  // The bidi override the server sent is shown as an escape, not obeyed.
  EXPECT_TRUE(pump_until([&] { return pane->property("terminalTitle").toString() == QStringLiteral("make \\u{202e}all"); }))
      << pane->property("terminalTitle").toString().toStdString();
  // The same shown form is the name a screen reader reads.
  EXPECT_EQ(canvas(0)->accessible_title(), QStringLiteral("make \\u{202e}all"));
  std::optional<platform::NotificationRequest> r;
  ASSERT_TRUE(pump_until([&] { return (r = requests->try_receive()).has_value(); }));
  EXPECT_EQ(r->title, "Build");
  EXPECT_EQ(r->body, "finished");
  EXPECT_EQ(r->key, "terminal:" + session(0));
  EXPECT_EQ(r->target, "korvane://terminal/" + session(0));
  EXPECT_FALSE(requests->try_receive().has_value());
}

// The bell setting reaches the terminals: with the bell off a program's bell
// reaches no watcher of the tab, open or opened later; turned on, it does.
TEST_F(TerminalPanesTest, TheBellSettingMutesTheTerminalsBells) {
  panes_->set_bell_muted(true);
  click("new-session");
  ASSERT_EQ(ws_->tabs().size(), 1u);
  ASSERT_TRUE(pump_until([&] { return prompt(terminal(0)); })) << screen(terminal(0));
  auto link = sessions_->link(session(0));
  ASSERT_TRUE(link);
  std::atomic<int> bells{0};
  std::atomic<bool> titled{false};
  auto watcher = core::session::TerminalLink::subscriber([&](core::session::TerminalNotice n) {
    auto* e = std::get_if<term::TerminalEvent>(&n);
    if (!e) return;
    if (std::holds_alternative<term::event::Bell>(*e)) ++bells;
    if (std::holds_alternative<term::event::Title>(*e)) titled = true;
  });
  link->events().add(watcher);
  ASSERT_TRUE(sessions_->write_input(session(0), R"(printf '\a'; echo RU''NG)", true));
  ASSERT_TRUE(pump_until([&] { return has_line(screen(terminal(0)), "RUNG"); })) << screen(terminal(0));
  panes_->set_bell_muted(false);
  // Past the terminal's own spacing of bells; the title marks the end of the turn.
  ASSERT_TRUE(sessions_->write_input(session(0), R"(sleep 0.3; printf '\a\033]2;after\007')", true));
  ASSERT_TRUE(pump_until([&] { return titled.load(); }));
  EXPECT_EQ(bells.load(), 1);
  watcher->close();
}

// A remote tab over a real sshd: its split is a second terminal on the same
// connection, with a pty of its own pane's size; closing it leaves the first.
TEST_F(TerminalPanesTest, SplitOfARemoteTabOpensATerminalOnItsConnection) {
  KORVANE_REQUIRE_PEER(testsupport::Sshd::available(), "OpenSSH sshd");
  testsupport::Sshd sshd;
  const auto key = sshd.make_client_key("root");
  using R = Result<core::session::OpenedTerminal>;
  core::session::RemoteRequest request;
  request.terminal.size = {100, 30, 9, 18};
  request.title = "sshd";
  request.dial = core::session::testing::signed_in_dialer(sshd.port(), key.private_key, sshd.known_hosts());
  std::promise<R> opened_promise;
  auto opening = service_->open_session(std::move(request));
  asio::co_spawn(io_, std::move(opening), [&](std::exception_ptr, R r) { opened_promise.set_value(std::move(r)); });
  auto opened = opened_promise.get_future().get();
  ASSERT_TRUE(opened) << opened.error().key << sshd.log();
  const auto host = RecordId::make();
  sessions_->add_remote_tab(*opened, host, "root@127.0.0.1:" + std::to_string(sshd.port()));
  sessions_->set_terminal_opener([this](const RecordId& s, core::session::TerminalSettings settings,
                                        std::optional<std::string> folder, std::function<void(R)> done) {
    auto adding = service_->add_terminal(s, settings, std::move(folder));
    asio::co_spawn(io_, std::move(adding), [done](std::exception_ptr, R r) {
      QMetaObject::invokeMethod(qApp, [done, r] { done(r); }, Qt::QueuedConnection);
    });
  });
  ASSERT_EQ(ws_->tabs().size(), 1u);
  ASSERT_TRUE(shown(canvas(0)));
  ASSERT_TRUE(pump_until([&] { return prompt(terminal(0)); })) << screen(terminal(0));
  type("echo remote-$((5*5))");
  EXPECT_TRUE(pump_until([&] { return has_line(screen(terminal(0)), "remote-25"); })) << screen(terminal(0));

  click("split-right");
  ASSERT_TRUE(pump_until([&] { return ws_->tabs().size() == 2; })) << (sessions_->last_error() ? sessions_->last_error()->key : "");
  ASSERT_TRUE(ws_->terminals().split());
  EXPECT_EQ(ws_->terminals().split()->members.size(), 2u);
  auto* second = canvas(1);
  ASSERT_TRUE(shown(second));
  EXPECT_TRUE(pump_until([&] { return second->hasActiveFocus(); }));
  EXPECT_NE(terminal(0), terminal(1));
  // One session, two terminals on it.
  const auto core_tabs = service_->tabs();
  ASSERT_EQ(core_tabs.size(), 2u);
  EXPECT_EQ(core_tabs[0].session, core_tabs[1].session);
  ASSERT_TRUE(pump_until([&] { return prompt(terminal(1)) && second->grid(); })) << screen(terminal(1));
  spin(150);
  type("echo split-$((5+5)); stty size");
  EXPECT_TRUE(pump_until([&] { return has_line(screen(terminal(1)), "split-10"); })) << screen(terminal(1));
  EXPECT_TRUE(pump_until([&] { return has_line(screen(terminal(1)), stty_line(*second->grid())); }))
      << stty_line(*second->grid()) << "\n" << screen(terminal(1));
  EXPECT_EQ(screen(terminal(0)).find("split-"), std::string::npos);

  // The close check asks for a live remote tab; closing the split's tab keeps the first.
  ws_->terminals().ask_close_tab(QString::number(ws_->tabs()[1].tab_key));
  ws_->terminals().answer_close_tab(true);
  ASSERT_EQ(ws_->tabs().size(), 1u);
  EXPECT_TRUE(sessions_->live(session(0)));
  EXPECT_EQ(service_->tabs().size(), 1u);
  ASSERT_TRUE(pump_until([&] { return shown(canvas(0)); }));
  canvas(0)->forceActiveFocus();
  type("echo still-$((6+6))");
  EXPECT_TRUE(pump_until([&] { return has_line(screen(terminal(0)), "still-12"); })) << screen(terminal(0));
}

}  // namespace
}  // namespace korvane::desktop::workspace
