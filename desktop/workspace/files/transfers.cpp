/*
 * Runs the panel of uploads and downloads: one row per transfer, moved through its states by the
 * user's buttons, by the job's end and by a timer. start hands a row to the backend with a fresh
 * control; the job's callback finds the row again by id and settles it in finished or
 * folder_finished. Meanwhile poll reads progress from the control and restarts rows whose
 * connection came back. Methods that change a row emit changed, on which TransferRowsModel::sync
 * brings the view up to date.
 */
#include "desktop/workspace/files/transfers.h"

#include <QCoreApplication>
#include <QVariantMap>

#include "common/display_safe.h"
#include "common/secret.h"
#include "desktop/workspace/files/pane_rows.h"

namespace korvane::desktop::workspace::files {
namespace {

using core::session::upload::JobOutcome;
using core::session::upload::Phase;

// Phase 0 is moving and 1 is paused; the third value, 2, is set by wait_for_connection alone.
std::uint8_t phase_of(Phase p) { return p == Phase::paused ? 1 : 0; }

// A path that can't be split is returned whole.
std::string base_name(const std::string& path) {
  auto split = core::session::files::split_parent(path);
  return split ? std::string(split->name) : path;
}

// The failure's reason as the row says it: the server's answer, or what went
// wrong here; none when nothing more is known than that it failed.
std::string reason_of(const CodedError& e) {
  // The detail is looked at first because it is more exact than the code. What comes back is a
  // text key that status_text translates, or an empty string, for which it uses the plain failure
  // text.
  const auto reason = e.detail("reason");
  if (reason == "sftp.permission_denied") return "files.reason.permission_denied";
  if (reason == "sftp.not_found") return "files.reason.not_found";
  if (reason == "sftp.source_changed") return "files.reason.source_changed";
  switch (e.code) {
    case ErrorCode::permission_denied: return "files.reason.permission_denied";
    case ErrorCode::not_found: return "files.reason.not_found";
    case ErrorCode::timeout: return "files.reason.timeout";
    case ErrorCode::local_io: return "files.reason.local_io";
    default: return {};
  }
}

// A comparison let go: its compared texts are overwritten first.
void close_comparison(TransferRow& r) {
  if (!r.comparison) return;
  auto& c = *r.comparison;
  c.task.reset();
  // The compared text is held twice, whole in the diff and cut up in the lines, so both are wiped.
  if (c.result.diff) secure_zero(c.result.diff->data(), c.result.diff->size());
  for (auto& l : c.lines) secure_zero(l.data(), l.size());
  r.comparison.reset();
}

// States that need nothing more from the user. interrupted and decision_failed aren't among them,
// as they still wait for a restart or a cancel, so remove and clear_finished leave such rows
// alone.
bool finished_state(RowState s) {
  switch (s) {
    case RowState::done: case RowState::skipped: case RowState::failed: case RowState::no_space:
    case RowState::cancelled: case RowState::upload_cancelled:
      return true;
    default: return false;
  }
}

}  // namespace

TransferPanel::TransferPanel(i18n::Language lang, const FilesBackend& backend, QObject* parent)
    : QObject(parent), lang_(lang), backend_(backend) {
  // The rows' progress, read from each job's cell: the newest value only, four times a second.
  timer_.setInterval(250);
  QObject::connect(&timer_, &QTimer::timeout, this, [this] { poll(TransferRate::Clock::now()); });
  // Because of this connection, emitting changed is all a method needs to do for the list to
  // follow.
  QObject::connect(this, &TransferPanel::changed, this, [this] { model_.sync(); });
}

TransferRow* TransferPanel::find(std::uint64_t id) {
  for (auto& r : rows_)
    if (r.id == id) return &r;
  return nullptr;
}

// The id is given before start, whose callbacks need it. The row may come back already failed if
// the session isn't live.
std::uint64_t TransferPanel::add(TransferRow row) {
  row.id = next_id_++;
  rows_.push_back(std::move(row));
  start(rows_.back(), ConflictChoice::ask);
  return rows_.back().id;
}

// Begins a run for a new row, a restart or a resume. The row's resume pair decides whether the job
// can go on from a journal, and `choice` says how an existing target is to be treated.
void TransferPanel::start(TransferRow& r, ConflictChoice choice) {
  close_comparison(r);  // a new run compares afresh
  // Without a live_ check the session is taken to be live.
  if (!backend_.run_transfer || (live_ && !live_(r.session_id))) {
    r.state = RowState::failed;
    r.task.reset();
    emit changed();
    return;
  }
  // Read before phase is set back to 0 below.
  const bool was_paused = r.resume && r.phase == 1;
  r.state = RowState::running;
  r.waiting = false;
  r.phase = 0;
  r.rate.reset();
  // A new control for each run, so that a cancel or pause asked of the last one doesn't carry
  // over.
  r.control = std::make_shared<core::session::upload::TransferControl>();
  if (was_paused) r.control->set_paused(true);  // a resumed paused transfer stays paused
  // Starts at the bytes already done, so a transfer resumed at 500 MB doesn't count those as
  // speed.
  r.estimator.emplace(TransferRate::Clock::now(), r.bytes_done);
  core::session::files::TransferRequest req;
  req.direction = r.direction;
  req.local = r.local_path;
  req.remote = r.remote_path;
  req.remote_size = r.remote_size;
  req.remote_mtime = r.remote_mtime;
  req.choice = choice;
  req.data_dir = backend_.data_dir;
  req.host = r.host;
  req.resume = r.resume;
  req.in_folder = r.in_folder;
  req.request_journal = r.request_journal;
  // The callbacks keep the id and not the reference, since rows_ can change before the job ends.
  const auto id = r.id;
  if (r.folder) {
    if (!backend_.run_folder) return;
    // A folder upload is given the remote folder to write into; a single file is given its full
    // remote path.
    if (r.direction == TransferDirection::upload) req.remote = r.remote_folder;
    r.task = backend_.run_folder(r.session, std::move(req), r.files, r.control,
                                 [this, id, choice](Result<core::session::upload::FolderOutcome> out) {
                                   folder_finished(id, choice, std::move(out));
                                 });
    // The timer runs only while poll has something to do: poll stops it, and each start wakes it
    // again.
    if (QCoreApplication::instance() && !timer_.isActive()) timer_.start();
    emit changed();
    return;
  }
  r.task = backend_.run_transfer(r.session, std::move(req), r.control,
                                 [this, id](Result<JobOutcome> out) { finished(id, std::move(out)); });
  if (QCoreApplication::instance() && !timer_.isActive()) timer_.start();
  emit changed();
}

// Settles a single file's row. job_ended comes first, because it takes the last progress and tells
// whether the user had cancelled, which failed needs.
void TransferPanel::finished(std::uint64_t id, Result<JobOutcome> out) {
  auto* r = find(id);
  if (!r) return;
  const bool user_cancelled = job_ended(*r);
  if (!out) {
    failed(*r, out.error(), user_cancelled);
    return;
  }
  switch (out->mode) {
    case JobOutcome::Mode::done: {
      // The path is replaced by the one the job reports, so the row names the file that was really
      // written.
      r->state = RowState::done;
      (r->direction == TransferDirection::upload ? r->remote_path : r->local_path) = out->final_path;
      r->resume.reset();
      if (on_written) {
        std::string where = r->direction == TransferDirection::upload ? r->remote_folder : r->local_path;
        // on_written is told the folder that changed: the remote folder for an upload, the parent
        // of the final local path for a download.
        if (r->direction == TransferDirection::download) {
          auto split = core::session::files::split_parent(r->local_path);
          where = split ? std::string(split->parent) : std::string();
        }
        on_written(r->direction, where, r->session_id);
      }
      break;
    }
    // The kind is cast straight to a state, so ConflictKind and the conflict states must keep the
    // same numbers. restart_with, skip and row_q also rely on the conflicts being the lowest
    // values, up to differs.
    case JobOutcome::Mode::conflict: r->state = RowState(std::uint8_t(out->kind)); break;
    case JobOutcome::Mode::skipped:
      r->state = RowState::skipped;
      r->already_same = out->kind == core::session::upload::ConflictKind::same;
      break;
    case JobOutcome::Mode::interrupted:
      r->state = RowState::interrupted;
      // The job and item ids let the next run go on from the journal.
      if (out->journaled) r->resume = std::pair{out->job, out->item};
      // Puts the row back to running with `waiting` set, so interrupted isn't what the user gets
      // to see here.
      wait_for_connection(*r);
      break;
  }
  emit changed();
}

// Lets go of the run's task, control and rate, and returns whether the user had asked to cancel.
// The progress is read once more because the last poll can lie a quarter of a second back.
bool TransferPanel::job_ended(TransferRow& r) {
  r.task.reset();
  auto control = std::move(r.control);
  r.rate.reset();
  r.estimator.reset();
  if (!control) return false;
  const auto p = control->progress.get().value;
  r.bytes_done = p.bytes;
  // A total of 0 means unknown and doesn't overwrite one learnt earlier.
  if (p.total) r.total = p.total;
  return control->cancel.is_cancelled();
}

void TransferPanel::failed(TransferRow& r, const CodedError& error, bool user_cancelled) {
  const ErrorCode code = error.code;
  warn_code(code);  // the log keeps which way
  // A connection lost after the user cancelled isn't waited for; the row then ends as failed.
  if (code == ErrorCode::connection_lost && !user_cancelled) {
    // Started again (from its journal where it keeps one) once the session is back.
    r.state = RowState::interrupted;
    wait_for_connection(r);
    emit changed();
    return;
  }
  // Only a cancel the user asked for is shown as cancelled; the same code without that request
  // counts as a failure.
  if (code == ErrorCode::cancelled && user_cancelled) r.state = RowState::cancelled;
  else if (code == ErrorCode::resource_exhausted) r.state = RowState::no_space;
  else r.state = RowState::failed;
  // Cleared for the other states, so a reason from an earlier run doesn't linger.
  r.reason = r.state == RowState::failed ? reason_of(error) : std::string();
  emit changed();
}

// The counterpart of finished for a folder. `choice` is the one the run was started with, and it
// decides whether conflicts still need an answer.
void TransferPanel::folder_finished(std::uint64_t id, ConflictChoice choice,
                                    Result<core::session::upload::FolderOutcome> out) {
  auto* r = find(id);
  if (!r) return;
  const bool user_cancelled = job_ended(*r);
  if (!out) {
    failed(*r, out.error(), user_cancelled);
    return;
  }
  const bool up = r->direction == TransferDirection::upload;
  // Cleared before the check below, so that an old journal id doesn't outlive a run that kept
  // none.
  r->resume.reset();
  // The outcome names no single item, so the job id fills both places.
  if (out->interrupted && out->journaled) r->resume = std::pair{out->job, out->job};
  if (out->interrupted) {
    r->state = RowState::interrupted;
    wait_for_connection(*r);
    emit changed();
    return;
  }
  // Files whose targets exist were left for the user's answer, which then applies to all of them.
  if (out->conflicts && choice == ConflictChoice::ask) r->state = RowState::differs;
  else r->state = RowState::done;
  (up ? r->remote_path : r->local_path) = out->final_path;
  if (on_left_out && !out->left_out.empty()) on_left_out(base_name(r->local_path), out->left_out);
  if (on_written && out->done) {
    auto split = core::session::files::split_parent(r->local_path);
    on_written(r->direction, up ? r->remote_folder : (split ? std::string(split->parent) : std::string()),
               r->session_id);
  }
  emit changed();
}

// Parks a row for poll to start again. It stays in the running state with phase 2 but has no
// control, which is how cancel tells it from a row with a job.
void TransferPanel::wait_for_connection(TransferRow& r) {
  // A row without a journal has nothing to go on from: it starts over.
  r.waiting = true;
  r.state = RowState::running;
  r.phase = 2;
  r.rate.reset();
  // Holds the first new attempt back for a second, so a dropping connection isn't tried in a tight
  // loop.
  r.not_before = TransferRate::Clock::now() + std::chrono::seconds(1);
  if (QCoreApplication::instance() && !timer_.isActive()) timer_.start();
}

// Works in two passes: first it restarts parked rows whose session is back, then it reads progress
// from the rows that have a job, including those just started.
void TransferPanel::poll(TransferRate::Clock::time_point now) {
  bool any = false, moved = false;
  // Rows the network cut start again once their session is back, a few times
  // at most while no byte moves between the starts.
  constexpr int kMaxTries = 30;
  for (auto& r : rows_) {
    if (!r.waiting || r.state != RowState::running) continue;
    any = true;
    // connected_ decides when it is set, otherwise live_; with neither, the row stays parked.
    if (now < r.not_before || !(connected_ ? connected_(r.session_id) : live_ && live_(r.session_id))) continue;
    if (r.tries >= kMaxTries) {
      r.waiting = false;
      r.phase = 0;
      // After 30 starts without progress an upload with a journal is left for the user to restart
      // or give up; anything else has failed.
      r.state = r.direction == TransferDirection::upload && r.resume ? RowState::interrupted : RowState::failed;
      moved = true;
      continue;
    }
    ++r.tries;
    r.not_before = now + std::chrono::seconds(2);
    start(r, ConflictChoice::ask);
  }
  for (auto& r : rows_) {
    if (r.state != RowState::running || !r.control) continue;
    any = true;
    const auto p = r.control->progress.get().value;
    const auto phase = phase_of(p.phase);
    if (p.total) r.total = p.total;
    if (!r.estimator) r.estimator.emplace(now, p.bytes);
    // Measuring starts over when the phase changes, so time spent paused doesn't pull the rate
    // down after resuming.
    if (phase != r.phase) r.estimator->reset(now, p.bytes);
    auto rate = phase == 0 ? r.estimator->update(now, p.bytes) : std::nullopt;
    // changed is sent only when a number on show moved, which spares the view a redraw four times
    // a second.
    if (p.bytes != r.bytes_done || phase != r.phase || rate != r.rate) moved = true;
    // A row that moves bytes gets its full number of tries back.
    if (p.bytes > r.bytes_done) r.tries = 0;
    r.bytes_done = p.bytes, r.phase = phase, r.rate = rate;
  }
  // Parked rows count as well, so the timer goes on while a row waits for its connection.
  if (!any) timer_.stop();
  if (moved) emit changed();
}

// Builds the one status line from translated templates. Running rows need the most care, since a
// cancel or pause that was asked for is shown before the job has reacted to it.
std::string TransferPanel::status_text(const TransferRow& r) const {
  const bool up = r.direction == TransferDirection::upload;
  // A total of 0 is one not known yet.
  auto filled = [&](std::string_view key) {
    auto t = text(key);
    i18n::replace_all(t, "{done}", size_text(r.bytes_done, lang_));
    i18n::replace_all(t, "{total}", size_text(r.total, lang_));
    return t;
  };
  auto amount = [&](std::string key) { return r.total ? filled(key) : filled("files.transfers.unknown_total"); };
  auto with_amount = [&](std::string status) {
    auto t = text("files.transfers.with_amount");
    i18n::replace_all(t, "{status}", status);
    i18n::replace_all(t, "{amount}", amount("files.transfers.amount"));
    return t;
  };
  switch (r.state) {
    case RowState::running: {
      // Tested first, because a job being cancelled may still report that it is paused.
      if (r.control && r.control->cancel.is_cancelled()) return with_amount(text("files.transfer_cancelling"));
      if (r.phase == 1) {
        if (r.total) return filled(up ? "files.upload_paused" : "files.download_paused");
        return with_amount(text("files.transfer_paused"));
      }
      if (r.phase == 2) return with_amount(text(up ? "files.upload_waiting" : "files.download_waiting"));
      // The pause was asked for but the job doesn't report it yet, hence "pausing" and not
      // "paused".
      if (r.control && r.control->pause->paused())
        return with_amount(text(up ? "files.upload_pausing" : "files.download_pausing"));
      std::string progress = amount(up ? "files.upload_progress" : "files.download_progress");
      // The estimator has no rate in its first second, so the line shows the amount alone.
      if (!r.rate) return progress;
      auto speed = text("files.transfers.rate");
      i18n::replace_all(speed, "{amount}", size_text(*r.rate, lang_));
      auto t = text("files.transfers.with_rate");
      i18n::replace_all(t, "{progress}", progress);
      i18n::replace_all(t, "{speed}", speed);
      return t;
    }
    case RowState::not_a_file: return text("files.upload_type_mismatch");
    case RowState::newer: return text(up ? "files.conflict.newer_on_server" : "files.download_newer");
    case RowState::same: case RowState::differs: return text(up ? "files.upload_exists" : "files.download_exists");
    case RowState::done: return text(up ? "files.upload_complete" : "files.download_complete");
    case RowState::skipped:
      if (r.already_same) return text(up ? "files.upload_skipped_same" : "files.download_skipped_same");
      return text(up ? "files.upload_skipped" : "files.download_skipped");
    case RowState::failed: {
      if (r.reason.empty()) return text(up ? "files.upload_failed" : "files.download_failed");
      auto t = text(up ? "files.upload_failed_reason" : "files.download_failed_reason");
      i18n::replace_all(t, "{reason}", text(r.reason));
      return t;
    }
    case RowState::no_space: return text(up ? "files.upload_no_space" : "files.download_no_space");
    case RowState::interrupted: return text("files.upload_interrupted");
    case RowState::deciding: return text("files.upload_deciding");
    case RowState::cancelled: return text("files.transfer_cancelled");
    case RowState::upload_cancelled: return text("files.upload_cancelled");
    case RowState::decision_failed: return text("files.upload_decision_failed");
    case RowState::left_download:
      if (r.total) return filled("files.download_paused");
      return with_amount(text("files.transfer_paused"));
  }
  return {};
}

// Packs a row for the view. `buttons` and `labels` run in parallel: the label at a position
// belongs to the id at the same position.
QVariantMap TransferPanel::row_q(const TransferRow& r) const {
  QStringList buttons, labels;
  auto button = [&](const char* id, std::string_view key) {
    buttons << id;
    labels << QString::fromStdString(text(key));
  };
  const bool cancelling = r.control && r.control->cancel.is_cancelled();
  const bool up = r.direction == TransferDirection::upload;
  switch (r.state) {
    case RowState::running:
      if (cancelling) break;  // the job's end is all that is left to wait for
      // There is no job to pause while the row waits for its connection.
      if (r.waiting) {
        button("cancel-transfer", "files.transfer_cancel");
        break;
      }
      button("pause-transfer",
             r.phase == 1 || (r.control && r.control->pause->paused()) ? "files.transfer_resume" : "files.transfer_pause");
      button("cancel-transfer", "files.transfer_cancel");
      break;
    case RowState::not_a_file: case RowState::same: case RowState::newer: case RowState::differs:
      // A folder has no one file to compare.
      if (!r.folder) button("compare-files", r.comparison ? "files.compare_close" : "files.conflict.compare");
      // Left out for a type mismatch, in line with restart_with, which refuses that state.
      if (r.state != RowState::not_a_file) button("overwrite-file", "files.conflict.overwrite");
      button("keep-file", "files.conflict.keep_both");
      button("skip-file", "files.conflict.skip");
      break;
    case RowState::interrupted: case RowState::decision_failed:
      // Restarting needs the row's connection standing; giving up does not.
      if (!connected_ || connected_(r.session_id)) button("restart-upload", "files.upload_restart");
      button("cancel-upload", "action.cancel");
      break;
    case RowState::left_download:
      button("resume-transfer", "files.transfer_resume");
      button("cancel-transfer", "files.transfer_cancel");
      break;
    case RowState::failed:
      // Again from the start (a failure of this run has no journal to go on from), or away.
      if (up && !r.left_failed) button("restart-upload", "files.upload_restart");
      button("remove-transfer", "action.remove");
      break;
    case RowState::done: case RowState::skipped: case RowState::no_space: case RowState::cancelled:
    case RowState::upload_cancelled:
      button("remove-transfer", "action.remove");
      break;
    default: break;
  }
  // The bar only while bytes flow towards a known total, never past its end.
  const double progress = r.state == RowState::running && r.total
                              ? double(std::min(r.bytes_done, r.total)) / double(r.total)
                              : -1.0;
  // The id goes out as text, which the button methods turn back into a number. Progress is a
  // fraction, 50 of 200 bytes giving 0.25, while -1 means no bar.
  return QVariantMap{
      {"id", QString::number(r.id)},
      {"name", QString::fromStdString(label_text(r))},
      {"upload", up},
      {"status", QString::fromStdString(status_text(r))},
      {"conflict", r.state <= RowState::differs},
      {"progress", progress},
      {"running", r.state == RowState::running},
      {"buttons", buttons},
      {"labels", labels}};
}

std::string TransferPanel::label_text(const TransferRow& r) const {
  // "source → target", the server's side as host:path.
  const std::string remote = display_safe(r.host_label) + ":" + display_safe(r.remote_path);
  if (r.direction == TransferDirection::upload) return display_safe(base_name(r.local_path)) + " \u2192 " + remote;
  return remote + " \u2192 " + display_safe(r.local_path);
}

// Each pair is true for an upload, with the source's base name. Rows waiting for their connection
// are included, as they are in the running state.
std::vector<std::pair<bool, std::string>> TransferPanel::running_names() const {
  std::vector<std::pair<bool, std::string>> out;
  for (const auto& r : rows_) {
    if (r.state != RowState::running) continue;
    const bool up = r.direction == TransferDirection::upload;
    out.emplace_back(up, display_safe(base_name(up ? r.local_path : r.remote_path)));
  }
  return out;
}

QVariantList TransferPanel::rows_q() const {
  QVariantList out;
  for (const auto& r : rows_) out.push_back(row_q(r));
  return out;
}

int TransferRowsModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : shown_; }

