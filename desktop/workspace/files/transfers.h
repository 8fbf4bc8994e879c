#pragma once
// The transfer panel's rows: one per file going up or down, each with its own
// job on the core, its progress and rate, pause and cancel, the question when
// the target exists (overwrite, keep both, skip), and the rows a previous run
// left, offered again. Rows are known by a stable id, never by position, and
// outlive the page: transfers keep running while the user browses elsewhere.
#include <QAbstractListModel>
#include <QObject>
#include <QTimer>
#include <QVariantList>
#include <QVariantMap>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "common/record_id.h"
#include "desktop/i18n/text.h"
#include "desktop/workspace/files/files_backend.h"
#include "desktop/workspace/files/transfer_rate.h"

namespace korvane::desktop::workspace::files {

using core::session::files::ConflictChoice;
using core::session::files::TransferDirection;

enum class RowState : std::uint8_t {
  // 0..3: stopped before writing, the target's conflict kind
  not_a_file = 0, same = 1, newer = 2, differs = 3,
  running = 4, done = 6, skipped = 7, failed = 8, no_space = 9, interrupted = 10, deciding = 11, cancelled = 12,
  upload_cancelled = 13, decision_failed = 14,
  left_download = 15,  // a download a previous run left: it goes on from its partial file when resumed
};

// A row's compare of its two files, for the compare view.
struct Comparison {
  enum class State : std::uint8_t { loading, failed, done } state = State::loading;
  core::session::files::CompareResult result;
  std::vector<std::string> lines;  // the difference, one entry per line
  std::size_t page = 0;            // six lines a page
  Handle task;
};

struct TransferRow {
  std::uint64_t id = 0;
  TransferDirection direction = TransferDirection::upload;
  std::string local_path, remote_path, remote_folder;
  std::optional<std::uint64_t> remote_size;
  std::optional<std::int64_t> remote_mtime;
  std::string session_id;
  RecordId session;
  std::optional<RecordId> host;
  std::string host_label;  // the host as the row names it (the tab's title)
  RowState state = RowState::running;
  std::uint64_t bytes_done = 0, total = 0;
  std::uint8_t phase = 0;  // 0 transferring, 1 paused, 2 waiting (for a permit or the connection)
  std::optional<std::uint64_t> rate;
  std::optional<TransferRate> estimator;
  std::shared_ptr<core::session::upload::TransferControl> control;
  std::optional<std::pair<RecordId, RecordId>> resume;  // the job and item of the journal
  Handle task;
  std::optional<Comparison> comparison;
  bool in_folder = false;  // one file of a folder transfer
  // The uploads of one selection keep one journal between them.
  std::shared_ptr<core::session::upload::RequestJournal> request_journal;
  // A whole folder as one job: an upload's `remote_folder` is where it goes;
  // a download's `local_path` is the folder made here for `remote_path`, `files` its plan.
  bool folder = false;
  std::vector<core::session::files::FolderFile> files;
  // Cut by the network in this run: it goes on by itself once the session is back.
  bool waiting = false;
  bool already_same = false;  // skipped: the destination holds the same file
  std::string reason;         // why it failed, a text key ("files.reason...."), or none
  bool left_failed = false;   // a failure a previous run left in its journal: removing it retires the item
  int tries = 0;                                  // starts since it last moved bytes
  TransferRate::Clock::time_point not_before{};  // no new start before
};

// The compare view of a comparison: its status, the two side lines, the page
// of difference lines with their kinds, and whether there are pages around it.
QVariantMap comparison_view(i18n::Language lang, const TransferRow& row);
// The difference text as lines (the line feeds gone).
std::vector<std::string> diff_lines(std::string_view diff);

class TransferPanel;

// The panel's rows for its list view: one model row per transfer row, the
// rows that changed told as changes, so the view keeps its delegates.
class TransferRowsModel final : public QAbstractListModel {
  Q_OBJECT

public:
  enum Role { id = Qt::UserRole + 1, name, upload, status, progress, running, buttons, labels, conflict };
  explicit TransferRowsModel(const TransferPanel& panel) : panel_(panel) {}
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;
  // Brings the view in line with the panel's rows.
  void sync();

private:
  const TransferPanel& panel_;
  int shown_ = 0;
  std::vector<std::uint64_t> ids_;
};

class TransferPanel final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QVariantList rows READ rows_q NOTIFY changed)
  // The rows as a list model the panel's view reuses its delegates over.
  Q_PROPERTY(QObject* model READ model_q CONSTANT)
  Q_PROPERTY(int count READ count NOTIFY changed)
  // The first row's comparison that is open (at most one is), or empty.
  Q_PROPERTY(QVariantMap comparison READ comparison_q NOTIFY changed)

