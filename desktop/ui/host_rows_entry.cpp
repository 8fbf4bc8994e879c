/*
 * Gives the host list its export step: one function that asks a gated host book for the row's
 * block, and one that puts text on the clipboard.
 */
#include "desktop/ui/host_rows_entry.h"

#include <QClipboard>
#include <QGuiApplication>

#include "desktop/ui/gated_book.h"
#include "desktop/workspace/frame/workspace.h"
#include "desktop/workspace/hosts/host_book_backend.h"
#include "desktop/workspace/hosts/host_list_page.h"

namespace korvane::desktop::ui {

void start_host_row_export(workspace::Workspace& ws, workspace::LockScreen* lock) {
  // Shared, because std::function needs a copyable capture; the closure then keeps the book alive.
  std::shared_ptr<workspace::HostBookBackend> book = gated_host_book(lock);
  ws.host_list().set_row_export(
      [book](RecordId host, std::function<void(Result<std::string>)> done) { book->row_export(host, std::move(done)); },
      [](const QString& text) { QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard); });
}

}  // namespace korvane::desktop::ui