QVariant TransferRowsModel::data(const QModelIndex& index, int role) const {
  // shown_ is what the view has been told of; the panel can hold a different number of rows until
  // sync runs, so both limits are checked.
  if (!index.isValid() || index.row() < 0 || index.row() >= shown_ || std::size_t(index.row()) >= panel_.rows().size())
    return {};
  // Newest on top: the model's first row is the panel's last shown one.
  const auto m = panel_.row_q(panel_.rows()[std::size_t(shown_ - 1 - index.row())]);
  switch (Role(role)) {
    case Role::id: return m.value("id");
    case Role::name: return m.value("name");
    case Role::upload: return m.value("upload");
    case Role::status: return m.value("status");
    case Role::progress: return m.value("progress");
    case Role::running: return m.value("running");
    case Role::buttons: return m.value("buttons");
    case Role::labels: return m.value("labels");
    case Role::conflict: return m.value("conflict");
  }
  return {};
}

QHash<int, QByteArray> TransferRowsModel::roleNames() const {
  return {{Role::id, "rowId"},         {Role::name, "name"},       {Role::upload, "upload"},
          {Role::status, "status"},    {Role::progress, "progress"}, {Role::running, "running"},
          {Role::buttons, "buttons"}, {Role::labels, "labels"}, {Role::conflict, "conflict"}};
}

