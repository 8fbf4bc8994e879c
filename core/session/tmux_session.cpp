/*
 * Keeps one SSH session's tmux side alive: starts a control client over the connection, gives each
 * tmux pane its own terminal and lets both be replaced when the client or the connection goes.
 * start_client builds a client, installs it with a new generation and spawns its resizer, typing,
 * watch and end tasks. Output and layouts come back through the client's sink, which creates,
 * resizes and detaches pane terminals. Three locks split the state: client_mu_ for the running
 * client, start_mu_ for what the next client starts from, panes_mu_ for terminals and queued keys.
 */
#include "core/session/tmux_session.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "common/async/cancel_wait.h"
#include "common/async/event.h"
#include "common/async/hop.h"
#include "core/session/banner.h"
#include "core/session/connection_transport.h"
#include "core/session/remote_session.h"
#include "core/session/ssh_transport.h"
#include "mux/tmux/listing.h"
#include "mux/tmux/parser.h"
#include "ssh/connection/connection.h"

namespace korvane::core::session {

namespace control = mux::tmux::control;
namespace encode = mux::tmux::encode;
using mux::MuxError;

namespace {

CodedError coded(const MuxError& e) { return CodedError::from_mux(e); }

}  // namespace

// Output and events of the current client, for the panes' terminals.
class TmuxSession::Panes final : public control::PaneSink {
public:
  explicit Panes(std::weak_ptr<TmuxSession> owner) : owner_(std::move(owner)) {}
  // The client serves the session now: its layouts are the session's. Before,
  // while it lists windows and panes, a layout may lack panes that are there,
  // and following it would let their terminals go (with the last one, the
  // connection of a session that shows nothing else).
  void serve() { serving_.store(true); }

  // The pane's terminal is made here if no layout has named it yet, so its first bytes have
  // somewhere to go. After a fallback or the session's end link_for gives null and the bytes are
  // dropped.
  asio::awaitable<void> output(std::string_view pane, std::string_view bytes) override {
    auto s = owner_.lock();
    if (!s) co_return;
    auto link = s->link_for(std::string(pane), true);
    if (!link) co_return;
    // The reader waits until the terminal took the bytes: tmux's flow control
    // then slows the pane instead of this side buffering without bound.
    co_await feed_when_room(link->terminal(), bytes);
  }

  void event(const control::ClientEvent& e) override {
    auto s = owner_.lock();
    if (!s) return;
    if (e.model) {
      // A layout that comes before serve() is skipped; start_client makes up for it by following a
      // snapshot right after serve(). follow_model raises changes_ itself, hence the early return.
      if (serving_.load()) s->follow_model(*e.model);
      return;
    }
    if (e.kind == control::ClientEvent::Kind::pane_status) {
      std::lock_guard l(s->panes_mu_);
      s->statuses_[e.pane] = e.status;
    }
    if (e.kind == control::ClientEvent::Kind::pane_mode || e.kind == control::ClientEvent::Kind::pane_closed ||
        e.kind == control::ClientEvent::Kind::pane_status)
      s->changes_.set(s->changes_.get().value + 1);
  }

private:
  // Weak because the session owns the client and the client is given this sink: a shared pointer
  // would close a ring that keeps the session's state alive.
  std::weak_ptr<TmuxSession> owner_;
  std::atomic<bool> serving_{false};
};

// What the session's recovery asks of the attached session: is it still at
// the server over the new connection, and then the client again or a shell.
class TmuxSession::Recovery final : public MuxRecovery {
public:
  explicit Recovery(std::weak_ptr<TmuxSession> owner) : owner_(std::move(owner)) {}

  asio::awaitable<Found> look(std::shared_ptr<SessionTransport> t, Cancel cancel) override {
    // Found::yes here means that recovery has nothing to do, not that the server was asked. resume
    // makes the same phase test, so no new client follows from that answer. The comparison relies
    // on the phases from fell_back on being the ones where no client serves any more.
    auto s = owner_.lock();
    // Nothing to bring back: the session ended here or shows in an ordinary terminal.
    if (!s || s->ended() || s->phase_.get().value >= SessionPhase::fell_back) co_return Found::yes;
    auto conn = connection_of(t);
    if (!conn) co_return Found::unknown;
    // Attached at once: asking first whether the session is there would cost a command of its own.
    auto attaching = SessionControl::attach_on_recovery(s, conn);
    // A cancelled wait yields no answer and counts as unknown, never as gone: gone would make
    // resume open a shell in place of a session that may still run.
    auto answer = co_await async::unless_cancelled(std::move(attaching), cancel);
    co_return answer ? *answer : Found::unknown;
  }

