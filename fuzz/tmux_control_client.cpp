// links: korvane_mux
// enters: control::Client::start control::reader_task control::read_task read_loop control::Tracker::line
// enters: control::Client::send_keys control::Client::paste control::Client::command control::Client::detach
// The control-mode client against a tmux made of the input. The input is
// tmux's output in pieces split at lines "%%": the first piece comes at once
// (the attach answer), each later one answers the next command line the
// client writes; when none is left the stream ends. The client starts (the
// handshake and its queries), types, pastes, resizes, opens a window, zooms,
// extends a pane's history and detaches.
// Oracles: every line the client writes is one command of its own of at
// most 4096 bytes; names in the model and in its events
// are bounded and show as clean; the output handed on for a pane names a pane id.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <string>

#include "common/byte_stream.h"
#include "fuzz/peer_output.h"
#include "fuzz/oracles.h"
#include "mux/tmux/client.h"

using namespace korvane;
using namespace korvane::mux;
using namespace korvane::mux::tmux;
using fuzz::shown_clean;
using fuzz::require;

namespace {

// One command of the client's own: a known first word, no NUL or CR (a text
// or a name from tmux that split the line would start an unknown one).
void check_command(std::string_view line) {
  static constexpr std::string_view kWords[] = {
      "attach-session", "capture-pane", "copy-mode",    "delete-buffer",  "detach-client", "display-message",
      "kill-pane",      "kill-session", "kill-window",  "list-clients",   "list-panes",    "list-windows",
      "new-window",     "paste-buffer", "refresh-client", "rename-session", "rename-window", "resize-pane",
      "resize-window",  "select-pane",  "select-window", "send-keys",     "set-buffer",    "split-window"};
  if (line.empty()) return;
  require(line.size() <= 4096 && line.find_first_of(std::string_view("\0\r", 2)) == std::string_view::npos);
  const auto word = line.substr(0, line.find(' '));
  require(std::find(std::begin(kWords), std::end(kWords), word) != std::end(kWords));
}

class FakeTmux final : public ByteStream {
public:
  FakeTmux(asio::any_io_executor ex, std::string_view input) : ex_(std::move(ex)) {
    std::size_t start = 0;
    for (;;) {
      const auto cut = input.find("\n%%\n", start);
      pieces_.emplace_back(input.substr(start, cut == std::string_view::npos ? std::string_view::npos : cut - start + 1));
      if (cut == std::string_view::npos) break;
      start = cut + 4;
    }
    out_ = std::move(pieces_.front());
    pieces_.pop_front();
  }
  asio::any_io_executor executor() override { return ex_; }
  asio::awaitable<std::size_t> read_some(std::span<std::uint8_t> buf, std::error_code& ec) override {
    // Nothing to send: let the client run until it writes a command. A
    // client that goes quiet waits for an answer tmux never sends, which
    // ends the stream.
    auto done = [this] { return closed_ || pieces_.empty(); };
    auto reading = fuzz::read_peer_output(ex_, out_, pos_, 251, buf, ec, done);
    co_return co_await std::move(reading);
  }
  asio::awaitable<void> write_all(std::span<const std::uint8_t> b, std::error_code& ec) override {
    ec.clear();
    if (closed_) {
      ec = std::make_error_code(std::errc::broken_pipe);
      co_return;
    }
    in_.append(reinterpret_cast<const char*>(b.data()), b.size());
    for (auto nl = in_.find('\n'); nl != std::string::npos; nl = in_.find('\n')) {
      const std::string line = in_.substr(0, nl);
      in_.erase(0, nl + 1);
      check_command(line);
      // The empty line ends control mode: tmux says nothing more.
      if (line.empty()) pieces_.clear();
      if (pieces_.empty()) continue;
      out_.append(pieces_.front());
      pieces_.pop_front();
    }
    co_return;
  }
  void close() override { closed_ = true; }

private:
  asio::any_io_executor ex_;
  std::deque<std::string> pieces_;
  std::string out_, in_;
  std::size_t pos_ = 0;
  bool closed_ = false;
};

void check_model(const control::Model& m) {
  require(shown_clean(m.session_name, 256));
  for (const auto& w : m.windows) {
    require(shown_clean(w.name, 256));
    for (const auto& p : w.panes) require(shown_clean(p.title, 256));
  }
}

class Sink final : public control::PaneSink {
public:
  asio::awaitable<void> output(std::string_view pane, std::string_view bytes) override {
    require(pane.size() > 1 && pane[0] == '%');
    (void)bytes;
    co_return;
  }
  void event(const control::ClientEvent& e) override {
    if (e.model) check_model(*e.model);
  }
};

asio::awaitable<void> drive(std::unique_ptr<FakeTmux> stream) {
  control::StartOptions o;
  o.sink = std::make_shared<Sink>();
  o.size = std::pair<std::uint16_t, std::uint16_t>{80, 24};
  o.own_clients = {OwnClient{"client-0", 776, 4242, 1}};
  auto starting = control::Client::start(std::move(stream), nullptr, std::move(o));
  auto started = co_await std::move(starting);
  if (!started) co_return;
  auto c = *started;
  check_model(c->layout_snapshot());
  (void)co_await c->send_keys("%0", "ls -l\r\x1b[A");
  (void)co_await c->paste("%0", "pasted\ntext");
  (void)co_await c->resize(100, 30);
  MuxCommand window = encode::NewWindow{std::string("logs"), std::string("/var/log")};
  (void)co_await c->command(window);
  MuxCommand split = encode::Split{true, "%0"};
  (void)co_await c->command(split);
  (void)c->zoom_pane("%0");
  (void)c->extend_history("%0", 100);
  (void)c->set_visible_panes({"%0", "%1"});
  check_model(c->layout_snapshot());
  co_await c->detach();
  c->stop();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  asio::io_context io;
  auto stream = std::make_unique<FakeTmux>(io.get_executor(), std::string_view(reinterpret_cast<const char*>(data), size));
  asio::co_spawn(io, drive(std::move(stream)), asio::detached);
  // Only what is ready runs: the client's timers (its tick, the time limits)
  // never fire, and whatever waits on them goes with the context.
  while (io.poll() > 0) {
  }
  return 0;
}
