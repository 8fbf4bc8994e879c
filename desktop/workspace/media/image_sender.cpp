/*
 * Runs the image chooser of one tab and sends the picked file into that tab's session. Listed and
 * typed files go through send(), which closes the chooser first; dropped files go straight to
 * send_to(). There the tab is looked up again, the upload folder is found, and start_send() makes
 * the call and keeps its handle in running_ until the answer is in. Callbacks that may outlive the
 * sender hold a weak pointer to alive_.
 */
#include "desktop/workspace/media/image_sender.h"

#include <QFile>
#include <QUrl>
#include <QVariantMap>

#include <algorithm>
#include <cctype>
#include <system_error>

#include "common/display_safe.h"
#include "desktop/workspace/frame/error_text.h"
#include "desktop/workspace/frame/workspace.h"
#include "desktop/workspace/frame/workspace_layout.h"

namespace korvane::desktop::workspace::media {
namespace {

namespace fs = std::filesystem;
using core::session::SendImageOutcome;

// A folder listing stays small enough for the UI thread to read at once.
constexpr std::size_t kMaxEntries = 2000;

bool image_extension(const fs::path& p) {
  auto ext = p.extension().string();
  // Taken as unsigned char because std::tolower is undefined for negative values, which bytes of
  // non-ASCII names can be. "Photo.JPG" gives ".jpg".
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".gif" || ext == ".webp";
}

// A name or path for the screen; the bytes themselves stay in the path.
QString shown(const fs::path& p) { return QString::fromStdString(display_safe(p.string())); }

}  // namespace

std::optional<std::vector<ChooserEntry>> chooser_entries(const fs::path& folder, bool every_file) {
  std::error_code ec;
  fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  if (ec) return std::nullopt;
  std::vector<ChooserEntry> folders, images;
  // Folders and files share the limit; hidden and unlisted entries do not count. The cut comes
  // before sorting, so a larger folder shows the first 2000 entries in directory order, not the
  // first by name.
  for (; it != fs::directory_iterator() && folders.size() + images.size() < kMaxEntries; it.increment(ec)) {
    // An error midway keeps the entries read so far; only a folder that cannot be opened gives
    // none.
    if (ec) break;
    const auto& p = it->path();
    if (p.filename().string().starts_with('.')) continue;
    // A separate code, so that one entry's error does not end the loop. An entry whose type cannot
    // be read, such as a broken link, fails both tests and is left out.
    std::error_code sec;
    if (it->is_directory(sec)) folders.push_back({p, true, false});
    else if (it->is_regular_file(sec) && (every_file || image_extension(p))) images.push_back({p, false, false});
  }
  const auto by_name = [](const ChooserEntry& a, const ChooserEntry& b) { return a.path.filename() < b.path.filename(); };
  std::sort(folders.begin(), folders.end(), by_name);
  std::sort(images.begin(), images.end(), by_name);
  std::vector<ChooserEntry> out;
  // "/" has no relative part and gets no parent row; "/home" gets "/". The row is marked as a
  // folder too, so choose() lists it like the others.
  if (folder.has_relative_path()) out.push_back({folder.parent_path(), true, true});
  out.insert(out.end(), folders.begin(), folders.end());
  out.insert(out.end(), images.begin(), images.end());
  return out;
}

std::string send_image_notice(i18n::Language lang, const Result<SendImageOutcome>& r) {
  if (!r) {
    if (r.error().key == "image.unsupported") return i18n::tr(lang, "terminal.send_image.unsupported");
    return error_text(lang, r.error());
  }
  const char* key = r->typed == SendImageOutcome::Typed::typed     ? "terminal.send_image.sent"
                    : r->typed == SendImageOutcome::Typed::windows ? "terminal.send_image.refused_windows"
                                                                   : "terminal.send_image.refused";
  return i18n::tr_filled(lang, key, "{path}", display_safe(r->remote_path));
}

ImageSender::ImageSender(Workspace& ws, ImageCalls calls, fs::path start_folder, QObject* parent)
    : QObject(parent), ws_(ws), calls_(std::move(calls)) {
  // Nothing is read yet: the first listing happens in choose_for().
  listing_.folder = std::move(start_folder);
}

ImageSender::~ImageSender() { *alive_ = false; }

QString ImageSender::folder() const { return shown(listing_.folder); }

QVariantList ImageSender::entries() const { return listing_.rows(); }

bool ChooserListing::list(const fs::path& at, bool every_file) {
  auto got = chooser_entries(at, every_file);
  if (!got) return false;
  // `at` may be this very `folder`, as when choose_for() lists it again; the self-assignment
  // changes nothing.
  folder = at;
  entries = std::move(*got);
  current = -1;
  return true;
}

void ChooserListing::move(int by) {
  if (entries.empty()) return;
  const int n = int(entries.size());
  // With three entries and none chosen, Down starts at 0 and Up at 2. After that the ends hold:
  // Down from 2 stays at 2.
  current = current < 0 ? (by > 0 ? 0 : n - 1) : std::clamp(current + by, 0, n - 1);
}

QVariantList ChooserListing::rows() const {
  QVariantList out;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    QVariantMap m;
    m[QStringLiteral("name")] = e.parent ? QStringLiteral("..") : shown(e.path.filename());
    m[QStringLiteral("folder")] = e.folder;
    m[QStringLiteral("current")] = int(i) == current;
    out.push_back(m);
  }
  return out;
}

