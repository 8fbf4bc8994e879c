#include "desktop/workspace/settings/error_line.h"

#include "desktop/workspace/frame/window_events.h"

namespace korvane::desktop::workspace::settings {

SettingsErrorLine::SettingsErrorLine(WindowBase& window, QObject* parent) : QObject(parent), window_(window) {
  // Made before the pages that take it, so it is cleared before they hear of
  // the opening; the opening itself redraws, so no notify here.
  connect(&window_.events(), &WindowEvents::settingsOpened, this, [this] { text_.reset(); });
}

void SettingsErrorLine::set(std::optional<std::string> text) {
  text_ = std::move(text);
  window_.notify();
}

}  // namespace korvane::desktop::workspace::settings
