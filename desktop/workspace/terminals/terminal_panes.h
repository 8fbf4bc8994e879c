#pragma once
// The terminal panes of the session tabs. Each tab's session gets one pane (the
// QML TerminalPane with its canvas attached to the session's terminal) that
// lives as long as the tab: the terminal area only places it into the frame it
// draws, so switching tabs, splitting or leaving the terminal page keeps every
// terminal and its view alive. The canvas's grid size goes to the session.
#include <QObject>
#include <QPointer>
#include <QString>

#include <map>
#include <memory>
#include <string>
#include "desktop/workspace/frame/tabs_summary.h"

class QQuickItem;

namespace korvane::desktop::platform { class NotifierHandle; }

namespace korvane::desktop::view { class TerminalItem; }

namespace korvane::desktop::workspace {

class CoreSessions;

// A TerminalPane.qml beside the file of `slot` (in the program's module or a
// test's folder), owned by `owner`, with the theme and texts of `shell`; null
// (the QML errors printed) when it cannot be made.
struct MadePane {
  QQuickItem* item = nullptr;
  view::TerminalItem* canvas = nullptr;
};
MadePane make_terminal_pane(QQuickItem* slot, QObject* shell, const QString& label, QObject* owner);

class TerminalPanes final : public QObject {
  Q_OBJECT
public:
  // `shell` is what the panes read their theme and texts from.
  TerminalPanes(CoreSessions& sessions, TabsSummary& window, QObject* shell);
  ~TerminalPanes() override;

  // The pane of the tab `tab_key`, made on first use, placed into `slot` and
  // filling it; with `focus` it takes the keyboard. Null for a tab without a terminal.
  Q_INVOKABLE QQuickItem* place(const QString& tab_key, QQuickItem* slot, bool focus);
  // Gives the keyboard to the tab's pane.
  Q_INVOKABLE void focus(const QString& tab_key);
  // The search bar over the tab's scrollback.
  Q_INVOKABLE void open_search(const QString& tab_key);
  // "copy", "paste", "select_all", "clear", "larger", "smaller" on the tab's canvas.
  Q_INVOKABLE void terminal_action(const QString& tab_key, const QString& action);

  // Where the programs' notifications go (OSC 9 and 777); set before the first pane.
  void set_notifier(std::shared_ptr<platform::NotifierHandle> notifier) { notifier_ = std::move(notifier); }

  // The settings' font size: every open pane at once, and every pane made later.
  void set_font_size(int px);
  int font_size() const { return font_size_; }  // 0: the view's own default
  // The settings' cursor shape (0 block, 1 bar, 2 underline) for every open terminal.
  void set_cursor_style(std::uint8_t style);
  // The default cursor's blink of every open terminal and of the new ones.
  void set_cursor_blink(bool blink);
  // With the bell off, a program's bell reaches none of the terminal's watchers.
  void set_bell_muted(bool muted);

  // The canvas of a session's pane; null when none was made.
  view::TerminalItem* canvas(const std::string& session_id) const;

private:
  struct Pane;
  Pane* shown(const QString& tab_key) const;
  const std::string* session_of(const QString& tab_key) const;
  Pane* make(const std::string& session_id, QQuickItem* slot);
  void drop_closed();
  void follow_broadcast();

  CoreSessions& sessions_;
  TabsSummary& tab_summary_;
  QPointer<QObject> shell_;
  std::map<std::string, std::unique_ptr<Pane>> panes_;  // by session id
  std::shared_ptr<platform::NotifierHandle> notifier_;
  int font_size_ = 0;  // 0: the view's own default
  std::optional<bool> cursor_blink_;  // none: the terminals' own default
  bool bell_muted_ = false;
};

}  // namespace korvane::desktop::workspace
