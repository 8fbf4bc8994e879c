#include "desktop/workspace/media/recorder.h"

#include <QDateTime>

#include <system_error>

#include "common/display_safe.h"
#include "desktop/workspace/frame/error_text.h"
#include "desktop/workspace/frame/terminal_control.h"
#include "desktop/workspace/frame/workspace.h"
#include "desktop/workspace/frame/workspace_layout.h"

namespace korvane::desktop::workspace::media {

std::filesystem::path recording_file(const std::filesystem::path& folder, const std::string& name,
                                     const std::string& stamp, int attempt) {
  auto file = name + " " + stamp;
  if (attempt > 1) file += " (" + std::to_string(attempt) + ")";
  return folder / (file + ".txt");
}

Recorder::Recorder(Workspace& ws, RecordingCalls calls, std::filesystem::path folder, QObject* parent)
    : QObject(parent), ws_(ws), calls_(std::move(calls)), folder_(std::move(folder)) {}

void Recorder::toggle(const QString& key) {
  const auto tab_key = key.toULongLong();
  const SessionTab* tab = nullptr;
  for (const auto& t : ws_.tabs())
    if (t.tab_key == tab_key) tab = &t;
  if (!tab || tab->session_id.empty() || !calls_.start || !calls_.stop) return;
  const auto session = tab->session_id;
  const auto lang = ws_.language();
  auto& layout = ws_.layout();

  if (auto it = files_.find(tab_key); it != files_.end()) {
    const auto file = it->second;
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

  const auto name = i18n::tr(lang, "terminal.recording.file_name");
  const auto stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH-mm-ss")).toStdString();
  // A name taken already moves on to the next number; the file is never replaced.
  for (int attempt = 1; attempt <= 100; ++attempt) {
    const auto file = recording_file(folder_, name, stamp, attempt);
    auto started = calls_.start(session, file);
    if (started) {
      files_[tab_key] = file;
      ws_.terminal_control().set_recording(tab_key, true);
      layout.set_notice(std::nullopt);
      return ws_.notify();
    }
    std::error_code ec;
    if (started.error().code == ErrorCode::local_io && std::filesystem::exists(file, ec)) continue;
    layout.set_notice(error_notice(started.error()));
    return ws_.notify();
  }
  layout.set_notice(error_notice(CodedError::core(ErrorCode::already_exists)));
  ws_.notify();
}

}  // namespace korvane::desktop::workspace::media
