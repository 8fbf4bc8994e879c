// The "Sync and devices" section of the settings, over the core's sync facade.
#include <QPointer>

#include "desktop/bridge/core_bridge.h"
#include "desktop/ui/startup.h"
#include "desktop/workspace/frame/workspace.h"
#include "desktop/workspace/lock/lock_screen.h"
#include "desktop/workspace/settings/settings_frame.h"
#include "desktop/workspace/sync/sync_page.h"

namespace korvane::desktop::ui {

void Startup::start_sync_settings() {
  namespace sy = workspace::sync;
  // Without a core there is nothing to sync: the row stays dimmed.
  if (!bridge::CoreBridge::installed() || !bridge::CoreBridge::global().core() ||
      !bridge::CoreBridge::global().core()->sync)
    return;
  sync_page_ = std::make_unique<sy::SyncPage>(*workspace_, sy::core_sync_backend());
  sync_page_->on_unlock = [lock = QPointer<workspace::LockScreen>(lock_screen_.get())] {
    if (lock) lock->unlock();
  };
  // The recovery words and the vault password are the security section's.
  sync_page_->on_security = [settings = QPointer<workspace::settings::SettingsFrame>(settings_.get())] {
    if (settings) settings->select(int(workspace::settings::SettingsSection::Security));
  };
  settings_->set_page_model(workspace::settings::SettingsSection::SyncAndDevices, sync_page_.get());
  QObject::connect(sync_page_.get(), &sy::SyncPage::changed, this, [this] { settle_probe(); });
  // An unlock while the page is shown loads what the lock hid.
  if (lock_screen_)
    QObject::connect(lock_screen_.get(), &workspace::LockScreen::unlocked, sync_page_.get(),
                     [p = sync_page_.get()] { p->reload(); });
  // Leaving the settings leaves the page with them.
  QObject::connect(&workspace_->events(), &workspace::WindowEvents::settingsClosed, sync_page_.get(),
                   [p = QPointer<sy::SyncPage>(sync_page_.get())] {
                     if (p) p->leave();
                   });
}

}  // namespace korvane::desktop::ui
