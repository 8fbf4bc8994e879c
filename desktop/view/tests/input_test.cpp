// Keys, pastes and the mouse through the canvas, with the bytes the session
// receives recorded.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QQuickWindow>
#include <QSignalSpy>

#include "desktop/view/input_method.h"
#include "desktop/view/terminal_item.h"
#include "desktop/view/tests/view_support.h"
#include "term/binding/tests/binding_support.h"
#include "testsupport/testsupport.h"

namespace korvane::desktop::view {
namespace {

QVariantMap theme() {
  QVariantMap roles{{"active", "#E6F03C"}, {"raised", "#1B1F22"}, {"text", "#ECEFF1"}};
  QVariantList pal;
  for (int i = 0; i < 16; ++i) pal << QString("#%1").arg(i * 0x0F0F0F, 6, 16, QLatin1Char('0'));
  QVariantMap term{{"foreground", "#D7DDE0"}, {"background", "#0D0F10"}, {"cursor", "#E6F03C"},
                   {"selection", "#3A4248"},  {"selection_text", "#ECEFF1"}, {"search_match", "#90B4C6"},
                   {"search_match_text", "#0D0F10"}, {"palette", pal}};
  return {{"roles", roles}, {"terminal", term}};
}

class Input : public ::testing::Test {
protected:
  void SetUp() override {
    KORVANE_REQUIRE_PEER(testing::g_have_display, "Xvfb");
    window_ = std::make_unique<QQuickWindow>();
    window_->resize(320, 136);
    item_ = new TerminalItem(window_->contentItem());
    item_->setSize(QSizeF(320, 136));
    auto th = theme();
    item_->set_roles(th["roles"].toMap());
    item_->set_terminal_colors(th["terminal"].toMap());
    item_->set_level0(Level0::from_names("de"));
    term_ = testing::start_terminal(40, 8);
    ASSERT_TRUE(term_);
    auto done = std::make_shared<std::promise<void>>();
    auto f = done->get_future();
    (void)term_->perform(term::op::AttachSink{sink_, done});
    f.wait();
    item_->attach(*term_);
    window_->show();
    item_->forceActiveFocus();
    settle();
    sink_->clear();
  }
  void TearDown() override {
    delete item_;
    window_.reset();
    if (term_) {
      term_->close();
      term_->join();
    }
  }
  void settle(int ms = 60) {
    (void)term_->barrier();
    testing::spin_until(ms, [&] { return item_->frame().generation == term_->frame_generation(); });
  }
  void feed(std::string_view s) {
    (void)term_->feed_blocking(s);
    settle();
  }
  void key(int qt_key, Qt::KeyboardModifiers m, uint32_t evdev, const QString& text) {
    QKeyEvent press(QEvent::KeyPress, qt_key, m, evdev + 8, 0, 0, text);
    QCoreApplication::sendEvent(window_.get(), &press);
    QKeyEvent release(QEvent::KeyRelease, qt_key, m, evdev + 8, 0, 0, text);
    QCoreApplication::sendEvent(window_.get(), &release);
    settle(10);
  }
  QPointF cell(int col, int row) const {
    const QSize c = item_->cell_size();
    return {(col + 0.5) * c.width(), (row + 0.5) * c.height()};
  }
  void mouse(QEvent::Type type, QPointF p, Qt::MouseButton b, Qt::KeyboardModifiers m = {}) {
    Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(b);
    QMouseEvent e(type, p, p, window_->mapToGlobal(p), b, held, m);
    QCoreApplication::sendEvent(window_.get(), &e);
    settle(10);
  }
  void wheel(int angle) {
    const QPointF p = cell(2, 2);
    QWheelEvent e(p, window_->mapToGlobal(p), QPoint(), QPoint(0, angle), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(window_.get(), &e);
    settle(10);
  }

  std::unique_ptr<QQuickWindow> window_;
  TerminalItem* item_ = nullptr;
  std::shared_ptr<term::testing::RecordingSink> sink_ = std::make_shared<term::testing::RecordingSink>();
  std::optional<term::Terminal> term_;
};

TEST_F(Input, TabStaysInTheTerminal) {
  key(Qt::Key_Tab, Qt::NoModifier, 15, "\t");
  key(Qt::Key_Backtab, Qt::ShiftModifier, 15, "");
  EXPECT_EQ(sink_->all(), "\t\x1b[Z");
  EXPECT_TRUE(item_->hasActiveFocus());
}

TEST_F(Input, KeysOnAGermanLayout) {
  key(Qt::Key_Z, Qt::NoModifier, 21, "z");                       // the US y key
  key(Qt::Key_Udiaeresis, Qt::NoModifier, 26, "\u00fc");          // ü
  key(Qt::Key_At, Qt::GroupSwitchModifier, 16, "@");              // AltGr+q
  key(Qt::Key_AltGr, Qt::NoModifier, 100, "");                    // AltGr alone sends nothing
  key(Qt::Key_C, Qt::ControlModifier, 46, "\x03");
  EXPECT_EQ(sink_->all(), "z\u00fc@\x03");
  sink_->clear();
  feed("\x1b[>1u");  // kitty: disambiguate
  key(Qt::Key_Udiaeresis, Qt::ControlModifier, 26, "\u00fc");
  EXPECT_EQ(sink_->all(), "\x1b[252;5u");
  sink_->clear();
  feed("\x1b[<u\x1b[>4;2m");  // modifyOtherKeys 2
  key(Qt::Key_Z, Qt::ControlModifier, 21, "\x1a");
  EXPECT_EQ(sink_->all(), "\x1b[27;5;122~");
}

TEST_F(Input, ImeCommitUnderKittyReportAll) {
  feed("\x1b[>8u");
  QInputMethodEvent e;
  e.setCommitString(QStringLiteral("\u65e5\u672c"));
  QCoreApplication::sendEvent(item_, &e);
  settle();
  EXPECT_EQ(sink_->all(), "\x1b[26085u\x1b[26412u");
}

TEST_F(Input, PasteConfirmation) {
  QSignalSpy changed(item_, &TerminalItem::pasteChanged);
  item_->paste("echo one");
  settle();
  EXPECT_EQ(sink_->all(), "echo one");
  EXPECT_FALSE(item_->paste_pending());
  sink_->clear();
  item_->paste("a\r\nb\rc");
  EXPECT_TRUE(item_->paste_pending());
  EXPECT_EQ(item_->paste_lines(), 3);
  item_->finishPaste(1);
  settle();
  EXPECT_EQ(sink_->all(), "a b c");
  sink_->clear();
  // Lines as the user counts them: a line break at the end adds none.
  const std::vector<std::pair<std::string, int>> counted = {
      {"one\ntwo\n", 2}, {"one\r\ntwo\r\n", 2}, {"one\ntwo\n\n", 3}, {"one\rtwo\r", 2}, {"one\n", 1}};
  for (const auto& [text, lines] : counted) {
    item_->paste(QString::fromStdString(text));
    EXPECT_EQ(item_->paste_lines(), lines) << text;
    item_->finishPaste(0);
  }
  settle();
  EXPECT_EQ(sink_->all(), "");
  // Control characters ask first, and show in the preview.
  item_->paste("x\x1b[31my");
  EXPECT_TRUE(item_->paste_pending());
  EXPECT_TRUE(item_->paste_has_controls());
  EXPECT_EQ(item_->paste_preview(), "x\\u{1b}[31my");
  // While pending, keys do not reach the terminal; Escape cancels.
  key(Qt::Key_A, Qt::NoModifier, 30, "a");
  key(Qt::Key_Escape, Qt::NoModifier, 1, "\x1b");
  EXPECT_FALSE(item_->paste_pending());
  EXPECT_EQ(sink_->all(), "");
  // Confirmed under bracketed paste: bracketed, the control bytes kept.
  feed("\x1b[?2004h");
  item_->paste("l1\nl2\x03");
  item_->finishPaste(2);
  settle();
  EXPECT_EQ(sink_->all(), "\x1b[200~l1\rl2\x03\x1b[201~");
  EXPECT_GE(changed.count(), 4);
}

TEST_F(Input, MouseReportsAndSelection) {
  // Without tracking: a drag selects, and the release puts it in the primary selection.
  feed("hello world");
  mouse(QEvent::MouseButtonPress, cell(0, 0), Qt::LeftButton);
  {
    QMouseEvent mv(QEvent::MouseMove, cell(4, 0), cell(4, 0), window_->mapToGlobal(cell(4, 0)), Qt::NoButton,
                   Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window_.get(), &mv);
    settle();
  }
  mouse(QEvent::MouseButtonRelease, cell(4, 0), Qt::LeftButton);
  EXPECT_EQ(item_->frame().row_list[0]->sel_first, 0);
  EXPECT_EQ(item_->frame().row_list[0]->sel_last, 4);
  QElapsedTimer t;
  t.start();
  while (QGuiApplication::clipboard()->text(QClipboard::Selection) != "hello" && t.elapsed() < 2000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_EQ(QGuiApplication::clipboard()->text(QClipboard::Selection), "hello");
  EXPECT_EQ(sink_->all(), "");
  // With tracking and SGR: press and release reported; Shift selects instead.
  feed("\x1b[?1000h\x1b[?1006h");
  mouse(QEvent::MouseButtonPress, cell(3, 1), Qt::LeftButton);
  mouse(QEvent::MouseButtonRelease, cell(3, 1), Qt::LeftButton);
  mouse(QEvent::MouseButtonPress, cell(3, 1), Qt::RightButton);
  mouse(QEvent::MouseButtonRelease, cell(3, 1), Qt::RightButton);
  EXPECT_EQ(sink_->all(), "\x1b[<0;4;2M\x1b[<0;4;2m\x1b[<2;4;2M\x1b[<2;4;2m");
  sink_->clear();
  mouse(QEvent::MouseButtonPress, cell(1, 1), Qt::LeftButton, Qt::ShiftModifier);
  mouse(QEvent::MouseButtonRelease, cell(1, 1), Qt::LeftButton, Qt::ShiftModifier);
  EXPECT_EQ(sink_->all(), "");  // a release whose press was not reported sends nothing
}

// A program that reads the mouse gets one wheel report per notch (as xterm
// sends), parts of notches kept until they make a whole one; without mouse
// reporting a notch scrolls the view three lines.
TEST_F(Input, WheelReportsOneEventPerNotchAndKeepsItsRemainder) {
  feed("\x1b[?1000h\x1b[?1006h");
  wheel(40);  // a third of a notch
  EXPECT_EQ(sink_->all(), "");
  wheel(40);
  EXPECT_EQ(sink_->all(), "");
  wheel(40);  // one notch
  EXPECT_EQ(sink_->all(), "\x1b[<64;3;3M");
  sink_->clear();
  wheel(-120);
  EXPECT_EQ(sink_->all(), "\x1b[<65;3;3M");
  sink_->clear();
  wheel(-240 - 60);  // two and a half notches down: two reports, the half kept
  EXPECT_EQ(sink_->all(), "\x1b[<65;3;3M\x1b[<65;3;3M");
  sink_->clear();
  wheel(-60);
  EXPECT_EQ(sink_->all(), "\x1b[<65;3;3M");
}

TEST_F(Input, LinksOpenOnlyOnCtrlClick) {
  feed("\x1b]8;;https://example.org/x\x1b\\site\x1b]8;;\x1b\\ \x1b]8;;ftp://h/f\x1b\\ftp\x1b]8;;\x1b\\");
  QSignalSpy open(item_, &TerminalItem::openUrlRequested);
  mouse(QEvent::MouseButtonPress, cell(1, 0), Qt::LeftButton);
  mouse(QEvent::MouseButtonRelease, cell(1, 0), Qt::LeftButton);
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < 400) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_EQ(open.count(), 0);
  mouse(QEvent::MouseButtonPress, cell(1, 0), Qt::LeftButton, Qt::ControlModifier);
  mouse(QEvent::MouseButtonRelease, cell(1, 0), Qt::LeftButton, Qt::ControlModifier);
  t.restart();
  while (open.count() == 0 && t.elapsed() < 2000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  ASSERT_EQ(open.count(), 1);
  EXPECT_EQ(open[0][0].toString(), "https://example.org/x");
  // ftp is not opened.
  mouse(QEvent::MouseButtonPress, cell(6, 0), Qt::LeftButton, Qt::ControlModifier);
  mouse(QEvent::MouseButtonRelease, cell(6, 0), Qt::LeftButton, Qt::ControlModifier);
  t.restart();
  while (t.elapsed() < 400) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_EQ(open.count(), 1);
  // Hover shows the URI.
  QHoverEvent hv(QEvent::HoverMove, cell(2, 0), cell(2, 0), cell(5, 5));
  QCoreApplication::sendEvent(item_, &hv);
  t.restart();
  while (item_->hovered_uri().isEmpty() && t.elapsed() < 2000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_EQ(item_->hovered_uri(), "https://example.org/x");
}

}  // namespace
}  // namespace korvane::desktop::view

namespace korvane::desktop::view {
namespace {

TEST_F(Input, AccessibilityTextOnlyWhileActive) {
  feed("ab\r\n\xe4\xb8\xad" "cd");
  EXPECT_EQ(item_->accessible_text().generation, 0u);  // nothing built while inactive
  // No AT-SPI bus here, so QAccessible itself stays inactive.
  TerminalItem::override_accessibility(true);
  feed("e");
  // The worker may publish one more frame after the first match: wait until
  // the text has kept up with the frames for a while.
  QElapsedTimer t;
  t.start();
  int steady = 0;
  while (steady < 30 && t.elapsed() < 5000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    steady = item_->accessible_text().generation == item_->frame().generation ? steady + 1 : 0;
  }
  ASSERT_EQ(item_->accessible_text().generation, item_->frame().generation);
  auto* iface = QAccessible::queryAccessibleInterface(item_);
  ASSERT_TRUE(iface);
  EXPECT_EQ(iface->role(), QAccessible::Terminal);
  EXPECT_EQ(iface->text(QAccessible::Name), "Terminal");
  auto* text = iface->textInterface();
  ASSERT_TRUE(text);
  const QString all = text->text(0, text->characterCount());
  const QStringList lines = all.split('\n');
  ASSERT_EQ(lines.size(), 8);
  EXPECT_EQ(lines[0], "ab" + QString(38, ' '));
  EXPECT_TRUE(lines[1].startsWith("\u4e2d" "cde "));
  EXPECT_EQ(lines[1].size(), 39);  // the wide character is one character for two cells
  // The caret after "中cde": offset 4 in the second row.
  EXPECT_EQ(text->cursorPosition(), 41 + 4);
  TerminalItem::override_accessibility(std::nullopt);
}

}  // namespace
}  // namespace korvane::desktop::view

namespace korvane::desktop::view {
namespace {

TEST_F(Input, InputMethodRegistrationFollowsTheFocus) {
  EXPECT_TRUE(register_input_method(item_));
  auto* other = new QQuickItem(window_->contentItem());
  other->setFlag(QQuickItem::ItemIsFocusScope);
  other->forceActiveFocus();
  settle();
  // The very next frame registers nothing for the canvas.
  EXPECT_FALSE(register_input_method(item_));
  item_->forceActiveFocus();
  EXPECT_TRUE(register_input_method(item_));
  delete other;
}

QtMessageHandler g_previous_handler = nullptr;
QStringList* g_warnings = nullptr;

// The workspace moves a canvas between frames and windows: each window gets one
// frame follower, made without Qt refusing the connection.
TEST_F(Input, InputMethodFollowerIsMadeOncePerWindow) {
  QStringList warnings;
  g_warnings = &warnings;
  g_previous_handler = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) {
    g_warnings->push_back(m);
  });
  const auto followers = [&] {
    return item_->findChildren<QObject*>(QStringLiteral("korvane-input-method-follower"), Qt::FindDirectChildrenOnly)
        .size();
  };
  QQuickWindow second;
  second.resize(320, 136);
  second.show();
  for (auto* w : {&second, window_.get(), window_.get()}) {
    item_->setParentItem(w->contentItem());
    item_->forceActiveFocus();
    settle();
    EXPECT_EQ(followers(), 1);
  }
  qInstallMessageHandler(g_previous_handler);
  g_warnings = nullptr;
  for (const auto& m : warnings) EXPECT_FALSE(m.contains(QStringLiteral("unique connections"))) << m.toStdString();
}

}  // namespace
}  // namespace korvane::desktop::view

namespace korvane::desktop::view {
namespace {

TEST_F(Input, PastesReachEveryBroadcastTarget) {
  std::vector<std::shared_ptr<term::testing::RecordingSink>> sinks;
  std::vector<term::Terminal> targets;
  for (int i = 0; i < 2; ++i) {
    auto t = testing::start_terminal(40, 8);
    ASSERT_TRUE(t);
    auto s = std::make_shared<term::testing::RecordingSink>();
    auto done = std::make_shared<std::promise<void>>();
    auto f = done->get_future();
    (void)t->perform(term::op::AttachSink{s, done});
    f.wait();
    sinks.push_back(s);
    targets.push_back(*t);
  }
  item_->set_broadcast_targets(targets);
  item_->paste("uptime");
  item_->paste("ls\npwd");
  item_->finishPaste(2);
  for (auto& t : targets) (void)t.barrier();
  settle();
  EXPECT_EQ(sink_->all(), "uptimels\rpwd");
  for (auto& s : sinks) EXPECT_EQ(s->all(), "uptimels\rpwd");
  item_->set_broadcast_targets({});
  for (auto& t : targets) {
    t.close();
    t.join();
  }
}

}  // namespace
}  // namespace korvane::desktop::view
