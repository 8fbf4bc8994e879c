#include "desktop/workspace/files/files_page.h"

#include <QFile>

#include <algorithm>
#include <filesystem>


#include "common/display_safe.h"
#include "common/text.h"
#include "desktop/workspace/frame/window_events.h"

namespace korvane::desktop::workspace::files {
namespace {

namespace cf = core::session::files;

std::uint64_t modifier_word(int qt) {
  std::uint64_t m = 0;
  if (qt & Qt::ControlModifier) m |= kCtrl;
  if (qt & Qt::AltModifier) m |= kAlt;
  if (qt & Qt::ShiftModifier) m |= kShift;
  if (qt & Qt::MetaModifier) m |= kSuper;
  return m;
}

}  // namespace

std::string join_local(const std::string& folder, const std::string& name) {
  return folder.ends_with('/') ? folder + name : folder + "/" + name;
}

FilesPage::FilesPage(TabsSummary& window, FilesBackend backend, std::function<bool(const std::string&)> live,
                     std::string home, QObject* parent)
    : QObject(parent),
      tab_summary_(window),
      backend_(std::move(backend)),
      live_(std::move(live)),
      home_(std::move(home)),
      lang_(window.language()),
      local_(window.language(), false),
      remote_(window.language(), true),
      transfers_(window.language(), backend_),
      edits_(window.language(), backend_) {
  // The panes' folders of earlier runs: read once, long before the page is first shown.
  if (backend_.load_folders)
    saved_task_ = backend_.load_folders([this](core::session::files::SavedFolderMap m) {
      saved_task_.reset();
      const bool moved = !saved_.empty();  // folders this run kept before the file was read
      for (auto& [host, f] : m) saved_.try_emplace(host, std::move(f));
      saved_loaded_ = true;
      if (moved && backend_.store_folders) backend_.store_folders(saved_);
    });
  transfers_.set_live(live_);
  transfers_.set_connected([this](const std::string& id) { return connected(id); });
  transfers_.on_left_out = [this](const std::string& name, const std::vector<sftp::browser::Skipped>& left) {
    set_folder_status(left_out_text(lang_, name, left));
  };
  transfers_.on_written = [this](TransferDirection d, const std::string& folder, const std::string& session_id) {
    written(d, folder, session_id);
  };
  // A save of an edit changed the server's file: its folder, when shown, is listed again.
  edits_.on_written = [this](const RemoteEdit& e) {
    auto parent = e.remote().parent();
    if (shown_ && remote_ready_ && parent && remote_folder_ && *remote_folder_ == parent->text())
      open_remote(std::nullopt, false);
  };
  // The window's language switched: the texts made from here on follow it.
  QObject::connect(&tab_summary_.events(), &WindowEvents::languageChanged, this, [this] {
    lang_ = tab_summary_.language();
    local_.set_language(lang_);
    remote_.set_language(lang_);
    transfers_.set_language(lang_);
    edits_.set_language(lang_);
    emit changed();
  });
  QObject::connect(&tab_summary_.events(), &WindowEvents::changed, this, [this] {
    if (!shown_) return;
    // The pane is titled as its tab is now: a rename shows at once.
    if (binding_)
      for (const auto& t : tab_summary_.tabs())
        if (t.tab_key == binding_->tab_key && tab_summary_.shown_title(t) != binding_->title) {
          binding_->title = tab_summary_.shown_title(t);
          emit changed();
        }
    follow_session();
    follow_connect();
  });
  local_settle_.setSingleShot(true);
  local_settle_.setInterval(300);
  QObject::connect(&local_watch_, &QFileSystemWatcher::directoryChanged, this, [this] {
    if (!local_settle_.isActive()) local_settle_.start();
  });
  QObject::connect(&local_settle_, &QTimer::timeout, this, [this] {
    if (!shown_ || !local_folder_) return;
    // A listing on its way may have been read before the change: asked again after it.
    if (local_task_) return local_settle_.start();
    open_local(*local_folder_, std::nullopt);
  });
}

void FilesPage::set_panels_height(int h) {
  h = std::clamp(h, 96, 2000);
  if (h == panels_height_) return;
  panels_height_ = h;
  emit changed();
}

void FilesPage::watch_local() {
  const QStringList now = local_watch_.directories();
  const QString want = local_folder_ ? QFile::decodeName(QByteArray::fromStdString(*local_folder_)) : QString();
  if (now.size() == 1 && now.front() == want) return;
  if (!now.isEmpty()) local_watch_.removePaths(now);
  if (!want.isEmpty()) local_watch_.addPath(want);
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
  // A folder's content is not counted here, so any folder (or an entry of
  // unknown size) leaves the total unknown rather than short.
  std::optional<std::uint64_t> bytes = 0;
  for (const auto* e : sel)
    if (folder_like(*e) || !e->size || __builtin_add_overflow(*bytes, *e->size, &*bytes)) {
      bytes.reset();
      break;
    }
  auto t = text("files.selection");
  i18n::replace_all(t, "{count}", std::to_string(sel.size()));
  i18n::replace_all(t, "{size}", bytes ? size_text(*bytes, lang_) : std::string("\u2014"));
  return QString::fromStdString(t);
}

void FilesPage::enter(std::optional<std::size_t> from_tab, std::optional<std::string> folder) {
  leave();
  shown_ = true;
  // Folders of sessions that are gone are forgotten; the one without a session stays.
  const auto& tabs = tab_summary_.tabs();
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
      if (chosen && core_session(chosen->session_id) != core_session(t.session_id)) {
        chosen = nullptr;
        break;
      }
      if (!chosen) chosen = &t;
    }
  }
  if (chosen) binding_ = binding_of(*chosen);
  session_live_ = binding_ && connected(binding_->session_id);
  if (binding_ && !session_live_) remote_status_ = text("files.remote_stale");
  // The stored choice of hidden entries, as the user left it last.
  if (backend_.load_show_hidden)
    hidden_task_ = backend_.load_show_hidden([this](bool show) {
      if (shown_) set_hidden(show);
    });
  seed_from_saved();
  const auto local = remembered_local();
  open_local(local ? *local : home_, home_);
  if (binding_) open_bound(std::move(folder));
  emit changed();
}