// Compares the panel's ids with those last shown and picks the gentlest update. Ids 1, 2 turning
// into 1, 2, 3 is an insertion; turning into 1, 3 resets the model, as something was removed.
void TransferRowsModel::sync() {
  const auto& rows = panel_.rows();
  std::vector<std::uint64_t> now;
  now.reserve(rows.size());
  for (const auto& r : rows) now.push_back(r.id);
  // Rows only added at the end: the kept ones change in place.
  const bool appended = now.size() >= ids_.size() && std::equal(ids_.begin(), ids_.end(), now.begin());
  if (!appended) {
    beginResetModel();
    ids_ = std::move(now);
    shown_ = int(ids_.size());
    endResetModel();
    return;
  }
  // Sent before the insertion, while indexes and shown_ still describe the old rows. No roles are
  // named, so the view takes all of them as changed.
  if (shown_ > 0) emit dataChanged(index(0), index(shown_ - 1));
  if (now.size() > ids_.size()) {
    // Rows added at the panel's end come in at the top.
    beginInsertRows({}, 0, int(now.size() - ids_.size()) - 1);
    ids_ = std::move(now);
    shown_ = int(ids_.size());
    endInsertRows();
  }
}

void TransferPanel::toggle_pause(const QString& id) {
  auto* r = find(id.toULongLong());
  if (!r || r->state != RowState::running || !r->control) return;
  // A pause that was only asked for counts as paused, matching the label row_q gives the button.
  if (r->phase == 1 || r->control->pause->paused()) resume(id);
  else pause(id);
}

