#pragma once
// The host list's way into the host book: "Add host" opens the editor in the
// workspace; a save or a delete closes it and reloads the list from the book.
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
  // Loads the host book's hosts into the layout; a failure shows as the error line.
  Q_INVOKABLE void refresh();
  host_editor::HostEditorModel* editor() const { return editor_.get(); }
  QObject* editor_q() const { return editor_.get(); }

signals:
  void changed();
  void refreshed();

private:
  void close_editor();

  // Sessions are not wired here: "save and connect" and "test" only save.
  struct NoSessions final : host_editor::ConnectPort {
    void connect(const vault::Host&) override {}
    bool test(const vault::Host&) override { return true; }
  };

  Workspace& ws_;
  std::unique_ptr<HostBookBackend> backend_;
  NoSessions sessions_;
  std::unique_ptr<host_editor::HostEditorModel, void (*)(host_editor::HostEditorModel*)> editor_{
      nullptr, [](host_editor::HostEditorModel* m) { m->deleteLater(); }};
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace korvane::desktop::workspace
