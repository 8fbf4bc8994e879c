/*
 * Runs a tmux control-mode client as a set of coroutines around one inbox. read_task turns stream
 * bytes into inbox entries, tick_task adds timer ticks, and client methods add requests; read_loop
 * takes them one at a time and is the place where the tracker is driven. Commands go the other
 * way, through the shared queue and the line channel to writer_task. Closing the inbox ends the
 * reader, and reader_task then closes the line channel and the stream, so teardown has a single
 * path.
 */
#include "mux/tmux/client.h"

#include <array>
#include <variant>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "common/async/cancel_wait.h"
#include "common/async/channel.h"
#include "common/async/timeout.h"
#include "common/secret.h"
#include "common/byte_stream.h"
#include "common/result.h"
#include "mux/text.h"
#include "mux/tmux/parser.h"
#include "mux/tmux/client_tasks.h"

namespace korvane::mux::tmux::control {



namespace {

constexpr std::size_t kReadBuffer = 65536;
constexpr std::size_t kMaxLine = 4u << 20;

// Lines of the stream: a leading DCS introducer is dropped once, ST at the
// start of a line and a final CR too.
struct Splitter {
  // Bytes after the last newline, kept for the next push. A line split over two reads is returned
  // once its newline arrives.
  std::string rest;
  bool at_start = true;

  MuxResult<std::vector<std::string>> push(std::string_view data) {
    rest.append(data);
    std::vector<std::string> lines;
    if (at_start) {
      constexpr std::string_view dcs = "\x1bP1000p";
      const std::size_t n = std::min(rest.size(), dcs.size());
      if (rest.compare(0, n, dcs.substr(0, n)) == 0) {
        // So far the bytes match the start of the introducer, so the decision waits for more. If
        // "\x1bP1" comes first and "000p" next, the first push returns no lines and the second
        // removes all seven bytes.
        if (rest.size() < dcs.size()) return lines;
        rest.erase(0, dcs.size());
      }
      at_start = false;
    }
    std::size_t start = 0;
    for (;;) {
      const auto nl = rest.find('\n', start);
      if (nl == std::string::npos) break;
      std::string_view line(rest.data() + start, nl - start);
      if (line.size() > kMaxLine) return unexpected_output("line too long");
      if (line.starts_with("\x1b\\")) line.remove_prefix(2);
      if (line.ends_with('\r')) line.remove_suffix(1);
      lines.emplace_back(line);
      start = nl + 1;
    }
    rest.erase(0, start);
    // The unfinished line is limited too; otherwise a stream without newlines would grow `rest`
    // without end.
    if (rest.size() > kMaxLine) return unexpected_output("line too long");
    return lines;
  }
};

}  // namespace

asio::awaitable<void> read_task(std::shared_ptr<Stream> io, std::shared_ptr<Inbox> inbox) {
  std::vector<std::uint8_t> buf(kReadBuffer);
  for (;;) {
    // One credit allows one read. read_loop gives it back after handling the chunk's lines, so a
    // slow pane sink stops the reading here and the backlog stays in the stream, not in memory.
    if (!co_await inbox->credit.receive()) co_return;
    std::error_code ec;
    // An error and the end of the stream look the same from here on: both give n == 0, which is
    // sent on as the end before the task stops.
    const std::size_t n = co_await io->read_some(buf, ec);
    // Named first: gcc 12 ends temporaries of a co_await operand too early.
    ReaderInput in = ReaderData{std::string(reinterpret_cast<const char*>(buf.data()), n), n == 0};
    if (!co_await inbox->ch.send(std::move(in)) || n == 0) co_return;
  }
}

asio::awaitable<void> tick_task(std::shared_ptr<Inbox> inbox) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  // The channel is looked at once per 500 ms round, so this task can outlive a closed inbox by up
  // to that long. A tick that finds no room is dropped; the next one takes its place.
  while (!inbox->ch.is_closed()) {
    timer.expires_after(std::chrono::milliseconds(500));
    co_await timer.async_wait(asio::use_awaitable);
    (void)inbox->ch.try_send(ReaderTick{});
  }
}