void FilesPage::open_bound(std::optional<std::string> folder) {
  seed_from_saved();
  auto it = remembered_.find(remember_key());
  if (it != remembered_.end()) remote_folder_ = it->second.remote;
  if (folder) requested_from_terminal_ = true;
  open_remote(std::move(folder), true);
  // Transfers a previous run left on this host are offered again, and its saved edits taken up.
  if (auto host = RecordId::parse(binding_->host_id)) transfers_.offer_left(binding_->session_id, binding_->session, *host, binding_->title);
  resume_edits();
}

QVariantList FilesPage::sessions_q() const {
  QVariantList out;
  if (!shown_ || binding_) return out;
  std::set<RecordId> seen;  // one button per connection, whatever tabs it has
  for (const auto& t : tab_summary_.tabs()) {
    if (t.session_id.empty() || t.entry.kind != TabEntry::terminal) continue;
    const auto session = core_session(t.session_id);
    if (!session || !seen.insert(*session).second) continue;
    // A tab whose session is not connected now is no connected host to browse.
    if (!connected(t.session_id)) continue;
    out.push_back(QVariantMap{{"id", QString::fromStdString(t.session_id)},
                              {"title", QString::fromStdString(display_safe(tab_summary_.shown_title(t)))}});
  }
  return out;
}

void FilesPage::choose_session(const QString& id_text) {
  if (!shown_ || binding_) return;
  const auto id_string = id_text.toStdString();
  for (const auto& t : tab_summary_.tabs()) {
    if (t.session_id != id_string || t.entry.kind != TabEntry::terminal) continue;
    binding_ = binding_of(t);
    if (!binding_) return;
    session_live_ = connected(binding_->session_id);
    if (!session_live_) remote_status_ = text("files.remote_stale");
    open_bound(std::nullopt);
    emit changed();
    return;
  }
}