void TransferPanel::pause(const QString& id) {
  auto* r = find(id.toULongLong());
  if (!r || r->state != RowState::running || !r->control) return;
  // This only records the wish; the phase changes once poll sees the job report it.
  r->control->set_paused(true);
  emit changed();
}

void TransferPanel::resume(const QString& id) {
  auto* r = find(id.toULongLong());
  // A download left by a previous run has no job yet, so resuming it means starting one from its
  // journal.
  if (r && r->state == RowState::left_download) {
    start(*r, ConflictChoice::ask);
    return;
  }
  if (!r || r->state != RowState::running || !r->control) return;
  r->control->set_paused(false);
  emit changed();
}

// Rows without a job are ended right here. A running job is only asked to stop, and its callback
// sets the final state.
void TransferPanel::cancel(const QString& id) {
  auto* r = find(id.toULongLong());
  if (r && r->waiting && r->state == RowState::running && !r->control) {
    r->waiting = false;
    r->state = RowState::cancelled;  // its journal stays: a later run offers it again
    emit changed();
    return;
  }
  if (r && r->state == RowState::left_download) {
    r->state = RowState::cancelled;  // its journal stays: a later run offers it again
    emit changed();
    return;
  }
  if (!r || r->state != RowState::running || !r->control) return;
  // Too late once the commit began: the row then ends as the job ends.
  r->control->request_cancel();
  // Has to follow the cancel request: woken before it, the job could go on transferring.
  r->control->set_paused(false);  // a paused job must wake to see the cancel
  emit changed();
}

