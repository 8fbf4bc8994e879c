#pragma once
// The menu bar's state and keys: which menu is open, the item under the keys,
// where the keyboard goes back to when it closes, and running an item. The
// workspace owns one; the view reads it. UI thread only.
#include <QObject>
#include <QVariantList>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvane::desktop::workspace {

class Workspace;

class MenuBar final : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool open READ is_open NOTIFY changed)
  Q_PROPERTY(int openMenu READ open_menu_index NOTIFY changed)
  Q_PROPERTY(QVariantList menus READ menus_q NOTIFY changed)
  Q_PROPERTY(QVariantList items READ items_q NOTIFY changed)
  Q_PROPERTY(int focus READ focus_index NOTIFY changed)

public:
  // Follows the workspace's changes: the items offered depend on its state.
  explicit MenuBar(Workspace& ws);

  bool is_open() const { return open_; }
  int open_menu_index() const { return open_menu_; }
  int focus_index() const { return focus_; }

  Q_INVOKABLE void toggle();
  Q_INVOKABLE void close();
  Q_INVOKABLE void open_menu(int menu, int position);
  // Runs the item when the window can carry it out now.
  Q_INVOKABLE void run_item(int item);
  // A click: the menu closes, then the item runs.
  Q_INVOKABLE void click_item(int item);
  // Keys inside the open menu; true when used. Key names as shortcuts name them.
  bool key(const std::string& key, bool ctrl, bool alt, bool shift, bool super_key);
  // While the terminal keeps the menu key, the bar does not open by it.
  void set_terminal_keeps_keys(bool v) { terminal_keeps_keys_ = v; }
  bool terminal_keeps_keys() const { return terminal_keeps_keys_; }

  std::vector<std::uint8_t> visible_menus() const;
  QVariantList menus_q() const;
  QVariantList items_q() const;

signals:
  void changed();

private:
  Workspace& ws_;
  bool open_ = false;
  int open_menu_ = 0;
  int focus_ = -1;
  std::optional<std::string> focus_before_;
  bool terminal_keeps_keys_ = false;
  bool full_screen_ = false;
};

}  // namespace korvane::desktop::workspace
