#include "desktop/shell/key_bindings.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMetaObject>
#include <QPointer>
#include <QVariant>
#include <QWindow>

namespace korvane::desktop::shell {
namespace {

// Items keep their visual parent in "parent"; other objects in QObject::parent().
QObject* parent_of(QObject* o) {
  if (o->isWindowType()) return nullptr;
  const QVariant p = o->property("parent");
  if (p.isValid()) return p.value<QObject*>();
  return o->parent();
}

std::string keystroke_of(const QKeyEvent* e) { return keystroke_name(e->key(), e->modifiers()); }

}  // namespace

std::string keystroke_name(int key, Qt::KeyboardModifiers modifiers) {
  const auto others = modifiers & ~(Qt::ShiftModifier | Qt::KeypadModifier);
  if (others) return {};
  const bool shift = modifiers & Qt::ShiftModifier;
  if (key == Qt::Key_Backtab || (key == Qt::Key_Tab && shift)) return "shift-tab";
  if (key == Qt::Key_Tab) return "tab";
  return {};
}

std::vector<QString> key_contexts_of(QObject* object) {
  std::vector<QString> out;
  for (QObject* o = object; o; o = parent_of(o)) {
    const QVariant c = o->property("keyContext");
    if (c.isValid() && !c.toString().isEmpty()) out.push_back(c.toString());
  }
  return out;
}

void KeyBindings::bind(std::string keystroke, KeyAction action, QString context) {
  bindings_.push_back({std::move(keystroke), action, std::move(context)});
}

std::optional<KeyAction> KeyBindings::lookup(std::string_view keystroke, QObject* focus) const {
  if (keystroke.empty() || !focus) return std::nullopt;
  for (const auto& context : key_contexts_of(focus))
    for (const auto& b : bindings_)
      if (b.keystroke == keystroke && b.context == context) return b.action;
  return std::nullopt;
}

bool KeyBindings::eventFilter(QObject* watched, QEvent* event) {
  const auto type = event->type();
  if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  if (type == QEvent::ShortcutOverride) {
    // Claimed by the focused item: no shortcut takes the key.
    if (lookup(keystroke_of(key), watched) != KeyAction::none) return false;
    key->accept();
    return true;
  }
  // Key presses are handled where the window hands them to its items.
  auto* window = qobject_cast<QWindow*>(watched);
  if (!window) return false;
  QObject* focus = window->focusObject();
  if (!focus || focus == window || lookup(keystroke_of(key), focus) != KeyAction::none) return false;
  // Only the focused item sees the key: it does not travel up to the parents.
  // A focused tab stop that leaves the key unaccepted still steps the focus on
  // inside its own delivery; that step is taken back.
  QPointer<QObject> target(focus);
  QCoreApplication::sendEvent(focus, key);
  if (target && window->focusObject() != target) QMetaObject::invokeMethod(target, "forceActiveFocus");
  return true;
}

KeyBindings* install_terminal_bindings(QCoreApplication* app) {
  auto* b = new KeyBindings(app);
  b->bind("tab", KeyAction::none, QStringLiteral("Terminal"));
  b->bind("shift-tab", KeyAction::none, QStringLiteral("Terminal"));
  app->installEventFilter(b);
  return b;
}

}  // namespace korvane::desktop::shell