// Carries out the user's answer to a conflict by running the transfer again with that choice.
void TransferPanel::restart_with(const QString& id, ConflictChoice choice) {
  auto* r = find(id.toULongLong());
  if (!r || std::uint8_t(r->state) > std::uint8_t(RowState::differs)) return;
  if (r->state == RowState::not_a_file) return;  // neither side can replace the other
  // The rerun begins at 0, and start hands this number to the estimator.
  r->bytes_done = 0;
  start(*r, choice);
}

void TransferPanel::skip(const QString& id) {
  auto* r = find(id.toULongLong());
  if (!r || std::uint8_t(r->state) > std::uint8_t(RowState::differs)) return;
  // The job ended when it reported the conflict, so only an open comparison is left to close.
  close_comparison(*r);
  r->state = RowState::skipped;
  emit changed();
}

void TransferPanel::restart_upload(const QString& id) {
  auto* r = find(id.toULongLong());
  if (!r) return;
  if (r->state == RowState::failed && r->direction == TransferDirection::upload && !r->left_failed) {
    // A new job from 0: the failed one left nothing to go on from.
    r->resume.reset();
    r->reason.clear();
    r->bytes_done = 0;
    r->tries = 0;
    start(*r, ConflictChoice::ask);
    return;
  }
  // The resume pair is kept here, so a journaled upload goes on where it stopped.
  if (r->state != RowState::interrupted && r->state != RowState::decision_failed) return;
  start(*r, ConflictChoice::ask);
}

