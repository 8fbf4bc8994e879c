/*
 * Keeps sessions, their terminals and their reconnect state, and decides when a session nobody
 * shows is closed or held. A session enters through the registry's create, gains terminals through
 * attach and loses them through detach, which closes it, arms a hold timer or leaves it to its
 * last borrower. State changes go into a shared cell that a coroutine follows to tell the health
 * listener. The registry's lock is taken before a session's attached lock, and callbacks run after
 * both are released, so they may call back in.
 */
#include "core/session/session.h"

#include "core/session/sftp_handles.h"

#include "common/async/watch.h"

#include <limits>

#include "ssh/connection/connection.h"
#include "term/binding/terminal.h"

namespace korvane::core::session {
namespace {

// The reason a given-up state tells, in the numbers its readers know.
std::uint32_t given_up_reason(FailReason r, std::uint8_t kind) {
  // Only failure_kind passes the policy's own number through; the other reasons map to fixed
  // codes, and none shares 0 with connect_failed.
  switch (r) {
    case FailReason::none:
    case FailReason::connect_failed: return 0;
    case FailReason::window_used: return 1;
    case FailReason::network_timed_out: return 2;
    case FailReason::user_wait_refused: return 3;
    case FailReason::cancelled: return 9;
    case FailReason::failure_kind: return kind;
  }
  return 0;
}

// The detail field has two meanings: the reason code once the policy has failed, the attempt
// number otherwise. A negative due time is clamped to 0 first, because casting -1 to unsigned
// would give a time in the far future. For a live session the caller holds health_mu_.
StateValue state_of(const ReconnectPolicy& p, bool closed) {
  StateValue v;
  v.kind = std::uint32_t(p.state());
  v.detail = p.state() == ReconnectState::Failed ? given_up_reason(p.reason(), p.failure_kind()) : p.attempt();
  v.value = std::uint64_t(std::max<std::int64_t>(p.next_attempt_at_ms(), 0));
  v.closed = closed;
  return v;
}

}  // namespace

// Example: kind 1 with detail 3 is told again when its value goes from 5000 to 7000, but kind 0
// with detail 3 is not, since only its detail counts. The closed flag is not compared, so a close
// that changes nothing else is not a change here.
bool state_changed(const StateValue& last, const StateValue& now) {
  const auto group = [](std::uint32_t kind) { return kind <= 2 ? 0u : kind; };
  if (group(last.kind) != group(now.kind)) return true;
  if (now.kind <= 2) {
    if (last.kind != now.kind) return true;
    if (now.kind == 0) return last.detail != now.detail;
    if (now.kind == 1) return last.detail != now.detail || last.value != now.value;
    return false;
  }
  // Only the low byte counts: details 0x02 and 0x102 would be the same reason.
  if (now.kind == std::uint32_t(ReconnectState::Failed)) return (last.detail & 0xff) != (now.detail & 0xff);
  return false;
}

Attachment::Attachment(RecordId id, std::weak_ptr<Session> session, std::shared_ptr<term::Terminal> terminal,
                       std::function<void()> on_take)
    : id_(id), session_(std::move(session)), terminal_(std::move(terminal)), on_take_(std::move(on_take)) {}

std::shared_ptr<term::Terminal> Attachment::terminal() const {
  std::lock_guard lock(mu_);
  return terminal_;
}

// Both parts must be gone, so an attachment built with neither a terminal nor a callback reads as
// taken from the start.
bool Attachment::taken() const {
  std::lock_guard lock(mu_);
  return !terminal_ && !on_take_;
}

void Attachment::take() {
  std::shared_ptr<term::Terminal> terminal;
  std::function<void()> on_take;
  {
    // Both members are emptied under the lock but used after it, so the callback may call
    // terminal() without deadlock, and a second take finds nothing to do. The explicit reset of
    // on_take_ matters: a moved-from std::function has an unspecified value, and taken() tests it.
    std::lock_guard lock(mu_);
    terminal = std::move(terminal_);
    on_take = std::move(on_take_);
    terminal_.reset();
    on_take_ = nullptr;
  }
  // The stream first, so that nothing feeds a closed terminal.
  if (on_take) on_take();
  if (terminal) terminal->close();
}

// The initialisers depend on the declaration order in the class: policy_ reads options_ (the
// parameter is already moved from), and state_ reads policy_.
Session::Session(RecordId id, Options options, std::weak_ptr<SessionRegistry> registry, Instant now)
    : id_(id),
      options_(std::move(options)),
      registry_(std::move(registry)),
      policy_(now, options_.auto_reconnect, options_.net_wait_mode),
      state_(std::make_shared<StateCell>(state_of(policy_, false))) {}

Session::~Session() {
  // The cell's writer is gone: a forwarder still waiting on it ends.
  auto last = state_->get().value;
  // A session that went through close() has written its closed value already; this covers one
  // dropped without it. The forwarder shares the cell, so the cell outlives this object.
  if (!last.closed) {
    last.closed = true;
    state_->set(last);
  }
}

std::shared_ptr<SessionSftp> Session::sftp() const {
  std::lock_guard lock(backend_mu_);
  // Made under the lock, so two first callers get the same object.
  if (!sftp_) sftp_ = std::make_shared<SessionSftp>();
  return sftp_;
}

void Session::set_backend(std::shared_ptr<SessionBackend> backend) {
  std::lock_guard lock(backend_mu_);
  backend_ = std::move(backend);
}

std::shared_ptr<SessionBackend> Session::backend() const {
  std::lock_guard lock(backend_mu_);
  return backend_;
}

std::vector<RecordId> Session::attached() const {
  std::lock_guard lock(attached_mu_);
  return {attached_.begin(), attached_.end()};
}

// One lock covers all the reads, so the fields belong to the same moment of the policy.
HealthStatus Session::health() const {
  std::lock_guard lock(health_mu_);
  return {policy_.state(), policy_.attempt(), policy_.reason(), policy_.failure_kind(), policy_.next_attempt_at_ms()};
}

std::optional<CodedError> Session::last_failure() const {
  std::lock_guard lock(health_mu_);
  return last_failure_;
}

void Session::set_last_failure(std::optional<CodedError> e) {
  std::lock_guard lock(health_mu_);
  last_failure_ = std::move(e);
}

// The closing flag goes up before the final state is written, so a later health_changed() also
// writes a closed value and cannot reopen the cell. The backend is moved out under its lock: a
// second call finds none and returns early, and close_count_ counts only closes that had a
// backend.
void Session::close() {
  closing_.store(true);
  std::shared_ptr<SessionBackend> backend;
  {
    std::lock_guard lock(backend_mu_);
    backend = std::move(backend_);
    backend_.reset();
  }
  {
    std::lock_guard lock(health_mu_);
    policy_.handle(ReconnectEvent::of(EventType::Stop), Instant(0), 0, 0);
    state_->set(state_of(policy_, true));
  }
  if (!backend) return;
  close_count_.fetch_add(1);
  backend->close();
}

SessionUse::SessionUse(std::shared_ptr<Session> s) : session_(std::move(s)) {
  if (session_) session_->users_.fetch_add(1);
}

SessionUse& SessionUse::operator=(SessionUse&& o) noexcept {
  if (this != &o) {
    // The session held so far is given back first, which may close it. Without the self-check
    // above, a self-move would drop its own session.
    release();
    session_ = std::move(o.session_);
  }
  return *this;
}

SessionUse::~SessionUse() { release(); }

void SessionUse::release() {
  // Emptying the member first makes a repeated release harmless, and the local reference keeps the
  // session alive through the detach below.
  auto s = std::move(session_);
  session_.reset();
  if (!s) return;
  // The last user of a detached session re-applies the detach rules.
  if (s->users_.fetch_sub(1) == 1 && s->detached_.load()) {
    if (auto reg = s->registry_.lock()) reg->detach(s, std::nullopt);
  }
}

SessionRegistry::SessionRegistry(std::shared_ptr<Scheduler> scheduler) : scheduler_(std::move(scheduler)) {}

Result<std::shared_ptr<Session>> SessionRegistry::create(Session::Options options, Instant now) {
  std::lock_guard lock(mu_);
  // Checked under the lock that close_all() takes, so no session can slip in after the registry
  // was emptied.
  if (closed_) return std::unexpected(CodedError::core(ErrorCode::cancelled));
  auto s = std::make_shared<Session>(RecordId::make(), std::move(options), weak_from_this(), now);
  sessions_[s->id()] = s;
  return s;
}

Result<SessionUse> SessionRegistry::get(const RecordId& id) {
  std::lock_guard lock(mu_);
  auto it = sessions_.find(id);
  if (closed_ || it == sessions_.end() || it->second->closing())
    return std::unexpected(CodedError::core(ErrorCode::cancelled));
  // The use is counted while mu_ is held, and detach() reads the count under the same lock, so a
  // session cannot be closed between the lookup and the count. The moved-from temporary is empty,
  // so its destructor does not re-enter detach() under the lock.
  return SessionUse(it->second);
}

// Unlike get(), this counts no use and also returns a session that is closing; an unknown id gives
// null.
std::shared_ptr<Session> SessionRegistry::find(const RecordId& id) const {
  std::lock_guard lock(mu_);
  auto it = sessions_.find(id);
  return it == sessions_.end() ? nullptr : it->second;
}

Result<std::shared_ptr<Session>> SessionRegistry::lookup_text(std::string_view text) const {
  auto id = TRY(RecordId::parse_or_invalid(text));
  std::lock_guard lock(mu_);
  auto it = sessions_.find(id);
  if (it == sessions_.end() || it->second->closing()) return std::unexpected(CodedError::core(ErrorCode::not_found));
  return it->second;
}

std::vector<std::shared_ptr<Session>> SessionRegistry::sessions() const {
  std::lock_guard lock(mu_);
  std::vector<std::shared_ptr<Session>> out;
  for (auto& [id, s] : sessions_) out.push_back(s);
  return out;
}

std::shared_ptr<Attachment> SessionRegistry::attachment(const RecordId& id) const {
  std::lock_guard lock(mu_);
  auto it = attachments_.find(id);
  return it == attachments_.end() ? nullptr : it->second;
}

Result<void> SessionRegistry::attach(const std::shared_ptr<Session>& s, std::shared_ptr<Attachment> a) {
  bool disarmed = false;
  std::shared_ptr<Attachment> replaced;
  {
    std::lock_guard lock(mu_);
    auto it = sessions_.find(s->id());
    // The pointer is compared as well as the id, so only the very object that is registered can
    // gain terminals.
    if (closed_ || s->closing() || it == sessions_.end() || it->second != s)
      return std::unexpected(CodedError::core(ErrorCode::cancelled));
    std::lock_guard attached(s->attached_mu_);
    s->attached_.insert(a->id());
    s->detached_.store(false);
    s->held_.store(false);
    // Moving the generation on disarms the pending timer without cancelling it: a hold armed as
    // generation 1 becomes 2 here, and the timer that expects 1 does nothing.
    if (s->hold_armed_.exchange(false)) {
      s->hold_generation_.fetch_add(1);
      disarmed = true;
    }
    auto& slot = attachments_[a->id()];
    // An id attached twice keeps the newer attachment; the older one is taken below, outside the
    // lock, because that runs its callback.
    replaced = std::move(slot);
    slot = std::move(a);
  }
  if (replaced) replaced->take();
  if (disarmed) with_attachment(*s, false, 0);
  return {};
}

// The decision is made under both locks and carried out after them. With no terminal left, an
// unheld session without users closes and a held one is held; an unheld one still in use stays
// until its last SessionUse is released, which calls this again without an id.
void SessionRegistry::detach(const std::shared_ptr<Session>& s, std::optional<RecordId> id) {
  std::shared_ptr<Attachment> leaving;
  std::shared_ptr<Session> to_close;
  bool to_hold = false;
  {
    std::lock_guard lock(mu_);
    std::lock_guard attached(s->attached_mu_);
    if (id) {
      s->attached_.erase(*id);
      auto it = attachments_.find(*id);
      if (it != attachments_.end()) {
        leaving = std::move(it->second);
        attachments_.erase(it);
      }
    }
    const bool empty = s->attached_.empty();
    s->detached_.store(empty);
    if (empty) {
      auto it = sessions_.find(s->id());
      const bool registered = it != sessions_.end() && it->second == s;
      if (s->users_.load() == 0 && !s->held_.load()) {
        // The exchange decides: of two racing detaches only one closes.
        if (!s->closing_.exchange(true)) {
          if (registered) sessions_.erase(it);
          to_close = s;
        }
      } else if (s->held_.load() && !s->closing_.load() && registered) {
        to_hold = true;
      }
    }
  }
  if (leaving) leaving->take();
  if (to_hold) hold(s);
  if (to_close) {
    // A held session let go before its time: no longer held for its host.
    if (to_close->hold_armed_.exchange(false)) {
      to_close->hold_generation_.fetch_add(1);
      with_attachment(*to_close, false, 0);
    }
    bump();
    // The registry entry is already erased, so the posted task's strong reference keeps the
    // session alive until its close has run.
    Session::close_in_background(*scheduler_, std::move(to_close));
  }
}

void Session::close_in_background(Scheduler& scheduler, std::shared_ptr<Session> session) {
  scheduler.post([session = std::move(session)] { session->close(); });
}

void SessionRegistry::hold(const std::shared_ptr<Session>& s) {
  if (s->hold_armed_.exchange(true)) return;  // the first hold's deadline and timer stay
  // The timer must carry the value after the increment: the first hold moves 0 to 1 and passes 1.
  const std::uint64_t generation = s->hold_generation_.fetch_add(1) + 1;
  const std::int64_t now = scheduler_->wall_ms();
  // The deadline is the wall clock plus 600000 ms, the same ten minutes as kHoldGrace, so the two
  // must change together. A clock of 1000000 gives 1600000; a clock at or below zero gives 600000,
  // and a sum that would overflow stops at the maximum.
  std::uint64_t deadline = 600000;
  if (now > 0) {
    const auto n = std::uint64_t(now);
    deadline = n > std::numeric_limits<std::uint64_t>::max() - 600000 ? std::numeric_limits<std::uint64_t>::max()
                                                                        : n + 600000;
  }
  with_attachment(*s, true, deadline);
  // Weak references, so a pending timer does not keep the session or the registry alive.
  scheduler_->after(kHoldGrace, [weak = std::weak_ptr<Session>(s), self = weak_from_this(), generation] {
    Session::expire_hold(weak, self, generation);
  });
}

void Session::expire_hold(std::weak_ptr<Session> weak, std::weak_ptr<SessionRegistry> registry,
                          std::uint64_t generation) {
  // The hold cell lives in the session: one that went has nothing left to update.
  auto session = weak.lock();
  if (!session) return;
  std::uint64_t expected = generation;
  // A resume in between moved the generation on: nothing to do.
  if (!session->hold_generation_.compare_exchange_strong(expected, generation + 1)) return;
  session->hold_armed_.store(false);
  // Cleared before the detach, which would otherwise arm a new hold instead of closing.
  session->held_.store(false);
  auto reg = registry.lock();
  if (!reg) return;
  reg->with_attachment(*session, false, 0);
  reg->detach(session, std::nullopt);
}

void SessionRegistry::with_attachment(const Session& s, bool set, std::uint64_t deadline_ms) {
  if (!s.host()) return;  // a local shell or a target outside the host book: no host to keep it for
  HoldSink sink;
  {
    std::lock_guard lock(listener_mu_);
    sink = hold_sink_;
  }
  // Called on a copy and outside listener_mu_, so the sink may replace itself without deadlock.
  if (sink) sink(s, set ? std::optional(deadline_ms) : std::nullopt);
}

void SessionRegistry::on_hold(HoldSink sink) {
  std::lock_guard lock(listener_mu_);
  hold_sink_ = std::move(sink);
}

void SessionRegistry::on_change(std::function<void()> listener) {
  std::lock_guard lock(listener_mu_);
  listener_ = std::move(listener);
}

void SessionRegistry::on_health(HealthListener listener) {
  std::lock_guard lock(listener_mu_);
  health_listener_ = std::move(listener);
}

void SessionRegistry::note_health(const RecordId& session, const StateValue& state) {
  HealthListener listener;
  {
    std::lock_guard lock(listener_mu_);
    listener = health_listener_;
  }
  if (listener) listener(session, state);
}

// Call it after the policy was changed and outside with_policy(): both take health_mu_, which is
// not recursive.
void Session::health_changed() const {
  std::lock_guard lock(health_mu_);
  state_->set(state_of(policy_, closing_.load()));
}

asio::awaitable<void> Session::forward_state(std::weak_ptr<Session> weak) {
  std::shared_ptr<StateCell> cell;
  RecordId id;
  std::weak_ptr<SessionRegistry> registry;
  {
    // The strong reference ends with this block, so waiting on the cell does not keep the session
    // alive.
    auto s = weak.lock();
    if (!s) co_return;
    cell = s->state_;
    id = s->id_;
    registry = s->registry_;
  }
  // What the session's opener already knows counts as told.
  auto seen = cell->get();
  auto told = seen.value;
  while (!seen.value.closed) {
    seen = co_await cell->changed(seen.version);
    // Compared with the last value told, not the last one seen, so skipped writes do not shift the
    // baseline.
    if (!state_changed(told, seen.value)) continue;
    told = seen.value;
    if (auto r = registry.lock()) r->note_health(id, told);
  }
}

// The connection is taken by value, so the coroutine's frame owns it until the end. The phase is
// fetched before the close starts; without one, the end of close() is all there is to wait for.
asio::awaitable<void> Session::close_connection(std::shared_ptr<ssh::connection::Connection> connection) {
  auto phase = connection->phase();
  co_await connection->close();
  if (!phase) co_return;
  // The close ends with the phase closed; a close another task started may still be on its way.
  auto seen = phase->watch().get();
  while (seen.value != ssh::connection::kClosed) seen = co_await phase->watch().changed(seen.version);
}

void SessionRegistry::bump() {
  // Counted before the listener runs, so a listener that reads changes() sees this change
  // included.
  changes_.fetch_add(1);
  std::function<void()> listener;
  {
    std::lock_guard lock(listener_mu_);
    listener = listener_;
  }
  if (listener) listener();
}

// Only the map entry goes: neither the session nor its terminals are closed here, and an unknown
// id wakes nobody.
void SessionRegistry::remove(const RecordId& id) {
  bool removed = false;
  {
    std::lock_guard lock(mu_);
    removed = sessions_.erase(id) > 0;
  }
  if (removed) bump();
}

// Nothing is closed here: the caller must close the returned sessions and take the attachments.
// The flag and the emptying share one lock, so later create, get and attach calls are refused, and
// a second call returns empty lists.
SessionRegistry::Taken SessionRegistry::close_all() {
  Taken t;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    for (auto& [id, s] : sessions_) t.sessions.push_back(std::move(s));
    for (auto& [id, a] : attachments_) t.attachments.push_back(std::move(a));
    sessions_.clear();
    attachments_.clear();
  }
  return t;
}

bool SessionRegistry::closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

}  // namespace korvane::core::session
