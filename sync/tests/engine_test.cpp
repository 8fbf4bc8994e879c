// The engine on a real vault and a real shared folder: the status it builds,
// what a finished cycle means, cycles kept apart, attempts, rotation, and the
// task that runs cycles when they are due. The run steps are scripted here;
// what they do against the target is tested with the runs.
#include <atomic>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include "common/async/runtime.h"
#include "sync/engine/engine.h"
#include "sync/storage/folder.h"
#include "sync/tests/oracle.h"
#include "vault/storage/tests/vault_fixture.h"

namespace korvane::sync::engine {
namespace {

using namespace std::chrono_literals;
namespace ta = vault::test_access;
using SK = SyncState::Kind;
using SE = StorageError::Kind;

template <class A>
auto run(A a) {
  auto rt = async::core_runtime();
  return asio::co_spawn((*rt)->executor(), std::move(a), asio::use_future).get();
}

// Waits for a condition with a generous limit; the machine is loaded.
template <class F>
bool eventually(F f, std::chrono::seconds limit = 60s) {
  // The steady clock keeps the limit true when the system time is set. The condition is tested
  // before the time, so one that already holds passes at once; otherwise it is tried again every
  // 10 ms.
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!f()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// A vault whose every step fails once `broken` is set.
class BreakableVault final : public VaultAccess {
public:
  explicit BreakableVault(std::unique_ptr<Storage> s) : inner_(std::move(s)) {}
  std::atomic<bool> broken{false};
  std::atomic<int> failures{0};
  vault::VaultResult<void> with_vault(const std::function<vault::VaultResult<void>(Storage&)>& body) override {
    // Refuses before the body runs, so the storage inside is left as it was. Each refused call
    // counts, which lets a test see how often a cycle came back to the broken vault.
    if (broken) {
      ++failures;
      return std::unexpected(vault::VaultError::of(vault::VaultError::Kind::storage_failed));
    }
    return inner_.with_vault(body);
  }
  void set_change_hook(std::function<void()> hook) override { inner_.set_change_hook(std::move(hook)); }

private:
  OwnedVault inner_;
};

// Opens `root` whatever target is passed, so tests must compare targets and pointers, not
// contents, to see which one was asked for. Failed openings count in `opens` too.
struct FolderProvider final : BackendProvider {
  std::filesystem::path root;
  std::optional<SyncError> fail;
  std::function<void()> on_open;
  std::atomic<int> opens{0};
  asio::awaitable<SyncResult<std::shared_ptr<StorageBackend>>> open(RecordId, TargetConfig) override {
    ++opens;
    // Runs before `fail` is looked at and before the back end exists: a test uses it to break the
    // vault in the middle of a cycle.
    if (on_open) on_open();
    if (fail) co_return std::unexpected(*fail);
    // A new object per call, so an equal pointer in a test proves that a cached back end was used.
    auto b = storage::FolderBackend::open_now(root);
    if (!b) co_return std::unexpected(SyncError::from_storage(b.error()));
    co_return std::shared_ptr<StorageBackend>(*b);
  }
};

// Answers each run with the next scripted outcome (the last one repeats).
struct ScriptedSteps final : RunSteps {
  std::vector<CycleOutcome> runs_answer{RunOutcome::of(RunOutcome::Kind::done)};
  std::vector<RotationStep> rotations_answer{RotationStep{}};
  std::atomic<int> runs{0};
  std::atomic<int> rotations{0};
  std::vector<bool> pending_flags;
  std::shared_ptr<async::Event> gate;  // held until set, when present
  std::function<void(RunContext&)> touch;
  asio::awaitable<SyncResult<RunOutcome>> run(RunContext& ctx) override {
    // Counted before the wait on the gate, so a test that sees the count rise knows the cycle has
    // reached this step and is held there.
    const int n = runs++;
    pending_flags.push_back(ctx.rotation_pending);
    if (gate) co_await gate->wait();
    if (touch) touch(ctx);
    // The index stops at the last answer: with one answer, runs 0, 1 and 2 all read index 0; with
    // two, run 5 reads index 1. The list must not be empty.
    co_return runs_answer[std::min<std::size_t>(n, runs_answer.size() - 1)];
  }
  asio::awaitable<SyncResult<RotationStep>> rotate(RunContext& ctx, const membership::RotationPlan&) override {
    const int n = rotations++;
    EXPECT_TRUE(ctx.rotating);
    co_return rotations_answer[std::min<std::size_t>(n, rotations_answer.size() - 1)];
  }
};

// SetUp leaves the engine unmade, because the first status is built from the persisted state at
// creation: a test that wants a target there calls configure() first, then make().
struct Engine : ta::VaultFixture {
  testsupport::TempDir share{"korvane-engine-share"};
  std::shared_ptr<BreakableVault> vault;
  std::shared_ptr<FolderProvider> provider = std::make_shared<FolderProvider>();
  std::shared_ptr<ScriptedSteps> steps = std::make_shared<ScriptedSteps>();
  std::shared_ptr<SyncEngine> engine;
  std::vector<SyncStatus> published;
  // Guards `published`, which status events can fill from a runtime thread while the test reads
  // it.
  std::mutex published_mutex;
  RecordId me;

  void SetUp() override {
    ta::VaultFixture::SetUp();
    me = s->header().device_id;
    vault = std::make_shared<BreakableVault>(std::move(s));
    provider->root = share.path();
  }
  void configure(PersistedState p = PersistedState::for_target(storage::FolderTarget{""})) {
    // A default argument cannot use the fixture's members, so the share's path is filled in here;
    // a state with no target stays without one.
    if (p.target) p.target = storage::FolderTarget{share.path().string()};
    ASSERT_TRUE(save_persisted_state(*vault, p));
  }
  // May be called again in one test: a new engine on the same vault reads the persisted state
  // afresh, as after a restart.
  void make() {
    auto e = SyncEngine::make(vault, std::make_shared<SystemClock>(), provider, steps);
    ASSERT_TRUE(e) << e.error().display();
    engine = *e;
    // With no jitter the back-off is exact, so tests can expect 10 s and not a span from 8 s to 12
    // s.
    engine->set_jitter_source([] { return 0.0; });
    engine->subscribe(std::make_shared<std::function<void(const SyncEvent&)>>([this](const SyncEvent& ev) {
      if (const auto* st = std::get_if<SyncStatus>(&ev)) {
        std::lock_guard lock(published_mutex);
        published.push_back(*st);
      }
    }));
  }
  std::vector<SK> states() {
    std::lock_guard lock(published_mutex);
    std::vector<SK> out;
    for (const auto& p : published) out.push_back(p.state.kind);
    return out;
  }
  void commit(const std::string& key) {
    ASSERT_TRUE(vault->with_vault([&](Storage& st) { return vault::storage::journal::commit(st, ta::put_value(key, "v")); }));
  }
};

TEST_F(Engine, StatusAtCreation) {
  make();
  auto st = engine->status();
  EXPECT_EQ(st.state.kind, SK::unconfigured);
  EXPECT_TRUE(st.devices.empty());
  EXPECT_FALSE(st.pending_changes);
  EXPECT_FALSE(engine->configured());

  // Configured: this device's row is added, local changes are pending.
  commit("h1");
  configure();
  make();
  st = engine->status();
  EXPECT_EQ(st.state.kind, SK::idle);
  ASSERT_EQ(st.devices.size(), 1u);
  EXPECT_EQ(st.devices[0], (DeviceSeen{std::nullopt, me, true}));
  EXPECT_TRUE(st.pending_changes);

  // Seen already: no second row; everything merged: nothing pending.
  auto p = PersistedState::for_target(storage::FolderTarget{""});
  p.device_seen[me] = 5;
  p.device_seen[test::id_from(9)] = 7;
  // Copies the vault's own version into last_remote_vv, as if the target held all that the vault
  // has, so that h1 no longer counts as a pending change.
  vault->with_vault([&](Storage& s) -> vault::VaultResult<void> {
    for (const auto& [peer, n] : membership::document_version(s)) p.last_remote_vv[peer] = static_cast<std::uint32_t>(n);
    return {};
  }).value();
  p.removed = true;
  configure(p);
  make();
  st = engine->status();
  EXPECT_EQ(st.state.kind, SK::removed);
  EXPECT_EQ(st.devices.size(), 2u);
  EXPECT_EQ(std::count_if(st.devices.begin(), st.devices.end(), [](auto& d) { return d.this_device; }), 1);
  EXPECT_FALSE(st.pending_changes);

  // The vault holds h1, so it is not empty: true lets the caller go on regardless, false is
  // refused with merge_required.
  EXPECT_TRUE(engine->check_local_empty(true));
  auto not_empty = engine->check_local_empty(false);
  ASSERT_FALSE(not_empty);
  EXPECT_EQ(not_empty.error().kind, SyncError::Kind::merge_required);
}

// A join's target and back end: opened once, then the same back end for as
// long as the join is pending, whatever the persisted state says meanwhile.
TEST_F(Engine, TheJoinsBackEndIsOpenedOnceAndKeptUntilTheJoinEnds) {
  make();
  auto none = run(joining_backend(engine));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, SyncError::Kind::no_enrollment);

  testsupport::TempDir other("korvane-engine-other");
  PersistedState p;
  p.joining = storage::FolderTarget{share.path().string()};
  ASSERT_TRUE(save_persisted_state(*vault, p));
  provider->fail = SyncError::from_storage(StorageError::of(SE::unavailable));
  auto refused = run(joining_backend(engine));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, SyncError::Kind::storage);
  EXPECT_FALSE(engine->pending_join()) << "a back end that did not open leaves nothing pending";
  provider->fail.reset();