asio::awaitable<void> writer_task(std::shared_ptr<Stream> io, std::shared_ptr<async::Channel<std::string>> lines) {
  for (;;) {
    auto line = co_await lines->receive();
    if (!line) break;
    std::error_code ec;
    co_await io->write_all({reinterpret_cast<const std::uint8_t*>(line->data()), line->size()}, ec);
    // Lines can carry typed keys, so each is wiped after the write, whether or not it succeeded.
    wipe(*line);
    if (ec) {
      // Closing first stops new lines from coming in, so the drain below ends and wipes what was
      // still queued.
      lines->close();
      while (auto rest = lines->try_receive()) wipe(*rest);
      break;
    }
  }
  io->shutdown_send();
}

asio::awaitable<void> stderr_task(std::unique_ptr<Stream> err, std::shared_ptr<Shared> s) {
  std::array<std::uint8_t, 1024> buf{};
  for (;;) {
    std::error_code ec;
    const std::size_t n = co_await err->read_some(buf, ec);
    if (n == 0) break;
    std::lock_guard l(s->stderr_m);
    // Past the limit `room` is 0 and nothing more is stored, but reading goes on, so the other
    // side does not block on a full pipe. The inner min keeps the subtraction from wrapping below
    // zero.
    const std::size_t room = kMaxErrorText - std::min(kMaxErrorText, s->stderr_text.size());
    s->stderr_text.append(reinterpret_cast<const char*>(buf.data()), std::min(room, n));
  }
  err->close();
  s->stderr_ended.set(true);
}

namespace {

asio::awaitable<ReaderEnd> read_loop(Tracker& t, std::shared_ptr<Shared> s, std::shared_ptr<Inbox> inbox) {
  Splitter split;
  for (;;) {
    auto in = co_await inbox->ch.receive();
    // A closed inbox means that this side gave up the client, through stop, a failed start or the
    // last handle going away, hence detached and not lost.
    if (!in) co_return ReaderEnd{Outcome::detached, {}};
    if (auto* d = std::get_if<ReaderData>(&*in)) {
      // The same end of stream is expected after a detach request and a loss without one.
      if (d->end) co_return ReaderEnd{t.detaching ? Outcome::detached : Outcome::lost, {}};
      auto lines = split.push(d->bytes);
      if (!lines) co_return ReaderEnd{Outcome::failed, lines.error().text};
      // Lines are handled in order, and the first that ends the client drops the rest of the
      // chunk. The credit goes back only after the last line, which is what holds read_task to one
      // chunk at a time.
      for (const auto& line : *lines)
        if (auto end = co_await t.line(line)) co_return std::move(*end);
      (void)inbox->credit.try_send('r');
    } else if (auto* r = std::get_if<ReaderRequest>(&*in)) {
      using K = ReaderRequest::Kind;
      switch (r->kind) {
        case K::visible: t.set_visible_panes(std::move(r->panes)); break;
        case K::extend_history: t.extend_history(r->pane, r->lines); break;
        case K::zoom: t.zoom_pane(r->pane); break;
        case K::detach:
          // Set before the command is queued, so that the end of the stream that follows counts as
          // detached.
          t.detaching = true;
          s->queue.submit_detached("detach-client", Reply::of(ReplyKind::none));
          break;
      }
    } else if (auto end = t.tick()) {
      co_return std::move(*end);
    }
  }
}

}  // namespace

asio::awaitable<void> reader_task(std::shared_ptr<Tracker> t, std::shared_ptr<Shared> s, std::shared_ptr<Inbox> inbox,
                                  std::shared_ptr<Stream> io, std::shared_ptr<async::Channel<std::string>> lines) {
  (void)inbox->credit.try_send('r');
  ReaderEnd end = co_await read_loop(*t, s, inbox);
  // The tracker hears of the end before the channels close. Closing `lines` then ends the loop in
  // writer_task, and whatever is still in the inbox is discarded unhandled.
  t->finish(end);
  inbox->close();
  while (inbox->ch.try_receive()) {
  }
  lines->close();
  io->close();
}

