#pragma once
// The settings' one error line: the General page and the erase flow both write
// it and both show it (the erase overlay stands without the General page).
// Entering the settings clears it. UI thread only.
#include <QObject>
#include <QString>

#include <optional>
#include <string>
#include "desktop/workspace/frame/window_base.h"

namespace korvane::desktop::workspace::settings {

class SettingsErrorLine final : public QObject {
  Q_OBJECT

public:
  explicit SettingsErrorLine(WindowBase& window, QObject* parent = nullptr);

  const std::optional<std::string>& text() const { return text_; }
  QString text_q() const { return text_ ? QString::fromStdString(*text_) : QString(); }
  // A new text (none: cleared); the window redraws, and the pages showing the
  // line follow the workspace's change.
  void set(std::optional<std::string> text);

private:
  WindowBase& window_;
  std::optional<std::string> text_;
};

}  // namespace korvane::desktop::workspace::settings