  void resume(std::shared_ptr<SessionTransport> t, Found found) override {
    auto s = owner_.lock();
    auto conn = connection_of(t);
    if (!s || s->ended() || !conn || s->phase_.get().value >= SessionPhase::fell_back) return;
    // Read and cleared in one step. When look already attached a client the flag is true and
    // resume leaves it alone; when look could not tell, the flag is false and a full reattach with
    // its retries is spawned. A flag left set would make a later recovery skip its reattach.
    const bool attached = s->attached_by_recovery_.exchange(false);
    if (found == Found::gone) {
      asio::co_spawn(conn->executor(), SessionControl::shell_instead(s), asio::detached);
      return;
    }
    if (!attached) asio::co_spawn(conn->executor(), SessionControl::reattach(s, conn), asio::detached);
  }

private:
  std::weak_ptr<TmuxSession> owner_;
};

// A pane terminal's keys and replies go to tmux in order.
class TmuxSession::PaneInput final : public term::InputSink {
public:
  PaneInput(std::weak_ptr<TmuxSession> owner, std::string pane) : owner_(std::move(owner)), pane_(std::move(pane)) {}
  void write(std::string_view bytes) override {
    if (auto s = owner_.lock()) s->type(pane_, std::string(bytes));
  }

private:
  std::weak_ptr<TmuxSession> owner_;
  std::string pane_;
};

TmuxSession::TmuxSession(std::weak_ptr<Session> session, TmuxStart start, term::Dispatcher events)
    : session_(std::move(session)), events_(std::move(events)), start_(std::move(start)) {}

// The typing and end tasks hold the state, so neither is running by now. The resizer and watch
// tasks hold only the cancel token, and this is what stops them.
TmuxSession::~TmuxSession() {
  client_run_.cancel();
  life_.cancel();
}

asio::awaitable<Result<std::shared_ptr<TmuxSession>>> TmuxSession::attach(std::shared_ptr<Session> session,
                                                                        TmuxStart start, term::Dispatcher events) {
  if (!session) co_return std::unexpected(CodedError::core(ErrorCode::not_found));
  auto state = std::make_shared<TmuxSession>(session, std::move(start), std::move(events));
  auto conn = state->connection();
  if (!conn) co_return std::unexpected(CodedError::core(ErrorCode::connection_lost));
  if (!state->start_.control) {
    // No lock is needed, as nobody else has this state yet. Remembering the existing session makes
    // open_ordinary build an attach-session command for its id, and gives session_key something to
    // work from; a new session is not remembered here and is started by its name.
    if (auto* e = std::get_if<encode::ExistingSession>(&state->start_.target)) {
      state->remembered_ = control::ExpectedSession{e->id, e->created};
      state->socket_seen_ = state->start_.socket.value_or(std::string());
    }
    auto opening = SessionControl::open_ordinary(state);
    auto opened = co_await std::move(opening);
    CO_CHECK(opened);
    {
      std::lock_guard l(state->panes_mu_);
      state->fallback_ = std::move(*opened);
    }
    state->set_phase(SessionPhase::plain);
    co_return state;
  }
  auto starting = state->start_client(conn);
  auto c = co_await std::move(starting);
  if (!c) co_return std::unexpected(coded(c.error()));
  // Registered only once a client is up, so a failed attach leaves nothing for recovery to bring
  // back. The plain path above returns earlier and takes no part in this recovery.
  if (auto remote = std::dynamic_pointer_cast<RemoteSession>(session->backend())) {
    state->recovery_ = std::make_shared<Recovery>(state);
    remote->add_mux(state->recovery_);
  }
  co_return state;
}

std::shared_ptr<ssh::connection::Connection> TmuxSession::connection() const {
  auto s = session_.lock();
  auto b = s ? s->backend() : nullptr;
  return b ? connection_of(b->transport()) : nullptr;
}

Result<std::shared_ptr<control::Client>> TmuxSession::control_handle() const {
  std::lock_guard l(client_mu_);
  if (!client_) return std::unexpected(CodedError::core(ErrorCode::connection_lost));
  return client_;
}

// The running client's model is the freshest; without a client the last followed model still
// answers, which is how a reattach finds the window and pane shown before. client_mu_ is released
// before panes_mu_ is taken, so the two are not nested.
control::Model TmuxSession::layout_snapshot() const {
  std::shared_ptr<control::Client> c;
  {
    std::lock_guard l(client_mu_);
    c = client_;
  }
  if (c) return c->layout_snapshot();
  std::lock_guard l(panes_mu_);
  return last_model_;
}

// There is no key until a session has been remembered, or when its id is not a number after the
// dollar sign: "$3" gives 3.
std::optional<std::string> TmuxSession::session_key() const {
  std::lock_guard l(start_mu_);
  if (!remembered_) return std::nullopt;
  auto n = mux::tmux::parser::sigil_number(remembered_->id, '$');
  if (!n) return std::nullopt;
  return mux::tmux::session_key(std::int64_t(remembered_->created), *n, socket_seen_);
}

std::optional<TmuxPaneView> TmuxSession::pane(const std::string& pane) const {
  std::lock_guard l(panes_mu_);
  auto it = panes_.find(pane);
  if (it == panes_.end()) return std::nullopt;
  return it->second;
}

std::vector<TmuxPaneView> TmuxSession::panes() const {
  std::lock_guard l(panes_mu_);
  std::vector<TmuxPaneView> out;
  for (const auto& [id, p] : panes_) out.push_back(p);
  return out;
}

std::map<std::string, control::PaneStatus> TmuxSession::pane_statuses() const {
  std::lock_guard l(panes_mu_);
  return statuses_;
}

std::optional<TmuxPaneView> TmuxSession::fallback_terminal() const {
  std::lock_guard l(panes_mu_);
  return fallback_;
}

TmuxSession::Counters TmuxSession::counters() const {
  return {reattach_failures_.load(), restarts_.load(), fell_back_.load(), key_sends_.load()};
}

// The size is stored even when no client is up, and start_client hands it to the next resizer. It
// also becomes the start size of later clients and terminals. A request for 1000 by 500 passes,
// while 1001 columns or 0 rows are refused before anything is changed.
Result<void> TmuxSession::set_window_size(const std::string& window, std::uint16_t columns, std::uint16_t rows) {
  if (columns < 1 || columns > 1000 || rows < 1 || rows > 500) return fail_core(ErrorCode::invalid_input);
  if (!window.starts_with('@') || !encode::target_id(window)) return fail_core(ErrorCode::invalid_input);
  std::shared_ptr<control::Resizer> r;
  {
    std::lock_guard l(client_mu_);
    r = resizer_;
  }
  {
    std::lock_guard l(start_mu_);
    start_.terminal.size.cols = columns;
    start_.terminal.size.rows = rows;
    window_sizes_[window] = {columns, rows};
  }
  if (r) r->set(window, {columns, rows});
  return {};
}

// A failure before the client is up returns with the session's state untouched: the earlier
// client, if there is one, stays installed and the caller decides on a retry or a fallback. From
// there on the new client is recorded, swapped in and given its tasks.
asio::awaitable<mux::MuxResult<std::shared_ptr<control::Client>>> TmuxSession::start_client(
    std::shared_ptr<ssh::connection::Connection> conn) {
  control::StartOptions o;
  encode::AttachTarget target;
  std::string path;
  std::optional<std::string> socket;
  {
    std::lock_guard l(start_mu_);
    path = start_.tmux_path;
    socket = start_.socket;
    // Once a session was attached, every later client attaches that one.
    target = remembered_ ? encode::AttachTarget(encode::ExistingSession{remembered_->id, remembered_->created, false})
                         : start_.target;
    o.own_clients = start_.own_clients;
    o.expected = remembered_;
    o.size = std::pair<std::uint16_t, std::uint16_t>{std::max<std::uint16_t>(start_.terminal.size.cols, 1),
                                                      std::max<std::uint16_t>(start_.terminal.size.rows, 1)};
  }
  CO_TRY(command, encode::control_command(path, socket, target));
  auto panes = std::make_shared<Panes>(weak_from_this());
  o.sink = panes;
  // One token for this client and its tasks. It is stored as client_run_ below, so cancelling that
  // ends the resizer, typing and watch together, without touching the tasks of a later client.
  const Cancel run;
  o.cancel = run;
  const auto size = o.size;
  SshTransport transport(conn);
  auto running = control::Client::run(transport, std::move(command), std::move(o));
  auto c = co_await async::run_on(conn->executor(), std::move(running));
  auto client = CO_VALUE(c);
  const auto model = client->layout_snapshot();
  std::function<void(mux::OwnClient)> attached;
  std::optional<mux::tmux::SessionTarget> watched;
  std::chrono::steady_clock::duration every{};
  {
    std::lock_guard l(start_mu_);
    // Taken from the live model, not from the request: a session started by name is known by its
    // id and creation time from now on, and the next client attaches to that one instead of
    // creating another.
    remembered_ = control::ExpectedSession{model.session_id, model.session_created};
    socket_seen_ = client->info().socket_path;
    attached = start_.attached;
    every = start_.watch_every;
    if (auto n = mux::tmux::parser::sigil_number(model.session_id, '$'))
      watched = mux::tmux::session_target(path, std::string_view(socket_seen_),
                                          {socket_seen_, model.session_created, *n, client->info().server_pid});
    target_ = watched;
  }
  // Called after start_mu_ is released, so the callback may call back into the session without
  // blocking on that lock.
  if (attached) attached(client->own_client(std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                                                .count()));
  auto resizer = std::make_shared<control::Resizer>(client);
  {
    // A client after a reattach gives each window the size the view asked last.
    std::lock_guard l(start_mu_);
    // Sizes of windows that are gone are forgotten first. With sizes kept for @1 and @4 and a
    // model that lists only @4, @1 is dropped and only @4 is set again.
    std::erase_if(window_sizes_, [&](const auto& e) {
      return std::none_of(model.windows.begin(), model.windows.end(), [&](const auto& w) { return w.id == e.first; });
    });
    for (const auto& [window, size] : window_sizes_) resizer->set(window, size);
  }
  std::uint64_t generation = 0;
  std::shared_ptr<control::Client> replaced;
  {
    // Client, resizer, token and generation change under one lock, so the end of a client is
    // judged against a matching set. If the client of generation 1 ends after this made it 2,
    // on_client_ended sees the difference and returns, and the new client is not torn down. The
    // replaced client is stopped outside the lock.
    std::lock_guard l(client_mu_);
    client_run_.cancel();
    replaced = std::exchange(client_, client);
    resizer_ = resizer;
    client_run_ = run;
    generation = ++generation_;
  }
  if (replaced) replaced->stop();
  panes->serve();
  follow_model(client->layout_snapshot());
  auto self = shared_from_this();
  const auto ex = conn->executor();
  // The task keeps its resizer: a later client replaces the session's.
  asio::co_spawn(
      ex,
      [resizer, size, run]() -> asio::awaitable<void> {
        auto sizing = resizer->run(size, run);
        co_await std::move(sizing);
      },
      asio::detached);
  // This task holds the state and so keeps it alive until the token is cancelled; take_client or
  // the next start_client does that.
  asio::co_spawn(
      ex,
      [self, client, run]() -> asio::awaitable<void> {
        auto typing = self->input_task(client, run);
        co_await std::move(typing);
      },
      asio::detached);
  // The watch of this client's session ends with the client.
  if (watched)
    asio::co_spawn(ex,
                   control::watch_session(std::make_shared<SshTransport>(conn), std::move(*watched), run, watch_, every),
                   asio::detached);
  // The end task holds the state, never the session.
  asio::co_spawn(
      ex,
      [self, client, generation]() -> asio::awaitable<void> {
        (void)co_await client->wait_end();
        co_await SessionControl::on_client_ended(client->status().outcome, self, generation);
      },
      asio::detached);
  co_return client;
}

std::shared_ptr<TerminalLink> TmuxSession::link_for(const std::string& pane, bool make) {
  auto session = session_.lock();
  // Held from the lookup to the insertion, so output and a layout naming the same new pane at once
  // cannot make two terminals for it. start_mu_ is taken inside this lock; code that holds
  // start_mu_ must therefore not ask for panes_mu_, or the two could deadlock.
  std::lock_guard l(panes_mu_);
  if (auto it = panes_.find(pane); it != panes_.end()) return it->second.link;
  // After a fallback or the session's end no pane terminal comes back.
  if (!make || !session || ended_.load() || phase_.get().value >= SessionPhase::fell_back) return nullptr;
  TerminalSettings settings;
  {
    std::lock_guard s(start_mu_);
    settings = start_.terminal;
  }
  // A new terminal starts at the pane's own size when the last layout knows it: with settings of
  // 200 by 50 and a pane of 80 by 24 it opens at 80 by 24. Otherwise the settings' size stands
  // until follow_model corrects it.
  for (const auto& w : last_model_.windows)
    for (const auto& p : w.panes)
      if (p.id == pane && p.width > 0 && p.height > 0) {
        settings.size.cols = p.width;
        settings.size.rows = p.height;
      }
  auto link = TerminalLink::create(settings, events_);
  if (!link) return nullptr;
  (*link)->attach_input(std::make_shared<PaneInput>(weak_from_this(), pane));
  auto attachment = std::make_shared<Attachment>((*link)->id(), session, (*link)->terminal());
  auto registry = session->registry();
  if (!registry || !registry->attach(session, attachment)) {
    attachment->take();
    return nullptr;
  }
  panes_[pane] = TmuxPaneView{pane, (*link)->id(), *link};
  return *link;
}

// Brings the terminals in line with a layout. With terminals for %1 and %2 and a model listing %2
// and %3, %3 gets a terminal, %2 is resized if its size differs, and %1 is detached. New panes
// come before old ones are let go, so the session is not left without a terminal in between when
// all its panes change.
void TmuxSession::follow_model(const control::Model& model) {
  std::set<std::string> live;
  std::vector<std::pair<std::shared_ptr<TerminalLink>, mux::PaneInfo>> sized;
  {
    // Stored first because link_for reads the size of a new pane from it, and released before the
    // loop because link_for takes the same lock.
    std::lock_guard l(panes_mu_);
    last_model_ = model;
  }
  for (const auto& w : model.windows)
    for (const auto& p : w.panes) {
      live.insert(p.id);
      if (auto link = link_for(p.id, true)) sized.emplace_back(link, p);
    }
  // A pane's terminal has the pane's size: tmux wraps its lines there.
  for (const auto& [link, p] : sized) {
    auto size = link->terminal()->size();
    if (p.width == 0 || p.height == 0 || (size.cols == p.width && size.rows == p.height)) continue;
    size.cols = p.width;
    size.rows = p.height;
    (void)link->terminal()->resize(size.packed());
  }
  std::vector<TmuxPaneView> gone;
  {
    // Panes are only collected and erased under the lock; the registry is called after it is
    // released.
    std::lock_guard l(panes_mu_);
    for (auto it = panes_.begin(); it != panes_.end();)
      if (!live.contains(it->first)) {
        gone.push_back(it->second);
        it = panes_.erase(it);
      } else {
        ++it;
      }
  }
  auto session = session_.lock();
  auto registry = session ? session->registry() : nullptr;
  for (const auto& g : gone)
    if (registry) registry->detach(session, g.attachment);
  changes_.set(changes_.get().value + 1);
}

// Callers set the final phase or ended_ first. Otherwise output still on its way could make
// link_for create a terminal again after the map was emptied. Without a registry to detach from,
// each terminal is closed directly.
void TmuxSession::release_attachments() {
  std::map<std::string, TmuxPaneView> taken;
  {
    std::lock_guard l(panes_mu_);
    taken = std::exchange(panes_, {});
  }
  auto session = session_.lock();
  auto registry = session ? session->registry() : nullptr;
  for (const auto& [id, p] : taken) {
    if (registry) registry->detach(session, p.attachment);
    else p.link->terminal()->close();
  }
  changes_.set(changes_.get().value + 1);
}

void TmuxSession::set_phase(SessionPhase p) {
  phase_.set(p);
  // Raised after the phase is stored, so whoever wakes on changes_ already reads the new phase.
  changes_.set(changes_.get().value + 1);
}

std::shared_ptr<control::Client> TmuxSession::take_client() {
  std::lock_guard l(client_mu_);
  auto c = std::exchange(client_, nullptr);
  resizer_.reset();
  client_run_.cancel();
  // Makes the coming end of the taken client stale: on_client_ended returns at once, and a client
  // stopped on purpose is not reattached. Stopping it is left to the caller, outside the lock.
  ++generation_;
  return c;
}

asio::awaitable<void> TmuxSession::end() {
  // Set before anything is awaited: a reattach loop leaves at its next check and no new pane
  // terminal is made. Taking the client then makes type drop further keys, and the detach is
  // awaited before stop so that it can still go out through the client.
  ended_.store(true);
  life_.cancel();
  auto c = take_client();
  if (c) co_await c->detach();
  if (c) c->stop();
  release_attachments();
}

}  // namespace korvane::core::session
