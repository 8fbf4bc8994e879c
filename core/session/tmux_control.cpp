// What a session does around its tmux client: its commands, the question
// whether the session is still at the server, the end of a client, the
// reattach, the fallback to an ordinary attach and the shell that takes the
// place of a session gone.
#include "core/session/tmux_session.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>

#include "common/async/hop.h"
#include "core/session/banner.h"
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

// The window and pane the session showed last: a new client shows them again.
std::pair<std::optional<std::string>, std::optional<std::string>> shown_place(const TmuxSession& s) {
  for (const auto& w : s.layout_snapshot().windows)
    if (w.active) {
      for (const auto& p : w.panes)
        if (p.active) return {w.id, p.id};
      return {w.id, std::nullopt};
    }
  return {};
}

asio::awaitable<void> pause(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

CodedError coded(const MuxError& e) { return CodedError::from_mux(e); }

}  // namespace

namespace {

// A terminal opened on the session's connection shown as one of the session's.
Result<TmuxPaneView> adopt(const std::shared_ptr<Session>& session, const std::shared_ptr<RemoteSession>& backend,
                           const std::shared_ptr<TerminalLink>& link) {
  auto attachment = std::make_shared<Attachment>(link->id(), session, link->terminal(),
                                                 [weak = std::weak_ptr<RemoteSession>(backend), id = link->id()] {
                                                   if (auto b = weak.lock()) b->drop_terminal(id);
                                                 });
  auto registry = session->registry();
  if (!registry || !registry->attach(session, attachment)) {
    attachment->take();
    return std::unexpected(CodedError::core(ErrorCode::connection_lost));
  }
  return TmuxPaneView{"", link->id(), link};
}

}  // namespace

// ---- the session control ----

asio::awaitable<Result<mux::tmux::CreatedIds>> SessionControl::run_command(std::shared_ptr<TmuxSession> state,
                                                                          mux::tmux::MuxCommand command) {
  // A session command acts on the session this link is attached to, never on
  // one the caller named: a stale id could rename or end another session.
  auto own_session = [&](std::string& id) -> bool {
    id = state->layout_snapshot().session_id;
    return !id.empty();
  };
  if (auto* r = std::get_if<mux::tmux::encode::RenameSession>(&command); r && !own_session(r->session))
    co_return std::unexpected(CodedError::core(ErrorCode::connection_lost));
  if (auto* k = std::get_if<mux::tmux::encode::KillSession>(&command); k && !own_session(k->session))
    co_return std::unexpected(CodedError::core(ErrorCode::connection_lost));
  CO_TRY(client, state->control_handle());
  auto running = client->command(std::move(command));
  auto r = co_await std::move(running);
  if (!r) co_return std::unexpected(coded(r.error()));
  co_return *r;
}

asio::awaitable<control::Existence> SessionControl::remote_session_exists(std::shared_ptr<TmuxSession> state) {
  auto asking = exists_on(state, state->connection());
  co_return co_await std::move(asking);
}

asio::awaitable<control::Existence> SessionControl::exists_on(std::shared_ptr<TmuxSession> state,
                                                              std::shared_ptr<ssh::connection::Connection> conn) {
  std::string path;
  std::optional<std::string> socket;
  std::optional<control::ExpectedSession> remembered;
  {
    std::lock_guard l(state->start_mu_);
    path = state->start_.tmux_path;
    socket = state->start_.socket;
    remembered = state->remembered_;
  }
  if (!remembered || !conn) co_return control::Existence::unknown;
  SshTransport transport(conn);
  auto asking = control::remote_session_exists(transport, path, socket, *remembered);
  auto answer = co_await async::run_on(conn->executor(), std::move(asking));
  co_return answer;
}

