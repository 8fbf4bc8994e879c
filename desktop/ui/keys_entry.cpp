#include "desktop/ui/keys_entry.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>

#include "desktop/bridge/core_bridge.h"
#include "desktop/workspace/frame/host_list_control.h"
#include "desktop/workspace/frame/workspace.h"
#include "desktop/workspace/hosts/host_book_backend.h"
#include "desktop/workspace/keys/keys_page.h"
#include "desktop/workspace/lock/lock_screen.h"

namespace korvane::desktop::ui {

std::unique_ptr<workspace::keys::KeysPage> make_keys_page(workspace::Workspace& ws, workspace::LockScreen* lock) {
  auto book = std::make_shared<workspace::HostBookBackend>(bridge::CoreBridge::global());
  book->set_unlock_gate([lock = QPointer<workspace::LockScreen>(lock)](std::function<void(bool)> resume) {
    if (lock) lock->when_unlocked(std::move(resume));
    else resume(false);
  });
  auto page = std::make_unique<workspace::keys::KeysPage>(ws, workspace::keys::core_key_backend(book));
  // The host book's calls answer the recovery words too.
  page->set_recovery_check(std::shared_ptr<workspace::RecoveryCheck>(book, book.get()));
  page->hosts = [&ws] { return ws.host_list_control().hosts(); };
  page->copy = [](const QString& text) { QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard); };
  return page;
}

}  // namespace korvane::desktop::ui
