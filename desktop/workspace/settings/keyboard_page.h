#pragma once
// The keyboard section of the settings: the thirteen actions in their groups
// with their shortcuts, recording a new one for one action at a time (the
// rule and the conflict check refuse keystrokes with a reason), and the reset
// to the defaults. The table, the recording action and the problem line are
// the workspace's; a new table is installed once its save succeeded.
#include <QObject>
#include <QString>
#include <QVariantList>

#include <functional>
#include <string>
#include <string_view>

#include "desktop/workspace/frame/shortcuts.h"

namespace korvane::desktop::workspace {
class Workspace;
}

namespace korvane::desktop::workspace::settings {

// A modifier key pressed on its own ("control_l", "shift", "super_r", ...).
bool is_modifier_key(std::string_view name);

class KeyboardSettingsPage final : public QObject {
  Q_OBJECT
  // Headings and rows in order: kind ("heading"/"row"), id (the action's name),
  // label, shortcut, note, recording, problem.
  Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
  Q_PROPERTY(bool recording READ recording NOTIFY changed)

public:
  // `save` stores the complete new table; its answer reaches the workspace
  // (installed and recording ended, or the problem line set).
  using Save = std::function<void(ShortcutMap next)>;
  KeyboardSettingsPage(Workspace& ws, Save save, QObject* parent = nullptr);

  QVariantList rows() const;
  bool recording() const;

  Q_INVOKABLE void change(const QString& action);
  Q_INVOKABLE void cancel();
  Q_INVOKABLE void reset();
  Q_INVOKABLE QString tr(const QString& key) const;

  // A keystroke while recording; true when taken (nothing else sees it then).
  bool record(const std::string& key, bool ctrl, bool alt, bool shift, bool super_key);

signals:
  void changed();

private:
  Workspace& ws_;
  Save save_;
};

}  // namespace korvane::desktop::workspace::settings