  auto first = run(joining_backend(engine));
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_EQ(first->target, *p.joining);
  const int opens = provider->opens.load();
  // The state now names another folder. A join that has begun must not move to it half way, or its
  // steps would be split over two targets.
  p.joining = storage::FolderTarget{other.path().string()};
  ASSERT_TRUE(save_persisted_state(*vault, p));
  auto second = run(joining_backend(engine));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->backend, first->backend);
  EXPECT_EQ(second->target, first->target) << "the pending join's, not the state's";
  EXPECT_EQ(provider->opens.load(), opens);

  // Once it ended the next join opens the target the state names.
  engine->set_pending_join(std::nullopt);
  auto third = run(joining_backend(engine));
  ASSERT_TRUE(third);
  // Ending the join drops its back end, so target and pointer both change even though the provider
  // opens the same folder each time.
  EXPECT_EQ(third->target, *p.joining);
  EXPECT_NE(third->backend, first->backend);
  EXPECT_EQ(provider->opens.load(), opens + 1);

  // The other vault's target made the configured one: the cycles' back end.
  engine->set_pending_join(std::nullopt);
  configure();
  make();
  auto configured = run(joining_backend(engine));
  ASSERT_TRUE(configured);
  EXPECT_EQ(configured->target, TargetConfig(storage::FolderTarget{share.path().string()}));
  EXPECT_EQ(configured->backend, engine->cached_backend());
}

