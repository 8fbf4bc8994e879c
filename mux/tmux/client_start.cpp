// Bringing a control client up: the tasks on the stream's executor, then the
// handshake that learns the client and session facts and sends the first queries.
#include <algorithm>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <fmt/format.h>

#include "common/async/cancel_wait.h"
#include "common/async/timeout.h"
#include "mux/text.h"
#include "mux/tmux/client.h"
#include "mux/tmux/client_tasks.h"
#include "mux/tmux/parser.h"
#include "mux/transport.h"
#include "common/byte_stream.h"

namespace korvane::mux::tmux::control {
namespace {

constexpr Version kPauseAfter{3, 2};
constexpr Version kNewLayouts{3, 8};

struct Handshake {
  std::shared_ptr<Shared> s;
  std::shared_ptr<Inbox> inbox;
  async::OneShotReceiver<Answer> first;
  // Refers to the options in the frame of Client::start, which awaits the handshake to its end and
  // so outlives this struct.
  const StartOptions& o;

  MuxError attach_failure(const std::vector<std::string>* lines) const {
    return refusal_error(*s, lines, MuxError::Kind::attach_failed);
  }

  // tmux writes why it refused before it ends, but the end of its output can
  // be read before that text: the text is read to its end first (briefly).
  asio::awaitable<void> error_text_read() {
    // The lambda has a name because its coroutine reaches `this` through the lambda object, which
    // must live until the wait is over.
    auto ended = [this]() -> asio::awaitable<void> {
      auto snap = s->stderr_ended.get();
      while (!snap.value) snap = co_await s->stderr_ended.changed(snap.version);
    };
    (void)co_await async::with_timeout(ended(), std::chrono::seconds(2));
    // Set when another holder keeps the error output, as with Client::run. The text is fetched
    // before the lock is taken, so the mutex is not held across a co_await, and it fills in only
    // where nothing was collected.
    if (!s->channel_error) co_return;
    std::string text = co_await s->channel_error();
    std::lock_guard l(s->stderr_m);
    if (s->stderr_text.empty()) s->stderr_text = std::move(text);
  }

  asio::awaitable<MuxResult<void>> run() {
    auto waiting = first.wait();
    auto block = co_await async::with_timeout(std::move(waiting), std::chrono::seconds(5));
    // Two cases end here: no first block within 5 s, or a wait that ended without an answer. Both
    // use the error stream's text, since tmux gave no block to quote.
    if (!block || !*block) {
      co_await error_text_read();
      co_return std::unexpected(attach_failure(nullptr));
    }
    // tmux answered with an error block, so its own lines explain the refusal and the error stream
    // need not be awaited.
    if (!(*block)->ok) co_return std::unexpected(attach_failure(&(*block)->lines));

    // The three questions go out together: none depends on another's answer,
    // and tmux answers them in order, so they cost one round trip.
    CO_TRY(facts_asked, ask(s->queue, fmt::format("display-message -p '{}'", kSessionFormat)));
    CO_TRY(flow_asked, ask(s->queue, "refresh-client -f pause-after=5"));
    CO_TRY(clients_asked, ask(s->queue, "list-clients -F '#{client_name} #{client_pid} #{client_control_mode}'"));
    auto facts_answer = co_await answer_of(std::move(facts_asked));
    auto facts = CO_VALUE(facts_answer);
    if (auto r = learn(facts); !r) co_return r;

    auto flow_answer = co_await answer_of(std::move(flow_asked));
    auto flow = CO_VALUE(flow_answer);
    // Flow control is a requirement: a refused flag or a version below 3.2, such as 3.1, ends the
    // handshake. The empty line asks tmux to detach this client, and closing the inbox ends the
    // reader. An unknown version passes if the flag was accepted.
    if (!flow.ok || (s->version && *s->version < kPauseAfter)) {
      (void)s->queue.write_raw("\n");
      inbox->close();
      co_return mux_fail(MuxError::Kind::control_unavailable);
    }
    // Also sent when the version is unknown. Nothing waits for the answer, so a server that
    // refuses the flag does not stop the handshake.
    if (!s->version || *s->version >= kNewLayouts) s->queue.submit_detached("refresh-client -f new-layouts", Reply::of(ReplyKind::none));

    auto clients_answer = co_await answer_of(std::move(clients_asked));
    auto clients = CO_VALUE(clients_answer);
    // A failed listing is not fatal; clients left behind then simply stay attached.
    if (clients.ok) detach_stale(clients.lines);

    if (o.size)
      s->queue.submit_detached(fmt::format("refresh-client -C {}x{}", o.size->first, o.size->second),
                               Reply::of(ReplyKind::none));
    s->queue.submit_detached(fmt::format("list-windows -F '{}'", kWindowFormat), Reply::of(ReplyKind::list_windows));
    s->queue.submit_detached(fmt::format("list-panes -s -F '{}'", kPaneFormat), Reply::of(ReplyKind::list_panes));
    s->queue.submit_detached("display-message -p '#{session_attached}'", Reply::of(ReplyKind::attached_count));
    if (s->version && *s->version >= kNewLayouts)
      s->queue.submit_detached(fmt::format("refresh-client -B '{}'", kStatusSubscription), Reply::of(ReplyKind::none));
    // Text fields of a pane (its command) come only through the framed poll.
    s->status_polling = true;

    // The tasks report through the status from here on. This loop has no time limit of its own: it
    // ends when the client is ready, when it has ended, or when the caller cancels the start.
    auto snap = s->status.get();
    for (;;) {
      if (snap.value.ready) co_return MuxResult<void>{};
      if (snap.value.outcome != Outcome::running) {
        if (snap.value.outcome == Outcome::failed && !snap.value.text.empty())
          co_return std::unexpected(parser::output_error(snap.value.text));
        // Reached when the reader had no text of its own, so tmux's error output is awaited as the
        // explanation.
        co_await error_text_read();
        co_return std::unexpected(attach_failure(nullptr));
      }
      snap = co_await s->status.changed(snap.version);
    }
  }

