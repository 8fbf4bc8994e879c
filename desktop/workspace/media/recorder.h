#pragma once
// Recording a tab from its header: "Start recording" writes into a new file
// in the home folder (never over an existing one), "Stop recording" writes
// the screen's text since the start and tells where it went.
#include <QObject>
#include <QString>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "common/coded_error.h"

namespace korvane::desktop::workspace {
class Workspace;
}

namespace korvane::desktop::workspace::media {

// The session calls a recording needs; the window hands in the core's.
struct RecordingCalls {
  std::function<Result<void>(const std::string& session_id, const std::filesystem::path& file)> start;
  std::function<Result<void>(const std::string& session_id)> stop;
};

// "<name> 2027-01-01 17-05-00.txt", then "<name> 2027-01-01 17-05-00 (2).txt" and on.
std::filesystem::path recording_file(const std::filesystem::path& folder, const std::string& name,
                                     const std::string& stamp, int attempt);

class Recorder final : public QObject {
  Q_OBJECT
public:
  Recorder(Workspace& ws, RecordingCalls calls, std::filesystem::path folder, QObject* parent = nullptr);

  // The header's button of the tab `key`: starts, or stops the running one.
  Q_INVOKABLE void toggle(const QString& key);

private:
  Workspace& ws_;
  RecordingCalls calls_;
  std::filesystem::path folder_;
  std::map<std::uint64_t, std::filesystem::path> files_;  // by tab key, while recording
};

}  // namespace korvane::desktop::workspace::media