TEST_F(Engine, WhatAFinishedCycleMeans) {
  configure();
  make();
  auto storage = [](StorageError e) { return CycleOutcome(std::unexpected(SyncError::from_storage(std::move(e)))); };
  auto sync = [](SyncError::Kind k) { return CycleOutcome(std::unexpected(SyncError::of(k))); };
  auto unavailable_in = [] {
    auto e = StorageError::of(SE::unavailable);
    e.retry_after_ms = 30000;
    return e;
  };
  // Each row gives an outcome, the state it must lead to, whether cycles are blocked, and the wait
  // until the retry. The order counts: after the 30 s row failed_cycles stands at 1, so the next
  // unavailable row waits 5 * 2 = 10 s. A row that cleared the count before key_missing would turn
  // that row's 10 s into 5 s.
  struct Case {
    CycleOutcome outcome;
    SK state;
    bool blocked;
    std::optional<Mono> retry_in;
  } cases[] = {
      {storage(StorageError::of(SE::unauthorized)), SK::needs_reauth, true, {}},
      {storage(StorageError::of(SE::denied)), SK::needs_reauth, true, {}},
      {storage(StorageError::of(SE::full)), SK::quota_exceeded, true, {}},
      {storage(StorageError::of(SE::too_large)), SK::idle, false, {}},
      {storage(StorageError::answer_too_large()), SK::idle, false, {}},
      {storage(unavailable_in()), SK::backoff, false, Mono(30s)},
      {storage(StorageError::of(SE::unavailable)), SK::backoff, false, Mono(10s)},
      {storage(StorageError::untrusted("ab")), SK::untrusted_certificate, true, {}},
      {storage(StorageError::changed("ab", "cd")), SK::certificate_changed, true, {}},
      {storage(StorageError::of(SE::conflict)), SK::idle, false, {}},
      {CycleOutcome(std::unexpected(SyncError::from_vault(VaultSideError::of(VaultSideError::Kind::update_required)))),
       SK::update_app, true, {}},
      {CycleOutcome(std::unexpected(SyncError::from_vault(VaultSideError::of(VaultSideError::Kind::local_io)))),
       SK::idle, false, {}},
      {sync(SyncError::Kind::vault_mismatch), SK::stopped, true, {}},
      {sync(SyncError::Kind::device_removed), SK::stopped, true, {}},
      {sync(SyncError::Kind::format_too_new), SK::update_app, true, {}},
      {sync(SyncError::Kind::key_missing), SK::backoff, false, Mono(10s)},
      {sync(SyncError::Kind::cancelled), SK::idle, false, {}},
      {sync(SyncError::Kind::merge_required), SK::idle, false, {}},
      {RunOutcome::needing(SyncState::of(SK::update_app)), SK::update_app, false, {}},
      {RunOutcome::needing(SyncState::of(SK::remote_empty)), SK::remote_empty, true, {}},
      {RunOutcome::of(RunOutcome::Kind::again), SK::idle, false, {}},
      {RunOutcome::of(RunOutcome::Kind::removed), SK::removed, true, {}},
      {RunOutcome::of(RunOutcome::Kind::done), SK::idle, false, {}},
  };
  for (const auto& c : cases) {
    // Undoes what the last row left in the schedule. The count is held at 1, not cleared, so that
    // the rows expecting 10 s start from the same base.
    engine->with_schedule([](SyncSchedule& s, ProblemTracker&) {
      s.blocked = false;
      if (s.failed_cycles > 1) s.failed_cycles = 1;
      s.retry_at.reset();
    });
    // Taken before finish(), so the measured wait cannot come out shorter than wanted; the 5 s of
    // slack below allow for a slow machine.
    const auto now = engine->clock().now_mono();
    auto r = engine->finish(c.outcome, {SyncNotice::of(SyncNotice::Kind::stale_meta)});
    EXPECT_EQ(r.has_value(), c.outcome.has_value());
    const auto st = engine->status();
    const auto where = c.outcome ? std::string("outcome") : c.outcome.error().display();
    EXPECT_EQ(st.state.kind, c.state) << where;
    // Still one notice after many rounds: finish() replaces the earlier notices and does not add
    // to them.
    EXPECT_EQ(st.notices, std::vector{SyncNotice::of(SyncNotice::Kind::stale_meta)});
    const auto sched = engine->schedule();
    EXPECT_EQ(sched.blocked, c.blocked) << where;
    if (c.retry_in) {
      ASSERT_TRUE(sched.retry_at) << where;
      EXPECT_GE(*sched.retry_at - now, *c.retry_in) << where;
      EXPECT_LT(*sched.retry_at - now, *c.retry_in + 5s) << where;
      // The schedule counts in monotonic time but the status gives wall time in milliseconds, so
      // the wait is added to a fresh wall reading and compared with 5 s of slack.
      const auto wall = engine->clock().now_wall_ms();
      EXPECT_NEAR(st.state.next_attempt_at, wall + std::chrono::duration_cast<std::chrono::milliseconds>(*c.retry_in).count(), 5000);
    }
  }
  EXPECT_EQ(engine->status().state.reason, SyncError::Kind::vault_mismatch);
  auto last = engine->finish(sync(SyncError::Kind::device_removed), {});
  EXPECT_EQ(engine->status().state.reason, SyncError::Kind::device_removed);
  EXPECT_EQ(last.error().display(), "this device was removed from the vault");
}

