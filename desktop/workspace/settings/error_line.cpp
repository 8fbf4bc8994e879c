#include "desktop/workspace/settings/error_line.h"

#include "desktop/workspace/frame/workspace.h"

namespace korvane::desktop::workspace::settings {

SettingsErrorLine::SettingsErrorLine(Workspace& ws, QObject* parent) : QObject(parent), ws_(ws) {
  // Made before the pages that take it, so it is cleared before they hear of
  // the opening; the opening itself redraws, so no notify here.
  connect(&ws_, &Workspace::settingsOpened, this, [this] { text_.reset(); });
}

void SettingsErrorLine::set(std::optional<std::string> text) {
  text_ = std::move(text);
  ws_.notify();
}

}  // namespace korvane::desktop::workspace::settings