  // All the checks come before the first store, so a malformed answer or the wrong session leaves
  // `info` and `model` untouched. The two locks are taken one after the other, not nested.
  MuxResult<void> learn(const Answer& a) {
    const auto malformed = [] { return unexpected_output("malformed handshake"); };
    if (!a.ok || a.lines.empty()) return malformed();
    auto f = parser::split_fields(a.lines.front(), 8);
    if (!f) return malformed();
    auto& v = *f;
    auto session = parser::session_id(v[4]);
    auto created = parser::number(v[5]);
    if (!session || !created) return malformed();
    // The id alone does not identify a session, because a restarted server counts from "$0" again.
    // If "$0" created at 100 was expected and the server reports "$0" created at 250, the session
    // is gone.
    if (o.expected && (o.expected->id != *session || o.expected->created != *created))
      return mux_fail(MuxError::Kind::session_gone);
    auto server_pid = parser::unsigned32(v[1]);
    auto client_pid = parser::unsigned32(v[3]);
    if (!server_pid || !client_pid) return malformed();
    {
      std::lock_guard l(s->info_m);
      // The client's pid goes into the buffer name, so two clients attached to one server at the
      // same time do not share paste buffers.
      s->info = ClientInfo{v[0], *server_pid, v[2], *client_pid, v[6], fmt::format("korvane-{}", *client_pid)};
      s->version = parse_version(v[0]);
    }
    std::lock_guard l(s->model_m);
    s->model.session_id = *session;
    s->model.session_created = *created;
    s->model.session_name = parser::name_text(v[7]);
    return {};
  }

