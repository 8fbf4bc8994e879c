#pragma once
// Key bindings by key context. A focused item belongs to the contexts named by
// the "keyContext" property of it and of its parent items; a keystroke bound
// in one of them to the no-op action does nothing but reach the focused item
// as key input: no shortcut, no focus change.
#include <QObject>
#include <QString>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QCoreApplication;

namespace korvane::desktop::shell {

enum class KeyAction : std::uint8_t { none };  // the no-op

// "tab", "shift-tab", or empty for keystrokes the bindings do not name.
std::string keystroke_name(int key, Qt::KeyboardModifiers modifiers);

// The contexts of an object, nearest first.
std::vector<QString> key_contexts_of(QObject* object);

class KeyBindings final : public QObject {
public:
  explicit KeyBindings(QObject* parent = nullptr) : QObject(parent) {}
  void bind(std::string keystroke, KeyAction action, QString context);
  // The action for the keystroke with `focus` focused, nearest context first.
  std::optional<KeyAction> lookup(std::string_view keystroke, QObject* focus) const;

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  struct Binding {
    std::string keystroke;
    KeyAction action;
    QString context;
  };
  std::vector<Binding> bindings_;
};

// Tab and Shift-Tab to the no-op in "Terminal", so both reach the terminal view;
// the bindings watch every key event of `app` and belong to it.
KeyBindings* install_terminal_bindings(QCoreApplication* app);

}  // namespace korvane::desktop::shell
