/*
 * Runs sync cycles for one vault and turns each result into a published status and a schedule
 * decision. run_cycle() takes the run lock, gets a back end from prepare(), then builds a
 * RunContext from the persisted state and passes it to attempt(), up to three times while the
 * outcome is `again`. attempt() leaves the work to RunSteps and saves the state they changed;
 * finish() maps the outcome, updates the schedule and tells the listeners. Triggers arrive through
 * notify() and meet the cycles in schedule_, under state_mutex_.
 */
#include "sync/engine/engine.h"

#include <limits>

#include "sync/membership/device_key_rows.h"
#include "sync/membership/password_access.h"
#include "sync/membership/vault_keys.h"

namespace korvane::sync::engine {

namespace {

using SK = SyncState::Kind;
using DK = ScheduleDecision::Kind;

// The two answers to one outcome: what the user is shown, and what the schedule does next.
// finish() applies both.
struct Mapped {
  SyncState state;
  ScheduleDecision decision;
};

// Errors that need someone to act map to `blocked`, passing ones to a back-off or a retry time,
// and the rest to idle with `keep`. Idle does not hide those: finish() puts the error itself in
// last_failure.
Mapped map_error(const SyncError& e) {
  using E = SyncError::Kind;
  using S = StorageError::Kind;
  auto m = [](SK k, DK d) { return Mapped{SyncState::of(k), {d, {}}}; };
  switch (e.kind) {
    case E::storage: {
      const auto& st = e.storage_error;
      switch (st.kind) {
        case S::unauthorized:
        case S::denied: return m(SK::needs_reauth, DK::blocked);
        case S::full: return m(SK::quota_exceeded, DK::blocked);
        // An object or an answer beyond the limit is no full storage: the
        // run failed, and the page says why.
        case S::too_large: return m(SK::idle, DK::keep);
        case S::unavailable:
          // The server's own wait takes precedence over the computed back-off. It is clamped to
          // 9,223,372,036,854 ms before the cast, because a larger count would overflow 64 bits
          // when expressed in nanoseconds.
          if (st.retry_after_ms)
            return Mapped{SyncState::of(SK::backoff),
                          {DK::retry_after, std::chrono::duration_cast<Mono>(
                                                std::chrono::milliseconds(static_cast<std::int64_t>(std::min<std::uint64_t>(
                                                    *st.retry_after_ms, std::numeric_limits<std::int64_t>::max() / 1'000'000))))}};
          return m(SK::backoff, DK::back_off);
        case S::untrusted_certificate: {
          auto r = m(SK::untrusted_certificate, DK::blocked);
          r.state.fingerprint = st.fingerprint;
          return r;
        }
        case S::certificate_changed: {
          auto r = m(SK::certificate_changed, DK::blocked);
          r.state.pinned = st.pinned;
          r.state.presented = st.presented;
          return r;
        }
        default: return m(SK::idle, DK::keep);
      }
    }
    case E::vault:
      if (e.vault_error.kind == VaultSideError::Kind::update_required ||
          e.vault_error.kind == VaultSideError::Kind::update_required_second)
        return m(SK::update_app, DK::blocked);
      return m(SK::idle, DK::keep);
    // Sync has stopped here; showing idle would hide it.
    case E::vault_mismatch:
    // Shared with vault_mismatch, so the reason has to come from e.kind to tell the two apart.
    case E::device_removed: {
      auto r = m(SK::stopped, DK::blocked);
      r.state.reason = e.kind;
      return r;
    }
    case E::format_too_new: return m(SK::update_app, DK::blocked);
    // A missing key is tried again with back-off rather than blocked.
    case E::key_missing: return m(SK::backoff, DK::back_off);
    default: return m(SK::idle, DK::keep);
  }
}

}  // namespace

std::int64_t SystemClock::now_wall_ms() const {
  const auto d = std::chrono::system_clock::now().time_since_epoch();
  if (d.count() < 0) return 0;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return ms < 0 ? std::numeric_limits<std::int64_t>::max() : ms;
}

Mono SystemClock::now_mono() const {
  const auto now = std::chrono::steady_clock::now();
  return now < origin_ ? Mono::zero() : std::chrono::duration_cast<Mono>(now - origin_);
}

// Fails when the vault cannot name its current key. Each attempt gets a new context, so its key,
// start times and persisted state are those of the attempt and not of the cycle.
SyncResult<RunContext> RunContext::make(std::shared_ptr<SyncEngine> engine, std::shared_ptr<StorageBackend> backend,
                                        Cancel cancel, PersistedState persisted) {
  RunContext c;
  c.key = TRY(locked(engine->vault(), [](Storage& s) -> vault::VaultResult<membership::KeyRef> {
    return membership::current_key_id(s);
  }));
  c.vault_id = c.key.vault_id;
  c.device_id = c.key.device_id;
  c.started_wall = engine->clock().now_wall_ms();
  c.started_mono = engine->clock().now_mono();
  c.persisted = std::move(persisted);
  // The vault and the clock above are reached through `engine`, so it may be moved from only after
  // them.
  c.engine = std::move(engine);
  c.backend = std::move(backend);
  c.cancel = std::move(cancel);
  return c;
}

SyncEngine::SyncEngine(Private, std::shared_ptr<VaultAccess> vault, std::shared_ptr<SyncClock> clock,
                       std::shared_ptr<BackendProvider> provider, std::shared_ptr<RunSteps> steps)
    : vault_(std::move(vault)), clock_(std::move(clock)), provider_(std::move(provider)), steps_(std::move(steps)) {}

// The first state comes from what was stored: no target gives unconfigured, a target with the
// removed mark gives removed, and any other target gives idle. The status is stored without
// publishing, as nobody can have subscribed yet.
SyncResult<std::shared_ptr<SyncEngine>> SyncEngine::make(std::shared_ptr<VaultAccess> vault,
                                                         std::shared_ptr<SyncClock> clock,
                                                         std::shared_ptr<BackendProvider> provider,
                                                         std::shared_ptr<RunSteps> steps) {
  auto e = std::make_shared<SyncEngine>(Private{}, std::move(vault), std::move(clock), std::move(provider),
                                        std::move(steps));
  auto persisted = TRY(load_persisted_state(*e->vault_));
  const SK k = !persisted.target ? SK::unconfigured : persisted.removed ? SK::removed : SK::idle;
  auto status = TRY(e->build_status(persisted, SyncState::of(k), {}));
  {
    std::lock_guard lock(e->state_mutex_);
    e->status_ = std::move(status);
    e->configured_ = persisted.target.has_value();
  }
  // Installed last, so a failed load or status leaves no hook behind in the vault.
  e->vault_->set_change_hook(wake_callback(e));
  return e;
}

// Builds the status from nothing: whatever the caller does not pass or set afterwards, such as
// last_failure, is not carried over from the published one.
SyncResult<SyncStatus> SyncEngine::build_status(const PersistedState& p, SyncState state,
                                                std::vector<SyncNotice> notices) const {
  struct Seen {
    RecordId device;
    std::uint32_t generation = 0;
    membership::VersionMap vv;
  };
  auto seen = TRY(locked(*vault_, [](Storage& s) -> vault::VaultResult<Seen> {
    return Seen{s.header().device_id, s.device_keys().generation, membership::document_version(s)};
  }));
  SyncStatus st;
  bool listed = false;
  for (const auto& [id, at] : p.device_seen) {
    const bool mine = id == seen.device;
    listed = listed || mine;
    st.devices.push_back({at, id, mine});
  }
  // With a target set, this device appears even before a sighting of it is stored, then without a
  // time.
  if (!listed && p.target) st.devices.push_back({std::nullopt, seen.device, true});
  st.last_success_at = p.last_success_at;
  st.state = std::move(state);
  st.notices = std::move(notices);
  st.generation = seen.generation;
  if (p.target) {
    // Changes are pending when a local counter is ahead of the target's last known one, or its
    // peer is missing there. Local {A: 5, B: 2} against remote {A: 5} is pending because of B.
    // Counters of zero or less are skipped first, since the cast would turn a negative one into a
    // huge value.
    for (const auto& [peer, counter] : seen.vv) {
      if (counter <= 0) continue;
      auto it = p.last_remote_vv.find(peer);
      if (it == p.last_remote_vv.end() || it->second < static_cast<std::uint32_t>(counter)) st.pending_changes = true;
    }
  }
  return st;
}

SyncStatus SyncEngine::status() const {
  std::lock_guard lock(state_mutex_);
  return status_;
}

// The lock ends before publish(), so a listener may call status() or notify() without deadlocking
// on state_mutex_.
void SyncEngine::set_status(SyncStatus s) {
  {
    std::lock_guard lock(state_mutex_);
    status_ = s;
  }
  publish(SyncEvent(std::move(s)));
}

void SyncEngine::subscribe(SyncListener listener) {
  std::lock_guard lock(listeners_mutex_);
  listeners_.push_back(std::move(listener));
}

// Calls a copy of the list, which lets a listener subscribe another from inside its call; the new
// one gets the next event, not this one.
void SyncEngine::publish(const SyncEvent& event) {
  std::vector<SyncListener> copy;
  {
    std::lock_guard lock(listeners_mutex_);
    copy = listeners_;
  }
  for (const auto& l : copy)
    if (l && *l) (*l)(event);
}

SyncResult<std::optional<TargetConfig>> SyncEngine::target() const {
  auto p = TRY(load_persisted_state(*vault_));
  return p.target;
}

SyncResult<bool> SyncEngine::local_vault_is_empty() const {
  return locked(*vault_, [](Storage& s) { return membership::is_vault_empty(s); });
}

SyncResult<void> SyncEngine::check_local_empty(bool allow_merge) const {
  if (allow_merge) return {};
  if (!TRY(local_vault_is_empty())) return std::unexpected(SyncError::of(SyncError::Kind::merge_required));
  return {};
}

// The trigger is applied before the wake, so a task that wakes and reads the schedule finds it
// there.
void SyncEngine::notify(SyncTrigger t) {
  const auto now = clock_->now_mono();
  {
    std::lock_guard lock(state_mutex_);
    schedule_.apply(t, now);
  }
  wake();
}

std::optional<Mono> SyncEngine::next_deadline() const {
  std::lock_guard lock(state_mutex_);
  return schedule_.next_deadline();
}

bool SyncEngine::configured() const {
  std::lock_guard lock(state_mutex_);
  return configured_;
}

SyncSchedule SyncEngine::schedule() const {
  std::lock_guard lock(state_mutex_);
  return schedule_;
}

// The tracker is shared state and needs the lock; `notices` belongs to the caller and is changed
// after it is released.
void SyncEngine::track_problem(bool present, Mono now, std::vector<SyncNotice>& notices) {
  bool notice = false;
  {
    std::lock_guard lock(state_mutex_);
    notice = problem_.track(present, now);
  }
  if (notice) notices.push_back(SyncNotice::of(SyncNotice::Kind::persistent));
}

void SyncEngine::keep_seen(const std::set<std::string>& names, Mono now) {
  std::lock_guard lock(state_mutex_);
  first_seen_.keep(names, now);
}

std::set<std::string> SyncEngine::names_seen_for(Mono now, Mono threshold) const {
  std::lock_guard lock(state_mutex_);
  return first_seen_.seen_for(now, threshold);
}

// Maps the outcome, settles the schedule, then rebuilds and publishes the status. The order
// matters: the back-off time shown is read from the schedule after the decision is applied. A
// failed outcome is published first and then returned as the error.
SyncResult<SyncStatus> SyncEngine::finish(const CycleOutcome& outcome, std::vector<SyncNotice> notices) {
  Mapped m;
  if (!outcome) {
    m = map_error(outcome.error());
  } else {
    switch (outcome->kind) {
      case RunOutcome::Kind::needs:
        // A need to update the app counts as a successful cycle, so the schedule goes on; other
        // needs block it.
        m = {outcome->needs, {outcome->needs.kind == SK::update_app ? DK::success : DK::blocked, {}}};
        break;
      case RunOutcome::Kind::done:
      case RunOutcome::Kind::done_without_rotation: {
        // Stays false if the vault cannot be read, and the cycle then shows as idle.
        bool newer = false;
        (void)vault_->with_vault([&](Storage& s) -> vault::VaultResult<void> {
          newer = s.vdoc().writer_outdated;
          return {};
        });
        m = {SyncState::of(newer ? SK::update_app : SK::idle), {DK::success, {}}};
        break;
      }
      case RunOutcome::Kind::again: m = {SyncState::of(SK::idle), {DK::keep, {}}}; break;
      case RunOutcome::Kind::removed: m = {SyncState::of(SK::removed), {DK::blocked, {}}}; break;
    }
  }
  // Only an otherwise idle state is replaced, so a changed password never covers a more pressing
  // state such as needs_reauth. A failed check leaves idle in place.
  if (m.state.kind == SK::idle) {
    auto outdated = locked(*vault_, [](Storage& s) { return membership::password_changed_elsewhere(s); });
    if (outdated && *outdated) m.state = SyncState::of(SK::access_outdated);
  }
  const auto wall = clock_->now_wall_ms();
  const auto now = clock_->now_mono();
  const double r = jitter_ ? jitter_() : 0.0;
  {
    std::lock_guard lock(state_mutex_);
    apply_decision(schedule_, m.decision, now, r);
    if (m.state.kind == SK::backoff && schedule_.retry_at) {
      // retry_at is on the monotonic clock while the status carries wall time, so the remaining
      // wait is carried over: 30 s left becomes wall + 30,000 ms. A time already past counts as no
      // wait.
      const auto left = *schedule_.retry_at > now ? *schedule_.retry_at - now : Mono::zero();
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count();
      m.state.next_attempt_at = ms > std::numeric_limits<std::int64_t>::max() - wall ? 0 : wall + ms;
    }
  }
  auto persisted = TRY(load_persisted_state(*vault_));
  auto status = TRY(build_status(persisted, m.state, std::move(notices)));
  if (!outcome) {
    const auto& e = outcome.error();
    const bool cancelled = e.kind == SyncError::Kind::cancelled ||
                           (e.kind == SyncError::Kind::storage && e.storage_error.kind == StorageError::Kind::cancelled);
    // Cancelling is no new failure, so the last one stays shown. It is still in the published
    // status because run_one_cycle() made its syncing status from a copy of the one before.
    status.last_failure = cancelled ? this->status().last_failure : std::optional<SyncError>(e);
  }
  set_status(status);
  if (!outcome) return std::unexpected(outcome.error());
  return status;
}

std::shared_ptr<StorageBackend> SyncEngine::cached_backend() const {
  std::lock_guard lock(backend_mutex_);
  return backend_;
}

// Everything the schedule remembers about the former target goes, including a block or a back-off
// that would otherwise hold up the new one. The two mutexes are taken one after the other, never
// nested.
void SyncEngine::adopt_backend(std::shared_ptr<StorageBackend> backend) {
  const auto poll = std::chrono::duration_cast<Mono>(backend->poll_interval());
  {
    std::lock_guard lock(state_mutex_);
    configured_ = true;
    schedule_.poll_interval = poll;
    schedule_.requested = false;
    schedule_.blocked = false;
    schedule_.first_change.reset();
    schedule_.last_change.reset();
    schedule_.last_finished.reset();
    schedule_.retry_at.reset();
    schedule_.failed_cycles = 0;
    problem_ = {};
  }
  std::lock_guard lock(backend_mutex_);
  backend_ = std::move(backend);
}

// Releases only the engine's reference: a cycle already running has its own shared pointer and
// keeps its back end to the end.
void SyncEngine::drop_backend() {
  {
    std::lock_guard lock(state_mutex_);
    configured_ = false;
    schedule_.poll_interval.reset();
    schedule_.retry_at.reset();
    schedule_.last_finished.reset();
    schedule_.failed_cycles = 0;
    schedule_.blocked = false;
    problem_ = {};
    first_seen_ = {};
  }
  std::lock_guard lock(backend_mutex_);
  backend_.reset();
}

// Opens the configured target once and caches it for later cycles. A failed open caches nothing,
// so the next call asks the provider again. No mutex is held across the co_await.
asio::awaitable<SyncResult<std::shared_ptr<StorageBackend>>> SyncEngine::prepare() {
  if (auto b = cached_backend()) co_return b;
  CO_TRY(persisted, load_persisted_state(*vault_));
  if (!persisted.target) co_return std::unexpected(SyncError::of(SyncError::Kind::not_configured));
  CO_TRY(vault_id, locked(*vault_, [](Storage& s) -> vault::VaultResult<RecordId> { return s.header().vault_id; }));
  CO_TRY(opened, co_await provider_->open(vault_id, *persisted.target));
  const auto poll = std::chrono::duration_cast<Mono>(opened->poll_interval());
  {
    std::lock_guard lock(state_mutex_);
    schedule_.poll_interval = poll;
  }
  std::lock_guard lock(backend_mutex_);
  backend_ = opened;
  co_return opened;
}

std::optional<PendingJoin> SyncEngine::pending_join() const {
  std::lock_guard lock(state_mutex_);
  return pending_join_;
}

void SyncEngine::set_pending_join(std::optional<PendingJoin> join) {
  std::lock_guard lock(state_mutex_);
  pending_join_ = std::move(join);
}

asio::awaitable<SyncResult<PendingJoin>> joining_backend(std::shared_ptr<SyncEngine> engine) {
  if (auto pending = engine->pending_join()) co_return std::move(*pending);
  CO_TRY(persisted, load_persisted_state(engine->vault()));
  const bool configured = !persisted.joining;
  // A stored joining target wins over the configured one; the latter is used only when no join is
  // stored.
  auto target = configured ? persisted.target : persisted.joining;
  if (!target) co_return std::unexpected(SyncError::of(SyncError::Kind::no_enrollment));
  // The configured target's back end is the cycles' own.
  std::shared_ptr<StorageBackend> backend;
  if (configured) {
    auto prepared = co_await engine->prepare();
    backend = CO_VALUE(prepared);
  } else {
    CO_TRY(vault_id, locked(engine->vault(), [](Storage& s) -> vault::VaultResult<RecordId> { return s.header().vault_id; }));
    auto opened = co_await engine->provider().open(vault_id, *target);
    backend = CO_VALUE(opened);
  }
  // Reached only after the open succeeded, so a failure stores nothing and the next call tries
  // again.
  PendingJoin join{std::move(*target), std::move(backend)};
  engine->set_pending_join(join);
  co_return join;
}

// Runs the steps first and starts a rotation only after a plain `done` with devices to rotate for;
// any other outcome is returned as it is. Once the rotation proceeds the result is `done`, and any
// other step gives `again`, which brings a new attempt.
asio::awaitable<CycleOutcome> SyncEngine::rotate_if_needed(RunContext& ctx, std::vector<RecordId> devices) {
  ctx.rotation_pending = !devices.empty();
  auto outcome = co_await steps_->run(ctx);
  ctx.rotation_pending = false;
  if (!outcome || outcome->kind != RunOutcome::Kind::done || devices.empty()) co_return outcome;
  CO_TRY(plan, locked(*vault_, [&](Storage& s) { return membership::begin_rotation(s, devices); }));
  ctx.rotating = true;
  auto step = co_await steps_->rotate(ctx, plan);
  // Cleared before the check below, which leaves the function on an error.
  ctx.rotating = false;
  CO_CHECK(step);
  if (step->kind == RotationStep::Kind::proceed) co_return RunOutcome::of(RunOutcome::Kind::done);
  co_return RunOutcome::of(RunOutcome::Kind::again);
}

// A stored plan is carried out before the run. If the rotation step proceeds, the normal run
// follows; if it says again, the attempt ends there; otherwise the devices it names go to
// rotate_if_needed().
asio::awaitable<CycleOutcome> SyncEngine::attempt(RunContext& ctx, std::optional<membership::RotationPlan> plan,
                                                  std::vector<SyncNotice>& notices) {
  CycleOutcome outcome = RunOutcome::of(RunOutcome::Kind::again);
  if (plan) {
    ctx.rotating = true;
    auto step = co_await steps_->rotate(ctx, *plan);
    ctx.rotating = false;
    if (!step) outcome = std::unexpected(step.error());
    else if (step->kind == RotationStep::Kind::proceed) outcome = co_await steps_->run(ctx);
    else if (step->kind == RotationStep::Kind::again) outcome = RunOutcome::of(RunOutcome::Kind::again);
    else outcome = co_await rotate_if_needed(ctx, step->devices);
  } else {
    outcome = co_await steps_->run(ctx);
  }
  notices = std::move(ctx.notices);
  // Saved after a failed outcome too, so progress made before the failure is kept. If both fail,
  // the error of the steps is the one reported.
  auto saved = save_persisted_state(*vault_, ctx.persisted);
  if (!saved && outcome) outcome = std::unexpected(saved.error());
  co_return outcome;
}

asio::awaitable<SyncResult<SyncStatus>> SyncEngine::run_cycle(Cancel cancel) {
  auto r = co_await run_one_cycle(std::move(cancel));
  // A cycle run from outside the task (a first connect, a join, Sync now)
  // changes when the next one is due; the task may be asleep with no
  // deadline at all, as it is before a target is set.
  wake();
  co_return r;
}

asio::awaitable<SyncResult<SyncStatus>> SyncEngine::run_one_cycle(Cancel cancel) {
  // Read before waiting for the lock. Two callers both read 7; the first finishes its cycle and
  // makes it 8, so the second sees 8, runs nothing and returns the status just published.
  const auto seen = cycle_counter_.load();
  auto guard = co_await run_lock_.lock();
  if (cycle_counter_.load() != seen) co_return status();
  if (!configured()) co_return std::unexpected(SyncError::of(SyncError::Kind::not_configured));
  {
    // Cleared before the work starts, not after: a change that notify() records during the cycle
    // is then not wiped here and can bring another one.
    std::lock_guard lock(state_mutex_);
    schedule_.requested = false;
    schedule_.first_change.reset();
    schedule_.last_change.reset();
  }
  auto backend = co_await prepare();
  // A back end that cannot be opened counts as a finished cycle: waiting callers share its status,
  // and finish() sets the schedule, for instance to blocked when the storage answers unauthorized.
  if (!backend) {
    cycle_counter_.fetch_add(1);
    co_return finish(std::unexpected(backend.error()), {});
  }
  const auto before = status();
  auto syncing = before;
  syncing.state = SyncState::of(SK::syncing);
  set_status(syncing);
  // The two early endings leave no cycle recorded; the status they found is
  // put back rather than leaving "Syncing" shown.
  auto give_up = [&](SyncError e) -> SyncResult<SyncStatus> {
    set_status(before);
    return std::unexpected(std::move(e));
  };
  std::vector<SyncNotice> notices;
  CycleOutcome outcome = RunOutcome::of(RunOutcome::Kind::again);
  // State and plan are loaded again each time, since the attempt before may have changed both.
  // Again, again, done ends on the third pass; a third `again` goes to finish(), which shows idle
  // and keeps the schedule.
  for (int attempt_no = 0; attempt_no < 3; ++attempt_no) {
    auto persisted = load_persisted_state(*vault_);
    if (!persisted) co_return give_up(persisted.error());
    if (persisted->removed) {
      outcome = RunOutcome::of(RunOutcome::Kind::removed);
      break;
    }
    auto ctx = RunContext::make(shared_from_this(), *backend, cancel, std::move(*persisted));
    if (!ctx) co_return give_up(ctx.error());
    auto plan = locked(*vault_, [](Storage& s) { return membership::RotationPlan::deserialize(s); });
    if (!plan) co_return give_up(plan.error());
    outcome = co_await attempt(*ctx, std::move(*plan), notices);
    if (!outcome || outcome->kind != RunOutcome::Kind::again) break;
  }
  cycle_counter_.fetch_add(1);
  co_return finish(outcome, std::move(notices));
}

// A set event is replaced, so the one returned does not carry earlier wakes. The waiter must
// therefore arm first and read the schedule afterwards; in the other order, a wake between the two
// would be missed.
std::shared_ptr<async::Event> SyncEngine::arm_wake() {
  std::lock_guard lock(wake_mutex_);
  if (wake_->is_set()) wake_ = async::Event::make();
  return wake_;
}

void SyncEngine::wake() {
  std::shared_ptr<async::Event> ev;
  {
    std::lock_guard lock(wake_mutex_);
    ev = wake_;
  }
  ev->set();
}

// The engine owns the vault and the vault holds this callback, so a strong pointer here would keep
// both alive for good.
std::function<void()> wake_callback(std::weak_ptr<SyncEngine> engine) {
  return [engine = std::move(engine)] {
    if (auto e = engine.lock()) e->notify(SyncTrigger::local_change);
  };
}

}  // namespace korvane::sync::engine
