/*
 * Starts and stops recording a tab's session to a file from a single toggle. files_ maps a tab key
 * to its running recording, and an entry there makes toggle() stop instead of start. Starting
 * takes two steps with a file chooser between them, so chosen() checks the tab again before it
 * starts anything.
 */
#include "desktop/workspace/media/recorder.h"

#include <QFile>

#include "common/display_safe.h"
#include "common/text.h"
#include "desktop/workspace/frame/error_text.h"
#include "desktop/workspace/frame/terminal_control.h"
#include "desktop/workspace/frame/workspace.h"
#include "desktop/workspace/frame/workspace_layout.h"

namespace korvane::desktop::workspace::media {

std::filesystem::path recording_folder(const EnvLookup& getenv_fn) {
  if (auto home = home_dir_from(getenv_fn)) return *home;
  if (const char* tmp = getenv_fn("TMPDIR")) {
    // TMPDIR counts only as an absolute path in valid UTF-8: "/var/tmp" is taken, while "tmp"
    // falls through to "/tmp".
    const std::string_view s(tmp);
    if (text::is_valid_utf8(s) && s.starts_with('/')) return std::filesystem::path(std::string(s));
  }
  return "/tmp";
}

Recorder::Recorder(Workspace& ws, RecordingCalls calls, std::filesystem::path folder, QObject* parent)
    : QObject(parent), ws_(ws), calls_(std::move(calls)), folder_(std::move(folder)), chooser_(ws) {}

void Recorder::toggle(const QString& key) {
  const auto tab_key = key.toULongLong();
  const SessionTab* tab = nullptr;
  for (const auto& t : ws_.tabs())
    if (t.tab_key == tab_key) tab = &t;
  if (!tab || tab->session_id.empty() || !calls_.start || !calls_.stop) return;
  const auto session = tab->session_id;
  auto& layout = ws_.layout();

  if (auto it = files_.find(tab_key); it != files_.end()) {
    const auto file = it->second;
    // Removed before the stop is tried: even if that fails, the tab no longer counts as recording
    // and the next toggle offers a new file.
    files_.erase(it);
    ws_.terminal_control().set_recording(tab_key, false);
    auto stopped = calls_.stop(session);
    if (!stopped) {
      layout.set_notice(error_notice(stopped.error()));
    } else {
      layout.set_notice(i18n::LocalText([path = display_safe(file.string())](i18n::Language l) {
        return i18n::tr_filled(l, "terminal.recording.saved", "{path}", path);
      }));
    }
    return ws_.notify();
  }

  const auto name = i18n::tr(ws_.language(), "terminal.recording.file_name") + ".txt";
  // Carries the session seen at the click, so chosen() can tell when the tab has moved on to
  // another one.
  auto start = [this, key, session = QString::fromStdString(session)](std::filesystem::path file) {
    chosen(key, session, QFile::decodeName(QByteArray::fromStdString(file.string())));
  };
  chooser_.ask(folder_, name, "terminal.recording.choose", std::move(start), [this] { dismissed(); });
}

void Recorder::chosen(const QString& key, const QString& session, const QString& file) {
  const auto tab_key = key.toULongLong();
  const auto session_id = session.toStdString();
  bool present = false;
  for (const auto& t : ws_.tabs())
    if (t.tab_key == tab_key && t.session_id == session_id) present = true;
  // The tab closed, or holds another session now, or started from a second chooser.
  if (!present || session_id.empty() || files_.contains(tab_key) || !calls_.start) return;
  const QUrl url(file);
  const QString local = url.isLocalFile() ? url.toLocalFile() : file;
  if (local.isEmpty()) return dismissed();
  const std::filesystem::path path(QFile::encodeName(local).toStdString());
  auto& layout = ws_.layout();
  auto started = calls_.start(session_id, path);
  // The chooser had the keys: whatever the answer, they go back to the terminal.
  ws_.focus_active_terminal();
  if (!started) {
    layout.set_notice(error_notice(started.error()));
    return ws_.notify();
  }
  // Entered after a successful start, so a failed one leaves the next toggle to ask for a file
  // again.
  files_[tab_key] = path;
  ws_.terminal_control().set_recording(tab_key, true);
  // Clears an earlier notice, such as the error of a failed try.
  layout.set_notice(std::nullopt);
  ws_.notify();
}

void Recorder::dismissed() {
  ws_.focus_active_terminal();
  ws_.notify();
}


}  // namespace korvane::desktop::workspace::media
