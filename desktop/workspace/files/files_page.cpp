#include "desktop/workspace/files/files_page.h"

#include <filesystem>

#include <QStringList>
#include <QUrl>

#include "common/display_safe.h"
#include "common/text.h"
#include "ssh/connection/directory_report.h"
#include "desktop/workspace/frame/workspace.h"

namespace korvane::desktop::workspace::files {
namespace {

namespace sb = sftp::browser;

std::uint64_t modifier_word(int qt) {
  std::uint64_t m = 0;
  if (qt & Qt::ControlModifier) m |= kCtrl;
  if (qt & Qt::AltModifier) m |= kAlt;
  if (qt & Qt::ShiftModifier) m |= kShift;
  if (qt & Qt::MetaModifier) m |= kSuper;
  return m;
}

std::string join_local(const std::string& folder, const std::string& name) {
  return folder.ends_with('/') ? folder + name : folder + "/" + name;
}

}  // namespace

FilesPage::FilesPage(Workspace& ws, FilesBackend backend, std::function<bool(const std::string&)> live,
                     std::string home, QObject* parent)
    : QObject(parent),
      ws_(ws),
      backend_(std::move(backend)),
      live_(std::move(live)),
      home_(std::move(home)),
      lang_(ws.language()),
      local_(ws.language(), false),
      remote_(ws.language(), true),
      transfers_(ws.language(), backend_),
      edits_(ws.language(), backend_) {
  transfers_.set_live(live_);
  transfers_.on_left_out = [this](const std::string& name, std::size_t n) {
    auto t = i18n::plural(lang_, "files.folder.skipped", n);
    i18n::replace_all(t, "{name}", display_safe(name));
    set_folder_status(std::move(t));
  };
  transfers_.on_written = [this](TransferDirection d, const std::string& folder, const std::string& session_id) {
    written(d, folder, session_id);
  };
  QObject::connect(&ws_, &Workspace::changed, this, [this] {
    if (shown_) follow_session();
  });
}

FilesPage::~FilesPage() = default;

std::string FilesPage::text(std::string_view key) const { return i18n::tr(lang_, key); }
QString FilesPage::tr(const QString& key) const { return QString::fromStdString(text(key.toStdString())); }

QString FilesPage::local_title() const { return QString::fromStdString(text("common.this_computer")); }
QString FilesPage::remote_title() const {
  return QString::fromStdString(binding_ ? display_safe(binding_->title) : text("files.remote_host"));
}
QString FilesPage::local_folder() const {
  return local_folder_ ? QString::fromStdString(display_safe(*local_folder_)) : QString();
}
QString FilesPage::remote_folder() const {
  return remote_folder_ ? QString::fromStdString(display_safe(*remote_folder_)) : QString();
}

QString FilesPage::selection_text(const PaneModel& p) const {
  const auto sel = p.selected();
  if (sel.empty()) return {};
  std::uint64_t bytes = 0;
  for (const auto* e : sel)
    if (!folder_like(*e) && e->size) bytes += *e->size;
  auto t = text("files.selection");
  i18n::replace_all(t, "{count}", std::to_string(sel.size()));
  i18n::replace_all(t, "{size}", size_text(bytes));
  return QString::fromStdString(t);
}

void FilesPage::enter(std::optional<std::size_t> from_tab, std::optional<std::string> folder) {
  leave();
  shown_ = true;
  // Folders of sessions that are gone are forgotten; the one without a session stays.
  const auto& tabs = ws_.tabs();
  std::erase_if(remembered_, [&](const auto& kv) {
    return !kv.first.empty() &&
           std::none_of(tabs.begin(), tabs.end(), [&](const SessionTab& t) { return t.session_id == kv.first; });
  });
  auto remote_tab = [](const SessionTab& t) { return !t.session_id.empty() && t.entry.kind == TabEntry::terminal; };
  const SessionTab* chosen = nullptr;
  if (from_tab && *from_tab < tabs.size() && remote_tab(tabs[*from_tab])) chosen = &tabs[*from_tab];
  if (!chosen && !from_tab) {
    // From another page: the one session every remote tab shares, if they share one.
    for (const auto& t : tabs) {
      if (!remote_tab(t)) continue;
      if (chosen && chosen->session_id != t.session_id) {
        chosen = nullptr;
        break;
      }
      if (!chosen) chosen = &t;
    }
  }
  if (chosen) {
    if (auto id = RecordId::parse(chosen->session_id))
      binding_ = RemoteBinding{chosen->title, chosen->session_id, *id, chosen->entry.host_id};
  }
  session_live_ = binding_ && connected(binding_->session_id);
  // The stored choice of hidden entries, as the user left it last.
  if (backend_.load_show_hidden)
    hidden_task_ = backend_.load_show_hidden([this](bool show) {
      if (shown_) set_hidden(show);
    });
  const auto local = remembered_local();
  open_local(local ? *local : home_, home_);
  if (binding_) open_bound(std::move(folder));
  emit changed();
}

void FilesPage::open_bound(std::optional<std::string> folder) {
  auto it = remembered_.find(remember_key());
  if (it != remembered_.end()) remote_folder_ = it->second.remote;
  if (folder) requested_from_terminal_ = true;
  open_remote(std::move(folder), true);
  // Transfers a previous run left on this host are offered again, and its saved edits taken up.
  if (auto host = RecordId::parse(binding_->host_id)) transfers_.offer_left(binding_->session_id, binding_->session, *host);
  resume_edits();
}

QVariantList FilesPage::sessions_q() const {
  QVariantList out;
  if (!shown_ || binding_) return out;
  std::set<std::string> seen;
  for (const auto& t : ws_.tabs()) {
    if (t.session_id.empty() || t.entry.kind != TabEntry::terminal || !seen.insert(t.session_id).second) continue;
    out.push_back(QVariantMap{{"id", QString::fromStdString(t.session_id)},
                              {"title", QString::fromStdString(display_safe(t.title))}});
  }
  return out;
}

void FilesPage::choose_session(const QString& id_text) {
  if (!shown_ || binding_) return;
  const auto id_string = id_text.toStdString();
  for (const auto& t : ws_.tabs()) {
    if (t.session_id != id_string || t.entry.kind != TabEntry::terminal) continue;
    auto id = RecordId::parse(t.session_id);
    if (!id) return;
    binding_ = RemoteBinding{t.title, t.session_id, *id, t.entry.host_id};
    session_live_ = connected(binding_->session_id);
    open_bound(std::nullopt);
    emit changed();
    return;
  }
}

void FilesPage::leave() {
  if (!shown_) return;
  shown_ = false;
  local_task_.reset(), remote_task_.reset(), local_count_.reset(), remote_count_.reset();
  folder_tasks_.clear();
  local_.set_listing(std::nullopt);
  remote_.set_listing(std::nullopt);
  binding_.reset();
  browser_.reset();
  local_folder_.reset(), remote_folder_.reset();
  local_status_.reset(), remote_status_.reset(), folder_status_.reset();
  remote_ready_ = false;
  requested_from_terminal_ = false;
  emit changed();
}

std::optional<std::string> FilesPage::remembered_local() const {
  auto it = remembered_.find(remember_key());
  if (it == remembered_.end() || it->second.local.empty()) return std::nullopt;
  return it->second.local;
}

void FilesPage::remember() {
  auto& r = remembered_[remember_key()];
  if (local_folder_) r.local = *local_folder_;
  if (remote_folder_) r.remote = remote_folder_;
}

void FilesPage::open_local(std::string folder, std::optional<std::string> fallback) {
  if (!shown_ || !backend_.list_local) return;
  local_status_.reset();
  local_task_ = backend_.list_local(folder, [this, folder, fallback](Result<LocalFolderListing> r) {
    local_task_.reset();
    if (!r) {
      local_status_ = text("files.local_error");
      if (fallback && *fallback != folder) open_local(*fallback, std::nullopt);
      emit changed();
      return;
    }
    local_folder_ = std::move(r->folder);
    local_count_.reset();
    local_.set_listing(std::move(r->listing));
    local_.set_show_hidden(show_hidden_);
    remember();
    emit changed();
  });
  emit changed();
}

void FilesPage::open_remote(std::optional<std::string> requested, bool fallback_to_home) {
  if (!shown_ || !binding_ || !backend_.list_remote) return;
  remote_status_.reset();
  core::session::files::RemoteListRequest req{std::move(requested), remote_folder_, fallback_to_home};
  const bool typed = req.requested && !requested_from_terminal_;
  requested_from_terminal_ = false;
  remote_task_ = backend_.list_remote(binding_->session, std::move(req), [this, typed](auto r) {
    remote_task_.reset();
    if (!r) {
      remote_ready_ = false;
      remote_status_ = text(r.error().code == ErrorCode::unsupported ? "files.sftp_unavailable" : "files.remote_error");
      emit changed();
      return;
    }
    remote_folder_ = std::move(r->folder);
    browser_ = std::move(r->browser);
    remote_ready_ = true;
    remote_count_.reset();
    const bool truncated = r->listing.truncated;
    remote_.set_listing(std::move(r->listing));
    remote_.set_show_hidden(show_hidden_);
    if (r->last_folder_unavailable) remote_status_ = text("files.last_folder_unavailable");
    else if (r->requested_unavailable)
      remote_status_ = text(typed ? "files.remote_error" : "files.terminal_folder_unavailable");
    else if (truncated) remote_status_ = text("files.truncated");
    remember();
    emit changed();
  });
  emit changed();
}

void FilesPage::follow_session() {
  if (!binding_) return;
  const bool live = connected(binding_->session_id);
  if (live == session_live_) return;
  session_live_ = live;
  if (!live) {
    // The listing stays on screen, marked stale; nothing is done with it until the connection is back.
    remote_task_.reset(), remote_count_.reset();
    browser_.reset();
    remote_ready_ = false;
    remote_status_ = text("files.remote_stale");
    emit changed();
    return;
  }
  open_remote(std::nullopt, true);
}

void FilesPage::open_path(int side, const QString& text_in) {
  if (!shown_) return;
  std::string t = text_in.trimmed().toStdString();
  if (t.empty()) return;
  if (Side(side) == Side::local) {
    if (t == "~") t = home_;
    else if (t.starts_with("~/")) t = join_local(home_, t.substr(2));
    open_local(std::move(t), std::nullopt);
  } else {
    open_remote(std::move(t), false);
  }
}

void FilesPage::open_parent(int side) {
  if (!shown_) return;
  if (Side(side) == Side::local) {
    if (!local_folder_) return;
    auto parent = std::filesystem::path(*local_folder_).parent_path().string();
    if (parent.empty() || parent == *local_folder_) return;
    open_local(std::move(parent), std::nullopt);
    return;
  }
  if (!remote_folder_ || !remote_ready_) return;
  auto here = sb::RemotePath::from_server(*remote_folder_);
  if (!here) return;
  auto parent = here->parent();
  if (!parent) return;
  open_remote(parent->text(), false);
}

void FilesPage::click_row(int side, int row, int modifiers) {
  if (!shown_ || row < 0) return;
  auto& p = pane(Side(side));
  if (Side(side) == Side::remote && !remote_ready_) return;
  const auto* e = p.entry(std::size_t(row));
  if (!e) return;
  const auto m = modifier_word(modifiers);
  if (folder_like(*e) && !(m & (kCtrl | kSuper | kShift))) {
    if (Side(side) == Side::local) {
      if (local_folder_) open_local(join_local(*local_folder_, e->name), std::nullopt);
    } else if (remote_folder_) {
      auto here = sb::RemotePath::from_server(*remote_folder_);
      if (!here) return;
      auto next = sb::RemotePath::join(*here, e->name);
      if (next) open_remote(next->text(), false);
    }
    return;
  }
  p.click(std::size_t(row), m);
  emit changed();
}

void FilesPage::set_hidden(bool show) {
  hidden_task_.reset();  // a stored value still on its way is older than this one
  if (show == show_hidden_) return;
  show_hidden_ = show;
  local_.set_show_hidden(show_hidden_);
  remote_.set_show_hidden(show_hidden_);
  emit changed();
}

void FilesPage::toggle_hidden() {
  if (!shown_) return;
  set_hidden(!show_hidden_);
  if (backend_.store_show_hidden) backend_.store_show_hidden(show_hidden_);
}

void FilesPage::refresh() {
  if (!shown_) return;
  open_local(local_folder_ ? *local_folder_ : home_, std::nullopt);
  open_remote(std::nullopt, false);
}

void FilesPage::rows_shown(int side, int first, int end) {
  if (!shown_ || first < 0 || end <= first) return;
  const Side s = Side(side);
  auto& p = pane(s);
  auto& slot = s == Side::local ? local_count_ : remote_count_;
  last_rows_[side & 1] = {first, end};
  if (slot) return;
  auto names = p.uncounted(std::size_t(first), std::size_t(end), 4);
  if (names.empty()) return;
  auto apply = [this, s, names](Counts counts) {
    auto& pn = pane(s);
    for (std::size_t i = 0; i < names.size() && i < counts.size(); ++i)
      if (counts[i]) pn.set_count(names[i], *counts[i]);
    (s == Side::local ? local_count_ : remote_count_).reset();
    const auto [f, e] = last_rows_[int(s)];
    rows_shown(int(s), f, e);  // the next batch of the rows on screen
  };
  if (s == Side::local) {
    if (!local_folder_ || !backend_.count_local) return;
    std::vector<std::string> paths;
    for (const auto& n : names) paths.push_back(join_local(*local_folder_, n));
    slot = backend_.count_local(std::move(paths), std::move(apply));
    return;
  }
  if (!remote_ready_ || !browser_ || !remote_folder_ || !backend_.count_remote) return;
  auto here = sb::RemotePath::from_server(*remote_folder_);
  if (!here) return;
  std::vector<sb::RemotePath> paths;
  std::vector<std::string> kept;
  for (const auto& n : names) {
    auto joined = sb::RemotePath::join(*here, n);
    if (!joined) continue;
    paths.push_back(std::move(*joined));
    kept.push_back(n);
  }
  if (paths.empty()) return;
  auto apply_kept = [this, kept, apply = std::move(apply), names](Counts c) mutable {
    // Counts come for the joined names only; line them up with the asked ones.
    Counts full(names.size());
    for (std::size_t i = 0, k = 0; i < names.size() && k < kept.size(); ++i)
      if (names[i] == kept[k]) full[i] = k < c.size() ? c[k] : std::nullopt, ++k;
    apply(std::move(full));
  };
  slot = backend_.count_remote(browser_, std::move(paths), std::move(apply_kept));
}

}  // namespace korvane::desktop::workspace::files