// A missing target is an error for the caller, not a finished cycle: no status event, no count and
// no attempt to open a back end.
TEST_F(Engine, CycleWithoutTargetRecordsNothing) {
  make();
  auto r = run(engine->run_cycle(Cancel()));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, SyncError::Kind::not_configured);
  EXPECT_TRUE(states().empty());
  EXPECT_EQ(engine->cycles(), 0u);
  EXPECT_EQ(provider->opens, 0);
}

TEST_F(Engine, ABackEndThatDoesNotOpenIsRecorded) {
  configure();
  provider->fail = SyncError::from_storage(StorageError::of(SE::unavailable));
  make();
  auto r = run(engine->run_cycle(Cancel()));
  ASSERT_FALSE(r);
  EXPECT_EQ(engine->status().state.kind, SK::backoff);
  // A cycle that fails to open its target still counts as finished, so back-off applies and the
  // next one is not due at once.
  EXPECT_EQ(engine->cycles(), 1u);
  EXPECT_EQ(states(), std::vector{SK::backoff}) << "no Syncing before the back end is there";
}

TEST_F(Engine, CycleRunsTheStepsSavesAndPolls) {
  configure();
  make();
  // Both triggers are sent so that the cycle has something to clear: a request or a pending change
  // left standing would make another cycle due right after this one.
  engine->notify(SyncTrigger::local_change);
  engine->notify(SyncTrigger::start);
  steps->touch = [](RunContext& ctx) {
    ctx.persisted.last_seq = 41;
    ctx.persisted.last_success_at = ctx.started_wall;
    ctx.notices.push_back(SyncNotice::of(SyncNotice::Kind::remote_behind));
  };
  auto r = run(engine->run_cycle(Cancel()));
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->state.kind, SK::idle);
  EXPECT_EQ(r->notices, std::vector{SyncNotice::of(SyncNotice::Kind::remote_behind)});
  EXPECT_TRUE(r->last_success_at);
  EXPECT_EQ(states(), (std::vector{SK::syncing, SK::idle}));
  EXPECT_EQ(load_persisted_state(*vault)->last_seq, 41u);
  const auto sched = engine->schedule();
  EXPECT_FALSE(sched.requested);
  EXPECT_FALSE(sched.first_change);
  EXPECT_EQ(sched.poll_interval, Mono(15s)) << "the folder's poll interval";
  EXPECT_EQ(sched.next_deadline(), *sched.last_finished + 15s);
  // The back end stays cached.
  ASSERT_TRUE(run(engine->run_cycle(Cancel())));
  EXPECT_EQ(provider->opens, 1);
}

