#pragma once
// The window's signals, on a base of the Workspace of their own, so a page can
// listen without seeing the Workspace.
#include <QObject>

namespace korvane::desktop::workspace {

class WindowEvents : public QObject {
  Q_OBJECT

public:
  using QObject::QObject;

signals:
  void changed();
  // The settings were entered (the pages reset their transient state and reload)
  // or left (the pages drop what they keep, a running capture stops).
  void settingsOpened();
  void settingsClosed();
  void languageChanged();
  void hostsChanged();
};

}  // namespace korvane::desktop::workspace
