#include "desktop/workspace/host_pages.h"

#include <utility>
#include <variant>

#include "desktop/workspace/error_text.h"
#include "desktop/workspace/workspace.h"
#include "desktop/workspace/workspace_layout.h"

namespace korvane::desktop::workspace {

HostPages::HostPages(Workspace& ws, std::unique_ptr<HostBookBackend> backend, QObject* parent)
    : QObject(parent), ws_(ws), backend_(std::move(backend)) {}

HostPages::~HostPages() {
  // The editor's answers may still be queued: it must not outlive its backend.
  if (auto* m = editor_.release()) delete m;
}

void HostPages::add_host() { open_editor(std::nullopt); }

void HostPages::edit_host(const QString& id) {
  const auto wanted = RecordId::parse(id.toStdString());
  if (!wanted) return;
  for (const auto& e : ws_.layout().hosts()) {
    const auto* h = std::get_if<vault::Host>(&e);
    if (h && h->id == *wanted) return open_editor(*h);
  }
}

void HostPages::open_editor(std::optional<vault::Host> saved) {
  // An editor the workspace closed itself (navigation, Escape) is stale.
  if (editor_ && ws_.host_editor()) return;
  editor_.reset(new host_editor::HostEditorModel(ws_.language(), *backend_, sessions_, std::move(saved)));
  editor_->attach(ws_);
  // Both end the page; the signal comes from inside the editor, so it is deleted later.
  QObject::connect(editor_.get(), &host_editor::HostEditorModel::saved_host, this, [this](int) { close_editor(); });
  QObject::connect(editor_.get(), &host_editor::HostEditorModel::closed, this, [this] { close_editor(); });
  emit changed();
  ws_.notify();
}

void HostPages::close_editor() {
  editor_.reset();
  ws_.finish_host_editor();
  emit changed();
  refresh();
}

void HostPages::refresh() {
  backend_->load_hosts([this, alive = std::weak_ptr<bool>(alive_)](Result<std::vector<HostEntry>> r) {
    if (!alive.lock()) return;
    const auto connect = std::exchange(connect_after_refresh_, std::nullopt);
    if (!r) {
      ws_.set_error_text(error_text(ws_.language(), r.error(), true));
      ws_.notify();
      return;
    }
    auto& layout = ws_.layout();
    layout.set_host_book(std::move(*r), layout.groups(), {}, {});
    if (connect) layout.select_host(QString::fromStdString(connect->to_string()));
    emit refreshed();
  });
}

}  // namespace korvane::desktop::workspace