TEST_F(Engine, ThreeAttemptsAnsweringAgainLeaveTheScheduleAlone) {
  configure();
  make();
  // The only answer repeats, so the attempts end by their limit of three. The failure count of 3
  // must then neither be cleared, as by a success, nor raised, as by a failure.
  steps->runs_answer = {RunOutcome::of(RunOutcome::Kind::again)};
  engine->with_schedule([](SyncSchedule& s, ProblemTracker&) { s.failed_cycles = 3; });
  auto r = run(engine->run_cycle(Cancel()));
  ASSERT_TRUE(r);
  EXPECT_EQ(steps->runs, 3);
  EXPECT_EQ(r->state.kind, SK::idle);
  EXPECT_EQ(engine->schedule().failed_cycles, 3u);
}

TEST_F(Engine, ARemovedDeviceRunsNothing) {
  auto p = PersistedState::for_target(storage::FolderTarget{""});
  p.removed = true;
  configure(p);
  make();
  auto r = run(engine->run_cycle(Cancel()));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->state.kind, SK::removed);
  EXPECT_EQ(steps->runs, 0);
  EXPECT_TRUE(engine->schedule().blocked);
}

TEST_F(Engine, TwoCyclesAtOnceRunOnce) {
  configure();
  make();
  steps->gate = async::Event::make();
  auto rt = *async::core_runtime();
  auto first = asio::co_spawn(rt->executor(), engine->run_cycle(Cancel()), asio::use_future);
  ASSERT_TRUE(eventually([&] { return steps->runs.load() == 1; }));
  auto second = asio::co_spawn(rt->executor(), engine->run_cycle(Cancel()), asio::use_future);
  std::this_thread::sleep_for(50ms);  // let the second reach the lock
  steps->gate->set();
  auto a = first.get();
  auto b = second.get();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(steps->runs, 1);
  // The waiting cycle takes over the first one's status instead of running its own, which would
  // bring runs to 2.
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(engine->cycles(), 1u);
}

TEST_F(Engine, AStoredPlanRotatesAndARotateAnswerStartsANewRotation) {
  configure();
  make();
  // Leaves a rotation plan in the vault, as a rotation cut short would. The cycle gets no other
  // hint and has to find it there.
  ASSERT_TRUE(locked(*vault, [](Storage& s) { return membership::begin_rotation(s, {}); }));
  // The first answer asks for another rotation with the two ids it names, the second ends it: two
  // rotate calls within one cycle, beside a single run that was told a rotation is pending.
  steps->rotations_answer = {RotationStep{RotationStep::Kind::rotate, {test::id_from(3), test::id_from(4)}},
                             RotationStep{}};
  auto r = run(engine->run_cycle(Cancel()));
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(steps->rotations, 2);
  EXPECT_EQ(steps->runs, 1);
  EXPECT_EQ(steps->pending_flags, std::vector<bool>{true});
  EXPECT_EQ(r->state.kind, SK::idle);
}

