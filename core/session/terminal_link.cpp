#include "core/session/terminal_link.h"

#include <future>

namespace korvane::core::session {
namespace {

// The terminal holds its event sink; a weak hop keeps the link free to go.
class WeakEvents final : public term::TerminalEventSink {
public:
  explicit WeakEvents(std::weak_ptr<TerminalLink> link) : link_(std::move(link)) {}
  void on_terminal_event(term::TerminalEvent event) override {
    if (auto l = link_.lock()) l->on_terminal_event(std::move(event));
  }

private:
  std::weak_ptr<TerminalLink> link_;
};

}  // namespace

Result<std::shared_ptr<TerminalLink>> TerminalLink::create(const TerminalSettings& settings,
                                                            term::Dispatcher dispatch) {
  auto link = std::make_shared<TerminalLink>(std::move(dispatch));
  term::TerminalConfig cfg;
  cfg.vt.cols = settings.size.cols;
  cfg.vt.rows = settings.size.rows;
  cfg.vt.cell_width = settings.size.cell_width;
  cfg.vt.cell_height = settings.size.cell_height;
  cfg.vt.scrollback_lines = settings.scrollback_lines;
  cfg.events = std::make_shared<WeakEvents>(link);
  auto t = term::Terminal::start(std::move(cfg));
  if (!t) return std::unexpected(CodedError::core(ErrorCode::invalid_input));
  link->terminal_ = std::make_shared<term::Terminal>(std::move(*t));
  // A new terminal's queue takes it; the block cursor is the terminal's own default.
  if (settings.cursor_style != 0) (void)link->terminal_->perform(term::op::SetCursorStyle{settings.cursor_style});
  return link;
}

void TerminalLink::on_terminal_event(term::TerminalEvent event) {
  if (auto* wd = std::get_if<term::event::WorkingDirectory>(&event)) {
    std::lock_guard lock(mu_);
    cwd_ = wd->path;
  } else if (std::holds_alternative<term::event::ProcessExit>(event) ||
             std::holds_alternative<term::event::Exited>(event)) {
    ended_.store(true);
  }
  fanout_.push(event);
}

std::optional<std::string> TerminalLink::working_directory() const {
  std::lock_guard lock(mu_);
  return cwd_;
}

void TerminalLink::attach_input(std::shared_ptr<term::InputSink> sink) {
  auto done = std::make_shared<std::promise<void>>();
  auto ready = done->get_future();
  if (terminal_->perform(term::op::AttachSink{std::move(sink), done}) == term::TermStatus::done)
    ready.wait_for(std::chrono::seconds(5));
}

}  // namespace korvane::core::session