namespace korvane::desktop::workspace::files {

bool FilesPage::can_upload() const { return shown_ && remote_ready_ && remote_folder_ && !local_.selection().rows.empty(); }
bool FilesPage::can_download() const { return shown_ && remote_ready_ && local_folder_ && !remote_.selection().rows.empty(); }

void FilesPage::upload_paths(const std::vector<std::string>& paths) {
  if (!binding_ || !remote_ready_ || !remote_folder_) return;
  auto folder = sb::RemotePath::from_server(*remote_folder_);
  if (!folder) return;
  std::vector<std::string> folders;
  for (const auto& local : paths) {
    auto split = sb::split_parent(local);
    if (!split) continue;
    // A dropped folder goes up whole, after the files (one stat, not followed through a link).
    std::error_code ec;
    if (std::filesystem::symlink_status(local, ec).type() == std::filesystem::file_type::directory) {
      folders.push_back(local);
      continue;
    }
    auto target = sb::RemotePath::join(*folder, split->name);
    if (!target) continue;
    TransferRow r;
    r.direction = TransferDirection::upload;
    r.local_path = local;
    r.remote_path = target->text();
    r.remote_folder = folder->text();
    r.session_id = binding_->session_id;
    r.session = binding_->session;
    r.host = RecordId::parse(binding_->host_id);
    transfers_.add(std::move(r));
  }
  for (auto& f : folders) upload_folder(std::move(f), *folder);
}

void FilesPage::upload_selected() {
  if (!can_upload()) return;
  std::vector<std::string> paths;
  auto here = sb::RemotePath::from_server(*remote_folder_);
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

void FilesPage::download_selected() {
  if (!can_download()) return;
  auto folder = sb::RemotePath::from_server(*remote_folder_);
  if (!folder) return;
  for (const auto* e : remote_.selected()) {
    if (own_temporary(e->name)) continue;
    auto source = sb::RemotePath::join(*folder, e->name);
    // A name this computer cannot hold as one file name is left on the server.
    if (!source || sb::FileName::is_invalid(e->name)) continue;
    if (folder_like(*e)) {
      transfer_folder(false, join_local(*local_folder_, e->name), std::move(*source), e->name);
      continue;
    }
    TransferRow r;
    r.direction = TransferDirection::download;
    r.local_path = join_local(*local_folder_, e->name);
    r.remote_path = source->text();
    r.remote_folder = folder->text();
    r.remote_size = e->size;
    r.remote_mtime = e->modified;
    r.session_id = binding_->session_id;
    r.session = binding_->session;
    r.host = RecordId::parse(binding_->host_id);
    transfers_.add(std::move(r));
  }
  remote_.clear_selection();
  emit changed();
}

void FilesPage::upload_folder(std::string local, const sb::RemotePath& into) {
  if (!binding_) return;
  TransferRow r;
  r.direction = TransferDirection::upload;
  r.folder = true;
  r.local_path = std::move(local);
  r.remote_folder = into.text();
  r.session_id = binding_->session_id;
  r.session = binding_->session;
  r.host = RecordId::parse(binding_->host_id);
  transfers_.add(std::move(r));
}

void FilesPage::transfer_folder(bool upload, std::string local, sb::RemotePath remote, std::string name) {
  if (!binding_ || !browser_ || !backend_.plan_folder) return;
  auto with_name = [this, name](std::string_view key) {
    auto t = text(key);
    i18n::replace_all(t, "{name}", display_safe(name));
    return t;
  };
  folder_status_ = with_name("files.folder.reading");
  const auto binding = *binding_;
  const auto key = next_folder_task_++;
  folder_tasks_[key] = backend_.plan_folder(
      browser_, local, std::move(remote), upload,
      [this, upload, binding, with_name, name, key](Result<core::session::files::FolderPlan> plan) {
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
        if (plan->skipped) {
          auto t = i18n::plural(lang_, "files.folder.skipped", plan->skipped);
          i18n::replace_all(t, "{name}", display_safe(name));
          folder_status_ = t;
        }
        for (auto& f : plan->files) {
          TransferRow r;
          r.direction = upload ? TransferDirection::upload : TransferDirection::download;
          r.local_path = std::move(f.local);
          r.remote_path = std::move(f.remote);
          auto split = sb::split_parent(r.remote_path);
          r.remote_folder = split ? std::string(split->parent) : std::string();
          if (!upload) r.remote_size = f.size;
          r.session_id = binding.session_id;
          r.session = binding.session;
          r.host = RecordId::parse(binding.host_id);
          r.in_folder = true;
          transfers_.add(std::move(r));
        }
        // The new folder shows in the pane it was made in.
        if (upload) open_remote(std::nullopt, false);
        else if (local_folder_) open_local(*local_folder_, std::nullopt);
        emit changed();
      });
  emit changed();
}

QString FilesPage::drag_begin(int side, int row) {
  if (!shown_ || row < 0) return {};
  auto& p = pane(Side(side));
  if (!p.entry(std::size_t(row))) return {};
  if (!p.selection().rows.contains(std::size_t(row))) {
    p.click(std::size_t(row), 0);
    emit changed();
  }
  if (Side(side) != Side::local || !local_folder_) return {};
  QStringList lines;
  for (const auto* e : p.selected())
    if (!own_temporary(e->name))
      lines << QString::fromUtf8(QUrl::fromLocalFile(QString::fromStdString(join_local(*local_folder_, e->name))).toEncoded());
  return lines.isEmpty() ? QString() : lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
}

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

bool FilesPage::drop_uris(int side, const QString& uri_list) {
  if (!shown_ || Side(side) != Side::remote) return false;
  auto paths = local_paths_of_uri_list(uri_list.toStdString());
  if (paths.empty() || !remote_ready_) return false;
  upload_paths(paths);
  emit changed();
  return true;
}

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
  while (pos <= text.size()) {
    auto end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    auto line = text.substr(pos, end - pos);
    pos = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    // A host other than this machine names someone else's file.
    if (line.starts_with("file://") && !line.starts_with("file:///") && !line.starts_with("file://localhost/")) continue;
    if (!line.starts_with("file://")) continue;
    auto path = ssh::parse_file_url_path(line);
    if (path) out.push_back(std::move(*path));
  }
  return out;
}

}  // namespace korvane::desktop::workspace::files

