// The "Sync and devices" section of the settings, over the core's sync facade.
#include <QGuiApplication>
#include <QPointer>

#include "core/sync/sync_facade.h"
#include "desktop/bridge/core_bridge.h"
#include "desktop/bridge/core_state.h"
#include "desktop/ui/startup.h"
#include "desktop/workspace/host_pages/host_pages.h"
#include "desktop/workspace/frame/host_list_control.h"
#include "desktop/workspace/frame/workspace.h"
#include "desktop/workspace/frame/workspace_layout.h"
#include "desktop/workspace/lock/lock_screen.h"
#include "desktop/workspace/lock/vault_lock.h"
#include "desktop/workspace/security/security_page.h"
#include "desktop/workspace/settings/settings_frame.h"
#include "desktop/workspace/sync/sync_attention.h"
#include "desktop/workspace/sync/sync_page.h"
#include "desktop/workspace/sync/sync_rules.h"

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
  sync_page_->on_security = [settings = QPointer<workspace::settings::SettingsFrame>(settings_.get()),
                             security = QPointer<workspace::security::SecurityPage>(security_page_.get())](bool words) {
    if (words && security) return security->reveal_recovery();
    if (settings) settings->select(int(workspace::settings::SettingsSection::Security));
  };
  // The words confirmed there: a target the page was setting when it asked
  // for them is set now, and the page comes back to say so.
  if (security_page_)
    security_page_->on_recovery_confirmed = [p = QPointer<sy::SyncPage>(sync_page_.get()),
                                             settings = QPointer<workspace::settings::SettingsFrame>(settings_.get())] {
      if (p && p->recovery_confirmed() && settings)
        settings->select(int(workspace::settings::SettingsSection::SyncAndDevices));
    };
  if (vault_lock_)
    QObject::connect(vault_lock_.get(), &workspace::VaultLock::locked, sync_page_.get(),
                     [p = sync_page_.get()] { p->drop_kept_target(); });
  // Keys replaced on hosts: the host view reads the book again.
  sync_page_->on_hosts_changed = [this] {
    if (host_pages_) host_pages_->refresh();
  };
  // A join put another vault under the host book: the host list reads it at
  // once and, when it is back in front (the join was made in the settings),
  // says which hosts came with it.
  sync_page_->on_joined = [this] {
    if (!host_pages_) return;
    auto once = std::make_shared<QMetaObject::Connection>();
    *once = QObject::connect(host_pages_.get(), &workspace::HostPages::refreshed, this, [this, once] {
      QObject::disconnect(*once);
      std::vector<RecordId> ids;
      for (const auto& e : workspace_->host_list_control().hosts())
        if (const auto* h = std::get_if<vault::records::Host>(&e)) ids.push_back(h->id);
      auto tell = [this, ids] { workspace_->host_list_control().show_saved_notice(ids); };
      if (!settings_ || !settings_->shown()) return tell();
      auto back = std::make_shared<QMetaObject::Connection>();
      *back = QObject::connect(&workspace_->events(), &workspace::WindowEvents::settingsClosed, this,
                               [back, tell] {
                                 QObject::disconnect(*back);
                                 tell();
                               });
    });
    host_pages_->refresh();
  };
  // What sync waits for, beside the sidebar's settings: read when the vault
  // opens, followed by what the page reads, its click opens the page.
  sync_attention_ = std::make_unique<sy::SyncAttention>(sy::core_sync_backend(),
                                                        [w = workspace_.get()] { return w->language(); });
  sync_attention_->on_open = [this] { workspace_->open_settings(int(workspace::settings::SettingsSection::SyncAndDevices)); };
  sync_attention_->on_status = [w = workspace_.get()](const core::sync::SyncStatusView& s) {
    w->layout().set_sync_indicator(sy::indicator_code(s), s.pending);
  };
  sync_page_->on_status = [a = sync_attention_.get()](const core::sync::SyncStatusView& s) { a->seen(s); };
  // The engine's own runs (the first one after the vault opens) tell it and
  // the page too; each status crosses to the UI thread, where a gone
  // attention or page drops it. A run that synced may have brought other
  // devices' changes: the host view reads them.
  bridge::CoreBridge::global().core()->sync->on_status(
      [a = QPointer<sy::SyncAttention>(sync_attention_.get()), page = QPointer<sy::SyncPage>(sync_page_.get()),
       pages = QPointer<workspace::HostPages>(host_pages_.get()),
       last = std::make_shared<std::optional<std::int64_t>>()](const core::sync::SyncStatusView& s) {
        QMetaObject::invokeMethod(
            qApp,
            [a, page, pages, last, s] {
              if (a) a->seen(s);
              if (page) page->status_seen(s);
              if (!s.last_synced_ms || *last == s.last_synced_ms) return;
              *last = s.last_synced_ms;
              if (pages) pages->refresh();
            },
            Qt::QueuedConnection);
      });
  sync_attention_->refresh();
  if (lock_screen_)
    QObject::connect(lock_screen_.get(), &workspace::LockScreen::unlocked, sync_attention_.get(),
                     [a = sync_attention_.get()] { a->refresh(); });
  settings_->set_page_model(workspace::settings::SettingsSection::SyncAndDevices, sync_page_.get());
  QObject::connect(sync_page_.get(), &sy::SyncPage::changed, this, [this] { settle_probe(); });
  // An unlock while the page is shown loads what the lock hid.
  if (lock_screen_)
    QObject::connect(lock_screen_.get(), &workspace::LockScreen::unlocked, sync_page_.get(),
                     [p = sync_page_.get()] { p->reload(); });
  // Leaving the settings leaves the page with them.
  QObject::connect(&workspace_->events(), &workspace::WindowEvents::settingsClosed, sync_page_.get(),
                   [p = QPointer<sy::SyncPage>(sync_page_.get())] {
                     if (!p) return;
                     p->leave();
                     p->drop_kept_target();
                   });
}

}  // namespace korvane::desktop::ui