asio::awaitable<void> SessionControl::on_client_ended(control::Outcome outcome, std::shared_ptr<TmuxSession> state,
                                                      std::uint64_t generation) {
  {
    std::lock_guard l(state->client_mu_);
    if (generation != state->generation_) co_return;
    // This client serves no more: commands fail until the next one is up,
    // and its resizer and input task end with it.
    state->client_.reset();
    state->resizer_.reset();
    state->client_run_.cancel();
  }
  if (state->ended_.load()) co_return;
  auto session = state->session_.lock();
  if (!session || session->closing()) co_return;
  using K = control::EndStep::Kind;
  const bool restartable = outcome == control::Outcome::exited || outcome == control::Outcome::lost;
  auto conn = state->connection();
  const bool closed = restartable && (!conn || conn->phase()->get() == ssh::connection::kClosed);
  auto exists = control::Existence::unknown;
  if (restartable && !closed) {
    auto asking = remote_session_exists(state);
    exists = co_await std::move(asking);
  }
  {
    // A reattach meanwhile (the session's recovery) brought a client: this end is over.
    std::lock_guard l(state->client_mu_);
    if (generation != state->generation_ || state->client_ || state->reattaching_.load()) co_return;
  }
  control::EndStep step;
  {
    std::lock_guard l(state->limiter_mu_);
    // A lost client whose server cannot even be asked went with its
    // connection: the session's recovery brings it back (a reattach tried
    // here meanwhile would fail over the dead connection and fall back).
    const bool with_connection = closed || (outcome == control::Outcome::lost && exists == control::Existence::unknown);
    step = control::decide_end(outcome, with_connection, exists, state->limiter_, std::chrono::steady_clock::now());
  }
  switch (step.kind) {
    case K::nothing: co_return;
    case K::closed: {
      state->set_phase(SessionPhase::closed);
      // A recovery that finished before this end was seen brought a new
      // connection already: the watcher of new connections would miss it.
      auto now = state->connection();
      if (now && now != conn && now->phase()->get() == ssh::connection::kReady) {
        auto again = reattach(state, std::move(now));
        co_await std::move(again);
      }
      co_return;
    }
    case K::gone:
      state->set_phase(SessionPhase::gone);
      state->release_attachments();
      co_return;
    case K::reattach: {
      state->set_phase(SessionPhase::closed);
      if (step.delay.count() > 0) {
        state->restarts_.fetch_add(1);
        co_await pause(step.delay);
      }
      auto again = reattach(state, state->connection());
      co_await std::move(again);
      co_return;
    }
    case K::fall_back: {
      state->fell_back_.store(true);
      auto falling = fall_back_to_attach(state);
      co_await std::move(falling);
      co_return;
    }
  }
}

asio::awaitable<void> SessionControl::reattach(std::shared_ptr<TmuxSession> state,
                                               std::shared_ptr<ssh::connection::Connection> conn) {
  // One reattach at a time: the end of a client and a new connection may both ask.
  if (state->reattaching_.exchange(true)) co_return;
  struct Done {
    std::atomic<bool>& flag;
    ~Done() { flag.store(false); }
  } done{state->reattaching_};
  auto [window, pane] = shown_place(*state);
  for (;;) {
    if (state->ended_.load()) co_return;
    if (!conn) {
      state->set_phase(SessionPhase::closed);
      co_return;
    }
    auto starting = state->start_client(conn);
    auto c = co_await std::move(starting);
      if (!c) {
      if (state->session_.expired()) co_return;
      const auto code = coded(c.error()).code;
      if (code == ErrorCode::protocol_error) {
        std::optional<std::chrono::milliseconds> delay;
        {
          std::lock_guard l(state->limiter_mu_);
          delay = state->limiter_.admit(std::chrono::steady_clock::now());
        }
        if (delay) {
          state->restarts_.fetch_add(1);
          state->set_phase(SessionPhase::closed);
          co_await pause(*delay);
          conn = state->connection();
          continue;
        }
        state->fell_back_.store(true);
        auto falling = fall_back_to_attach(state);
        co_await std::move(falling);
        co_return;
      }
      if (c.error().kind == MuxError::Kind::session_gone) {
        state->set_phase(SessionPhase::gone);
        state->release_attachments();
        co_return;
      }
      auto asking = remote_session_exists(state);
      if (co_await std::move(asking) == control::Existence::no) {
        state->set_phase(SessionPhase::gone);
        state->release_attachments();
        co_return;
      }
      // Another failure (tmux slow to answer, the channel refused): tried again
      // after a pause that grows, the third failure in a row falls back.
      const auto failures = state->reattach_failures_.fetch_add(1) + 1;
      if (failures >= 3) {
        state->fell_back_.store(true);
        auto falling = fall_back_to_attach(state);
        co_await std::move(falling);
        co_return;
      }
      state->set_phase(SessionPhase::closed);
      co_await pause(std::chrono::seconds(failures));
      conn = state->connection();
      continue;
    }
    state->reattach_failures_.store(0);
    state->set_phase(SessionPhase::open);
    auto selecting = select_again(state, *c, std::move(window), std::move(pane));
    co_await std::move(selecting);
    co_return;
  }
}

