#include "desktop/ui/window_input.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>

#include <utility>

#include "desktop/view/terminal_item.h"
#include "desktop/workspace/frame/frame_types.h"
#include "desktop/workspace/frame/ui_clock.h"
#include "desktop/workspace/frame/terminal_control.h"
#include "desktop/workspace/frame/workspace.h"

namespace korvane::desktop::ui {
namespace {

// The window's input, before its focused item sees it. Keys: the capture
// phase of the shortcuts, so a terminal, which takes every key, leaves the
// workspace's shortcuts working (the keys the workspace leaves go on); and no
// key reaches a terminal while a dialog, menu or field owns the keyboard: it
// goes to that owner. Pointer input: counted as activity for the idle lock,
// and swallowed under the wait. Watches the application, so it runs before
// the terminal's own key bindings.
class WindowInput final : public QObject {
public:
  WindowInput(QQuickWindow* window, workspace::Workspace* ws) : QObject(window), window_(window), ws_(ws) {
    QCoreApplication::instance()->installEventFilter(this);
    // The Sessions page counts as watched only in the active window.
    connect(window, &QWindow::activeChanged, this, [this] {
      if (ws_) ws_->set_window_active(window_->isActive());
    });
    ws->set_window_active(window->isActive());
  }
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (!ws_ || watched != window_) return false;
    switch (e->type()) {
      case QEvent::KeyPress: {
        if (keys_withheld()) return true;
        auto* k = static_cast<QKeyEvent*>(e);
        drop_hidden_focus();
        return ws_->key_pressed(k->key(), int(k->modifiers()), k->nativeScanCode(), k->text());
      }
      case QEvent::KeyRelease:
      case QEvent::InputMethod:
        drop_hidden_focus();
        return keys_withheld();
      case QEvent::MouseButtonPress:
        // A press outside the open menu and its bar closes the menu, as a
        // menu does; the press itself goes nowhere.
        if (ws_->menu_open() && !on_menu(static_cast<QMouseEvent*>(e)->scenePosition())) {
          ws_->close_menu_bar();
          ws_->note_activity();
          return true;
        }
        return ws_->input_event();
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::Wheel:
      case QEvent::TouchBegin:
        return ws_->input_event();
      case QEvent::MouseMove:
        ws_->note_activity();
        return false;
      case QEvent::Close:
        // The window's close button asks as the menu's quit does.
        if (ws_->quitting() || ws_->terminal_control().confirm_close()) return false;
        e->ignore();
        return true;
      default:
        return false;
    }
  }

private:
  static bool in_terminal(QQuickItem* item) {
    for (; item; item = item->parentItem())
      if (qobject_cast<view::TerminalItem*>(item)) return true;
    return false;
  }
  // Over the menu bar or the open menu (drawn below the bar, outside its bounds).
  bool on_menu(QPointF at) const {
    auto* root = window_->contentItem();
    for (const auto* name : {"desktop-menu-bar", "app-menu"})
      if (on_shown(root, QString::fromLatin1(name), at)) return true;
    return false;
  }
  static bool on_shown(QQuickItem* item, const QString& name, QPointF at) {
    if (!item || !item->isVisible()) return false;
    if (item->objectName() == name && item->mapRectToScene(QRectF(0, 0, item->width(), item->height())).contains(at))
      return true;
    for (auto* c : item->childItems())
      if (on_shown(c, name, at)) return true;
    return false;
  }
  // A terminal holding the focus while something else owns the keyboard: the
  // owner gets the focus back, and the key goes there; with no owner to take
  // it, the key is dropped.
  bool keys_withheld() {
    if (!in_terminal(window_->activeFocusItem()) || ws_->terminal_may_take_keys()) return false;
    ws_->focus_active_terminal();
    return in_terminal(window_->activeFocusItem());
  }

  // Keys go only to a field the user can see: one that holds the focus while
  // hidden (its panel gone from the page) hands it to the root first, where
  // the page's keys (Escape) still work and typing goes nowhere.
  void drop_hidden_focus() {
    auto* f = window_->activeFocusItem();
    if (!f || f == window_->contentItem() || f->isVisible()) return;
    if (auto* root = workspace::find_named_item(window_->contentItem(), QString::fromLatin1(workspace::kRootFocus)))
      root->forceActiveFocus();
  }

  QPointer<QQuickWindow> window_;
private:
  QPointer<workspace::Workspace> ws_;
};

}  // namespace

void watch_window_input(QQuickWindow* window, workspace::Workspace* ws) { new WindowInput(window, ws); }

std::optional<std::string> WindowFocusSlot::focused() const {
  return window_ ? window_->focused() : std::nullopt;
}

void WindowFocusSlot::focus(const std::string& id) {
  if (window_) return window_->focus(id);
  asked_ = id;
  blur_asked_ = false;
}

void WindowFocusSlot::blur() {
  if (window_) return window_->blur();
  asked_.reset();
  blur_asked_ = true;
}

void WindowFocusSlot::set_window(QQuickWindow* window) {
  window_ = workspace::window_focus(window);
  if (auto id = std::exchange(asked_, std::nullopt)) window_->focus(*id);
  else if (std::exchange(blur_asked_, false)) window_->blur();
}

}  // namespace korvane::desktop::ui
