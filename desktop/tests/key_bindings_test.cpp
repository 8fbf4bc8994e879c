// Tab and Shift-Tab in the "Terminal" key context, on real Qt Quick items in an
// offscreen window.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QKeyEvent>
#include <QQuickItem>
#include <QQuickWindow>

#include <memory>

#include "desktop/shell/key_bindings.h"
#include "testsupport/testsupport.h"

namespace korvane::desktop::shell {
namespace {

// An item that records the keys it gets and, like a view that does not want
// them, leaves them unaccepted.
class KeySink final : public QQuickItem {
public:
  using QQuickItem::QQuickItem;
  std::vector<int> keys;

protected:
  void keyPressEvent(QKeyEvent* e) override {
    keys.push_back(e->key());
    e->ignore();
  }
};

class TerminalKeys : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    if (!QCoreApplication::instance()) {
      qputenv("QT_QPA_PLATFORM", "offscreen");
      static int argc = 1;
      static char name[] = "key_bindings_test";
      static char* argv[] = {name, nullptr};
      new QGuiApplication(argc, argv);  // lives to the end of the test program
    }
  }
  void SetUp() override {
    KORVANE_REQUIRE_PEER(qobject_cast<QGuiApplication*>(QCoreApplication::instance()), "a QGuiApplication (run on its own)");
    window_ = std::make_unique<QQuickWindow>();
    auto* root = window_->contentItem();
    terminal_ = new KeySink(root);
    terminal_->setProperty("keyContext", QStringLiteral("Terminal"));
    terminal_->setActiveFocusOnTab(true);
    inner_ = new KeySink(terminal_);  // an item inside the terminal view
    inner_->setActiveFocusOnTab(true);
    other_ = new KeySink(root);
    other_->setActiveFocusOnTab(true);
    window_->show();
    QCoreApplication::processEvents();
  }
  void TearDown() override { window_.reset(); }

  void press(int key, Qt::KeyboardModifiers mods) {
    QKeyEvent over(QEvent::ShortcutOverride, key, mods);
    over.ignore();  // as the window system sends it: unclaimed, a shortcut may take it
    QCoreApplication::sendEvent(window_->activeFocusItem(), &over);
    override_claimed_ = over.isAccepted();
    QKeyEvent e(QEvent::KeyPress, key, mods);
    QCoreApplication::sendEvent(window_.get(), &e);
    QKeyEvent r(QEvent::KeyRelease, key, mods);
    QCoreApplication::sendEvent(window_.get(), &r);
  }

  std::unique_ptr<QQuickWindow> window_;
  KeySink* terminal_ = nullptr;
  KeySink* inner_ = nullptr;
  KeySink* other_ = nullptr;
  bool override_claimed_ = false;
};

TEST_F(TerminalKeys, WithoutTheBindingsTabMovesFocus) {
  terminal_->forceActiveFocus();
  ASSERT_EQ(window_->activeFocusItem(), terminal_);
  press(Qt::Key_Tab, Qt::NoModifier);
  EXPECT_NE(window_->activeFocusItem(), terminal_);
}

TEST_F(TerminalKeys, TabAndShiftTabStayInTheTerminal) {
  auto* bindings = install_terminal_bindings(QCoreApplication::instance());
  struct Case {
    int key;
    Qt::KeyboardModifiers mods;
  };
  const Case cases[] = {{Qt::Key_Tab, Qt::NoModifier}, {Qt::Key_Backtab, Qt::ShiftModifier},
                        {Qt::Key_Tab, Qt::ShiftModifier}};
  for (KeySink* focused : {terminal_, inner_}) {
    for (const auto& c : cases) {
      focused->forceActiveFocus();
      ASSERT_EQ(window_->activeFocusItem(), focused);
      focused->keys.clear();
      press(c.key, c.mods);
      EXPECT_EQ(window_->activeFocusItem(), focused) << c.key;
      EXPECT_TRUE(override_claimed_) << "no shortcut may take it";
      // The key reached the focused view as input, and only it.
      EXPECT_EQ(focused->keys, std::vector<int>{c.key});
      EXPECT_TRUE(focused->activeFocusOnTab());
    }
  }

  // Outside the context Tab still moves focus, and Ctrl+Tab is not bound.
  other_->forceActiveFocus();
  press(Qt::Key_Tab, Qt::NoModifier);
  EXPECT_NE(window_->activeFocusItem(), other_);
  EXPECT_FALSE(override_claimed_);
  terminal_->forceActiveFocus();
  EXPECT_FALSE(bindings->lookup(keystroke_name(Qt::Key_Tab, Qt::ControlModifier), terminal_).has_value());
  EXPECT_EQ(bindings->lookup("tab", inner_), KeyAction::none);
  EXPECT_FALSE(bindings->lookup("tab", other_).has_value());
  delete bindings;
}

TEST(KeystrokeNames, Table) {
  EXPECT_EQ(keystroke_name(Qt::Key_Tab, Qt::NoModifier), "tab");
  EXPECT_EQ(keystroke_name(Qt::Key_Tab, Qt::ShiftModifier), "shift-tab");
  EXPECT_EQ(keystroke_name(Qt::Key_Backtab, Qt::ShiftModifier), "shift-tab");
  EXPECT_EQ(keystroke_name(Qt::Key_Backtab, Qt::NoModifier), "shift-tab");
  EXPECT_EQ(keystroke_name(Qt::Key_Tab, Qt::ControlModifier), "");
  EXPECT_EQ(keystroke_name(Qt::Key_Tab, Qt::AltModifier | Qt::ShiftModifier), "");
  EXPECT_EQ(keystroke_name(Qt::Key_A, Qt::NoModifier), "");
}

}  // namespace
}  // namespace korvane::desktop::shell
