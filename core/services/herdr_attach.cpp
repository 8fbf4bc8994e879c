#include "core/services/herdr_attach.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <atomic>
#include <deque>

#include "common/async/deadline.h"
#include "common/secret.h"
#include "core/services/attach_end.h"
#include "core/services/hub_attach.h"
#include "mux/error.h"
#include "mux/herdr/terminal.h"

namespace korvane::core::services {
namespace {

namespace terminal = mux::herdr::terminal;
using session::ShellChannel;
using session::ShellMessage;

// What herdr's lines said, in order: frames for the pane's terminal, the stream's end.
using StreamItem = std::variant<terminal::Frame, ShellMessage>;

ShellMessage closed_message() {
  ShellMessage m;
  m.kind = ShellMessage::Kind::Closed;
  return m;
}

// Splits what the channel gave into herdr's lines and reads each one.
class LineReader {
public:
  // Appends `bytes`; the items of the lines now whole, in order.
  void take(const Bytes& bytes, std::deque<StreamItem>& out) {
    partial_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::size_t start = 0;
    for (auto nl = partial_.find('\n'); nl != std::string::npos; nl = partial_.find('\n', start)) {
      std::string_view line(partial_.data() + start, nl - start);
      start = nl + 1;
      if (line.ends_with('\r')) line.remove_suffix(1);
      if (line.empty()) continue;
      auto event = terminal::parse_frame(line);
      if (!event) {
        // Not herdr's framing: a message the program printed (its refusal).
        last_text_.assign(line.substr(0, 400));
        continue;
      }
      if (auto* f = std::get_if<terminal::Frame>(&*event)) {
        ++frames_;
        // A whole frame says the pane's size even when it shows nothing.
        if (!f->bytes.empty() || f->full) out.push_back(std::move(*f));
      } else if (auto* c = std::get_if<terminal::Closed>(&*event)) {
        last_text_ = c->reason;
        closed_ = true;
        out.push_back(closed_message());
      }
    }
    partial_.erase(0, start);
    // A line that never ends is not herdr's.
    if (partial_.size() > (16u << 20)) partial_.clear();
  }
  std::size_t frames() const { return frames_; }
  bool closed() const { return closed_; }
  const std::string& last_text() const { return last_text_; }

private:
  std::string partial_;
  std::string last_text_;
  std::size_t frames_ = 0;
  bool closed_ = false;
};

class HerdrChannel : public ShellChannel, public HerdrOutgoing, public std::enable_shared_from_this<HerdrChannel> {
public:
  HerdrChannel(std::shared_ptr<ShellChannel> inner, std::shared_ptr<multiplexer::PaneSink> sink,
               asio::any_io_executor ex, LineReader reader, std::deque<StreamItem> pending, bool observe)
      : inner_(std::move(inner)), sink_(std::move(sink)), ex_(std::move(ex)), reader_(std::move(reader)),
        pending_(std::move(pending)), observe_(observe) {}

  // herdr's frames go to the pane's terminal through the sink as they are
  // read; the session's reader hears only the stream's end.
  asio::awaitable<std::optional<ShellMessage>> next(Cancel cancel) override {
    for (;;) {
      if (!pending_.empty()) {
        auto item = std::move(pending_.front());
        pending_.pop_front();
        auto* frame = std::get_if<terminal::Frame>(&item);
        if (!frame) co_return std::get<ShellMessage>(std::move(item));
        bool taken = false;
        if (frame->full) taken = co_await sink_->feed_sized(std::move(frame->bytes), frame->width, frame->height);
        else taken = co_await sink_->feed(std::move(frame->bytes));
        if (!taken) {
          // No terminal takes the pane's output any more.
          shut_ = true;
          co_return closed_message();
        }
        continue;
      }
      reading_ = true;
      auto m = co_await inner_->next(cancel);
      reading_ = false;
      if (!m || m->kind == ShellMessage::Kind::Closed) shut_ = true;
      if (!m) co_return m;
      if (m->kind != ShellMessage::Kind::Data && m->kind != ShellMessage::Kind::Stderr) co_return m;
      reader_.take(m->data, pending_);
    }
  }

