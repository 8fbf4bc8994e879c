#include "core/session/terminal_link.h"

#include <algorithm>
#include <chrono>

#include "common/async/event.h"
#include "common/async/timeout.h"
#include "common/display_safe.h"
#include "term/vt/text_util.h"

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

bool blank(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == ' '; });
}

}  // namespace

std::string clean_text(std::string_view text, std::size_t max_chars) {
  std::string out;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < text.size() && kept < max_chars;) {
    const std::uint32_t c = term::vt::next_utf8(text, i);
    if (is_display_unsafe(char32_t(c))) continue;  // the one list of what may reshape a text
    term::vt::append_utf8(out, c);
    ++kept;
  }
  return out;
}

std::optional<OscNotification> osc_notification(std::uint32_t osc, std::string_view raw) {
  const std::string text = term::vt::sanitize_utf8(raw, raw.size() * 3);  // room for U+FFFD
  if (osc == 9) {
    // "9;4;..." and the like are progress and other sub-commands, not notices.
    std::size_t digits = 0;
    while (digits < text.size() && digits < 3 && text[digits] >= '0' && text[digits] <= '9') ++digits;
    if (digits >= 1 && digits <= 2 && digits < text.size() && text[digits] == ';') return std::nullopt;
    OscNotification n{std::nullopt, clean_text(text, 240)};
    if (blank(n.body)) return std::nullopt;
    return n;
  }
  if (osc == 777) {
    constexpr std::string_view kNotify = "notify;";
    if (!std::string_view(text).starts_with(kNotify)) return std::nullopt;
    const std::string_view rest = std::string_view(text).substr(kNotify.size());
    const std::size_t semi = rest.find(';');
    std::string title = clean_text(rest.substr(0, semi), 80);
    std::string body = semi == std::string_view::npos ? std::string() : clean_text(rest.substr(semi + 1), 240);
    if (blank(title) && blank(body)) return std::nullopt;
    OscNotification n;
    if (!blank(title)) n.title = std::move(title);
    n.body = std::move(body);
    return n;
  }
  return std::nullopt;
}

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

std::shared_ptr<NoticeSubscriber> TerminalLink::subscriber(std::function<void(TerminalNotice)> deliver) {
  return std::make_shared<NoticeSubscriber>(std::move(deliver),
                                            [](std::uint32_t n) { return TerminalNotice(NoticesDropped{n}); });
}

bool TerminalLink::notification_due() {
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(notify_mu_);
  if (last_notification_ && (now < *last_notification_ || now - *last_notification_ < kNotificationGap)) return false;
  last_notification_ = now;
  return true;
}

void TerminalLink::on_terminal_event(term::TerminalEvent event) {
  namespace ev = term::event;
  // Frames reach the view through the terminal's own frame listeners.
  if (std::holds_alternative<ev::FrameReady>(event)) return;
  if (auto* x = std::get_if<ev::ProcessExit>(&event)) {
    std::lock_guard lock(mu_);
    exit_ = *x;
  } else if (auto* e = std::get_if<ev::Exited>(&event)) {
    std::lock_guard lock(mu_);
    if (exit_) e->has_code = exit_->has_code, e->code = exit_->code;
  }
  if (std::holds_alternative<ev::ProcessExit>(event) || std::holds_alternative<ev::Exited>(event)) ended_.store(true);
  if (auto* n = std::get_if<ev::Notification>(&event); n && (n->osc == 7501 || notices_followed_.load())) {
    // An agent's report (or a followed shell's notice) as written, for the
    // multiplexer manager's own reading.
    fanout_.push(event);
  } else if (n) {
    // Desktop notices: at most one a second per terminal, and only real ones.
    if (auto shown = osc_notification(n->osc, n->text); shown && notification_due()) fanout_.push(std::move(*shown));
  } else if (!std::holds_alternative<ev::Reset>(event) &&
             !(std::holds_alternative<ev::Bell>(event) && bell_muted_.load())) {
    fanout_.push(event);
  }
  update_state(event);
}

void TerminalLink::update_state(const term::TerminalEvent& event) {
  namespace ev = term::event;
  std::lock_guard lock(mu_);
  auto drop_running = [this] {
    std::erase_if(agents_, [](const ev::AgentStatus& a) { return a.status == "blocked" || a.status == "working"; });
  };
  if (std::holds_alternative<ev::Reset>(event)) {
    title_.clear();
    cwd_.reset();
    agents_.clear();
  } else if (auto* t = std::get_if<ev::Title>(&event)) {
    title_ = t->title;
  } else if (auto* wd = std::get_if<ev::WorkingDirectory>(&event)) {
    cwd_ = wd->path;
  } else if (auto* a = std::get_if<ev::AgentStatus>(&event)) {
    if (a->status == "clear") {
      const std::string prefix = a->id + "/";
      std::erase_if(agents_, [&](const ev::AgentStatus& e) {
        return a->id.empty() || e.id == a->id || std::string_view(e.id).starts_with(prefix);
      });
    } else {
      std::erase_if(agents_, [&](const ev::AgentStatus& e) { return e.id == a->id; });
      if (agents_.size() >= kAgentLimit) agents_.erase(agents_.begin());
      agents_.push_back(*a);
    }
  } else if (auto* p = std::get_if<ev::PromptMark>(&event)) {
    // A new prompt: whatever ran in the shell is over.
    if (p->mark == 0) drop_running();
  } else if (std::holds_alternative<ev::ProcessExit>(event) || std::holds_alternative<ev::Exited>(event)) {
    drop_running();
  }
}

std::string TerminalLink::title() const {
  std::lock_guard lock(mu_);
  return title_;
}

std::optional<std::string> TerminalLink::working_directory() const {
  std::lock_guard lock(mu_);
  return cwd_;
}

std::optional<term::event::ProcessExit> TerminalLink::exit_status() const {
  std::lock_guard lock(mu_);
  return exit_;
}

std::vector<term::event::AgentStatus> TerminalLink::agents() const {
  std::lock_guard lock(mu_);
  return agents_;
}

void TerminalLink::attach_input(std::shared_ptr<term::InputSink> sink) {
  // Queued in order: every later operation and output finds the sink in place.
  // A closed terminal takes no sink and writes nothing.
  (void)terminal_->perform(term::op::AttachSink{std::move(sink), nullptr});
}

asio::awaitable<bool> feed_when_room(const std::shared_ptr<term::Terminal>& t, std::string_view bytes, Cancel run) {
  for (;;) {
    auto r = t->try_feed(bytes);
    if (r.accepted || r.closed) co_return r.accepted;
    // Asking for the wake-up first and trying again after, so a drain in
    // between is not missed.
    auto space = async::Event::make();
    t->on_space([space] { space->set(); });
    const auto cancelled = run.on_cancel([space] { space->set(); });
    r = t->try_feed(bytes);
    if (r.accepted || r.closed) co_return r.accepted;
    // A terminal closed meanwhile wakes nobody: look again now and then.
    while (!t->closed() && !run.is_cancelled()) {
      if (co_await async::with_timeout(space->wait(), std::chrono::milliseconds(50))) break;
    }
    if (run.is_cancelled()) co_return false;
  }
}

}  // namespace korvane::core::session