std::optional<RecordId> FilesPage::core_session(const std::string& tab_session_id) const {
  if (session_of_)
    if (auto s = session_of_(tab_session_id)) return s;
  return RecordId::parse(tab_session_id);
}

std::optional<RemoteBinding> FilesPage::binding_of(const SessionTab& t) const {
  auto id = core_session(t.session_id);
  if (!id) return std::nullopt;
  return RemoteBinding{tab_summary_.shown_title(t), t.session_id, *id, t.entry.host_id, t.tab_key};
}

void FilesPage::leave() {
  if (!shown_) return;
  shown_ = false;
  local_task_.reset(), remote_task_.reset(), local_count_.reset(), remote_count_.reset();
  folder_tasks_.clear();
  local_.set_listing(std::nullopt);
  remote_.set_listing(std::nullopt);
  local_settle_.stop();
  if (!local_watch_.directories().isEmpty()) local_watch_.removePaths(local_watch_.directories());
  binding_.reset();
  browser_.reset();
  local_folder_.reset(), remote_folder_.reset();
  local_status_.reset(), remote_status_.reset(), folder_status_.reset();
  remote_ready_ = false;
  requested_from_terminal_ = false;
  connecting_.reset(), connect_error_.reset();
  host_query_.clear();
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
  // Kept for the next run too, per host: a restored tab is a new session.
  if (binding_ && binding_->host_id.empty()) return;
  core::session::files::SavedFolders now{r.local, r.remote};
  auto& kept = saved_[saved_key()];
  if (kept == now) return;
  kept = std::move(now);
  if (saved_loaded_ && backend_.store_folders) backend_.store_folders(saved_);
}

void FilesPage::seed_from_saved() {
  if (remembered_.contains(remember_key()) || (binding_ && binding_->host_id.empty())) return;
  auto it = saved_.find(saved_key());
  if (it == saved_.end()) return;
  remembered_[remember_key()] = RememberedFolders{it->second.local, it->second.remote};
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
    const bool same = local_folder_ && *local_folder_ == r->folder;
    local_folder_ = std::move(r->folder);
    local_count_.reset();
    local_.show(std::move(r->listing), show_hidden_, same);
    watch_local();
    remember();
    recount(Side::local);
    emit changed();
  });
  emit changed();
}

void FilesPage::open_remote(std::optional<std::string> requested, bool fallback_to_home) {
  // While the connection is down nothing is asked of it: the listing comes once it is back.
  if (!shown_ || !binding_ || !backend_.list_remote || !session_live_) return;
  remote_status_.reset();
  core::session::files::RemoteListRequest req{std::move(requested), remote_folder_, fallback_to_home};
  const bool typed = req.requested && !requested_from_terminal_;
  requested_from_terminal_ = false;
  const std::string asked = req.requested.value_or(std::string());
  remote_task_ = backend_.list_remote(binding_->session, std::move(req), [this, typed, asked](auto r) {
    remote_task_.reset();
    if (!r) {
      remote_ready_ = false;
      remote_status_ = text(r.error().code == ErrorCode::unsupported ? "files.sftp_unavailable" : "files.remote_error");
      emit changed();
      return;
    }
    browser_ = std::move(r->browser);
    remote_ready_ = true;
    remote_count_.reset();
    const bool truncated = r->listing.truncated;
    const bool same = remote_folder_ && *remote_folder_ == r->folder && remote_.listing();
    remote_folder_ = std::move(r->folder);
    remote_.show(std::move(r->listing), show_hidden_, same);
    recount(Side::remote);
    if (r->last_folder_unavailable) remote_status_ = text("files.last_folder_unavailable");
    else if (r->requested_unavailable && typed) remote_status_ = refused_text(asked, r->requested_refused);
    else if (r->requested_unavailable) remote_status_ = text("files.terminal_folder_unavailable");
    else if (truncated) remote_status_ = text("files.truncated");
    remember();
    emit changed();
  });
  emit changed();
}

