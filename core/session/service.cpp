/*
 * Opens terminals on local shells and on dialled connections, and answers for them afterwards by
 * session or attachment id. A successful open starts the shell or dials, creates a session in the
 * registry, gives it a backend, attaches the terminal and remembers its link; a failure on the way
 * undoes the steps before it. Later calls look the id up again, and those that need a connection
 * cast the backend to RemoteSession. mu_ guards the shutdown flag and the last network and suspend
 * reports, links_mu_ the map of links. Closing everything sets the flag under mu_ before it
 * empties the registry.
 */
#include "core/session/service.h"

#include <typeinfo>

#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>

#include "common/async/strand.h"

#include "core/session/local_session.h"
#include "ssh/connection/directory_report.h"

namespace korvane::core::session {
namespace {
// Closes at once, whatever is attached.
void close_in(SessionRegistry& registry, const RecordId& session) {
  auto s = registry.find(session);
  if (!s) return;
  // Attachments are taken while the session still lists them; for a remote terminal this also
  // closes its channel.
  for (const auto& id : s->attached()) {
    if (auto a = registry.attachment(id)) a->take();
  }
  // A hold keeps a session open with no terminal showing it, so it is lifted before the detaches
  // below.
  s->set_held(false);
  for (const auto& id : s->attached()) registry.detach(s, id);
  // Covers a session that had no attachment at all, for which the loop above detached nothing.
  registry.detach(s, std::nullopt);
}
}  // namespace

// The registry is built from the member scheduler_, not the parameter, which has been moved from
// by then. This relies on scheduler_ being declared before registry_.
SessionService::SessionService(std::shared_ptr<Scheduler> scheduler, term::Dispatcher events,
                               pty::ShellSources sources)
    : scheduler_(std::move(scheduler)),
      events_(std::move(events)),
      sources_(std::move(sources)),
      registry_(std::make_shared<SessionRegistry>(scheduler_)) {}

SessionService::~SessionService() = default;

// The answer can be out of date as soon as the lock is released. It spares a shell start or a
// dial, but the check that decides is the one made under mu_ where a session is created.
bool SessionService::shutting_down() const {
  std::lock_guard lock(mu_);
  return shutting_down_;
}

Result<std::shared_ptr<TerminalLink>> SessionService::new_terminal(const TerminalSettings& settings) const {
  return TerminalLink::create(settings, events_);
}

Result<OpenedTerminal> SessionService::open_local_session(const LocalRequest& request) {
  if (shutting_down()) return std::unexpected(CodedError::core(ErrorCode::cancelled));
  auto command = pty::shell_command(request.shell, sources_);
  if (!command) return std::unexpected(CodedError::core(ErrorCode::invalid_input));
  auto link = TRY(new_terminal(request.terminal));
  auto backend = LocalShellBackend::start(*command, link, request.terminal.scrollback_lines);
  if (!backend) {
    // No backend took the terminal over, so it is closed here before the error goes back.
    link->terminal()->close();
    return std::unexpected(backend.error());
  }
  // Lets a test act in the gap between the shell's start and the check under the lock.
  if (before_enter_for_test) before_enter_for_test();
  // Shutdown may have begun while the shell started: it must not outlive it.
  const auto refuse = [&](CodedError e) -> Result<OpenedTerminal> {
    (*backend)->close();
    // This runs while mu_ is held, since both callers return from inside the locked block. Nothing
    // called here may lock mu_ again.
    link->terminal()->close();
    return std::unexpected(std::move(e));
  };
  std::shared_ptr<Session> s;
  {
    // The check and the creation share one lock. close_all_sessions sets the flag under the same
    // mutex before it empties the registry, so a new session is either refused here or found
    // there.
    std::lock_guard lock(mu_);
    if (shutting_down_) return refuse(CodedError::core(ErrorCode::cancelled));
    Session::Options o;
    o.kind = SessionKind::Local;
    o.title = request.title;
    o.auto_reconnect = false;
    auto created = registry_->create(std::move(o), Instant(0));
    if (!created) return refuse(created.error());
    s = *created;
  }
  s->set_backend(*backend);
  auto attachment = std::make_shared<Attachment>(link->id(), s, link->terminal());
  // The lock is released by now, so the session may have begun closing and the attach can fail.
  // The registry entry, the session and the terminal are then each undone by hand.
  if (auto r = registry_->attach(s, attachment); !r) {
    registry_->remove(s->id());
    s->close();
    link->terminal()->close();
    return std::unexpected(r.error());
  }
  remember(link);
  return OpenedTerminal{s->id(), link->id(), link};
}

namespace {

// Taking a remote terminal's attachment closes its channel too.
std::function<void()> release_of(const std::shared_ptr<RemoteSession>& backend, RecordId terminal) {
  // A weak pointer, so an attachment does not keep the backend alive; once the backend is gone
  // there is no channel left to drop.
  return [weak = std::weak_ptr<RemoteSession>(backend), terminal] {
    if (auto b = weak.lock()) b->drop_terminal(terminal);
  };
}

}  // namespace

asio::awaitable<Result<OpenedTerminal>> SessionService::open_session(RemoteRequest request) {
  if (shutting_down()) co_return std::unexpected(CodedError::core(ErrorCode::cancelled));
  // The session, its connection and its channels keep to one strand: the
  // caller's when it runs on one, else one made here before the dial. Dialled
  // from a plain executor, the connection got a strand of its own and the
  // session's pumps another, and their writes met in the packet being built.
  if (auto ex = co_await asio::this_coro::executor; ex.target_type() != typeid(async::Strand))
    co_return co_await asio::co_spawn(async::make_strand(ex), open_session(std::move(request)), asio::use_awaitable);
  // A child of the service's token, which shutdown cancels, so a dial still under way is told to
  // stop.
  const Cancel cancel = token_.child();
  auto dialled = co_await request.dial(cancel);
  if (!dialled) co_return std::unexpected(CodedError::from_ssh(dialled.error()));
  auto transport = *dialled;
  std::shared_ptr<Session> s;
  {
    // Same rule as for a local shell: flag and creation under one lock. The block must stay free
    // of co_await, or the mutex would be held while the coroutine is suspended. The connection has
    // no session to close it yet, so each early return closes it itself.
    std::lock_guard lock(mu_);
    if (shutting_down_) {
      transport->close();
      co_return std::unexpected(CodedError::core(ErrorCode::cancelled));
    }
    Session::Options o;
    o.kind = request.command ? SessionKind::Command : SessionKind::Shell;
    o.host = request.host;
    o.title = request.title;
    o.auto_reconnect = request.auto_reconnect;
    o.net_wait_mode = request.net_wait_mode;
    // Steady time counted from the clock's epoch, so setting the system clock does not shift the
    // times the policy is given.
    const Instant now = std::chrono::steady_clock::now().time_since_epoch();
    auto created = registry_->create(std::move(o), now);
    if (!created) {
      transport->close();
      co_return std::unexpected(created.error());
    }
    s = *created;
    // The reports only reach sessions that exist when they arrive, so the last ones are replayed
    // here. The network report goes in before Connected and the suspend report after it; either is
    // skipped if none has come yet.
    s->with_policy([&](ReconnectPolicy& p) {
      if (network_) p.handle(*network_, now, 0, 0);
      p.handle(ReconnectEvent::of(EventType::Connected), now, 0, 0);
      if (suspend_) p.handle(ReconnectEvent::suspend(*suspend_), now, 0, 0);
      return 0;
    });
    s->health_changed();
    // The sink is read when the wait comes, so one set later still hears it.
    request.options.interrupted = [cell = interrupted_, id = s->id(), host = request.host] {
      InterruptedSink sink;
      {
        std::lock_guard lock(cell->mu);
        sink = cell->sink;
      }
      // Called on a copy with the lock released, so a sink may itself call on_interrupted without
      // locking the same mutex twice.
      if (sink) sink(id, host);
    };
  }
  // A gate supplied by the caller is kept; otherwise the sessions of this service share one.
  if (!request.options.dial_gate) request.options.dial_gate = dial_gate_;
  // The weak pointer keeps this callback, which lives in the backend's options, from holding the
  // registry alive.
  request.options.given_up_for_good = [registry = std::weak_ptr<SessionRegistry>(registry_), id = s->id()] {
    if (auto r = registry.lock()) close_in(*r, id);
  };
  // This is a strand by now, because a call from any other executor was started again on one
  // above.
  auto ex = co_await asio::this_coro::executor;
  auto backend = std::make_shared<RemoteSession>(ex, s, std::move(request.dial), transport, request.options);
  // Set before the channel opens, so that network and suspend reports arriving during the open
  // already find this backend through the session.
  s->set_backend(backend);
  // A folder only applies to a login shell: a request with both the command "top" and the folder
  // "/srv" runs top and ignores the folder.
  auto folder = request.command ? std::nullopt : std::move(request.folder);
  auto link = co_await backend->open_terminal(request.command, request.terminal, events_, std::move(folder));
  if (!link) {
    registry_->remove(s->id());
    s->close();
    co_return std::unexpected(link.error());
  }
  auto attachment = std::make_shared<Attachment>((*link)->id(), s, (*link)->terminal(), release_of(backend, (*link)->id()));
  if (auto r = registry_->attach(s, attachment); !r) {
    registry_->remove(s->id());
    s->close();
    (*link)->terminal()->close();
    co_return std::unexpected(r.error());
  }
  // Started only after the attach succeeded, so a failed open goes back to the caller as an error
  // and not into a recovery.
  backend->start_health();
  remember(*link);
  co_return OpenedTerminal{s->id(), (*link)->id(), *link};
}

// Parameters are taken by value because the coroutine may still run after the caller's statement
// has ended, when a reference could dangle.
asio::awaitable<Result<OpenedTerminal>> SessionService::add_terminal(RecordId session, TerminalSettings settings,
                                                                     std::optional<std::string> folder) {
  co_return co_await add_terminal_running(session, std::nullopt, settings, std::move(folder));
}

asio::awaitable<Result<OpenedTerminal>> SessionService::add_command_terminal(RecordId session, std::string command,
                                                                             TerminalSettings settings,
                                                                             ChannelWrap wrap) {
  co_return co_await add_terminal_running(session, std::move(command), settings, std::nullopt, std::move(wrap));
}

asio::awaitable<Result<OpenedTerminal>> SessionService::add_terminal_running(RecordId session,
                                                                             std::optional<std::string> command,
                                                                             TerminalSettings settings,
                                                                             std::optional<std::string> folder,
                                                                             ChannelWrap wrap) {
  CO_TRY(use, registry_->get(session));
  auto backend = std::dynamic_pointer_cast<RemoteSession>(use.get()->backend());
  // Only a remote backend can carry a second terminal, so a local session is answered with
  // unsupported.
  if (!backend) co_return std::unexpected(CodedError::core(ErrorCode::unsupported));
  CO_TRY(link, co_await backend->open_terminal(std::move(command), settings, events_, std::move(folder), std::move(wrap)));
  auto attachment =
      std::make_shared<Attachment>(link->id(), use.get(), link->terminal(), release_of(backend, link->id()));
  // Unlike in open_session, a failure leaves the session alone, since it was there before this
  // call and may show other terminals.
  if (auto r = registry_->attach(use.get(), attachment); !r) {
    // The session began closing while the channel opened: the new terminal goes.
    attachment->take();
    co_return std::unexpected(r.error());
  }
  remember(link);
  co_return OpenedTerminal{session, link->id(), link};
}

asio::awaitable<Result<OpenedTerminal>> SessionService::reopen_last(RecordId session, ReopenTarget target,
                                                                    std::uint8_t mode, TerminalSettings settings,
                                                                    Cancel cancel) {
  if (cancel.is_cancelled()) co_return std::unexpected(CodedError::core(ErrorCode::cancelled));
  // Multiplexer targets belong to the hub's side.
  if (target.kind != ReopenTarget::Kind::Plain) {
    // Without a reattach handler these targets end as cancelled, the same code a cancelled call
    // gives.
    if (!reattach_) co_return std::unexpected(CodedError::core(ErrorCode::cancelled));
    auto reattaching = reattach_(session, std::move(target), mode, settings, cancel);
    co_return co_await std::move(reattaching);
  }
  // A plain target carries no text; one that does is turned down before a channel is opened. The
  // mode is not looked at on this path.
  if (target.text) co_return std::unexpected(CodedError::core(ErrorCode::unsupported));
  auto r = co_await add_terminal(session, settings);
  // add_terminal does not take the token, so a cancel during the open is noticed only here. The
  // terminal that did open is detached again; if the open failed, its own error is returned.
  if (cancel.is_cancelled() && r) {
    detach(r->attachment);
    co_return std::unexpected(CodedError::core(ErrorCode::cancelled));
  }
  co_return r;
}

// The map holds weak pointers and does not keep links alive. Dead entries are swept at each
// insert: with three entries of which two have expired, adding a fourth leaves two.
void SessionService::remember(const std::shared_ptr<TerminalLink>& link) {
  std::lock_guard lock(links_mu_);
  std::erase_if(links_, [](const auto& kv) { return kv.second.expired(); });
  links_[link->id()] = link;
}

std::shared_ptr<TerminalLink> SessionService::link(const RecordId& attachment) const {
  std::lock_guard lock(links_mu_);
  auto it = links_.find(attachment);
  // Null stands both for an id that was never remembered and for a link that has since been
  // destroyed.
  return it == links_.end() ? nullptr : it->second.lock();
}

std::optional<SavedTerminalTab> SessionService::saved_tab(const RecordId& attachment) const {
  auto a = registry_->attachment(attachment);
  auto s = a ? a->session().lock() : nullptr;
  auto l = link(attachment);
  // An ended terminal is not saved, nor is one whose session or link is gone.
  if (!s || !l || l->ended()) return std::nullopt;
  SavedTerminalTab t;
  // When the system gives no folder for a local shell, the directory reported by the terminal is
  // tried below, which is also the only source for a remote one.
  t.title = s->title();
  // A local shell's folder is read from the system: most shells never report it.
  if (auto local = std::dynamic_pointer_cast<LocalShellBackend>(s->backend())) t.cwd = local->working_directory();
  // OSC 7 gives a file URL with escapes; a report that is no plain path is not kept.
  if (!t.cwd)
    if (auto wd = l->working_directory()) t.cwd = ssh::parse_file_url_path(*wd);
  t.local = s->kind() == SessionKind::Local;
  t.host_id = s->host();
  t.tab_id = attachment;
  return t;
}

bool SessionService::ended(const RecordId& attachment) const {
  auto a = registry_->attachment(attachment);
  auto l = link(attachment);
  // An unknown attachment counts as ended, so callers need no separate check for one.
  return !a || !l || l->ended();
}

bool SessionService::runs_a_program(const RecordId& attachment) const {
  if (ended(attachment)) return false;
  auto a = registry_->attachment(attachment);
  auto s = a ? a->session().lock() : nullptr;
  // Checked again because the attachment may have gone since ended() looked.
  if (!s) return false;
  if (auto local = std::dynamic_pointer_cast<LocalShellBackend>(s->backend())) return local->runs_a_program();
  // Nothing here can see what runs on the server, so a live remote terminal counts as busy even
  // when its shell sits at the prompt.
  return true;
}

void SessionService::report_network(bool online, std::uint8_t route, std::uint64_t epoch) {
  const auto e = ReconnectEvent::route_report(online, route, epoch);
  {
    std::lock_guard lock(mu_);
    // Stored before the loop, so a session created from now on starts with this report. The lock
    // is released before the backends are called.
    network_ = e;
  }
  for (const auto& s : registry_->sessions()) {
    if (auto b = std::dynamic_pointer_cast<RemoteSession>(s->backend())) b->report(e);
  }
}

void SessionService::report_suspend(std::uint8_t kind) {
  const auto e = ReconnectEvent::suspend(kind);
  {
    std::lock_guard lock(mu_);
    // The latest kind replaces the one before and is replayed to sessions created later, as with
    // the network report.
    suspend_ = kind;
  }
  for (const auto& s : registry_->sessions()) {
    if (auto b = std::dynamic_pointer_cast<RemoteSession>(s->backend())) b->report(e);
  }
}

void SessionService::on_interrupted(InterruptedSink sink) {
  std::lock_guard lock(interrupted_->mu);
  interrupted_->sink = std::move(sink);
}

Result<void> SessionService::retry(const RecordId& session) {
  auto s = registry_->find(session);
  auto b = s ? std::dynamic_pointer_cast<RemoteSession>(s->backend()) : nullptr;
  // An unknown session and a local one both give not_found, as neither has a connection to
  // recover.
  if (!b) return std::unexpected(CodedError::core(ErrorCode::not_found));
  // A retry after a changed key was refused: the user has seen both keys, and
  // the known hosts decide now (a replaced key signs in, the old one asks).
  if (s->health().failure_kind == kKindHostKeyChanged) b->forget_accepted_key();
  // Comes after the key is forgotten, because this event may start the next dial and that dial
  // must already go by the known hosts.
  b->report(ReconnectEvent::of(EventType::RetryNow));
  return {};
}

Result<void> SessionService::stop_recovery(const RecordId& session) {
  auto s = registry_->find(session);
  auto b = s ? std::dynamic_pointer_cast<RemoteSession>(s->backend()) : nullptr;
  if (!b) return std::unexpected(CodedError::core(ErrorCode::not_found));
  // Success means the event was handed to the backend; nothing here waits for the recovery to
  // stop.
  b->report(ReconnectEvent::of(EventType::Stop));
  return {};
}

void SessionService::detach(const RecordId& attachment) {
  auto a = registry_->attachment(attachment);
  // An unknown attachment is ignored, as is one whose session no longer exists.
  if (!a) return;
  if (auto s = a->session().lock()) registry_->detach(s, attachment);
}

Result<void> SessionService::resize(const RecordId& attachment, term::GridSize size) {
  auto a = registry_->attachment(attachment);
  auto t = a ? a->terminal() : nullptr;
  if (!t) return std::unexpected(CodedError::core(ErrorCode::not_found));
  // The view's size change: the terminal tells the shell or channel once it settles.
  const auto st = t->resize_view(size.packed());
  if (st != term::TermStatus::done) return std::unexpected(term::to_coded(st));
  return {};
}

Result<void> SessionService::send_input(const RecordId& attachment, SessionInput input, bool allow_restricted) {
  // The text moves into its holder before any check, so a refused or undeliverable input is held
  // there too and released on return.
  term::WipedBytes bytes(std::move(input.text));
  const bool submit = input.submit;
  // Permission comes before the lookup, so a refused input gives permission_denied even when the
  // attachment does not exist.
  if (refused(input, allow_restricted)) return std::unexpected(CodedError::core(ErrorCode::permission_denied));
  auto a = registry_->attachment(attachment);
  auto t = a ? a->terminal() : nullptr;
  // A missing terminal reads as a lost connection here, while resize reports not_found for the
  // same case.
  if (!t) return std::unexpected(CodedError::core(ErrorCode::connection_lost));
  const auto st = t->perform(term::op::InputText{submit, true, std::move(bytes)});
  switch (st) {
    case term::TermStatus::done: return {};
    case term::TermStatus::closed: return std::unexpected(CodedError::core(ErrorCode::connection_lost));
    case term::TermStatus::busy: return std::unexpected(CodedError::core(ErrorCode::resource_exhausted));
    // Any other status, including one added to the enum later, is reported as invalid input.
    default: return std::unexpected(CodedError::core(ErrorCode::invalid_input));
  }
}

Result<void> SessionService::hold(const RecordId& session, bool held) {
  auto s = registry_->find(session);
  if (!s) return std::unexpected(CodedError::core(ErrorCode::not_found));
  s->set_held(held);
  if (!held) {
    // Nothing waits for a takeover any more; a session that no terminal shows
    // by now closes, as it would have without the hold.
    s->set_takeover_needed(false);
    // With no attachment named, this only lets the registry decide whether the session should
    // close now.
    registry_->detach(s, std::nullopt);
  }
  return {};
}

void SessionService::close_session(const RecordId& session) { close_in(*registry_, session); }

std::vector<TabSnapshot> SessionService::tabs() const {
  std::vector<TabSnapshot> out;
  for (const auto& s : registry_->sessions()) {
    // One entry per terminal: a session showing two gives two entries with the same session id,
    // and a held session showing none gives no entry.
    for (const auto& id : s->attached())
      out.push_back({s->id(), id, s->kind(), s->host(), s->title(), s->health(), s->held()});
  }
  return out;
}

std::optional<CodedError> SessionService::last_failure(const RecordId& session) const {
  auto s = registry_->find(session);
  if (!s) return std::nullopt;
  return s->last_failure();
}

std::optional<HealthStatus> SessionService::status(const RecordId& session) const {
  auto s = registry_->find(session);
  // A local shell has no connection, so no health to report.
  if (!s || s->kind() == SessionKind::Local) return std::nullopt;
  return s->health();
}

void SessionService::close_all_sessions() {
  {
    std::lock_guard lock(mu_);
    // The flag must be up before close_all runs; otherwise an open in progress could add a session
    // after the registry was emptied.
    shutting_down_ = true;
  }
  auto taken = registry_->close_all();
  // One at a time; close is idempotent, so a close already queued by a detach is harmless.
  // Local shells are not given the tab's grace: the program is quitting.
  for (auto& s : taken.sessions) {
    // Must come before the general close below, which would otherwise begin with the usual grace.
    if (auto local = std::dynamic_pointer_cast<LocalShellBackend>(s->backend())) local->close_quickly();
    s->close();
  }
  for (auto& a : taken.attachments) a->take();
}

Result<void> SessionService::shutdown(const std::function<Result<void>()>& save_workspace,
                                      const std::function<void()>& stop_sync) {
  close_all_sessions();
  Result<void> saved{};
  // Runs after the sessions were closed. A missing callback counts as a successful save.
  if (save_workspace) saved = save_workspace();
  // Stopping sync and cancelling the core's tasks do not depend on the save.
  if (stop_sync) stop_sync();
  dial_gate_->close();
  // Reaches open_session calls that are still dialling, as each one passes a child of this token
  // to its dial.
  token_.cancel();
  // A failed save is reported only now, when the remaining steps have been carried out.
  return saved;
}

}  // namespace korvane::core::session
