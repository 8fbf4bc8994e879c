#include "desktop/workspace/settings/error_line.h"

#include "desktop/workspace/frame/workspace.h"

namespace korvane::desktop::workspace::settings {

SettingsErrorLine::SettingsErrorLine(Workspace& ws, QObject* parent) : QObject(parent), ws_(ws) {
  // Made before the pages that take it, so it is cleared before they hear of
  // the opening; the opening itself redraws, so no notify here.
  connect(&ws_, &Workspace::settingsOpened, this, [this] {
    if (!text_) return;
    text_.reset();
    emit changed();
  });
}

void SettingsErrorLine::set(std::optional<std::string> text) {
  text_ = std::move(text);
  emit changed();
  ws_.notify();
}

}  // namespace korvane::desktop::workspace::settings
