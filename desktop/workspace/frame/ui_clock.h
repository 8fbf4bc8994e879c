#pragma once
// Time and one-shot timers on the UI thread, and the window's keyboard focus by
// element identifier. The workspace reaches both only through these, so its
// model runs in tests on a fake clock without a window.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QQuickItem;
class QQuickWindow;
class QString;

namespace korvane::desktop::workspace {

using MonoClock = std::chrono::steady_clock;

class UiClock {
public:
  virtual ~UiClock() = default;
  virtual MonoClock::time_point now() const = 0;
  // Runs f once on the UI thread after d; dropping the handle first cancels it.
  virtual std::shared_ptr<void> after(std::chrono::milliseconds d, std::function<void()> f) = 0;
};

// The QTimer-backed clock of the program.
std::unique_ptr<UiClock> qt_clock();

// The window's focus, by objectName of the focusable element.
class FocusHost {
public:
  virtual ~FocusHost() = default;
  virtual std::optional<std::string> focused() const = 0;
  virtual void focus(const std::string& id) = 0;
  virtual void blur() = 0;
};

// The focus of a window's items by objectName; the window may go first.
std::unique_ptr<FocusHost> window_focus(QQuickWindow* window);
// The first item named `name` in the visual tree below `at`: views and list
// delegates hang there, not under it as QObject children.
QQuickItem* find_named_item(QQuickItem* at, const QString& name);

}  // namespace korvane::desktop::workspace