void ImageSender::choose_for(const QString& key) {
  const auto tab_key = key.toULongLong();
  for (const auto& t : ws_.tabs()) {
    // A tab without a session has nowhere to send to, so the chooser stays closed.
    if (t.tab_key != tab_key || t.session_id.empty()) continue;
    tab_key_ = tab_key;
    session_id_ = t.session_id;
    ws_.set_popup_open(true);
    // close() clears the entries but keeps the folder, so the chooser reopens where it was left.
    // If that folder cannot be read, it still opens, with the problem shown.
    list(listing_.folder);
    return;
  }
}

void ImageSender::list(const fs::path& folder) {
  if (!listing_.list(folder, false)) {
    // The former folder and rows stay listed beside the problem text.
    problem_ = QString::fromStdString(error_text(ws_.language(), CodedError::core(ErrorCode::not_found)));
    emit changed();
    return;
  }
  problem_.clear();
  emit changed();
}

void ImageSender::enter_path(const QString& text) {
  if (!open()) return;
  // The typed text's own bytes, never a lossy round trip.
  fs::path p(QFile::encodeName(text).toStdString());
  // Relative text starts from the listed folder, not from the process's working directory: "../b"
  // typed in "/home/a" lists "/home/b".
  if (p.is_relative()) p = listing_.folder / p;
  std::error_code ec;
  if (fs::is_directory(p, ec)) return list(p.lexically_normal());
  // The extension is not tested for a typed file; an "image.unsupported" answer gets its own
  // notice.
  if (fs::is_regular_file(p, ec)) return send(p);
  problem_ = QString::fromStdString(error_text(ws_.language(), CodedError::core(ErrorCode::not_found)));
  emit changed();
}

void ImageSender::move(int by) {
  if (listing_.entries.empty()) return;
  listing_.move(by);
  emit changed();
}

void ImageSender::deselect() {
  if (listing_.current < 0) return;
  listing_.current = -1;
  emit changed();
}

void ImageSender::choose_current(const QString& typed) {
  if (listing_.current < 0) return enter_path(typed);
  choose(listing_.current);
}

void ImageSender::choose(int index) {
  if (index < 0 || std::size_t(index) >= listing_.entries.size()) return;
  // A copy, because send() closes the chooser, which clears the entries, before it uses the path.
  const auto e = listing_.entries[std::size_t(index)];
  if (e.folder) return list(e.path);
  send(e.path);
}

void ImageSender::close() {
  // Without this, closing twice would clear the popup flag while another popup might hold it.
  if (!open()) return;
  tab_key_.reset();
  session_id_.clear();
  listing_.clear();
  problem_.clear();
  ws_.set_popup_open(false);
  emit changed();
  ws_.notify();
}

bool image_name(const fs::path& file) {
  const auto name = file.filename().string();
  const auto dot = name.rfind('.');
  // ".png" has its dot at 0 and counts as a hidden name without an extension; "a.b.PNG" is read
  // from its last dot and passes.
  if (dot == std::string::npos || dot == 0 || name == "..") return false;
  auto ext = name.substr(dot + 1);
  for (auto& ch : ext) ch = char(std::tolower(static_cast<unsigned char>(ch)));
  return ext == "webp" || ext == "jpeg" || ext == "gif" || ext == "jpg" || ext == "png";
}

