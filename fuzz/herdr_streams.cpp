// links: korvane_core_services korvane_mux
// enters: link::LineReader::next link::request_once link::Shared::open link::Shared::read_loop
// enters: link::Shared::pump_events protocol::parse_pane services::herdr_terminal_wrap LineReader::take
// enters: HerdrChannel::next
// What a herdr server writes, read by each reader of its streams: the line
// reader of the socket link on its own, a one-shot request, an event
// subscription (its answer, then events until the end), and the terminal
// stream of a pane as its channel hands it over in pieces (split at NUL
// bytes) until the first frame, then the channel itself, with typing, a
// resize and the release going the other way.
// Oracles: lines come back exactly as sent and never longer than the limit; a
// request's answer is one the server sent for its id; pane events carry ids
// of the identifier rule; what the channel writes is herdr's own lines, and
// nothing typed while observing.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <cstdint>
#include <deque>
#include <string>

#include "common/byte_stream.h"
#include "core/services/herdr_attach.h"
#include "fuzz/oracles.h"
#include "mux/herdr/link.h"
#include "mux/herdr/terminal.h"

using namespace korvane;
using namespace korvane::mux::herdr;
using fuzz::require;

namespace {

// The input in small, varying pieces, then the end; what is written is kept.
class InputStream final : public ByteStream {
public:
  InputStream(asio::any_io_executor ex, std::string_view in) : ex_(std::move(ex)), in_(in) {}
  asio::any_io_executor executor() override { return ex_; }
  asio::awaitable<std::size_t> read_some(std::span<std::uint8_t> buf, std::error_code& ec) override {
    co_await asio::post(ex_, asio::use_awaitable);
    if (closed_ || pos_ == in_.size()) {
      ec = std::make_error_code(std::errc::connection_reset);
      co_return 0;
    }
    std::size_t n = std::min({buf.size(), in_.size() - pos_, std::size_t(1 + (pos_ * 7) % 509)});
    std::copy_n(in_.data() + pos_, n, buf.data());
    pos_ += n;
    ec.clear();
    co_return n;
  }
  asio::awaitable<void> write_all(std::span<const std::uint8_t> b, std::error_code& ec) override {
    if (closed_) ec = std::make_error_code(std::errc::broken_pipe);
    else ec.clear();
    co_return;
  }
  void close() override { closed_ = true; }

private:
  asio::any_io_executor ex_;
  std::string_view in_;
  std::size_t pos_ = 0;
  bool closed_ = false;
};

class Opener final : public link::Opener {
public:
  Opener(asio::any_io_executor ex, std::string_view in) : ex_(std::move(ex)), in_(in) {}
  asio::any_io_executor executor() override { return ex_; }
  asio::awaitable<mux::MuxResult<link::Stream>> open(std::string) override {
    co_return std::make_unique<InputStream>(ex_, in_);
  }

private:
  asio::any_io_executor ex_;
  std::string_view in_;
};

asio::awaitable<void> read_lines(asio::any_io_executor ex, std::string_view in) {
  InputStream s(ex, in);
  link::LineReader reader(s);
  std::string back;
  for (;;) {
    auto line = co_await reader.next();
    if (!line) break;
    require(line->size() <= protocol::kMaxLine);
    back += *line;
    back += '\n';
  }
  require(in.starts_with(back));
}

// Whether some line of the input is an answer to `id` with this result.
bool answered(std::string_view in, const protocol::Json& result) {
  for (std::size_t start = 0; start < in.size();) {
    const auto nl = in.find('\n', start);
    if (nl == std::string_view::npos) break;
    auto env = protocol::parse_envelope(in.substr(start, nl - start));
    if (auto* r = std::get_if<protocol::Result>(&env); r && r->id == "a1" && r->result == result) return true;
    start = nl + 1;
  }
  return false;
}

asio::awaitable<void> one_request(std::shared_ptr<Opener> opener, std::string_view in) {
  auto got = co_await link::request_once(opener, "/run/herdr.sock", std::chrono::seconds(10), "ping",
                                         protocol::Json::object());
  if (got) require(answered(in, *got));
}

asio::awaitable<void> subscription(std::shared_ptr<Opener> opener) {
  auto sink = std::make_shared<link::EventSink>();
  auto subs = link::pane_subscriptions({"p1", "p2"});
  auto opened = co_await link::Shared::open(opener, "/run/herdr.sock", std::move(subs), sink);
  if (!opened) co_return;
  for (;;) {
    auto item = co_await sink->channel.receive();
    if (!item) break;
    if (std::holds_alternative<link::SinkItem::Ended>(item->what)) break;
    if (auto* ev = std::get_if<link::EventItem>(&item->what); ev && ev->pane) {
      require(protocol::identifier_ok(ev->pane->pane_id) && protocol::identifier_ok(ev->pane->workspace_id));
    }
  }
  (*opened)->fail_pending();
}

// herdr's terminal stream as a channel hands it over.
class Channel final : public core::session::ShellChannel {
public:
  explicit Channel(std::string_view in) {
    for (std::size_t start = 0;;) {
      const auto cut = in.find('\0', start);
      const auto piece = in.substr(start, cut == std::string_view::npos ? std::string_view::npos : cut - start);
      core::session::ShellMessage m;
      m.kind = piece.starts_with("!") ? core::session::ShellMessage::Kind::Stderr : core::session::ShellMessage::Kind::Data;
      m.data.assign(piece.begin(), piece.end());
      pieces_.push_back(std::move(m));
      if (cut == std::string_view::npos) break;
      start = cut + 1;
    }
  }
  asio::awaitable<std::optional<core::session::ShellMessage>> next(Cancel) override {
    if (closed_ || pieces_.empty()) co_return std::nullopt;
    auto m = std::move(pieces_.front());
    pieces_.pop_front();
    co_return m;
  }
  asio::awaitable<Expected<void, ssh::SshError>> write(std::span<const std::uint8_t> bytes, Cancel) override {
    written.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    co_return Expected<void, ssh::SshError>{};
  }
  Expected<void, ssh::SshError> window_change(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) override {
    return {};
  }
  void close() override { closed_ = true; }
  std::string written;

private:
  std::deque<core::session::ShellMessage> pieces_;
  bool closed_ = false;
};

// Every line written is herdr's: JSON of a type the client sends.
void check_written(std::string_view out, bool observe) {
  for (std::size_t start = 0; start < out.size();) {
    const auto nl = out.find('\n', start);
    require(nl != std::string_view::npos);
    auto v = protocol::Json::parse(out.substr(start, nl - start), nullptr, false);
    require(v.is_object() && v.contains("type") && v["type"].is_string());
    const auto type = v["type"].get<std::string>();
    require(type == "terminal.input" || type == "terminal.resize" || type == "terminal.release");
    if (observe) require(type != "terminal.input");
    start = nl + 1;
  }
}

asio::awaitable<void> pane_stream(std::string_view in, bool observe) {
  auto inner = std::make_shared<Channel>(in);
  auto made = std::make_shared<std::weak_ptr<core::services::HerdrOutgoing>>();
  auto wrap = core::services::herdr_terminal_wrap(observe, made, std::chrono::seconds(10));
  auto wrapping = wrap(inner, nullptr, Cancel{});
  auto wrapped = co_await std::move(wrapping);
  if (!wrapped) {
    const auto& key = wrapped.error().key;
    // Held by another client, or any other end before the first frame.
    require(key == "mux.herdr_controlled" || key == "mux.remote_failed" || key == "mux.timeout");
    co_return;
  }
  auto ch = *wrapped;
  const std::string typed = "ls\r";
  (void)co_await ch->write({reinterpret_cast<const std::uint8_t*>(typed.data()), typed.size()}, Cancel{});
  (void)ch->window_change(120, 40, 0, 0);
  // The pane link's own lines (it sends none while observing).
  if (auto out = made->lock(); out && !observe) (void)out->push(mux::herdr::terminal::input_message("x"));
  while (co_await ch->next(Cancel{})) {
  }
  ch->close();
  check_written(inner->written, observe);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  asio::io_context io;
  auto ex = io.get_executor();
  auto opener = std::make_shared<Opener>(ex, in);
  asio::co_spawn(io, read_lines(ex, in), asio::detached);
  asio::co_spawn(io, one_request(opener, in), asio::detached);
  asio::co_spawn(io, subscription(opener), asio::detached);
  asio::co_spawn(io, pane_stream(in, data[0] & 1), asio::detached);
  // Only what is ready runs: time limits never fire, and whatever waits on
  // them goes with the context.
  while (io.poll() > 0) {
  }
  return 0;
}