asio::awaitable<void> SessionControl::select_again(std::shared_ptr<TmuxSession> state,
                                                   std::shared_ptr<control::Client> c, std::optional<std::string> window,
                                                   std::optional<std::string> pane) {
  bool keep = false;
  {
    std::lock_guard l(state->start_mu_);
    keep = state->start_.keep_selection;
  }
  if (!window || keep) co_return;
  auto ready = c->wait_ready();
  if (!co_await std::move(ready)) co_return;
  for (const auto& w : c->layout_snapshot().windows) {
    if (w.id != *window) continue;
    if (!w.active) {
      auto selecting = run_command(state, encode::SelectWindow{w.id});
      (void)co_await std::move(selecting);
    }
    if (pane)
      for (const auto& p : w.panes)
        if (p.id == *pane && !p.active) {
          auto selecting = run_command(state, encode::SelectPane{p.id});
          (void)co_await std::move(selecting);
        }
  }
}

asio::awaitable<MuxRecovery::Found> SessionControl::attach_on_recovery(
    std::shared_ptr<TmuxSession> state, std::shared_ptr<ssh::connection::Connection> conn) {
  using Found = MuxRecovery::Found;
  auto ask = [](std::shared_ptr<TmuxSession> state,
                std::shared_ptr<ssh::connection::Connection> conn) -> asio::awaitable<Found> {
    auto asking = exists_on(std::move(state), std::move(conn));
    switch (co_await std::move(asking)) {
      case control::Existence::yes: co_return Found::yes;
      case control::Existence::no: co_return Found::gone;
      case control::Existence::unknown: break;
    }
    co_return Found::unknown;
  };
  state->attached_by_recovery_.store(false);
  bool known = false;
  {
    std::lock_guard l(state->start_mu_);
    known = state->remembered_.has_value();
  }
  // Nothing attached yet, or a reattach under way: the server is only asked.
  if (!conn || !known || state->reattaching_.exchange(true)) {
    auto asking = ask(state, conn);
    co_return co_await std::move(asking);
  }
  {
    struct Done {
      std::atomic<bool>& flag;
      ~Done() { flag.store(false); }
    } done{state->reattaching_};
    auto [window, pane] = shown_place(*state);
    auto starting = state->start_client(conn);
    auto c = co_await std::move(starting);
    if (c) {
      state->reattach_failures_.store(0);
      state->set_phase(SessionPhase::open);
      state->attached_by_recovery_.store(true);
      asio::co_spawn(conn->executor(), select_again(state, *c, std::move(window), std::move(pane)), asio::detached);
      co_return Found::yes;
    }
    if (c.error().kind == MuxError::Kind::session_gone) co_return Found::gone;
  }
  auto asking = ask(state, conn);
  co_return co_await std::move(asking);
}

namespace {

// The ordinary attach of the session last seen, on the window and pane the
// user had when they are still there.
std::string attach_where_left(const mux::tmux::SessionTarget& target, const mux::tmux::control::Model& model) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> live;
  std::optional<std::uint32_t> window;
  std::uint32_t pane = UINT32_MAX;
  for (const auto& w : model.windows) {
    const auto wn = mux::tmux::parser::sigil_number(w.id, '@');
    if (!wn) continue;
    if (w.active) window = *wn;
    for (const auto& p : w.panes) {
      const auto pn = mux::tmux::parser::sigil_number(p.id, '%');
      if (!pn) continue;
      live.emplace_back(*wn, *pn);
      if (w.active && p.active) pane = *pn;
    }
  }
  return window ? target.attach_command_for(*window, pane, live) : target.attach_command;
}

}  // namespace

