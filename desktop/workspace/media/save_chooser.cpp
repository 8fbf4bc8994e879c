/*
 * Runs the dialog in which the user gives the path of a new file. ask() keeps two callbacks and
 * lists the starting folder; typed text then goes through enter_path() and list rows through
 * choose(), and each ends in a new listing, a problem text or an answer. An answer and a close
 * both pass through finish(), which runs at most one of the callbacks. No file is created here,
 * the path is only handed on.
 */
#include "desktop/workspace/media/save_chooser.h"

#include <QFile>

#include <algorithm>
#include <system_error>

#include "common/display_safe.h"
#include "desktop/workspace/frame/error_text.h"
#include "desktop/i18n/text.h"
#include "desktop/workspace/frame/workspace.h"

namespace korvane::desktop::workspace::media {
namespace {

namespace fs = std::filesystem;

// A name or path for the screen; the bytes themselves stay in the path.
QString shown(const fs::path& p) { return QString::fromStdString(display_safe(p.string())); }

}  // namespace

SaveChooser::SaveChooser(Workspace& ws, QObject* parent) : QObject(parent), ws_(ws) {}

void SaveChooser::ask(fs::path folder, std::string name, std::string title_key, std::function<void(fs::path)> chosen,
                      std::function<void()> closed) {
  // Must come before the fields are overwritten: the first asker's closed callback still runs, and
  // runs with its own state already cleared.
  if (open_) finish(std::nullopt);  // a second question replaces the first
  open_ = true;
  title_key_ = std::move(title_key);
  name_ = std::move(name);
  chosen_ = std::move(chosen);
  closed_ = std::move(closed);
  ws_.set_popup_open(true);
  listing_.clear();
  listing_.folder = folder;  // shown as asked, with why, when it cannot be listed
  list(std::move(folder));
  emit changed();
}

QString SaveChooser::title() const { return tr(QString::fromStdString(title_key_)); }
QString SaveChooser::folder() const { return shown(listing_.folder); }
QString SaveChooser::name() const { return QString::fromStdString(display_safe(name_)); }

QVariantList SaveChooser::entries() const { return listing_.rows(); }

void SaveChooser::list(fs::path folder) {
  // A folder that cannot be listed leaves the chooser open with a problem text, so another path
  // can be typed.
  if (!listing_.list(folder, true)) {
    problem_ = QString::fromStdString(error_text(ws_.language(), CodedError::core(ErrorCode::not_found)));
    emit changed();
    return;
  }
  problem_.clear();
  emit changed();
}

void SaveChooser::enter_path(const QString& text) {
  if (!open_) return;
  // The typed text's own bytes, never a lossy round trip.
  fs::path p(QFile::encodeName(text).toStdString());
  if (p.empty()) return;
  // Relative text counts from the listed folder: with /home/a listed, "logs/../x.txt" becomes
  // /home/a/x.txt after the normalising below.
  if (p.is_relative()) p = listing_.folder / p;
  p = p.lexically_normal();
  std::error_code ec;
  if (fs::is_directory(p, ec)) return list(p);
  // symlink_status does not follow links, so a link whose target is missing still counts as a
  // taken name.
  if (fs::exists(fs::symlink_status(p, ec))) {
    // The recording never replaces a file: another name is asked for.
    problem_ = QString::fromStdString(
        i18n::tr_filled(ws_.language(), "terminal.recording.exists", "{name}", display_safe(p.filename().string())));
    emit changed();
    return;
  }
  // A trailing slash leaves no file name, and a missing parent is not created: both are answered
  // with not_found.
  if (!p.has_filename() || !fs::is_directory(p.parent_path(), ec)) {
    problem_ = QString::fromStdString(error_text(ws_.language(), CodedError::core(ErrorCode::not_found)));
    emit changed();
    return;
  }
  finish(p);
}

void SaveChooser::move(int by) {
  if (listing_.entries.empty()) return;
  listing_.move(by);
  emit changed();
}

void SaveChooser::deselect() {
  if (listing_.current < 0) return;
  listing_.current = -1;
  emit changed();
}

void SaveChooser::choose_current(const QString& typed) {
  if (listing_.current < 0) return enter_path(typed);
  choose(listing_.current);
}

void SaveChooser::choose(int index) {
  if (index < 0 || std::size_t(index) >= listing_.entries.size()) return;
  const auto e = listing_.entries[std::size_t(index)];
  if (e.folder) return list(e.path);
  // A file's name into the field, to be changed: it is taken as it is.
  name_ = e.path.filename().string();
  // With no row selected, the next choose_current() reads the field instead of choosing this row
  // again.
  listing_.current = -1;
  problem_ = QString::fromStdString(
      i18n::tr_filled(ws_.language(), "terminal.recording.exists", "{name}", display_safe(name_)));
  emit changed();
}

void SaveChooser::close() { finish(std::nullopt); }

void SaveChooser::finish(std::optional<fs::path> file) {
  if (!open_) return;
  open_ = false;
  listing_.clear();
  problem_.clear();
  // The callbacks are moved out and the state is reset before either one runs, so a callback may
  // call ask() again without its new question being wiped.
  auto chosen = std::exchange(chosen_, nullptr);
  auto closed = std::exchange(closed_, nullptr);
  ws_.set_popup_open(false);
  emit changed();
  if (file && chosen) chosen(*file);
  else if (!file && closed) closed();
}

QString SaveChooser::tr(const QString& key) const {
  return QString::fromStdString(i18n::tr(ws_.language(), key.toStdString()));
}

}  // namespace korvane::desktop::workspace::media