void ImageSender::drop_on(const QString& key, const QVariantList& urls) {
  if (urls.isEmpty()) return;
  const auto tab_key = key.toULongLong();
  const auto tab = std::find_if(ws_.tabs().begin(), ws_.tabs().end(), [&](const SessionTab& t) { return t.tab_key == tab_key; });
  if (tab == ws_.tabs().end() || tab->session_id.empty()) return;
  for (const auto& u : urls) {
    const QUrl url = u.toUrl();
    if (!url.isLocalFile()) continue;
    const fs::path p(QFile::encodeName(url.toLocalFile()).toStdString());
    // The first image ends the search, and later ones are not sent. URLs that are not local files
    // are skipped.
    if (image_name(p)) return send_to(tab_key, tab->session_id, p);
  }
  ws_.layout().set_notice(i18n::LocalText::of("terminal.send_image.unsupported"));
  ws_.notify();
}

void ImageSender::send(const fs::path& file) {
  // The chooser must be open, since tab_key_ is read unchecked. Both values are copied before
  // close() resets them.
  const auto tab_key = *tab_key_;
  const auto session = session_id_;
  close();
  send_to(tab_key, session, file);
}

void ImageSender::send_to(std::uint64_t tab_key, const std::string& session, const fs::path& file) {
  // The tab closed or got another session while the chooser was open: dropped.
  const auto tab = std::find_if(ws_.tabs().begin(), ws_.tabs().end(),
                                [&](const SessionTab& t) { return t.tab_key == tab_key && t.session_id == session; });
  if (tab == ws_.tabs().end() || !calls_.send) return;
  const auto host = tab->entry.host_id;
  ws_.begin_action();
  ws_.layout().set_notice(i18n::LocalText::of("terminal.send_image.sending"));
  using R = Result<SendImageOutcome>;
  // The host's image folder first, then the send; the one answer ends the wait.
  auto start = [this, session, file, host](std::function<void(R)> answer) {
    auto send = [this, alive = std::weak_ptr<bool>(alive_), session, file,
                 answer = std::move(answer)](std::string folder) mutable {
      if (!alive.expired()) start_send(session, file, folder, std::move(answer));
    };
    // A tab without a saved host skips the lookup and takes the built-in folder.
    if (calls_.folder_of && !host.empty()) return calls_.folder_of(host, std::move(send));
    send(std::string(core::session::kImageFolder));
  };
  ws_.spawn_in_window<R>(std::move(start), [this, alive = std::weak_ptr<bool>(alive_)](R r) {
    if (alive.expired()) return;
    // The notice keeps the answer rather than a finished text, so it can be worded for whichever
    // language it is given.
    ws_.layout().set_notice(i18n::LocalText([r](i18n::Language l) { return send_image_notice(l, r); }));
    ws_.focus_active_terminal();
  });
}

void ImageSender::start_send(const std::string& session, const fs::path& file, const std::string& folder,
                             std::function<void(Result<SendImageOutcome>)> answer) {
  const auto id = ++last_send_;
  // `answer` is called even when the sender is gone; just the clean-up of running_ depends on
  // alive_.
  auto done = [this, alive = std::weak_ptr<bool>(alive_), id, answer = std::move(answer)](Result<SendImageOutcome> r) {
    // The call's handle goes after its answer has been handled, not inside it.
    if (!alive.expired()) QMetaObject::invokeMethod(this, [this, id] { running_.erase(id); }, Qt::QueuedConnection);
    answer(std::move(r));
  };
  // An answer given during the call is handled too: its queued erase runs later from the event
  // loop, after the handle is stored here. A null handle is not stored, and erasing its id then
  // does nothing.
  if (auto handle = calls_.send(session, file, folder, std::move(done))) running_[id] = std::move(handle);
}

QString ImageSender::tr(const QString& key) const {
  return QString::fromStdString(i18n::tr(ws_.language(), key.toStdString()));
}

}  // namespace korvane::desktop::workspace::media