void TransferPanel::remove(const QString& id) {
  auto* r = find(id.toULongLong());
  if (!r || !finished_state(r->state)) return;
  if (r->left_failed) {
    // Its journal keeps the item until it is given up: the row goes once that is saved.
    r->state = RowState::interrupted;
    give_up(id);
    return;
  }
  // Copied out because r points into rows_, which the erase rearranges.
  const auto rid = r->id;
  std::erase_if(rows_, [rid](const TransferRow& x) { return x.id == rid; });
  emit changed();
}

// Ends an interrupted upload for good. With a journal item the backend has to retire it first, and
// the row shows deciding until the answer arrives.
void TransferPanel::give_up(const QString& id) {
  auto* r = find(id.toULongLong());
  if (!r || (r->state != RowState::interrupted && r->state != RowState::decision_failed)) return;
  // With no journal item to retire, or no way to do so, the row is settled at once.
  if (!r->resume || !r->host || !backend_.give_up) {
    r->state = RowState::upload_cancelled;
    r->left_failed = false;  // nothing of it to retire: it may go with the finished rows
    emit changed();
    return;
  }
  // In this state row_q offers no buttons and a second give_up is turned away.
  r->state = RowState::deciding;
  const auto rid = r->id;
  r->task = backend_.give_up(r->session, *r->host, r->resume->first, r->resume->second, [this, rid](Result<void> out) {
    auto* row = find(rid);
    if (!row) return;
    row->task.reset();
    if (out) row->resume.reset();
    // On failure the resume pair stays, so giving up or restarting can be tried again.
    row->state = out ? RowState::upload_cancelled : RowState::decision_failed;
    // A failure a previous run left goes from the panel with its journal item.
    if (out && row->left_failed) std::erase_if(rows_, [rid](const TransferRow& x) { return x.id == rid; });
    // The row may have been erased just above, so nothing from here on may use it.
    emit changed();
  });
  emit changed();
}

