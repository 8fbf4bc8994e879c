#pragma once
// The keyboard section of the settings: the thirteen actions in their groups
// with their shortcuts, recording a new one for one action at a time (the
// rule and the conflict check refuse keystrokes with a reason), and the reset
// to the defaults. The table is the workspace's; the recording action and the
// problem line are the page's own. A new table is installed once its save
// succeeded, and recording ends then; leaving the settings ends it too.
#include <QObject>
#include <QString>
#include <QVariantList>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/workspace/frame/shortcuts.h"
#include "desktop/workspace/frame/navigation.h"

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
  // `save` stores the complete new table; its answer comes back through saved().
  using Save = std::function<void(ShortcutMap next)>;
  KeyboardSettingsPage(Navigation& window, Save save, QObject* parent = nullptr);
  // The save is made after the page when its answer comes back to the page.
  void set_save(Save save) { save_ = std::move(save); }

  QVariantList rows() const;
  bool recording() const;

  Q_INVOKABLE void change(const QString& action);
  Q_INVOKABLE void cancel();
  Q_INVOKABLE void reset();
  Q_INVOKABLE QString tr(const QString& key) const;

  // A keystroke while recording; true when taken (nothing else sees it then).
  bool record(const std::string& key, bool ctrl, bool alt, bool shift, bool super_key);
  // The action whose keys are being recorded, and the problem line.
  std::optional<ShortcutAction> capture() const { return capture_; }
  const std::optional<std::string>& problem() const { return problem_; }
  // The save's answer: none ends the recording, an error text stays on its row.
  void saved(std::optional<std::string> error);

signals:
  void changed();

private:
  void set(std::optional<ShortcutAction> capture, std::optional<std::string> problem);

  Navigation& nav_;
  Save save_;
  std::optional<ShortcutAction> capture_;
  std::optional<std::string> problem_;
};

}  // namespace korvane::desktop::workspace::settings
