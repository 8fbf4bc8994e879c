// The Files page's transfers: uploads and downloads by button, by drop and by
// drag, folders read first, and the panes listed again once a file landed.
#include <algorithm>
#include <filesystem>

#include <QStringList>
#include <QUrl>

#include "common/display_safe.h"
#include "common/text.h"
#include "core/session/upload/held_journal.h"
#include "desktop/workspace/files/files_page.h"

namespace korvane::desktop::workspace::files {
namespace cf = core::session::files;

namespace {
// Enough names to find the rest by; the count says how many more there are.
constexpr std::size_t kLeftNamed = 8;

// The catalogue key that words one skip reason. The switch has no default, so a compiler that
// warns about unhandled enumerators points here when a reason is added. Special leaves by break
// and shares the last return, which also answers a value outside the enumerators.
std::string_view reason_key(sftp::browser::SkipReason r) {
  using R = sftp::browser::SkipReason;
  switch (r) {
    case R::LinkToFolder: return "files.folder.reason.link_to_folder";
    case R::LinkOutside: return "files.folder.reason.link_outside";
    case R::UnsafeName: return "files.folder.reason.unsafe_name";
    case R::TooDeep: return "files.folder.reason.too_deep";
    case R::Special: break;
  }
  return "files.folder.reason.special";
}
}  // namespace

// Builds the note from nested templates: a plural headline with the folder's name, then the list
// of items. With 11 entries left behind, the first 8 are named and the tail counts the other 3. An
// empty list gives an empty string.
std::string left_out_text(i18n::Language lang, const std::string& folder,
                          const std::vector<sftp::browser::Skipped>& left) {
  if (left.empty()) return {};
  auto t = i18n::plural(lang, "files.folder.skipped", left.size());
  i18n::replace_all(t, "{name}", display_safe(folder));
  std::string items;
  for (std::size_t i = 0; i < left.size() && i < kLeftNamed; ++i) {
    std::string rel;
    // The parts of the relative path are joined with slashes, none in front: "a", "b" becomes
    // "a/b".
    for (const auto& n : left[i].relative) rel += (rel.empty() ? "" : "/") + n;
    auto item = i18n::tr(lang, "files.folder.left_item");
    // {reason} is filled before {name}, since the name comes from the folder being read: a file
    // called "{reason}" would otherwise have its own name substituted.
    i18n::replace_all(item, "{reason}", i18n::tr(lang, reason_key(left[i].reason)));
    i18n::replace_all(item, "{name}", display_safe(rel));
    items += (items.empty() ? "" : ", ") + item;
  }
  if (left.size() > kLeftNamed) items += ", " + i18n::plural(lang, "files.folder.left_more", left.size() - kLeftNamed);
  auto list = i18n::tr(lang, "files.folder.left_behind");
  i18n::replace_all(list, "{items}", items);
  return t + " " + list;
}

// One sendable entry is enough. In a mixed selection the partial files are passed over later by
// upload_selected, so the button stays on.
bool FilesPage::can_upload() const {
  if (!shown_ || !remote_ready_ || !remote_folder_) return false;
  const auto sel = local_.selected();
  return std::any_of(sel.begin(), sel.end(), [](const auto* e) { return !own_temporary(e->name); });
}
// Our own partial files never travel: a selection of only those has nothing to send.
bool FilesPage::can_download() const {
  // The target here is the folder of the local pane, so that one has to be known, while
  // remote_ready_ vouches for the source side.
  if (!shown_ || !remote_ready_ || !local_folder_) return false;
  const auto sel = remote_.selected();
  return std::any_of(sel.begin(), sel.end(), [](const auto* e) { return !own_temporary(e->name); });
}

// Turns local paths into one upload row each, all aimed at the folder the remote pane shows now.
// Files are collected first and queued together, because their rows share one journal that has to
// know the full set. A path that cannot be split or joined is passed over without stopping the
// rest.
void FilesPage::upload_paths(const std::vector<std::string>& paths) {
  if (!binding_ || !remote_ready_ || !remote_folder_) return;
  auto folder = cf::RemotePath::from_server(*remote_folder_);
  if (!folder) return;
  std::vector<std::string> folders;
  std::vector<TransferRow> rows;
  std::vector<core::session::upload::RequestFile> files;
  for (const auto& local : paths) {
    auto split = cf::split_parent(local);
    if (!split) continue;
    // A dropped folder goes up whole, after the files (one stat, not followed through a link).
    std::error_code ec;
    // symlink_status describes the link itself, so a link to a folder is not a directory here and
    // goes on as a file row. A failed stat does not throw: it sets ec, the type is not directory,
    // and the path is also queued as a file.
    if (std::filesystem::symlink_status(local, ec).type() == std::filesystem::file_type::directory) {
      folders.push_back(local);
      continue;
    }
    auto target = cf::RemotePath::join(*folder, split->name);
    if (!target) continue;
    TransferRow r;
    r.direction = TransferDirection::upload;
    r.local_path = local;
    r.remote_path = target->text();
    r.remote_folder = folder->text();
    r.session_id = binding_->session_id;
    r.host_label = binding_->title;
    r.session = binding_->session;
    r.host = RecordId::parse(binding_->host_id);
    // files and rows grow together, so the journal holds exactly the files that get a row here;
    // folders are in neither.
    files.push_back({local, *target});
    rows.push_back(std::move(r));
  }
  // Known before the first job starts: the journal defines them all at once.
  const auto journal = core::session::upload::make_request_journal(std::move(files));
  // Every row of this request points at the same journal, which is why it is attached only after
  // the loop above has finished.
  for (auto& r : rows) {
    r.request_journal = journal;
    transfers_.add(std::move(r));
  }
  for (auto& f : folders) upload_folder(std::move(f), *folder);
}

// Sends the local selection: folders go straight to upload_folder, one job each, while plain files
// are gathered and handed over in a single upload_paths call so that they share a journal. The
// selection is cleared last, since the loop works from it.
void FilesPage::upload_selected() {
  if (!can_upload()) return;
  std::vector<std::string> paths;
  auto here = cf::RemotePath::from_server(*remote_folder_);
  for (const auto* e : local_.selected()) {
    if (own_temporary(e->name)) continue;
    if (!folder_like(*e)) {
      paths.push_back(join_local(*local_folder_, e->name));
      continue;
    }
    if (here) upload_folder(join_local(*local_folder_, e->name), *here);
  }
  upload_paths(paths);
  local_.clear_selection();
  emit changed();
}

// Queues a row per selected remote file at once, but sends folders through transfer_folder, whose
// row appears only after the folder has been read on the server.
void FilesPage::download_selected() {
  if (!can_download()) return;
  auto folder = cf::RemotePath::from_server(*remote_folder_);
  if (!folder) return;
  for (const auto* e : remote_.selected()) {
    if (own_temporary(e->name)) continue;
    auto source = cf::RemotePath::join(*folder, e->name);
    // A name this computer cannot hold as one file name is left on the server.
    if (!source || cf::FileName::is_invalid(e->name)) continue;
    if (folder_like(*e)) {
      transfer_folder(false, join_local(*local_folder_, e->name), std::move(*source), e->name);
      continue;
    }
    TransferRow r;
    r.direction = TransferDirection::download;
    r.local_path = join_local(*local_folder_, e->name);
    r.remote_path = source->text();
    r.remote_folder = folder->text();
    // Size and modification time are those of the pane's listing, so they describe the file as it
    // was last listed, not as it is when the job starts.
    r.remote_size = e->size;
    r.remote_mtime = e->modified;
    r.session_id = binding_->session_id;
    r.host_label = binding_->title;
    r.session = binding_->session;
    r.host = RecordId::parse(binding_->host_id);
    transfers_.add(std::move(r));
  }
  remote_.clear_selection();
  emit changed();
}

// Queues the folder as one row without reading it here. remote_path stays unset; remote_folder is
// the folder it goes into.
void FilesPage::upload_folder(std::string local, const cf::RemotePath& into) {
  if (!binding_) return;
  TransferRow r;
  r.direction = TransferDirection::upload;
  r.folder = true;
  r.local_path = std::move(local);
  r.remote_folder = into.text();
  r.session_id = binding_->session_id;
  r.host_label = binding_->title;
  r.session = binding_->session;
  r.host = RecordId::parse(binding_->host_id);
  transfers_.add(std::move(r));
}

// Asks the backend to plan the folder and queues rows only when the plan arrives. Until then the
// page shows the reading message, which the answer replaces with an error, a note on skipped
// entries, or nothing.
void FilesPage::transfer_folder(bool upload, std::string local, cf::RemotePath remote, std::string name) {
  if (!binding_ || !browser_ || !backend_.plan_folder) return;
  // The name is captured by value because this helper is copied into the callback, which runs
  // after this function has returned.
  auto with_name = [this, name](std::string_view key) {
    auto t = text(key);
    i18n::replace_all(t, "{name}", display_safe(name));
    return t;
  };
  folder_status_ = with_name("files.folder.reading");
  // A copy of the binding, not a look at binding_ later: the pane may show another session by the
  // time the plan arrives, and the rows must still name the session the folder was read from.
  const auto binding = *binding_;
  // Each reading has its own key, so several folders can be read at once and each answer drops
  // only its own handle.
  const auto key = next_folder_task_++;
  // The text is taken before remote is moved into the call below; the download row needs it later.
  const std::string remote_text = remote.text();
  folder_tasks_[key] = backend_.plan_folder(
      browser_, local, std::move(remote), upload,
      [this, upload, binding, with_name, name, key, local, remote_text](Result<core::session::files::FolderPlan> plan) {
        folder_tasks_.erase(key);
        if (!plan) {
          const auto code = plan.error().code;
          folder_status_ = with_name(code == ErrorCode::resource_exhausted ? "files.folder.too_many"
                                     : code == ErrorCode::invalid_input    ? "files.folder.not_a_folder"
                                                                           : "files.folder.failed");
          emit changed();
          return;
        }
        folder_status_.reset();
        // Skipped entries do not stop the transfer: the note is shown and the planned files are
        // queued all the same.
        if (!plan->skipped.empty()) folder_status_ = left_out_text(lang_, name, plan->skipped);
        if (upload) {
          for (auto& f : plan->files) {
            TransferRow r;
            r.direction = TransferDirection::upload;
            r.local_path = std::move(f.local);
            r.remote_path = std::move(f.remote);
            // Files of a nested folder have different parents, so the remote folder is worked out
            // for each file from its own path.
            auto split = cf::split_parent(r.remote_path);
            r.remote_folder = split ? std::string(split->parent) : std::string();
            r.session_id = binding.session_id;
            r.host_label = binding.title;
            r.session = binding.session;
            r.host = RecordId::parse(binding.host_id);
            r.in_folder = true;
            transfers_.add(std::move(r));
          }
        } else {
          // The whole folder comes down as one job: one row.
          TransferRow r;
          r.direction = TransferDirection::download;
          r.folder = true;
          r.local_path = local;
          r.remote_path = remote_text;
          auto split = cf::split_parent(r.remote_path);
          r.remote_folder = split ? std::string(split->parent) : std::string();
          r.session_id = binding.session_id;
          r.host_label = binding.title;
          r.session = binding.session;
          r.host = RecordId::parse(binding.host_id);
          // A file of unknown size adds 0: sizes 100, unknown and 50 add 150. The sum has to come
          // before the move below, which takes the file list away.
          for (const auto& f : plan->files) r.total += f.size.value_or(0);
          r.files = std::move(plan->files);
          transfers_.add(std::move(r));
        }
        // The new folder shows in the pane it was made in.
        if (upload) open_remote(std::nullopt, false);
        else if (local_folder_) open_local(*local_folder_, std::nullopt);
        emit changed();
      });
  emit changed();
}

// Settles the selection first, for either pane, and only then decides whether there are URLs to
// give. A drag of server rows returns an empty string but still needs the selection, because
// drop_rows sends whatever is selected.
QString FilesPage::drag_begin(int side, int row) {
  if (!shown_ || row < 0) return {};
  auto& p = pane(Side(side));
  if (!p.entry(std::size_t(row))) return {};
  // With rows 2 and 3 selected, a drag begun on row 5 leaves only row 5 selected, as a plain click
  // would; one begun on row 3 takes both.
  if (!p.selection().rows.contains(std::size_t(row))) {
    p.click(std::size_t(row), 0);
    emit changed();
  }
  if (Side(side) != Side::local || !local_folder_) return {};
  QStringList lines;
  for (const auto* e : p.selected())
    if (!own_temporary(e->name))
      lines << QString::fromUtf8(QUrl::fromLocalFile(QString::fromStdString(join_local(*local_folder_, e->name))).toEncoded());
  // Each line ends in CRLF, the last one too. With no line to give, the result is empty and not a
  // lone line break.
  return lines.isEmpty() ? QString() : lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
}

// Changes nothing, so it answers as if drag_begin had already run: a row outside the selection
// counts as 1, because it would become the whole selection.
QString FilesPage::drag_label(int side, int row) const {
  if (!shown_ || row < 0) return {};
  const auto& p = side == int(Side::local) ? local_ : remote_;
  if (!p.entry(std::size_t(row))) return {};
  const std::size_t n = p.selection().rows.contains(std::size_t(row)) ? p.selected().size() : 1;
  return QString::fromStdString(i18n::plural(lang_, "files.drag.items", n));
}

// The drop carries no rows of its own. It starts the same transfer as the button, from the other
// pane's selection; from_side only serves to refuse a drop on the pane the drag came from.
bool FilesPage::drop_rows(int side, int from_side) {
  if (!shown_ || side == from_side) return false;
  if (Side(side) == Side::local && can_download()) {
    download_selected();
    return true;
  }
  if (Side(side) == Side::remote && can_upload()) {
    upload_selected();
    return true;
  }
  return false;
}

// A false result means the drop was not taken: wrong pane, no usable local path, or a server that
// is not ready.
bool FilesPage::drop_uris(int side, const QString& uri_list) {
  if (!shown_ || Side(side) != Side::remote) return false;
  auto paths = local_paths_of_uri_list(uri_list.toStdString());
  if (paths.empty() || !remote_ready_) return false;
  upload_paths(paths);
  emit changed();
  return true;
}

// Lists a pane again only if it still shows the folder that was written to, compared as exact
// text. For an upload the session must match too, since two servers can have folders with the same
// path.
void FilesPage::written(TransferDirection d, const std::string& folder, const std::string& session_id) {
  if (!shown_) return;
  if (d == TransferDirection::download) {
    if (local_folder_ && *local_folder_ == folder) open_local(folder, std::nullopt);
    return;
  }
  if (binding_ && binding_->session_id == session_id && remote_folder_ && *remote_folder_ == folder)
    open_remote(std::nullopt, false);
}

std::vector<std::string> local_paths_of_uri_list(std::string_view text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  // The test is <= so that text ending in a line break yields one last empty line, which is
  // skipped. Without a final break, end is the size and pos becomes size + 1, which ends the loop:
  // "a\nb" has size 3 and stops at pos 4.
  while (pos <= text.size()) {
    auto end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    auto line = text.substr(pos, end - pos);
    pos = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    // Trailing carriage returns and spaces are already gone, so a line holding only those counts
    // as empty here.
    if (line.empty() || line.front() == '#') continue;
    // A host other than this machine names someone else's file.
    if (line.starts_with("file://") && !line.starts_with("file:///") && !line.starts_with("file://localhost/")) continue;
    if (!line.starts_with("file://")) continue;
    auto path = cf::parse_file_url_path(line);
    if (path) out.push_back(std::move(*path));
  }
  return out;
}

}  // namespace korvane::desktop::workspace::files