namespace {

MuxError attach_failure(const Shared& s, const std::vector<std::string>* lines) {
  return refusal_error(s, lines, MuxError::Kind::attach_failed);
}

}  // namespace

// Names are placed between single quotes in a detach-client command, so a quote, a space or a
// control character must not pass. An empty name is refused as well.
bool client_name_ok(std::string_view name) {
  if (name.empty()) return false;
  for (const unsigned char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    std::string_view("+-./:@_").find(static_cast<char>(c)) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

MuxError refusal_error(const Shared& s, const std::vector<std::string>* lines, MuxError::Kind kind) {
  std::string text;
  if (lines)
    for (const auto& l : *lines) {
      if (!text.empty()) text += '\n';
      text += l;
    }
  // tmux's answer comes first. The error stream is used when there was no answer, and also when
  // the answer had no text.
  if (text.empty()) {
    std::lock_guard l(s.stderr_m);
    text = s.stderr_text;
  }
  return MuxError::of(kind, clean_text(parser::lossy_text(text), 500));
}

Client::Client(std::shared_ptr<Shared> shared, std::shared_ptr<Inbox> inbox)
    : s_(std::move(shared)), inbox_(std::move(inbox)) {}

// The last handle gone: the reader ends as detached and takes the channel down.
Client::~Client() { inbox_->close(); }

ClientInfo Client::info() const {
  std::lock_guard l(s_->info_m);
  return s_->info;
}

OwnClient Client::own_client(std::int64_t now_ms) const {
  const auto i = info();
  return {i.client_name, i.client_pid, i.server_pid, now_ms};
}

MuxError Client::failure() const {
  const auto st = status();
  // Text from the reader says what was wrong with the output and wins; other ends fall back to
  // what tmux wrote on its error stream.
  if (st.outcome == Outcome::failed && !st.text.empty()) return parser::output_error(st.text);
  return attach_failure(*s_, nullptr);
}

asio::awaitable<Status> Client::wait_end() {
  // The snapshot carries a version, and `changed` is given that version, so a change made between
  // the look and the wait is not missed.
  auto snap = s_->status.get();
  while (snap.value.outcome == Outcome::running) snap = co_await s_->status.changed(snap.version);
  co_return snap.value;
}

asio::awaitable<MuxResult<void>> Client::wait_ready() {
  auto snap = s_->status.get();
  for (;;) {
    // The outcome is tested before `ready`: a client that was ready and has since ended must
    // report its failure.
    if (snap.value.outcome != Outcome::running) co_return std::unexpected(failure());
    if (snap.value.ready) co_return MuxResult<void>{};
    snap = co_await s_->status.changed(snap.version);
  }
}

asio::awaitable<MuxResult<void>> Client::send_keys(std::string pane, std::string bytes) {
  auto lines = encode::send_keys(pane, bytes);
  // Wiped before CO_CHECK, because that returns early when encoding failed.
  secure_zero(bytes.data(), bytes.size());  // typed keys may be a password
  CO_CHECK(lines);
  co_return co_await send_all(s_->queue, std::move(*lines));
}

// With three batches of which the second cannot be encoded, the first and third are still
// submitted and the second's error is returned. Each batch is cleared once encoded and each line
// wiped after its submit, also when the queue refused it.
MuxResult<void> Client::send_batches(std::vector<KeyBatches::Batch> batches) {
  MuxResult<void> out;
  for (auto& b : batches) {
    auto lines = encode::send_keys(b.pane, b.bytes.view());
    b.bytes.clear();
    if (!lines) {
      if (out) out = std::unexpected(lines.error());
      continue;
    }
    for (auto& line : *lines) {
      if (auto sent = s_->queue.submit(line, Reply::of(ReplyKind::none)); !sent && out) out = std::unexpected(sent.error());
      wipe(line);
    }
  }
  return out;
}

asio::awaitable<MuxResult<void>> Client::paste(std::string pane, std::string text) {
  // A buffer of its own for every paste: two pastes at once never mix.
  const std::string buffer =
      fmt::format("{}-{}", info().buffer_name, s_->paste_number.fetch_add(1, std::memory_order_relaxed) + 1);
  // The buffer name joins the client's own name and a counter: "korvane-4711-1", then
  // "korvane-4711-2". The counter only has to give distinct numbers, so relaxed order is enough.
  CO_TRY(lines, encode::paste(pane, buffer, text));
  co_return co_await send_all(s_->queue, std::move(lines));
}

asio::awaitable<MuxResult<void>> Client::resize(std::uint16_t columns, std::uint16_t rows) {
  std::string line = fmt::format("refresh-client -C {}x{}", columns, rows);
  CO_CHECK(co_await send_line(std::move(line)));
  co_return MuxResult<void>{};
}

asio::awaitable<MuxResult<Answer>> Client::send_line(std::string command) {
  co_return co_await request(s_->queue, std::move(command));
}

asio::awaitable<MuxResult<CreatedIds>> Client::command(MuxCommand cmd) {
  CO_TRY(line, encode::command(cmd));
  CO_TRY(a, co_await send_line(std::move(line)));
  CO_TRY(lines, answer_into_result(a));
  // A view into `lines`, which must therefore stay alive until created_ids has run. No output
  // lines leaves it empty.
  std::optional<std::string_view> first;
  if (!lines.empty()) first = lines.front();
  co_return encode::created_ids(cmd, first);
}

MuxResult<void> Client::zoom_pane(std::string_view pane) {
  if (!encode::target_of('%', pane)) return invalid_input();
  // try_send fails on a full inbox and on a closed one. Full is reported as busy, so the caller
  // can try again; closed counts as success, since the client has ended and there is nothing left
  // to zoom.
  if (!inbox_->ch.try_send(ReaderRequest{ReaderRequest::Kind::zoom, {}, std::string(pane), 0}) &&
      !inbox_->ch.is_closed())
    return mux_fail(MuxError::Kind::busy);
  return {};
}

MuxResult<void> Client::extend_history(std::string_view pane, std::uint32_t lines) {
  if (!encode::target_of('%', pane)) return invalid_input();
  if (!inbox_->ch.try_send(ReaderRequest{ReaderRequest::Kind::extend_history, {}, std::string(pane), lines}) &&
      !inbox_->ch.is_closed())
    return mux_fail(MuxError::Kind::busy);
  return {};
}

MuxResult<void> Client::set_visible_panes(std::unordered_set<std::string> panes) {
  // Replaces the whole set, so callers pass every visible pane and not just the changes. As with
  // zoom_pane, a closed inbox is no error.
  if (!inbox_->ch.try_send(ReaderRequest{ReaderRequest::Kind::visible, std::move(panes), {}, 0}) &&
      !inbox_->ch.is_closed())
    return mux_fail(MuxError::Kind::busy);
  return {};
}

asio::awaitable<void> Client::detach() {
  if (status().outcome != Outcome::running) co_return;
  ReaderInput req = ReaderRequest{ReaderRequest::Kind::detach, {}, {}, 0};
  // Goes through the inbox, so that output and requests queued earlier are handled first. The 2 s
  // limit below covers the wait for the end, not this send.
  if (!co_await inbox_->ch.send(std::move(req))) co_return;
  auto ending = wait_end();
  (void)co_await async::with_timeout(std::move(ending), std::chrono::seconds(2));
}

// Unlike detach, sends tmux no command and does not wait: read_loop finds the inbox closed and
// ends as detached.
void Client::stop() { inbox_->close(); }

}  // namespace korvane::mux::tmux::control
