#pragma once
// Recorders for tests: they keep every event and answer "stop" (download) or
// an error (upload) where a test says so; an optional hook runs at an event
// (to change a file, pause, cancel).
#include <functional>
#include <vector>

#include "sftp/browser/read.h"
#include "sftp/browser/write.h"

namespace korvane::sftp::browser::testing {

class KeepDownload final : public DownloadRecorder {
public:
  std::vector<DownloadEvent> events;
  std::function<bool(const DownloadEvent&)> stop_at;  // true: answer stop
  asio::awaitable<bool> record(const DownloadEvent& e) override {
    events.push_back(e);
    co_return stop_at && stop_at(e);
  }
  std::vector<DownloadEvent::Kind> kinds() const {
    std::vector<DownloadEvent::Kind> k;
    for (const auto& e : events) k.push_back(e.kind);
    return k;
  }
};

class KeepUpload final : public UploadRecorder {
public:
  std::vector<UploadEvent> events;
  std::function<std::optional<BrowserError>(const UploadEvent&)> answer;  // an error to give
  asio::awaitable<BrowserResult<void>> record(const UploadEvent& e) override {
    events.push_back(e);
    if (answer)
      if (auto err = answer(e)) co_return std::unexpected(*err);
    co_return BrowserResult<void>{};
  }
  std::vector<UploadEvent::Kind> kinds() const {
    std::vector<UploadEvent::Kind> k;
    for (const auto& e : events) k.push_back(e.kind);
    return k;
  }
  std::vector<std::uint64_t> offsets(UploadEvent::Kind kind) const {
    std::vector<std::uint64_t> o;
    for (const auto& e : events)
      if (e.kind == kind) o.push_back(e.offset);
    return o;
  }
};

}  // namespace korvane::sftp::browser::testing
