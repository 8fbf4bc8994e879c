#pragma once
// One engine per synchronised vault: where the engine task, cycles asked for
// by the core and the core's sync calls meet. It owns the cached back end,
// the lock that keeps cycles apart, the schedule, and the published status
// with its listeners. Locks are held only for short work and never two at
// once; listeners run with no lock held.
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "common/async/event.h"
#include "common/async/mutex.h"
#include "common/cancel.h"
#include "sync/engine/schedule.h"
#include "sync/engine/state.h"
#include "sync/engine/status.h"
#include "sync/membership/rotation.h"
#include "sync/storage/backend.h"

namespace korvane::sync::engine {

using storage::StorageBackend;

class SyncClock {
public:
  virtual ~SyncClock() = default;
  // Milliseconds since the epoch; 0 before it.
  virtual std::int64_t now_wall_ms() const = 0;
  // Since the clock was made; never negative.
  virtual Mono now_mono() const = 0;
};

class SystemClock final : public SyncClock {
public:
  std::int64_t now_wall_ms() const override;
  Mono now_mono() const override;

private:
  std::chrono::steady_clock::time_point origin_ = std::chrono::steady_clock::now();
};

// Builds the back end of a target.
class BackendProvider {
public:
  virtual ~BackendProvider() = default;
  virtual asio::awaitable<SyncResult<std::shared_ptr<StorageBackend>>> open(RecordId vault, TargetConfig target) = 0;
};

class SyncEngine;

// What one attempt of a cycle works on; the steps change it in place.
struct RunContext {
  PersistedState persisted;
  std::vector<SyncNotice> notices;
  RecordId vault_id;
  RecordId device_id;
  membership::KeyRef key;
  std::shared_ptr<SyncEngine> engine;
  std::shared_ptr<StorageBackend> backend;
  Cancel cancel;
  std::int64_t started_wall = 0;
  Mono started_mono{};
  bool rotating = false;
  bool rotation_pending = false;

  static SyncResult<RunContext> make(std::shared_ptr<SyncEngine> engine, std::shared_ptr<StorageBackend> backend,
                                     Cancel cancel, PersistedState persisted);
};

// The body of an attempt once the back end is ready: the run steps, and the
// step that carries a stored rotation plan out against the target.
class RunSteps {
public:
  virtual ~RunSteps() = default;
  virtual asio::awaitable<SyncResult<RunOutcome>> run(RunContext& ctx) = 0;
  virtual asio::awaitable<SyncResult<RotationStep>> rotate(RunContext& ctx, const membership::RotationPlan& plan) = 0;
};

using CycleOutcome = Expected<RunOutcome, SyncError>;

struct PendingJoin {
  TargetConfig target;
  std::shared_ptr<StorageBackend> backend;
};

class SyncEngine : public std::enable_shared_from_this<SyncEngine> {
  struct Private {};

public:
  // Loads the persisted state (its failure is returned) and installs the
  // engine's change hook in the vault.
  static SyncResult<std::shared_ptr<SyncEngine>> make(std::shared_ptr<VaultAccess> vault,
                                                      std::shared_ptr<SyncClock> clock,
                                                      std::shared_ptr<BackendProvider> provider,
                                                      std::shared_ptr<RunSteps> steps);
  SyncEngine(Private, std::shared_ptr<VaultAccess> vault, std::shared_ptr<SyncClock> clock,
             std::shared_ptr<BackendProvider> provider, std::shared_ptr<RunSteps> steps);

  VaultAccess& vault() const { return *vault_; }
  SyncClock& clock() const { return *clock_; }
  BackendProvider& provider() const { return *provider_; }
  const Cancel& cancel_token() const { return cancel_; }

  SyncStatus status() const;
  void set_status(SyncStatus s);
  void subscribe(SyncListener listener);
  void publish(const SyncEvent& event);

  SyncResult<std::optional<TargetConfig>> target() const;
  SyncResult<void> check_local_empty(bool allow_merge) const;
  SyncResult<bool> local_vault_is_empty() const;

  // Applies a trigger and wakes the engine task; never lost while a cycle runs.
  void notify(SyncTrigger t);
  std::optional<Mono> next_deadline() const;
  bool configured() const;
  // Direct changes of the schedule by the core (sync now, after a join).
  template <class F>
  void with_schedule(F&& f) {
    std::lock_guard lock(state_mutex_);
    f(schedule_, problem_);
  }
  SyncSchedule schedule() const;

