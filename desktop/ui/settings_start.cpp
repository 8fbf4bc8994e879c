#include "desktop/ui/startup.h"

#include <QPointer>

#include "desktop/workspace/frame/workspace.h"
#include "desktop/workspace/palette/command_palette.h"
#include "desktop/workspace/settings/settings_frame.h"

namespace korvane::desktop::ui {
// The settings frame over the workspace, and the pages that register with it.

void Startup::start_settings() {
  namespace st = workspace::settings;
  settings_ = std::make_unique<st::SettingsFrame>(*workspace_, st::resource_views());
  if (palette_)
    palette_->settings_live = [f = QPointer<st::SettingsFrame>(settings_.get())](int section) {
      auto s = st::section_from_index(section);
      return f && s && f->live(*s);
    };
  // A page entered or left is a settled state.
  QObject::connect(settings_.get(), &st::SettingsFrame::changed, this, [this, last = -2]() mutable {
    if (!settings_ || settings_->section() == last) return;
    last = settings_->section();
    settle_probe();
  });
}

}  // namespace korvane::desktop::ui