  asio::awaitable<Expected<void, ssh::SshError>> write(std::span<const std::uint8_t> bytes, Cancel cancel) override {
    if (observe_) co_return Expected<void, ssh::SshError>{};
    outbox_.push_back(terminal::input_message(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
    if (draining_) co_return Expected<void, ssh::SshError>{};
    co_return co_await drain(std::move(cancel));
  }

  Expected<void, ssh::SshError> window_change(std::uint32_t cols, std::uint32_t rows, std::uint32_t width_px,
                                              std::uint32_t height_px) override {
    auto r = inner_->window_change(cols, rows, width_px, height_px);
    outbox_.push_back(terminal::resize_message(static_cast<std::uint16_t>(std::min<std::uint32_t>(cols, 65535)),
                                               static_cast<std::uint16_t>(std::min<std::uint32_t>(rows, 65535))));
    kick();
    return r;
  }

  void close() override {
    // herdr lets the pane go for the next client when told so; the channel
    // closes after the line went out (or could not).
    if (closing_) return;
    closing_ = true;
    shut_ = true;
    if (!released_.exchange(true)) outbox_.push_back(terminal::release_message());
    kick();
  }

  // A pane link's lines join the terminal's own, in the order they come.
  bool push(std::string line) override {
    if (shut_) {
      secure_zero(line.data(), line.size());
      return false;
    }
    outbox_.push_back(std::move(line));
    kick();
    return true;
  }

  void release() override {
    if (shut_ || released_.exchange(true)) return;
    shut_ = true;
    outbox_.push_back(terminal::release_message());
    kick();
  }

private:
  void kick() {
    auto self = shared_from_this();
    asio::co_spawn(
        ex_,
        [self]() -> asio::awaitable<void> {
          // A failed write shuts the channel inside drain; no caller waits here.
          if (!self->draining_) (void)co_await self->drain({});
        },
        asio::detached);
  }

  // One writer at a time, so lines never interleave on the channel.
  asio::awaitable<Expected<void, ssh::SshError>> drain(Cancel cancel) {
    draining_ = true;
    Expected<void, ssh::SshError> r{};
    while (!outbox_.empty()) {
      std::string line = std::move(outbox_.front());
      outbox_.pop_front();
      r = co_await inner_->write(as_bytes(line), cancel);
      // Typed lines may hold a password.
      secure_zero(line.data(), line.size());
      if (!r) {
        shut_ = true;
        for (auto& rest : outbox_) secure_zero(rest.data(), rest.size());
        outbox_.clear();
        break;
      }
    }
    draining_ = false;
    if (closing_) {
      if (r) co_await until_herdr_ends();
      inner_->close();
    }
    co_return r;
  }

  // herdr ends the stream once it let the pane go; closing the channel before
  // that could hang it up before it read the release.
  asio::awaitable<void> until_herdr_ends() {
    async::Deadline limit(ex_, Cancel{}, std::chrono::seconds(5));
    asio::steady_timer pause(ex_);
    while (reading_ && !limit.stopped()) {
      pause.expires_after(std::chrono::milliseconds(10));
      co_await pause.async_wait(asio::use_awaitable);
    }
    while (!limit.stopped()) {
      auto m = co_await inner_->next(limit.token());
      if (!m || m->kind == ShellMessage::Kind::Closed) break;
    }
  }

  static std::span<const std::uint8_t> as_bytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
  }

  std::shared_ptr<ShellChannel> inner_;
  std::shared_ptr<multiplexer::PaneSink> sink_;
  asio::any_io_executor ex_;
  LineReader reader_;
  std::deque<StreamItem> pending_;
  std::deque<std::string> outbox_;
  bool observe_ = false, draining_ = false, closing_ = false, reading_ = false;
  // No more lines taken from a pane link (the stream ended, failed, closed or let the pane go).
  std::atomic<bool> shut_{false};
  std::atomic<bool> released_{false};
};

CodedError attach_error(const std::string& text) {
  if (classify_attach_end(text) == AttachEnd::takeover)
    return CodedError::from_mux(mux::MuxError::of(mux::MuxError::Kind::herdr_controlled));
  return CodedError::from_mux(mux::MuxError::of(mux::MuxError::Kind::attach_failed));
}

}  // namespace

session::ChannelWrap herdr_terminal_wrap(bool observe, std::shared_ptr<std::weak_ptr<HerdrOutgoing>> made,
                                         std::chrono::steady_clock::duration first_frame_limit) {
  return [observe, made, first_frame_limit](std::shared_ptr<ShellChannel> inner,
                                            std::shared_ptr<session::TerminalLink> shown,
                                            Cancel cancel) -> asio::awaitable<Result<std::shared_ptr<ShellChannel>>> {
    auto ex = co_await asio::this_coro::executor;
    LineReader reader;
    std::deque<StreamItem> pending;
    // A herdr that neither draws nor ends would keep the open waiting for good.
    async::Deadline limit(ex, cancel, first_frame_limit);
    while (reader.frames() == 0) {
      auto m = co_await inner->next(limit.token());
      if (!m || m->kind == ShellMessage::Kind::Closed || reader.closed()) {
        if (limit.expired() && !cancel.is_cancelled())
          co_return std::unexpected(CodedError::from_mux(mux::MuxError::of(mux::MuxError::Kind::timed_out, "attach")));
        if (cancel.is_cancelled()) co_return std::unexpected(CodedError::core(ErrorCode::cancelled));
        co_return std::unexpected(attach_error(reader.last_text()));
      }
      if (m->kind == ShellMessage::Kind::Data || m->kind == ShellMessage::Kind::Stderr) reader.take(m->data, pending);
      if (reader.closed() && reader.frames() == 0) co_return std::unexpected(attach_error(reader.last_text()));
    }
    auto sink = std::make_shared<TerminalPaneSink>(shown);
    auto channel = std::make_shared<HerdrChannel>(std::move(inner), std::move(sink), std::move(ex), std::move(reader),
                                                  std::move(pending), observe);
    if (made) *made = channel;
    std::shared_ptr<ShellChannel> wrapped = channel;
    co_return wrapped;
  };
}

asio::awaitable<Result<session::OpenedTerminal>> open_herdr_pane(session::SessionService& sessions, RecordId session,
                                                                 HerdrPane pane, std::optional<HerdrControlMode> mode,
                                                                 session::TerminalSettings settings) {
  auto opening = open_herdr_link(sessions, std::move(session), std::move(pane), mode, settings);
  CO_TRY(opened, co_await std::move(opening));
  co_return std::move(opened.terminal);
}

asio::awaitable<Result<HerdrOpened>> open_herdr_link(session::SessionService& sessions, RecordId session,
                                                     HerdrPane pane, std::optional<HerdrControlMode> mode,
                                                     session::TerminalSettings settings) {
  const bool observe = mode == HerdrControlMode::Observe;
  auto command = mux::herdr::terminal::session_command(pane.binary, pane.socket, pane.terminal_id, settings.size.cols,
                                                       settings.size.rows, mode == HerdrControlMode::TakeOver, observe);
  if (!command) co_return std::unexpected(CodedError::from_mux(command.error()));
  // The lines go through the pty untouched: no echo, no line editing (whose
  // line length limit would cut a long paste), no newline translation.
  std::string run = "stty raw -echo 2>/dev/null; exec " + *command;
  auto made = std::make_shared<std::weak_ptr<HerdrOutgoing>>();
  auto opening = sessions.add_command_terminal(session, std::move(run), settings, herdr_terminal_wrap(observe, made));
  auto attached = co_await std::move(opening);
  auto shown = sessions.registry()->find(session);
  if (!attached) {
    if (shown && attached.error().key == "mux.herdr_controlled") {
      // Another client holds the pane: the session stays (held, were its last
      // tab to close) while the user is asked whether to take it over.
      shown->set_takeover_needed(true);
      (void)sessions.hold(session, true);
    } else if (shown && shown->takeover_needed()) {
      (void)sessions.hold(session, false);  // the asked open failed otherwise: nothing waits any more
    }
    co_return std::unexpected(std::move(attached.error()));
  }
  auto opened = std::move(*attached);
  if (!shown) co_return std::unexpected(CodedError::core(ErrorCode::not_found));
  shown->set_takeover_needed(false);
  auto link = std::make_shared<HerdrPaneLink>(pane.terminal_id, *made, observe, std::move(shown), opened.attachment);
  co_return HerdrOpened{std::move(opened), std::move(link)};
}

asio::awaitable<Result<HerdrOpened>> attach_herdr(session::SessionService& sessions, HerdrAttachRequest request) {
  auto registry = sessions.registry();
  if (!registry) co_return std::unexpected(CodedError::from_mux(mux::MuxError::of(mux::MuxError::Kind::cancelled)));
  auto session = attach_session(*registry, request.host, request.via);
  if (!session)
    co_return std::unexpected(CodedError::from_mux(mux::MuxError::of(mux::MuxError::Kind::unsupported_host)));
  session::TerminalSettings settings;
  settings.size.cols = std::max<std::uint16_t>(request.cols, 1);
  settings.size.rows = std::max<std::uint16_t>(request.rows, 1);
  auto opening = open_herdr_link(sessions, session->id(), std::move(request.pane), request.mode, settings);
  co_return co_await std::move(opening);
}

}  // namespace korvane::core::services
