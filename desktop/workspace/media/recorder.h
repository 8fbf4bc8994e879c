#pragma once
// Recording a tab from its header: "Start recording" asks for a new file in
// the program's own chooser (the core never writes over an existing one),
// "Stop recording" writes the screen's text since the start and tells where
// it went.
#include <QObject>
#include <QString>
#include <QUrl>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "common/coded_error.h"
#include "common/local_files.h"
#include "desktop/workspace/media/save_chooser.h"

namespace korvane::desktop::workspace {
class Workspace;
}

namespace korvane::desktop::workspace::media {

// The session calls a recording needs; the window hands in the core's.
struct RecordingCalls {
  std::function<Result<void>(const std::string& session_id, const std::filesystem::path& file)> start;
  std::function<Result<void>(const std::string& session_id)> stop;
};

// Where the file chooser opens: HOME, else USERPROFILE, else TMPDIR, else /tmp.
std::filesystem::path recording_folder(const EnvLookup& getenv_fn);

class Recorder final : public QObject {
  Q_OBJECT
  // The chooser of the file, open while one is asked for.
  Q_PROPERTY(QObject* chooser READ chooser_q CONSTANT)
public:
  Recorder(Workspace& ws, RecordingCalls calls, std::filesystem::path folder, QObject* parent = nullptr);

  // The header's button of the tab `key`: asks for a file, or stops the running one.
  Q_INVOKABLE void toggle(const QString& key);
  // The chooser's answer (a file URL or a path) for the tab and session that
  // asked; started only while that tab still holds that session.
  void chosen(const QString& key, const QString& session, const QString& file);
  // The chooser closed without a file: the keys go back to the terminal.
  void dismissed();
  SaveChooser& chooser() { return chooser_; }
  QObject* chooser_q() { return &chooser_; }

private:
  Workspace& ws_;
  RecordingCalls calls_;
  std::filesystem::path folder_;
  std::map<std::uint64_t, std::filesystem::path> files_;  // by tab key, while recording
  SaveChooser chooser_;
};

}  // namespace korvane::desktop::workspace::media