  void detach_stale(const std::vector<std::string>& lines) {
    ClientInfo me;
    {
      // Copied under the lock, so the mutex is free again while commands are queued below.
      std::lock_guard l(s->info_m);
      me = s->info;
    }
    for (const auto& line : lines) {
      auto f = parser::split_fields(line, 3);
      // A line that does not parse is passed over; one odd entry must not keep the others from
      // being checked.
      if (!f) continue;
      auto pid = parser::unsigned32((*f)[1]);
      if (!pid) continue;
      const auto& name = (*f)[0];
      // Ours only when this very server saw it: a pid and name on a restarted
      // server may belong to someone else's client.
      const bool mine = std::any_of(o.own_clients.begin(), o.own_clients.end(), [&](const OwnClient& c) {
        return c.pid == *pid && c.name == name && c.server_pid == me.server_pid;
      });
      // The name is checked because it goes between single quotes in the command. This client's
      // own name is left out, or the handshake would detach itself.
      if (!mine || !client_name_ok(name) || name == me.client_name) continue;
      s->queue.submit_detached(fmt::format("detach-client -t '{}'", name), Reply::of(ReplyKind::none));
    }
  }
};

}  // namespace

asio::awaitable<MuxResult<std::shared_ptr<Client>>> Client::start(
    std::unique_ptr<Stream> io_owned, std::unique_ptr<Stream> err, StartOptions o,
    std::function<asio::awaitable<std::string>()> error_text) {
  // Shared from here on, because the writing, reading and closing are done by separate tasks that
  // can outlive this coroutine.
  std::shared_ptr<Stream> io = std::move(io_owned);
  const auto ex = io->executor();
  auto lines = std::make_shared<LineChannel>(kMaxInFlight * 2);
  // The queue hands over lines without waiting: try_send reports at once whether the channel took
  // the line.
  auto shared = std::make_shared<Shared>([lines](std::string&& line) { return lines->try_send(line); });
  shared->sink = o.sink;
  shared->channel_error = std::move(error_text);
  shared->history_limit = std::min(o.history_limit, kMaxHistoryLimit);
  shared->restore_enabled = o.restore;
  auto inbox = std::make_shared<Inbox>();
  auto tracker = std::make_shared<Tracker>(shared);
  auto [tx, rx] = async::make_oneshot<Answer>();
  tracker->handshake = std::move(tx);

  // The tasks are detached, so each holds shared ownership of what it uses. They start before the
  // handshake, which needs them to carry its questions and answers.
  asio::co_spawn(ex, writer_task(io, lines), asio::detached);
  if (err) asio::co_spawn(ex, stderr_task(std::move(err), shared), asio::detached);
  else shared->stderr_ended.set(true);
  asio::co_spawn(ex, read_task(io, inbox), asio::detached);
  asio::co_spawn(ex, tick_task(inbox), asio::detached);
  asio::co_spawn(ex, reader_task(tracker, shared, inbox, io, lines), asio::detached);
  // Leaves reader_task as the owner of the tracker and of the handshake sender in it. With a
  // reference kept here, the sender would live on after the reader has ended, while the handshake
  // is still waiting for it.
  tracker.reset();

  auto client = std::make_shared<Client>(shared, inbox);
  Handshake hs{shared, inbox, std::move(rx), o};
  auto running = hs.run();
  auto done = co_await async::unless_cancelled(std::move(running), o.cancel);
  // An empty `done` means cancelled, an error inside it means that the handshake failed. In both
  // cases closing the inbox is enough: reader_task then closes the line channel and the stream.
  if (!done || !*done) {
    inbox->close();
    if (!done) co_return mux_fail(MuxError::Kind::cancelled);
    co_return std::unexpected(done->error());
  }
  co_return client;
}

asio::awaitable<MuxResult<std::shared_ptr<Client>>> Client::run(RemoteTransport& transport, std::string command,
                                                                StartOptions o) {
  auto opening = transport.open_exec(std::move(command), kMaxErrorText);
  auto opened = co_await async::unless_cancelled(std::move(opening), o.cancel);
  if (!opened) co_return mux_fail(MuxError::Kind::cancelled);
  if (!*opened) co_return mux_fail(MuxError::Kind::transport, (*opened).error().detail);
  // No error stream is passed, so start marks it as ended at once and a failed handshake goes
  // straight to `error_text`. The options are moved only now, after the opening has used their
  // cancel.
  auto starting = start(std::move((*opened)->io), nullptr, std::move(o), std::move((*opened)->error_text));
  co_return co_await std::move(starting);
}

std::optional<std::chrono::milliseconds> RestartLimiter::admit(Clock::time_point now) {
  // Starts that are 60 s old or older no longer count: one made at second 0 is still there at 59
  // and gone at 60. This also keeps the list short.
  std::erase_if(starts_, [&](Clock::time_point t) { return now - t >= std::chrono::seconds(60); });
  starts_.push_back(now);
  if (starts_.size() < 3) return std::chrono::milliseconds(500);
  return std::nullopt;
}

}  // namespace korvane::mux::tmux::control