std::string FilesPage::refused_text(const std::string& folder,
                                    core::session::files::RemoteFolderListing::Refused why) const {
  using R = core::session::files::RemoteFolderListing::Refused;
  auto t = text(why == R::denied ? "files.remote_denied" : why == R::missing ? "files.remote_missing"
                                                                               : "files.remote_failed_named");
  i18n::replace_all(t, "{folder}", display_safe(text::to_valid_utf8(folder)));
  return t;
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
  auto here = cf::RemotePath::from_server(*remote_folder_);
  if (!here) return;
  auto parent = here->parent();
  if (!parent) return;
  open_remote(parent->text(), false);
}

void FilesPage::click_row(int side, int row, int modifiers) {
  if (!shown_ || row < 0) return;
  auto& p = pane(Side(side));
  if (Side(side) == Side::remote && !remote_ready_) return;
  if (!p.entry(std::size_t(row))) return;
  p.click(std::size_t(row), modifier_word(modifiers));
  emit changed();
}

void FilesPage::open_row(int side, int row) {
  if (!shown_ || row < 0) return;
  if (Side(side) == Side::remote && !remote_ready_) return;
  const auto* e = pane(Side(side)).entry(std::size_t(row));
  if (!e || !folder_like(*e)) return;
  if (Side(side) == Side::local) {
    if (local_folder_) open_local(join_local(*local_folder_, e->name), std::nullopt);
    return;
  }
  if (!remote_folder_) return;
  auto here = cf::RemotePath::from_server(*remote_folder_);
  if (!here) return;
  if (auto next = cf::RemotePath::join(*here, e->name)) open_remote(next->text(), false);
}

void FilesPage::open_current(int side) {
  if (!shown_) return;
  const auto& sel = pane(Side(side)).selection();
  // The row the keys and the last click are on; several selected rows open nothing.
  if (sel.rows.size() != 1 || !sel.anchor || !sel.rows.contains(*sel.anchor)) return;
  open_row(side, int(*sel.anchor));
}

int FilesPage::step_selection(int side, int delta) {
  if (!shown_) return -1;
  if (Side(side) == Side::remote && !remote_ready_) return -1;
  auto& p = pane(Side(side));
  if (p.rows() == 0) return -1;
  const auto& sel = p.selection();
  const auto last = std::int64_t(p.rows()) - 1;
  // With no row yet, a step counts from before the first row (down) or after the last (up):
  // Down reaches the first row, End the last, Home the first.
  std::int64_t at = sel.anchor ? std::int64_t(*sel.anchor) + delta : (delta > 0 ? std::int64_t(delta) - 1 : last + 1 + delta);
  at = std::clamp<std::int64_t>(at, 0, last);
  p.click(std::size_t(at), 0);
  emit changed();
  return int(at);
}

int FilesPage::find_row(int side, const QString& prefix) {
  if (!shown_ || prefix.isEmpty()) return -1;
  if (Side(side) == Side::remote && !remote_ready_) return -1;
  auto& p = pane(Side(side));
  for (std::size_t i = 0; i < p.rows(); ++i) {
    const auto* e = p.entry(i);
    if (!e || !QString::fromStdString(text::to_valid_utf8(e->name)).startsWith(prefix, Qt::CaseInsensitive)) continue;
    p.click(i, 0);
    emit changed();
    return int(i);
  }
  return -1;
}

void FilesPage::recount(Side s) {
  // Rows kept in place keep their view: the folders on screen are counted again without a scroll.
  const auto [f, e] = last_rows_[int(s)];
  if (e > f) rows_shown(int(s), f, e);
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
  auto here = cf::RemotePath::from_server(*remote_folder_);
  if (!here) return;
  std::vector<cf::RemotePath> paths;
  std::vector<std::string> kept;
  for (const auto& n : names) {
    auto joined = cf::RemotePath::join(*here, n);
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

