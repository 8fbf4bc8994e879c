#pragma once
// The settings' one error line: the General page and the erase flow both write
// it and both show it (the erase overlay stands without the General page).
// Entering the settings clears it. UI thread only.
#include <QObject>
#include <QString>

#include <optional>
#include <string>

namespace korvane::desktop::workspace {
class Workspace;
}

namespace korvane::desktop::workspace::settings {

class SettingsErrorLine final : public QObject {
  Q_OBJECT

public:
  explicit SettingsErrorLine(Workspace& ws, QObject* parent = nullptr);

  const std::optional<std::string>& text() const { return text_; }
  QString text_q() const { return text_ ? QString::fromStdString(*text_) : QString(); }
  // A new text (none: cleared); the window redraws, and the pages showing the
  // line follow the workspace's change.
  void set(std::optional<std::string> text);

private:
  Workspace& ws_;
  std::optional<std::string> text_;
};

}  // namespace korvane::desktop::workspace::settings