void TransferPanel::clear_finished() {
  // A failure a previous run left goes once its journal gave it up.
  std::vector<QString> left;
  // Ids are collected first, because remove changes rows_ and must not run inside a loop over it.
  for (const auto& r : rows_)
    if (r.left_failed && finished_state(r.state)) left.push_back(QString::number(r.id));
  std::erase_if(rows_, [](const TransferRow& r) { return finished_state(r.state) && !r.left_failed; });
  for (const auto& id : left) remove(id);
  emit changed();
}

void TransferPanel::toggle_compare(const QString& id) {
  auto* r = find(id.toULongLong());
  if (!r) return;
  // Read before the loop closes them all, so a second click on the same row closes its comparison.
  // Only one is open at a time, which is why comparison_q can return the first it finds.
  const bool open = r->comparison.has_value();
  for (auto& other : rows_) close_comparison(other);
  if (open || !backend_.compare) {
    emit changed();
    return;
  }
  r->comparison.emplace();
  const auto rid = r->id;
  r->comparison->task = backend_.compare(
      r->session, r->local_path, r->remote_path, r->direction == TransferDirection::download,
      [this, rid](Result<core::session::files::CompareResult> out) {
        auto* row = find(rid);
        // The comparison may have been closed while the backend worked; its result is then
        // dropped.
        if (!row || !row->comparison) return;
        row->comparison->task.reset();
        if (!out) {
          row->comparison->state = Comparison::State::failed;
        } else {
          row->comparison->state = Comparison::State::done;
          // The lines are made before the result is moved away below.
          if (out->diff) row->comparison->lines = diff_lines(*out->diff);
          row->comparison->result = std::move(*out);
        }
        emit changed();
      });
  emit changed();
}