public:
  TransferPanel(i18n::Language lang, const FilesBackend& backend, QObject* parent = nullptr);

  // A new row, started at once; its id.
  std::uint64_t add(TransferRow row);
  // What a previous run left on this host's session, offered as rows (once per item).
  void offer_left(const std::string& session_id, RecordId session, RecordId host, std::string label = {});
  // The session's connection: rows of a session that is gone fail at their next start.
  void set_live(std::function<bool(const std::string&)> live) { live_ = std::move(live); }
  // Whether a session's connection stands now (a reconnecting one does not):
  // rows the network cut start again once it does.
  void set_connected(std::function<bool(const std::string&)> c) { connected_ = std::move(c); }
  // A finished transfer: (direction, the folder it wrote into: local folder or remote folder, session id).
  std::function<void(TransferDirection, const std::string&, const std::string&)> on_written;
  // A folder job left entries out (links, special files, unsafe names): (folder name, which and why).
  std::function<void(const std::string&, const std::vector<sftp::browser::Skipped>&)> on_left_out;

  const std::deque<TransferRow>& rows() const { return rows_; }
  TransferRow* find(std::uint64_t id);
  int count() const { return int(rows_.size()); }
  QVariantList rows_q() const;
  QObject* model_q() { return &model_; }
  // The files still going up (true) or down, display-safe, in the panel's order.
  std::vector<std::pair<bool, std::string>> running_names() const;
  // One row as the panel shows it.
  QVariantMap row_q(const TransferRow& r) const;
  // The row's line of text as the panel shows it.
  std::string status_text(const TransferRow& r) const;
  // What the row copies where: "source → target", display-safe.
  std::string label_text(const TransferRow& r) const;

  // The row's pause button: paused (or pausing) rows go on, others pause.
  Q_INVOKABLE void toggle_pause(const QString& id);
  Q_INVOKABLE void pause(const QString& id);
  Q_INVOKABLE void resume(const QString& id);
  Q_INVOKABLE void cancel(const QString& id);
  Q_INVOKABLE void overwrite(const QString& id) { restart_with(id, ConflictChoice::overwrite); }
  Q_INVOKABLE void keep_both(const QString& id) { restart_with(id, ConflictChoice::keep_both); }
  Q_INVOKABLE void skip(const QString& id);
  // An upload a previous run left: go on with it, or give it up.
  Q_INVOKABLE void restart_upload(const QString& id);
  Q_INVOKABLE void give_up(const QString& id);
  // Rows that are finished leave the panel.
  Q_INVOKABLE void clear_finished();
  // One finished row leaves the panel (one a previous run left, once its
  // journal gave it up).
  Q_INVOKABLE void remove(const QString& id);
  // Opens the row's comparison (closing any other), or closes it.
  Q_INVOKABLE void toggle_compare(const QString& id);
  Q_INVOKABLE void diff_page(const QString& id, int delta);
  QVariantMap comparison_q() const;
  Q_INVOKABLE QString tr(const QString& key) const { return QString::fromStdString(text(key.toStdString())); }
  // After a switch of the window's language (the views are made again).
  void set_language(i18n::Language l) { lang_ = l; }

  // One progress step of every running row (the timer's; tests call it with their clock).
  void poll(TransferRate::Clock::time_point now);

signals:
  void changed();

private:
  void start(TransferRow& r, ConflictChoice choice);
  void restart_with(const QString& id, ConflictChoice choice);
  void finished(std::uint64_t id, Result<core::session::upload::JobOutcome> r);
  void folder_finished(std::uint64_t id, ConflictChoice choice, Result<core::session::upload::FolderOutcome> r);
  // The job's end: its task and control let go, its last progress kept; whether it was cancelled.
  bool job_ended(TransferRow& r);
  // The row's end on an error: cancelled by the user, no space, else failed (with the reason when known).
  void failed(TransferRow& r, const CodedError& error, bool user_cancelled);
  std::string text(std::string_view key) const { return i18n::tr(lang_, key); }

  i18n::Language lang_;
  const FilesBackend& backend_;
  // A job that ended on a cut connection: the row waits for the session to come back.
  void wait_for_connection(TransferRow& r);
  std::function<bool(const std::string&)> live_, connected_;
  std::deque<TransferRow> rows_;
  std::uint64_t next_id_ = 1;
  QTimer timer_;
  Handle left_task_;
  std::set<std::pair<RecordId, RecordId>> offered_;
  TransferRowsModel model_{*this};
};

}  // namespace korvane::desktop::workspace::files
