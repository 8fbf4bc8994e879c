#pragma once
// The Files page's list of remote edits: one row per file open in an editor
// of this computer, its state as the core's watcher publishes it, and the
// answers to a conflict (overwrite, upload a copy, discard) or the end of
// the edit. Rows outlive the page; the list holds the edits' only strong
// references, so a row that goes releases its edit.
#include <QObject>
#include <QTimer>
#include <QVariantList>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "desktop/i18n/text.h"
#include "desktop/workspace/files/files_backend.h"

namespace korvane::desktop::workspace::files {

using core::session::edit::EditState;
using core::session::edit::RemoteEdit;

inline constexpr std::size_t kMaxEdits = 32;

struct EditRow {
  std::string name;  // display-safe
  std::string host;  // display-safe
  std::shared_ptr<RemoteEdit> edit;
  EditState state = EditState::open;
  // No program opened the copy: what was tried (display-safe) and its exit code, if it ran;
  // said in the window's language of the moment while the edit is open.
  struct NotOpened {
    std::string program;
    std::optional<int> code;
  };
  std::optional<NotOpened> not_opened;
  std::uint64_t seen = 0;  // the version of the edit's state read last
};

// The row's state line.
std::string edit_state_text(i18n::Language lang, const EditRow& row);

class EditList final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QVariantList rows READ rows_q NOTIFY changed)
  Q_PROPERTY(int count READ count NOTIFY changed)

public:
  EditList(i18n::Language lang, const FilesBackend& backend, QObject* parent = nullptr);
  // After a switch of the window's language (the views are made again).
  // The rows' texts are made when read: they follow at once.
  void set_language(i18n::Language l) {
    lang_ = l;
    emit changed();
  }

  // `name`, `host`: as they came (the row makes them display-safe).
  void add(std::shared_ptr<RemoteEdit> edit, const std::string& name, const std::string& host);
  // Edits taken up again: each replaces any row of the same edit, at the end.
  void add_resumed(std::vector<std::shared_ptr<RemoteEdit>> edits, const std::string& host);
  bool full() const { return rows_.size() >= kMaxEdits; }
  // The program meant to open the edit's copy could not start (no code) or ended with `code`.
  void launch_failed(const RemoteEdit& edit, const std::string& program, std::optional<int> code);
  std::vector<RecordId> ids() const;
  // The rows whose changes wait to go up (uploading or pending), by name.
  std::vector<std::string> pending_names() const;
  const std::vector<EditRow>& rows() const { return rows_; }
  int count() const { return int(rows_.size()); }
  QVariantList rows_q() const;

  Q_INVOKABLE void overwrite(int row);
  Q_INVOKABLE void upload_copy(int row);
  Q_INVOKABLE void discard(int row);
  // Ends the edit (refused by the core while changes are not on the server).
  Q_INVOKABLE void end(int row);

  // Takes the newest state of every edit; an ended edit's row goes.
  void poll();
  // A save went to the server (the edit is open again after a write-back).
  std::function<void(const RemoteEdit&)> on_written;

signals:
  void changed();

private:
  void send(int row, core::session::edit::EditCommand c);

  i18n::Language lang_;
  const FilesBackend& backend_;
  std::vector<EditRow> rows_;
  QTimer timer_;
  std::map<std::uint64_t, Handle> stops_;
  std::uint64_t next_stop_ = 1;
};

}  // namespace korvane::desktop::workspace::files