void TransferPanel::diff_page(const QString& id, int delta) {
  auto* r = find(id.toULongLong());
  if (!r || !r->comparison) return;
  auto& c = *r->comparison;
  // Pages hold six lines and count from 0. With 13 lines, page 1 can still go forward since 12 is
  // below 13, but page 2 can't. Only the sign of delta matters, so a step is one page.
  if (delta < 0) c.page = c.page > 0 ? c.page - 1 : 0;
  else if ((c.page + 1) * 6 < c.lines.size()) ++c.page;
  emit changed();
}

QVariantMap TransferPanel::comparison_q() const {
  for (const auto& r : rows_)
    if (r.comparison) return comparison_view(lang_, r);
  return {};
}

// Asks the backend for transfers that earlier runs left in the host's journal and adds a row for
// each. None is started here; that waits for the user.
void TransferPanel::offer_left(const std::string& session_id, RecordId session, RecordId host, std::string label) {
  if (!backend_.left) return;
  left_task_ = backend_.left(host, [this, session_id, session, host, label](std::vector<core::session::files::LeftTransfer> found) {
    left_task_.reset();
    bool added = false;
    for (auto& t : found) {
      // A row shows each journal item once.
      if (!offered_.insert({t.job, t.item}).second) continue;
      bool shown = false;
      // Skips items that a transfer of this run already holds in its resume pair.
      for (const auto& r : rows_) shown = shown || (r.resume && r.resume->first == t.job && r.resume->second == t.item);
      if (shown) continue;
      TransferRow r;
      r.id = next_id_++;
      r.direction = t.direction;
      r.local_path = t.local;
      r.remote_path = t.remote;
      r.folder = t.folder;
      auto split = core::session::files::split_parent(t.remote);
      r.remote_folder = split ? std::string(split->parent) : std::string();
      r.session_id = session_id;
      r.host_label = label;
      r.session = session;
      r.host = host;
      // An upload waits for the decision to go on or give up; a download goes on when resumed. A
      // failure is said as one: there is nothing to go on from, only to give up.
      r.state = t.direction == TransferDirection::upload ? RowState::interrupted : RowState::left_download;
      if (t.failed) {
        r.state = RowState::failed;
        r.left_failed = true;
      }
      // The saved offset lets the row show how far it got before it is started; an unknown size
      // becomes 0, which status_text treats as no total.
      r.bytes_done = t.offset;
      r.total = t.size.value_or(0);
      r.resume = std::pair{t.job, t.item};
      rows_.push_back(std::move(r));
      added = true;
    }
    if (added) emit changed();
  });
}

}  // namespace korvane::desktop::workspace::files
