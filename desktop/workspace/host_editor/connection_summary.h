#pragma once
// The host editor's live summary: the core's preview of the draft, asked 160 ms
// after the last edit with one request in flight (the newest draft goes next),
// and the summary panel's lines made from it.
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/i18n/text.h"
#include "desktop/workspace/host_editor/host_editor_ports.h"

namespace korvane::desktop::workspace::host_editor {

struct SummaryLine {
  std::string id;    // element id
  std::string text;  // the sentence (a step: the text before the target)
  std::string target;
  std::string after;
  int number = 0;  // steps only
};
std::vector<SummaryLine> summary_lines(i18n::Language l, const std::optional<ConnectionPreview>& p,
                                       bool address_empty);

class SummaryPreview {
public:
  // `draft_host` makes the host of the draft as it stands (none: it cannot
  // be previewed); `changed` is told each time the preview comes or goes.
  SummaryPreview(Backend& backend, std::function<std::optional<vault::records::Host>()> draft_host,
                 std::function<void()> changed);
  SummaryPreview(const SummaryPreview&) = delete;
  SummaryPreview& operator=(const SummaryPreview&) = delete;

  // After an edit: the preview shown is dropped, a new one follows the debounce.
  void restart();
  // Runs the pending request now (tests and benches skip the debounce).
  void flush();
  // Asks the core now, or after the request in flight.
  void start();

  const std::optional<ConnectionPreview>& current() const { return preview_; }
  std::uint64_t started() const { return started_; }

private:
  Backend& backend_;
  std::function<std::optional<vault::records::Host>()> draft_host_;
  std::function<void()> changed_;
  std::optional<ConnectionPreview> preview_;
  QTimer debounce_;
  bool in_flight_ = false, again_ = false;
  std::uint64_t started_ = 0, generation_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace korvane::desktop::workspace::host_editor
