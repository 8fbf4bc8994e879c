#pragma once
// The host list's way into the host book: "Add host" and a row's "Edit" open
// the editor in the workspace; a save or a delete closes it and reloads the
// list from the book; "Save and connect" connects as the row's button does.
#include <QObject>

#include <memory>

#include "desktop/workspace/host_book_backend.h"
#include "desktop/workspace/host_editor.h"

namespace korvane::desktop::workspace {

class HostPages final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QObject* editor READ editor_q NOTIFY changed)

public:
  HostPages(Workspace& ws, std::unique_ptr<HostBookBackend> backend, QObject* parent = nullptr);
  ~HostPages() override;

  Q_INVOKABLE void add_host();
  // The editor over a listed host; nothing for an id the list does not hold.
  Q_INVOKABLE void edit_host(const QString& id);
  // Loads the host book's hosts into the layout; a failure shows as the error line.
  Q_INVOKABLE void refresh();
  host_editor::HostEditorModel* editor() const { return editor_.get(); }
  QObject* editor_q() const { return editor_.get(); }

signals:
  void changed();
  void refreshed();

private:
  void open_editor(std::optional<vault::Host> saved);
  void close_editor();

  // "Save and connect" opens the saved host's session through the layout once
  // the reloaded list holds it; "test" only saves until a connection test
  // reaches the editor.
  struct LayoutSessions final : host_editor::ConnectPort {
    explicit LayoutSessions(HostPages& pages) : pages(pages) {}
    void connect(const vault::Host& host) override { pages.connect_after_refresh_ = host.id; }
    bool test(const vault::Host&) override { return true; }
    HostPages& pages;
  };

  Workspace& ws_;
  std::unique_ptr<HostBookBackend> backend_;
  LayoutSessions sessions_{*this};
  std::optional<RecordId> connect_after_refresh_;
  std::unique_ptr<host_editor::HostEditorModel, void (*)(host_editor::HostEditorModel*)> editor_{
      nullptr, [](host_editor::HostEditorModel* m) { m->deleteLater(); }};
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace korvane::desktop::workspace
