#include "desktop/ui/keys_entry.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>

#include "desktop/bridge/core_bridge.h"
#include "desktop/ui/gated_book.h"
#include "desktop/workspace/frame/host_list_control.h"
#include "desktop/workspace/frame/terminal_control.h"
#include "desktop/workspace/frame/workspace.h"
#include "desktop/workspace/hosts/host_book_backend.h"
#include "desktop/workspace/keys/keys_page.h"
#include "desktop/workspace/lock/lock_screen.h"

namespace korvane::desktop::ui {

std::unique_ptr<workspace::keys::KeysPage> make_keys_page(workspace::Workspace& ws, workspace::LockScreen* lock) {
  std::shared_ptr<workspace::HostBookBackend> book = gated_host_book(lock);
  auto page = std::make_unique<workspace::keys::KeysPage>(ws, workspace::keys::core_key_backend(book));
  // The host book's calls answer the recovery words too.
  page->set_recovery_check(std::shared_ptr<workspace::RecoveryCheck>(book, book.get()));
  page->hosts = [&ws] { return ws.host_list_control().hosts(); };
  page->endpoint_of = [&ws](const RecordId& host) { return ws.host_list_control().endpoint_of(host); };
  page->copy = [](const QString& text) { QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard); };
  // A host without a session is connected first, behind the page, and installed on once it is up.
  auto& picker = page->install();
  picker.endpoint = [&ws](const RecordId& host) { return ws.host_list_control().endpoint_of(host); };
  picker.connect = [&ws](const RecordId& host) { ws.terminal_control().connect_in_background(host); };
  picker.failure = [&ws](const RecordId& host) -> std::optional<CodedError> {
    const auto& f = ws.terminal_control().failure();
    if (f && f->host == host) return f->error;
    return std::nullopt;
  };
  // Told after the tabs have settled (a failure is recorded only once its hook
  // has run); a session picked on connect (tmux, herdr) serves as well.
  using Opened = std::function<void(workspace::Workspace&, const RecordId&, const std::string&)>;
  auto told_opened = [p = QPointer<workspace::keys::KeysPage>(page.get())](Opened before) -> Opened {
    return [before, p](workspace::Workspace& w, const RecordId& host, const std::string& session) {
      if (before) before(w, host, session);
      QTimer::singleShot(0, p, [p, host, session] {
        if (p) p->install().session_opened(host, session);
      });
    };
  };
  ws.hooks().host_session_opened = told_opened(ws.hooks().host_session_opened);
  ws.hooks().host_connection_opened = told_opened(ws.hooks().host_connection_opened);
  auto failed = ws.hooks().host_session_failed;
  ws.hooks().host_session_failed = [failed, p = QPointer<workspace::keys::KeysPage>(page.get())](
                                       workspace::Workspace& w, const RecordId& host) {
    if (failed) failed(w, host);
    QTimer::singleShot(0, p, [p, host] {
      if (p) p->install().session_failed(host);
    });
  };
  return page;
}

}  // namespace korvane::desktop::ui