  // Turns a cycle's outcome into the published state and the next attempt.
  SyncResult<SyncStatus> finish(const CycleOutcome& outcome, std::vector<SyncNotice> notices);
  void track_problem(bool present, Mono now, std::vector<SyncNotice>& notices);
  // The objects that wait now, each with the time it was first noted waiting.
  void keep_seen(const std::set<std::string>& names, Mono now);
  std::set<std::string> names_seen_for(Mono now, Mono threshold) const;
  // The jitter of back-off delays; the system's randomness unless a test fixes it.
  void set_jitter_source(std::function<double()> source) { jitter_ = std::move(source); }

  // One cycle: at most one runs at a time, and one that waited while another
  // finished returns that one's status.
  asio::awaitable<SyncResult<SyncStatus>> run_cycle(Cancel cancel);
  asio::awaitable<SyncResult<std::shared_ptr<StorageBackend>>> prepare();
  std::shared_ptr<StorageBackend> cached_backend() const;
  // Keeps cycles out while the core changes the target.
  asio::awaitable<async::AsyncMutex::Guard> hold_runs() { return run_lock_.lock(); }
  // A new target's back end: configured, its poll interval, and the schedule
  // fresh (nothing failed, nothing waited for, nothing blocked).
  void adopt_backend(std::shared_ptr<StorageBackend> backend);
  // No target any more: no back end, nothing configured.
  void drop_backend();
  // The join being prepared here; none once it completed or was cancelled.
  std::optional<PendingJoin> pending_join() const;
  void set_pending_join(std::optional<PendingJoin> join);
  std::uint64_t cycles() const { return cycle_counter_.load(); }

  // The engine task waits here between rounds.
  std::shared_ptr<async::Event> arm_wake();
  void wake();

  SyncResult<SyncStatus> build_status(const PersistedState& p, SyncState state, std::vector<SyncNotice> notices) const;

private:
  asio::awaitable<SyncResult<SyncStatus>> run_one_cycle(Cancel cancel);
  asio::awaitable<CycleOutcome> attempt(RunContext& ctx, std::optional<membership::RotationPlan> plan,
                                        std::vector<SyncNotice>& notices);
  asio::awaitable<CycleOutcome> rotate_if_needed(RunContext& ctx, std::vector<RecordId> devices);

  std::shared_ptr<VaultAccess> vault_;
  std::shared_ptr<SyncClock> clock_;
  std::shared_ptr<BackendProvider> provider_;
  std::shared_ptr<RunSteps> steps_;
  Cancel cancel_;
  std::function<double()> jitter_ = draw_jitter;

  mutable std::mutex backend_mutex_;
  std::shared_ptr<StorageBackend> backend_;
  async::AsyncMutex run_lock_;

  mutable std::mutex state_mutex_;
  SyncStatus status_;
  SyncSchedule schedule_;
  std::optional<PendingJoin> pending_join_;
  FirstSeen first_seen_;
  ProblemTracker problem_;
  bool configured_ = false;

  mutable std::mutex listeners_mutex_;
  std::vector<SyncListener> listeners_;

  mutable std::mutex wake_mutex_;
  std::shared_ptr<async::Event> wake_ = async::Event::make();
  std::atomic<std::uint64_t> cycle_counter_{0};
};

// The target being joined and its back end: the pending join's while there is
// one (the same back end each time, the provider not asked again); otherwise
// the persisted joining target, or the configured one when the connect made
// the other vault's target the configured one, opened and kept as the
// pending join. "sync.no_enrollment" without either; the provider's failure
// leaves the pending join as it was. Takes no run lock.
asio::awaitable<SyncResult<PendingJoin>> joining_backend(std::shared_ptr<SyncEngine> engine);

// The engine task: runs cycles when they are due until the engine's token is
// cancelled. A failed cycle is logged, never fatal.
asio::awaitable<void> engine_task(std::shared_ptr<SyncEngine> engine);
// Records a local change; harmless once the engine is gone.
std::function<void()> wake_callback(std::weak_ptr<SyncEngine> engine);

// Holds the engine and its task: dropping it stops sync.
class SyncHandle {
public:
  explicit SyncHandle(std::shared_ptr<SyncEngine> engine) : engine_(std::move(engine)) {}
  SyncHandle(const SyncHandle&) = delete;
  SyncHandle& operator=(const SyncHandle&) = delete;
  ~SyncHandle();
  const std::shared_ptr<SyncEngine>& engine() const { return engine_; }
  // Starts the task once on `ex` (the core runtime), then records Start.
  void start(const asio::any_io_executor& ex);
  bool running() const;

private:
  std::shared_ptr<SyncEngine> engine_;
  mutable std::mutex mutex_;
  std::shared_ptr<async::Event> task_done_;
};

}  // namespace korvane::sync::engine