TEST_F(Engine, AVaultThatFailsMidCycleLeavesTheStatusItFound) {
  configure();
  make();
  // Breaks the vault while the cycle opens the target, after it has read its state, so a later
  // step fails.
  provider->on_open = [this] { vault->broken = true; };
  auto r = run(engine->run_cycle(Cancel()));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, SyncError::Kind::vault);
  EXPECT_EQ(engine->status().state.kind, SK::idle) << "not left at Syncing";
  // Syncing was already announced, so the earlier state must be published again, or listeners
  // would show a cycle that does not end.
  EXPECT_EQ(states(), (std::vector{SK::syncing, SK::idle}));
  EXPECT_EQ(engine->cycles(), 0u);
}

TEST_F(Engine, TheTaskRunsDueCyclesAndStopsWithItsHandle) {
  configure();
  make();
  auto rt = *async::core_runtime();
  auto handle = std::make_unique<SyncHandle>(engine);
  handle->start(rt->executor());
  handle->start(rt->executor());
  ASSERT_TRUE(eventually([&] { return engine->cycles() >= 1; }));
  EXPECT_TRUE(handle->running());
  // A local change: another cycle about two seconds later.
  const auto before = engine->cycles();
  commit("h2");
  ASSERT_TRUE(eventually([&] { return engine->cycles() > before; }));
  EXPECT_LE(engine->cycles(), before + 2);
  // A cycle waiting on the target when the handle goes: the task ends.
  steps->gate = async::Event::make();
  engine->notify(SyncTrigger::nudge);
  ASSERT_TRUE(eventually([&] { return steps->runs.load() > static_cast<int>(before) + 1; }));
  std::weak_ptr<SyncEngine> weak = engine;
  auto* raw = handle.get();
  (void)raw;
  auto done_check = [&] { return !handle->running(); };
  engine->cancel_token().cancel();
  // The scripted step waits on the gate and does not look at the token, so the gate is opened to
  // let it return.
  steps->gate->set();
  ASSERT_TRUE(eventually(done_check));
  handle.reset();
  // The vault's hook outlives the engine harmlessly.
  engine.reset();
  steps.reset();
  // The vault still holds the hook the engine installed. With the engine gone, this commit must
  // not reach into it.
  commit("h3");
}

TEST_F(Engine, AFailedCycleWithItsDueTimePassedDoesNotRunBackToBack) {
  configure();
  make();
  provider->on_open = [this] { vault->broken = true; };
  auto rt = *async::core_runtime();
  SyncHandle handle(engine);
  handle.start(rt->executor());
  ASSERT_TRUE(eventually([&] { return vault->failures.load() > 0; }));
  const int first = vault->failures.load();
  // A due time that has passed gives the task nothing to sleep for. After a failure it has to wait
  // by itself; otherwise the counter would climb quickly in these 1.5 s.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(vault->failures.load(), first) << "the task ran the failing cycle again without waiting";
}

// A first connect or a join sets the target while the task waits with no
// deadline; the device must then poll on its own, not only after a local change.
TEST_F(Engine, ATargetAdoptedWhileTheTaskWaitsIsPolledWithoutAnotherTrigger) {
  make();
  auto rt = *async::core_runtime();
  SyncHandle handle(engine);
  handle.start(rt->executor());
  ASSERT_TRUE(eventually([&] { return handle.running(); }));
  std::this_thread::sleep_for(200ms);  // the task is asleep, no target yet
  configure();
  auto opened = storage::FolderBackend::open_now(share.path());
  ASSERT_TRUE(opened);
  engine->adopt_backend(std::shared_ptr<StorageBackend>(*opened));
  // Runs outside the task, which went to sleep with no deadline: it has to be woken and work out
  // the new poll time, or it would sleep on.
  ASSERT_TRUE(run(engine->run_cycle(Cancel())));  // as connect and join do
  const auto after_join = engine->cycles();
  // The folder's poll interval is 15 s; nothing else happens meanwhile.
  EXPECT_TRUE(eventually([&] { return engine->cycles() > after_join; }, 40s))
      << "no poll after the target was adopted";
}

TEST_F(Engine, WithoutTargetTheTaskRunsNothing) {
  make();
  auto rt = *async::core_runtime();
  {
    SyncHandle handle(engine);
    handle.start(rt->executor());
    // Resume asks for a cycle at once, which is the strongest reason to run one; with no target
    // the task must still leave the provider alone.
    engine->notify(SyncTrigger::resume);
    ASSERT_TRUE(eventually([&] { return handle.running(); }));
  }
  EXPECT_EQ(provider->opens, 0);
  EXPECT_EQ(engine->cycles(), 0u);
}

}  // namespace
}  // namespace korvane::sync::engine