namespace korvane::desktop::workspace::files {

bool FilesPage::can_edit() const {
  if (!shown_ || !remote_ready_ || !binding_ || !remote_folder_ || !backend_.data_dir) return false;
  const auto sel = remote_.selected();
  return sel.size() == 1 && !folder_like(*sel[0]) && !own_temporary(sel[0]->name);
}

void FilesPage::edit_selected() {
  if (!can_edit() || !backend_.open_edit) return;
  if (edits_.full()) {
    set_folder_status(text("files.editor.too_many"));
    return;
  }
  const auto* e = remote_.selected()[0];
  auto folder = sb::RemotePath::from_server(*remote_folder_);
  auto path = folder ? sb::RemotePath::join(*folder, e->name) : folder;
  if (!path) return;
  const std::string name = e->name, host = binding_->title;
  const auto key = next_edit_task_++;
  edit_tasks_[key] = backend_.open_edit(
      binding_->session, path->text(), [this, key, name, host](Result<FilesBackend::OpenedEdit> r) {
        edit_tasks_.erase(key);
        if (!r) {
          auto t = text(r.error().code == ErrorCode::resource_exhausted ? "files.editor.too_large"
                                                                         : "files.editor.failed");
          i18n::replace_all(t, "{name}", display_safe(text::to_valid_utf8(name)));
          if (shown_) set_folder_status(std::move(t));
          return;
        }
        if (backend_.launch_editor) backend_.launch_editor(r->edit->copy().string(), r->editor_command);
        edits_.add(std::move(r->edit), name, host);
      });
}

void FilesPage::resume_edits() {
  if (!binding_ || !backend_.resume_edits || binding_->host_id.empty()) return;
  if (!resumed_sessions_.insert(binding_->session_id).second) return;
  const auto key = next_edit_task_++;
  const std::string host = binding_->title;
  edit_tasks_[key] = backend_.resume_edits(binding_->session, edits_.ids(),
                                           [this, key, host](std::vector<std::shared_ptr<RemoteEdit>> found) {
                                             edit_tasks_.erase(key);
                                             if (!found.empty()) edits_.add_resumed(std::move(found), host);
                                           });
}

}  // namespace korvane::desktop::workspace::files