asio::awaitable<Result<TmuxPaneView>> SessionControl::open_ordinary(std::shared_ptr<TmuxSession> state) {
  auto session = state->session_.lock();
  auto backend = session ? std::dynamic_pointer_cast<RemoteSession>(session->backend()) : nullptr;
  if (!backend) co_return std::unexpected(CodedError::core(ErrorCode::connection_lost));
  TerminalSettings settings;
  mux::MuxResult<std::string> command = mux::invalid_input();
  {
    std::lock_guard l(state->start_mu_);
    settings = state->start_.terminal;
    settings.size.cols = std::max<std::uint16_t>(settings.size.cols, 1);
    settings.size.rows = std::max<std::uint16_t>(settings.size.rows, 1);
    auto prefix = encode::tmux_invocation(state->start_.tmux_path, state->start_.socket);
    auto* made = std::get_if<encode::NewSession>(&state->start_.target);
    auto target = state->remembered_ ? encode::target_id(state->remembered_->id)
                  : made             ? encode::checked_name(made->name)
                                     : mux::invalid_input();
    if (!prefix) command = mux::invalid_input();
    else if (!target) command = std::unexpected(target.error());
    else command = *prefix + (state->remembered_ ? " attach-session -t " : " new-session -s ") + *target;
  }
  if (!command) co_return std::unexpected(coded(command.error()));
  std::optional<mux::tmux::SessionTarget> target;
  {
    std::lock_guard l(state->start_mu_);
    if (state->remembered_) target = state->target_;
  }
  // Guarded: a session that took the id after a server restart is not attached.
  if (target) command = attach_where_left(*target, state->layout_snapshot());
  auto opening = backend->open_terminal(*command, settings, state->events_);
  CO_TRY(link, co_await std::move(opening));
  co_return adopt(session, backend, link);
}

asio::awaitable<void> SessionControl::shell_instead(std::shared_ptr<TmuxSession> state) {
  auto session = state->session_.lock();
  auto backend = session ? std::dynamic_pointer_cast<RemoteSession>(session->backend()) : nullptr;
  std::optional<TmuxPaneView> opened;
  if (backend && !state->ended_.load()) {
    TerminalSettings settings;
    {
      std::lock_guard l(state->start_mu_);
      settings = state->start_.terminal;
    }
    settings.size.cols = std::max<std::uint16_t>(settings.size.cols, 1);
    settings.size.rows = std::max<std::uint16_t>(settings.size.rows, 1);
    auto opening = backend->open_terminal(std::nullopt, settings, state->events_);
    auto link = co_await std::move(opening);
    if (link) {
      // Said first, as a plain tab's new shell after a reconnect says it.
      const auto banner = recovery_banner(BannerKind::NewShell, std::nullopt, backend->german());
      const auto terminal = (*link)->terminal();
      auto feeding = feed_when_room(terminal, banner);
      (void)co_await std::move(feeding);
      if (auto view = adopt(session, backend, *link)) opened = std::move(*view);
    }
  }
  {
    std::lock_guard l(state->panes_mu_);
    state->fallback_ = opened;
  }
  if (auto client = state->take_client()) client->stop();
  // The shell is the session's terminal before the panes let go: the
  // connection stays for it.
  state->set_phase(SessionPhase::gone);
  state->release_attachments();
}

asio::awaitable<void> SessionControl::fall_back_to_attach(std::shared_ptr<TmuxSession> state) {
  std::optional<TmuxPaneView> opened;
  if (state->session_key()) {
    auto opening = open_ordinary(state);
    if (auto r = co_await std::move(opening)) opened = std::move(*r);
  }
  if (opened) {
    std::lock_guard l(state->panes_mu_);
    state->fallback_ = opened;
  }
  state->set_phase(SessionPhase::fell_back);
  if (!opened) co_return;
  // The ordinary terminal shows the session now: a client still up goes.
  if (auto client = state->take_client()) client->stop();
  state->release_attachments();
}

std::optional<TmuxStart> start_for_key(std::string_view key) {
  auto parts = mux::tmux::parse_session_key(key);
  if (!parts) return std::nullopt;
  TmuxStart start;
  start.socket = std::move(parts->socket);
  start.target = mux::tmux::encode::ExistingSession{"$" + std::to_string(parts->id), std::uint64_t(parts->created), false};
  return start;
}

}  // namespace korvane::core::session
