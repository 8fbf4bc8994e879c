/*
 * Drives the update dialog as a small state machine: answer() takes a button's role,
 * start_download() moves to Working, and finished() turns the outcome into Downloaded, Installed,
 * Idle or Failed. The texts and buttons are computed from the state, the offer and the install
 * kind on each read, so a change has to end in changed() to be seen. busy_ is separate from the
 * state: it lasts from the start of a download until its outcome arrives, even if the user has
 * cancelled in between.
 */
#include "desktop/workspace/settings/update_dialog.h"

#include <QVariantMap>

#include <limits>

#include "desktop/workspace/settings/updates_section.h"

namespace korvane::desktop::workspace::settings {

namespace {

// Describes one button for the page. The role is the number that answer() receives: 0 closes or
// cancels, 1 opens the notes, 3 is the main action of the current state.
QVariantMap button(const QString& label, const char* key, int role, const char* style) {
  QVariantMap b;
  b[QStringLiteral("key")] = QString::fromLatin1(key);
  b[QStringLiteral("label")] = label;
  b[QStringLiteral("role")] = role;
  b[QStringLiteral("style")] = QString::fromLatin1(style);
  b[QStringLiteral("enabled")] = true;
  return b;
}

}  // namespace

// Whole percent, rounded down and never above 100: 50 of 200 gives 5000 / 200 = 25, and 250 of 200
// is first cut to 200 and gives 100. A total of zero counts as complete, which also avoids
// dividing by zero.
std::uint64_t download_percent(std::uint64_t received, std::uint64_t total) {
  if (total == 0) return 100;
  const std::uint64_t r = std::min(received, total);
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  // Above kMax / 100 the multiplication would wrap around, so the product is held at the maximum.
  const std::uint64_t scaled = r > kMax / 100 ? kMax : r * 100;
  return scaled / total;
}

// Picks the text for an outcome without a usable file. A wrong size and a wrong digest share one
// text, an outcome without error details gets the general one, and a cancel gives an empty key
// because it needs no message.
std::string download_failure_key(const update::DownloadOutcome& o) {
  using K = update::CheckError::Kind;
  if (o.kind == update::DownloadOutcome::Kind::cancelled) return {};
  if (o.error && (o.error->kind == K::size_mismatch || o.error->kind == K::digest_mismatch))
    return "dialog.update.download_mismatch";
  return "dialog.update.download_failed";
}

UpdateDialog::UpdateDialog(WindowParts<ModalSlot> window, InstallKind kind, DownloadCall download, RestartCall restart)
    : modal_(window.get<ModalSlot>()), kind_(kind), download_(std::move(download)), restart_(std::move(restart)) {
  // The percent is read again at most five times a second while the file arrives.
  ticker_.setInterval(200);
  connect(&ticker_, &QTimer::timeout, this, [this] {
    // The timer stops itself on the first tick after the work ends, so the paths that leave
    // Working need not stop it.
    if (state_ != State::Working) ticker_.stop();
    emit changed();
  });
}

UpdateDialog::~UpdateDialog() {
  // Stops a running download with the dialog. Its outcome may still arrive, but the expired alive_
  // pointer keeps it from touching this object.
  if (cancel_) cancel_();
}

ModalDialog UpdateDialog::slot_dialog(std::shared_ptr<UpdateDialog> self, const update::AvailableUpdate& offer) {
  // Must come before self is moved into the model below. The cancel callback gets a weak pointer,
  // so it does not keep the dialog object alive by itself.
  self_ = self;
  // Set before title() is read, which is empty without an offer.
  offer_changed(offer);
  ModalDialog d;
  d.kind = DialogKind::Update;
  d.title_key = "dialog.update.title";
  d.title = title().toStdString();
  d.model = std::move(self);
  d.on_cancel = [weak = self_] {
    if (auto me = weak.lock()) me->later();
  };
  return d;
}

void UpdateDialog::open(std::shared_ptr<UpdateDialog> self, const update::AvailableUpdate& offer) {
  modal_.raise_dialog(slot_dialog(std::move(self), offer));
  emit changed();
}

void UpdateDialog::queue(std::shared_ptr<UpdateDialog> self, const update::AvailableUpdate& offer) {
  modal_.queue_update_dialog(UpdateEntry::Update, slot_dialog(std::move(self), offer));
  modal_.show_dialog();
  emit changed();
}

void UpdateDialog::offer_changed(const update::AvailableUpdate& offer) {
  // The first offer is always taken. A later one replaces it only while replaceable() allows, and
  // is otherwise ignored.
  if (offer_ && !replaceable()) return;
  offer_ = offer;
  emit changed();
}

QString UpdateDialog::state_name() const {
  switch (state_) {
    case State::Idle: return QStringLiteral("idle");
    case State::Working: return QStringLiteral("working");
    case State::Downloaded: return QStringLiteral("downloaded");
    case State::Installed: return QStringLiteral("installed");
    case State::Failed: return QStringLiteral("failed");
  }
  return {};
}

std::string UpdateDialog::language_code() const {
  return modal_.language() == i18n::Language::German ? "de" : "en";
}

QString UpdateDialog::text_of(const std::string& key) const {
  return QString::fromStdString(i18n::tr(modal_.language(), key));
}

QString UpdateDialog::title() const {
  if (!offer_) return {};
  return QString::fromStdString(
      i18n::tr_filled(modal_.language(), "dialog.update.title", "{version}", offer_->version.text));
}

// Gives the summary in the window's language, then a warning if the system is unsupported, then
// the line on verification. An offer without a summary in that language just lacks the first
// paragraph.
QStringList UpdateDialog::paragraphs() const {
  QStringList out;
  if (!offer_) return out;
  if (auto s = offer_->summary.find(language_code()); s != offer_->summary.end())
    out << QString::fromStdString(s->second);
  if (!offer_->os_supported)
    out << QString::fromStdString(i18n::tr_filled(modal_.language(), "dialog.update.os_unsupported", "{os}",
                                                  offer_->min_os ? offer_->min_os->text : std::string()));
  out << QString::fromStdString(
      i18n::tr_filled(modal_.language(),
                      kind_ == InstallKind::AppImage ? "dialog.update.verified_appimage" : "dialog.update.verified",
                      "{current}", offer_->current_version.text));
  return out;
}

QString UpdateDialog::state_line() const {
  const auto lang = modal_.language();
  switch (state_) {
    case State::Working:
      // Once installing is set, the line no longer shows a percent, even though the state is still
      // Working.
      if (progress_ && progress_->installing.load()) return text_of("dialog.update.installing");
      return QString::fromStdString(i18n::tr_filled(
          lang, "dialog.update.downloading", "{percent}",
          std::to_string(download_percent(progress_ ? progress_->received.load() : 0, offer_ ? offer_->size : 0))));
    case State::Downloaded:
      if (kind_ != InstallKind::AppImage) return {};
      return QString::fromStdString(i18n::tr_filled(lang, "dialog.update.appimage_ready", "{path}", path_.string()));
    case State::Installed:
      return QString::fromStdString(
          i18n::tr_filled(lang, "dialog.update.installed", "{version}", offer_ ? offer_->version.text : ""));
    default: return {};
  }
}

QString UpdateDialog::security_text() const { return security() ? text_of("dialog.update.security") : QString(); }

QString UpdateDialog::notice() const { return QString::fromStdString(failure_); }

QVariantList UpdateDialog::buttons() const {
  QVariantList out;
  if (!offer_) return out;
  if (state_ == State::Working) {
    // Cancel is offered only during the transfer. During the installation the list is empty,
    // matching later(), which does not interrupt that step.
    if (!(progress_ && progress_->installing.load()))
      out << button(text_of("action.cancel"), "action.cancel", 0, "plain");
    return out;
  }
  if (state_ == State::Downloaded && kind_ == InstallKind::AppImage) {
    out << button(text_of("action.dismiss"), "action.dismiss", 0, "plain");
    out << button(text_of("dialog.update.show_folder"), "dialog.update.show_folder", 3, "primary");
    return out;
  }
  if (state_ == State::Installed) {
    out << button(text_of("dialog.update.later"), "dialog.update.later", 0, "plain");
    auto restart = button(text_of("dialog.update.restart"), "dialog.update.restart", 3, "primary");
    // Without a restart function the button stays visible but disabled.
    restart[QStringLiteral("enabled")] = bool(restart_);
    out << restart;
    return out;
  }
  // Reached when idle, after a failure, and for a finished download of a kind other than AppImage.
  // An unsupported system leaves out the main button, and start_download() checks the same
  // condition again.
  out << button(text_of("dialog.update.later"), "dialog.update.later", 0, "plain");
  if (offer_->notes_url.contains(language_code()))
    out << button(text_of("dialog.update.notes"), "dialog.update.notes", 1, "plain");
  if (offer_->os_supported) {
    const bool appimage = kind_ == InstallKind::AppImage;
    out << button(text_of(appimage ? "dialog.update.download" : "dialog.update.install"),
                  appimage ? "dialog.update.download" : "dialog.update.install", 3, "primary");
  }
  return out;
}

void UpdateDialog::answer(int role) {
  if (!offer_) return;
  if (role == 0) {
    // Its cancel path is later().
    if (modal_.dialog() && modal_.dialog()->kind == DialogKind::Update) modal_.dismiss_dialog();
    else later();
    return;
  }
  if (role == 1) {
    if (auto n = offer_->notes_url.find(language_code()); n != offer_->notes_url.end() && open_url) open_url(n->second);
    return;
  }
  if (role != 3) return;
  switch (state_) {
    case State::Downloaded:
      if (kind_ == InstallKind::AppImage && open_url) {
        // Opens the folder that holds the file: "/tmp/a.AppImage" opens "/tmp". A bare file name
        // has no parent, so the path itself is opened.
        open_url(path_.has_parent_path() ? path_.parent_path().string() : path_.string());
        return;
      }
      if (kind_ != InstallKind::AppImage)
        fail("dialog.update.unsigned", path_.string());
      return;
    case State::Installed:
      if (restart_ && !restart_(path_)) fail("dialog.update.restart_failed");
      return;
    // Idle and Failed start a download, so the same button also retries. While Working, busy_
    // makes the call return at once.
    default: start_download();
  }
}

void UpdateDialog::later() {
  if (state_ == State::Failed) state_ = State::Idle;
  if (state_ == State::Working && !(progress_ && progress_->installing.load())) {
    // The canceller is taken out of the member before it is called, so it cannot be called a
    // second time. busy_ stays true here: a new download has to wait until finished() hears from
    // the old one.
    if (auto c = std::exchange(cancel_, nullptr)) c();
    state_ = State::Idle;
  }
  // The failure line stays (the section shows it) until the next download starts.
  emit changed();
}

// The text is built now in the current language and kept, so a later change of language does not
// translate it again.
void UpdateDialog::fail(const std::string& key, const std::string& path) {
  failure_ = i18n::tr_filled(modal_.language(), key, "{path}", path);
  state_ = State::Failed;
  emit changed();
}

void UpdateDialog::start_download() {
  if (busy_ || !offer_ || !offer_->os_supported) return;
  failure_.clear();
  // Refused before busy_ is set, since no outcome would come to clear it.
  if (!download_ || (kind_ != InstallKind::AppImage && kind_ != InstallKind::Versioned))
    return fail("dialog.update.download_failed");
  busy_ = true;
  state_ = State::Working;
  progress_ = std::make_shared<update::DownloadProgress>();
  // State, busy_ and progress_ are set before this call because the outcome can arrive inside it.
  // finished() then runs first, and setting them afterwards would overwrite its result and leave
  // busy_ stuck.
  cancel_ = download_(*offer_, progress_, [this, alive = std::weak_ptr<bool>(alive_)](update::DownloadOutcome o) {
    if (!alive.expired()) finished(std::move(o));
  });
  ticker_.start();
  emit changed();
}

void UpdateDialog::finished(update::DownloadOutcome o) {
  // Cleared even for an outcome that is then ignored. Otherwise no download could start after a
  // cancel.
  busy_ = false;
  cancel_ = nullptr;
  // An outcome after a dismissal or cancel changes nothing.
  if (state_ != State::Working) return emit changed();
  using OK = update::DownloadOutcome::Kind;
  switch (o.kind) {
    case OK::downloaded:
      state_ = State::Downloaded;
      path_ = o.path;
      break;
    case OK::installed:
      state_ = State::Installed;
      path_ = o.path;
      // Kept apart from the offer, which a later check may replace.
      if (offer_) installed_version_ = offer_->version.text;
      break;
    case OK::cancelled: state_ = State::Idle; break;
    case OK::failed: return fail(download_failure_key(o));
    case OK::install_failed:
      return fail(o.storage ? "dialog.update.install_failed_storage" : "dialog.update.install_failed_archive",
                  o.path.string());
  }
  emit changed();
}

}  // namespace korvane::desktop::workspace::settings
