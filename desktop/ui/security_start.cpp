#include <QPointer>

#include "desktop/bridge/core_bridge.h"
#include "desktop/ui/gated_book.h"
#include "desktop/ui/startup.h"
#include "desktop/workspace/frame/workspace.h"
#include "desktop/workspace/hosts/host_book_backend.h"
#include "desktop/workspace/host_pages/host_pages.h"
#include "desktop/workspace/lock/lock_screen.h"
#include "desktop/workspace/lock/vault_lock.h"
#include "desktop/workspace/security/page_calls.h"
#include "desktop/workspace/security/security_page.h"
#include "desktop/workspace/settings/settings_frame.h"
#include "desktop/workspace/trust/known_hosts_page.h"

namespace korvane::desktop::ui {
// The security section of the settings, over its own calls into the host book.

void Startup::start_security_settings() {
  namespace sec = workspace::security;
  sec::SecurityCalls calls;
  std::shared_ptr<workspace::RecoveryCheck> recovery;
  if (bridge::CoreBridge::installed()) {
    security_book_ = gated_host_book(lock_screen_.get());
    calls = sec::core_security_calls(*security_book_);
    // The same recovery words check as a password question's.
    if (host_pages_) recovery = host_pages_->recovery_check();
  }
  const auto view = workspace::settings::resource_views()("KnownHostsView.qml") ? QStringLiteral("KnownHostsView.qml")
                                                                                 : QString();
  security_page_ = std::make_unique<sec::SecurityPage>(*workspace_, std::move(calls), std::move(recovery),
                                                       vault_lock_.get(), view);
  security_page_->on_unlock = [lock = QPointer<workspace::LockScreen>(lock_screen_.get())] {
    if (lock) lock->unlock();
  };
  // The known hosts open inside the page, over the trust page's model.
  if (known_hosts_) {
    security_page_->set_known_hosts(known_hosts_.get());
    // A refusal's review opens them there, filtered to the server.
    known_hosts_->show_elsewhere = [p = QPointer<sec::SecurityPage>(security_page_.get())](const QString& search) {
      if (p) p->review_known_hosts(search);
    };
  }
  settings_->set_page_model(workspace::settings::SettingsSection::Security, security_page_.get());
  // Escape leaves the known hosts for the page first, and the words shown.
  settings_->set_escape(workspace::settings::SettingsSection::Security,
                        [p = QPointer<sec::SecurityPage>(security_page_.get())] { return p && p->escape(); });
  QObject::connect(security_page_.get(), &sec::SecurityPage::changed, this, [this] { settle_probe(); });
  if (lock_screen_)
    QObject::connect(lock_screen_.get(), &workspace::LockScreen::unlocked, security_page_.get(),
                     [p = security_page_.get()] { p->vault_unlocked(); });
}

}  // namespace korvane::desktop::ui
