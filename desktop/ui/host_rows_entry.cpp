#include "desktop/ui/host_rows_entry.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>

#include "desktop/bridge/core_bridge.h"
#include "desktop/workspace/frame/workspace.h"
#include "desktop/workspace/hosts/host_book_backend.h"
#include "desktop/workspace/hosts/host_list_page.h"
#include "desktop/workspace/lock/lock_screen.h"

namespace korvane::desktop::ui {

void start_host_row_export(workspace::Workspace& ws, workspace::LockScreen* lock) {
  auto book = std::make_shared<workspace::HostBookBackend>(bridge::CoreBridge::global());
  book->set_unlock_gate([lock = QPointer<workspace::LockScreen>(lock)](std::function<void(bool)> resume) {
    if (lock) lock->when_unlocked(std::move(resume));
    else resume(false);
  });
  ws.host_list().set_row_export(
      [book](RecordId host, std::function<void(Result<std::string>)> done) { book->row_export(host, std::move(done)); },
      [](const QString& text) { QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard); });
}

}  // namespace korvane::desktop::ui