namespace korvane::desktop::workspace::files {

// Asks for one plain file, and for a backend with a data_dir; without that, editing stays off even
// on a ready server.
bool FilesPage::can_edit() const {
  if (!shown_ || !remote_ready_ || !binding_ || !remote_folder_ || !backend_.data_dir) return false;
  const auto sel = remote_.selected();
  return sel.size() == 1 && !folder_like(*sel[0]) && !own_temporary(sel[0]->name);
}

void FilesPage::edit_selected() {
  if (!can_edit() || !backend_.open_edit) return;
  // Checked before anything is requested, so a full list costs no work on the server and the user
  // is told why nothing opens.
  if (edits_.full()) {
    set_folder_status(text("files.editor.too_many"));
    return;
  }
  // Index 0 exists because can_edit has just confirmed that exactly one row is selected.
  const auto* e = remote_.selected()[0];
  auto folder = cf::RemotePath::from_server(*remote_folder_);
  auto path = folder ? cf::RemotePath::join(*folder, e->name) : folder;
  if (!path) return;
  // Copies, because the answer comes later and the pane may have been listed again or bound
  // elsewhere by then; e must not be used in the callback.
  const std::string name = e->name, host = binding_->title;
  const auto key = next_edit_task_++;
  edit_tasks_[key] = backend_.open_edit(
      binding_->session, path->text(), [this, key, name, host](Result<FilesBackend::OpenedEdit> r) {
        edit_tasks_.erase(key);
        if (!r) {
          auto t = text(r.error().code == ErrorCode::resource_exhausted ? "files.editor.too_large"
                                                                         : "files.editor.failed");
          // A server's file name can be any bytes, so it is made valid UTF-8 before it goes into
          // the message.
          i18n::replace_all(t, "{name}", display_safe(text::to_valid_utf8(name)));
          // The failure is told only while the page is shown. A successful opening has no such
          // check: the edit is added and its editor launched even after the user has moved on.
          if (shown_) set_folder_status(std::move(t));
          return;
        }
        // The copy's path and a weak reference are taken before r->edit is moved into the list;
        // afterwards it is null.
        const std::string copy = r->edit->copy().string();
        std::weak_ptr<RemoteEdit> edit = r->edit;
        edits_.add(std::move(r->edit), name, host);
        if (backend_.launch_editor)
          backend_.launch_editor(copy, r->editor_command, [this, edit](std::string program, std::optional<int> code) {
            // The weak reference keeps this callback from holding an edit alive. If the edit is
            // gone when the launch reports back, the report is dropped.
            if (auto e = edit.lock()) edits_.launch_failed(*e, program, code);
          });
      });
}

// Takes up earlier edits for the bound session. They are kept by host, so a session without a host
// record has none to resume.
void FilesPage::resume_edits() {
  if (!binding_ || !backend_.resume_edits || binding_->host_id.empty()) return;
  // The key is the core's session, not the tab's id, so tabs sharing a connection resume once
  // between them. It is recorded before the request, so a second call while the first is still
  // running does nothing.
  if (!resumed_sessions_.insert(binding_->session.to_string()).second) return;  // once per connection
  const auto key = next_edit_task_++;
  const std::string host = binding_->title;
  edit_tasks_[key] = backend_.resume_edits(binding_->session, edits_.ids(),
                                           [this, key, host](std::vector<std::shared_ptr<RemoteEdit>> found) {
                                             edit_tasks_.erase(key);
                                             if (!found.empty()) edits_.add_resumed(std::move(found), host);
                                           });
}

}  // namespace korvane::desktop::workspace::files
