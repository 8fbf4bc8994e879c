/*
 * Holds the rows of the remote edits and follows each edit's state by polling it. Adding a row
 * starts the timer; each poll drops closed edits, records the new states, reports write-backs
 * through on_written and stops the timer once no row is left. The answers to a conflict are sent
 * to the edit by row index, and their effect shows only when a later poll reads the new state.
 * Ending an edit goes through the backend, with its handle kept until the answer comes.
 */
#include "desktop/workspace/files/edits.h"

#include <QVariantMap>

#include "common/display_safe.h"
#include "common/text.h"

namespace korvane::desktop::workspace::files {
namespace {

using core::session::edit::EditCommand;

// "/etc/hosts" gives "hosts"; a path without a slash is its own name.
std::string last_segment(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string edit_state_text(i18n::Language lang, const EditRow& row) {
  switch (row.state) {
    case EditState::uploading: {
      auto t = i18n::tr(lang, "files.editor.state.uploading");
      i18n::replace_all(t, "{host}", row.host);
      return t;
    }
    case EditState::pending: {
      auto t = i18n::tr(lang, "files.editor.state.pending");
      i18n::replace_all(t, "{name}", row.name);
      return t;
    }
    case EditState::conflict: return i18n::tr(lang, "files.editor.state.conflict");
    default: {
      if (!row.not_opened) return i18n::tr(lang, "files.editor.state.open");
      // An exit code means the program ran and ended with it; without one it never started, and
      // the other text is used. The 0 put in below is then only a filler for "{code}".
      auto t = i18n::tr(lang, row.not_opened->code ? "files.editor.not_opened" : "files.editor.not_found");
      i18n::replace_all(t, "{program}", row.not_opened->program);
      i18n::replace_all(t, "{code}", std::to_string(row.not_opened->code.value_or(0)));
      return t;
    }
  }
}

EditList::EditList(i18n::Language lang, const FilesBackend& backend, QObject* parent)
    : QObject(parent), lang_(lang), backend_(backend) {
  // The edits' states, the newest value only, four times a second.
  timer_.setInterval(250);
  QObject::connect(&timer_, &QTimer::timeout, this, [this] { poll(); });
}

void EditList::add(std::shared_ptr<RemoteEdit> edit, const std::string& name, const std::string& host) {
  if (!edit) return;
  const auto s = edit->current();
  if (s == EditState::closed) return;
  // The version at adding is the baseline: poll counts only what comes after it, so an earlier
  // upload is not reported as a new save.
  const auto seen = edit->state().get().version;
  rows_.push_back(EditRow{display_safe(text::to_valid_utf8(name)), display_safe(host), std::move(edit), s});
  rows_.back().seen = seen;
  if (!timer_.isActive()) timer_.start();
  emit changed();
}

void EditList::launch_failed(const RemoteEdit& edit, const std::string& program, std::optional<int> code) {
  for (auto& r : rows_) {
    // The row is found by the object itself, not by its id. If the row has gone meanwhile, nothing
    // happens.
    if (r.edit.get() != &edit) continue;
    r.not_opened = EditRow::NotOpened{display_safe(text::to_valid_utf8(program)), code};
    emit changed();
  }
}

void EditList::add_resumed(std::vector<std::shared_ptr<RemoteEdit>> edits, const std::string& host) {
  for (auto& e : edits) {
    if (!e) continue;
    // Matched by id, since an edit taken up again may be another object than the one in the row.
    // The old row goes first, so the same edit never has two.
    std::erase_if(rows_, [&](const EditRow& r) { return r.edit->id() == e->id(); });
    // Taken before the next line moves the pointer away.
    auto name = last_segment(e->remote().text());
    add(std::move(e), name, host);
  }
  // Needed even though add signals too: when add refuses a closed edit, the old row is already
  // gone and the view must hear of it.
  emit changed();
}

std::vector<std::string> EditList::pending_names() const {
  std::vector<std::string> out;
  // The edit's own state, not the last poll's: a save just made counts.
  for (const auto& r : rows_) {
    const auto s = r.edit->current();
    if (s == EditState::uploading || s == EditState::pending) out.push_back(r.name);
  }
  return out;
}

std::vector<RecordId> EditList::ids() const {
  std::vector<RecordId> out;
  for (const auto& r : rows_) out.push_back(r.edit->id());
  return out;
}

QVariantList EditList::rows_q() const {
  QVariantList out;
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    const auto& r = rows_[i];
    QVariantMap m;
    m["index"] = int(i);
    m["name"] = QString::fromStdString(r.name);
    m["state"] = int(r.state);
    m["text"] = QString::fromStdString(edit_state_text(lang_, r));
    out.push_back(m);
  }
  return out;
}

void EditList::poll() {
  bool moved = false;
  for (auto it = rows_.begin(); it != rows_.end();) {
    const auto s = it->edit->current();
    if (s == EditState::closed) {
      it = rows_.erase(it);
      moved = true;
      continue;
    }
    // Open again after an upload (seen, or passed between two reads): the server's file changed.
    const auto v = it->edit->state().get();
    // With seen at 4, a row that was uploading and is open at 5 has written. A row that was open
    // at 4 and is open at 6 has written too, as it passed through other states between two polls.
    // A pending row that is open at 5 has not.
    const bool wrote = v.version != it->seen && s == EditState::open &&
                       (it->state == EditState::uploading || v.version > it->seen + 1);
    it->seen = v.version;
    if (s != it->state) it->state = s, moved = true;
    // The callback must not add or remove rows, nor call poll: that would invalidate the iterator
    // this loop goes on with.
    if (wrote && on_written) on_written(*it->edit);
    ++it;
  }
  // add starts it again with the next row.
  if (rows_.empty()) timer_.stop();
  if (moved) emit changed();
}

void EditList::send(int row, EditCommand c) {
  if (row < 0 || std::size_t(row) >= rows_.size()) return;
  rows_[std::size_t(row)].edit->send(c);
}

void EditList::overwrite(int row) { send(row, EditCommand::overwrite); }
void EditList::upload_copy(int row) { send(row, EditCommand::upload_copy); }
void EditList::discard(int row) { send(row, EditCommand::discard); }

void EditList::end(int row) {
  if (row < 0 || std::size_t(row) >= rows_.size() || !backend_.stop_edit) return;
  const auto key = next_stop_++;
  // The lambda holds the key, not the row index, which may shift before the answer. Polling at
  // once removes a closed row without waiting for the timer; after a refusal the edit is not
  // closed and its row stays.
  stops_[key] = backend_.stop_edit(rows_[std::size_t(row)].edit, [this, key](Result<void>) {
    stops_.erase(key);
    poll();
  });
  emit changed();
}

}  // namespace korvane::desktop::workspace::files
