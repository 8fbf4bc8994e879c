// Locking the workspace on a fake clock: the timed lock, the screen lock, the
// lock step with its core call and retry, and the lock settings.
#include <gtest/gtest.h>

#include <deque>

#include "desktop/tests/workspace_fakes.h"
#include "desktop/workspace/frame/workspace.h"
#include "desktop/workspace/lock/vault_lock.h"
#include "desktop/ui/workspace_pages.h"

namespace korvane::desktop::workspace {
namespace {
using namespace std::chrono_literals;
using testing::FakeClock;

// The core side held by the test: each call waits until the test answers it.
struct FakeCore {
  std::deque<std::function<void(Result<void>)>> locks;
  std::deque<std::function<void(Result<LockSettings>)>> reads;
  std::deque<std::pair<LockSettings, std::function<void(Result<LockSettings>)>>> saves;

  VaultLock::Calls calls() {
    VaultLock::Calls c;
    c.lock_core = [this](auto done) { locks.push_back(std::move(done)); };
    c.read_settings = [this](auto done) { reads.push_back(std::move(done)); };
    c.save_settings = [this](LockSettings s, auto done) { saves.emplace_back(s, std::move(done)); };
    return c;
  }
  template <class Q, class R>
  static void answer(Q& q, R r) {
    ASSERT_FALSE(q.empty());
    auto f = std::move(q.front());
    q.pop_front();
    f(std::move(r));
  }
};

struct Fixture {
  FakeClock* clock;
  std::unique_ptr<Workspace> ws;
  FakeCore core;
  std::unique_ptr<VaultLock> lock;
  int locked_signals = 0;
  QString failure;
  Fixture() {
    auto c = std::make_unique<FakeClock>();
    clock = c.get();
    ws = std::make_unique<Workspace>(i18n::Language::English, std::move(c), korvane::desktop::ui::workspace_pages);
    lock = std::make_unique<VaultLock>(*ws, core.calls());
    QObject::connect(lock.get(), &VaultLock::locked, [this] { ++locked_signals; });
    QObject::connect(lock.get(), &VaultLock::core_lock_failed, [this](QString n) { failure = n; });
    ws->set_vault_open(true);
  }
  void settings(LockSettings s) {
    lock->read_settings();
    FakeCore::answer(core.reads, Result<LockSettings>(s));
  }
  Result<void> coded(ErrorCode c) { return std::unexpected(CodedError::core(c)); }
};

TEST(VaultLock, IdleLockAfterTheSetMinutes) {
  Fixture f;
  f.lock->start_idle_checks();
  f.clock->advance(10min);
  EXPECT_EQ(f.locked_signals, 0);  // no minutes set: off
  f.settings({2, false});
  f.ws->note_activity();
  f.clock->advance(105s);
  EXPECT_EQ(f.locked_signals, 0);
  f.clock->advance(30s);
  EXPECT_EQ(f.locked_signals, 1);
  EXPECT_TRUE(f.ws->locked());
  EXPECT_FALSE(f.ws->vault_open());
  f.clock->advance(5min);
  EXPECT_EQ(f.locked_signals, 1);  // already locked
}

// The limit itself, and a last input that lies after now (which only 0 locks).
TEST(VaultLock, IdleLimitTable) {
  struct Row {
    std::uint16_t minutes;
    std::int64_t idle;
    bool due;
  };
  const Row rows[] = {{5, 299, false}, {5, 300, true}, {5, 301, true}, {15, 899, false}, {15, 900, true},
                      {60, 3599, false}, {60, 3600, true}, {30, 1800, true}, {0, 0, true}, {0, -5, true},
                      {5, -1, false}};
  for (const auto& r : rows) EXPECT_EQ(idle_lock_due(r.minutes, r.idle), r.due) << r.minutes << " min, " << r.idle << " s";
}

// A check at 299 s idle leaves the workspace open; the one at 300 s locks it.
TEST(VaultLock, FiveMinutesLockAt300NotAt299) {
  Fixture f;
  f.settings({5, false});
  f.ws->note_activity();
  f.clock->advance(299s);
  f.lock->idle_check();
  EXPECT_FALSE(f.ws->locked());
  f.clock->advance(1s);
  f.lock->idle_check();
  EXPECT_TRUE(f.ws->locked());
  ASSERT_EQ(f.core.locks.size(), 1u);
}

TEST(VaultLock, ScreenLockFollowsTheSetting) {
  Fixture f;
  f.lock->screen_locked();
  EXPECT_EQ(f.locked_signals, 0);
  f.settings({15, true});  // both set: the screen still locks, the radio shows 15 minutes
  EXPECT_EQ(current_choice(f.lock->settings()), (LockChoice{LockChoice::AfterMinutes, 15}));
  f.lock->screen_locked();
  EXPECT_EQ(f.locked_signals, 1);
  f.lock->screen_locked();
  EXPECT_EQ(f.locked_signals, 1);
  EXPECT_EQ(f.core.locks.size(), 1u);  // one core lock for the two signs
}

// The UI locks before the core answers, and stays locked whatever it answers:
// one failure is tried again in silence, a second one is told.
TEST(VaultLock, AFailedCoreLockKeepsTheUiLockedRetriesOnceAndTells) {
  struct Row {
    std::vector<ErrorCode> failures;  // the answers before a success, if any
    int calls;
    bool told;
  };
  const Row rows[] = {
      {{}, 1, false},
      {{ErrorCode::internal}, 2, false},
      {{ErrorCode::internal, ErrorCode::cancelled}, 2, true},
  };
  for (const auto& r : rows) {
    Fixture f;
    f.ws->open_settings(2);
    f.ws->set_error_text("an old notice");
    f.ws->lock_with_draft_guard();  // the menu's path: no lock hook set, nothing happens
    EXPECT_FALSE(f.ws->locked());
    f.lock->lock_vault();
    EXPECT_TRUE(f.ws->locked());
    EXPECT_EQ(f.ws->page(), "lock");
    EXPECT_FALSE(f.ws->error_text());
    int calls = 0;
    for (auto code : r.failures) {
      if (f.core.locks.empty()) break;
      ++calls;
      FakeCore::answer(f.core.locks, f.coded(code));
      EXPECT_TRUE(f.ws->locked());
    }
    if (!f.core.locks.empty()) {
      ++calls;
      FakeCore::answer(f.core.locks, Result<void>{});
    }
    EXPECT_EQ(calls, r.calls);
    EXPECT_TRUE(f.core.locks.empty());
    EXPECT_EQ(!f.failure.isEmpty(), r.told);
    EXPECT_FALSE(f.lock->core_locking());
    EXPECT_TRUE(f.ws->locked());
  }
}

TEST(VaultLock, LockingTwiceOrWithoutAnOpenVaultDoesNothing) {
  Fixture f;
  f.lock->lock_vault();
  f.lock->lock_vault();
  EXPECT_EQ(f.locked_signals, 1);
  EXPECT_EQ(f.core.locks.size(), 1u);
  Fixture closed;
  closed.ws->set_vault_open(false);
  closed.lock->lock_vault();
  EXPECT_FALSE(closed.ws->locked());
  EXPECT_TRUE(closed.core.locks.empty());
}

// The menu's Lock goes through the lock hook once it is set.
TEST(VaultLock, TheLockCommandReachesTheLockStep) {
  Fixture f;
  f.ws->hooks().lock_now = [&](Workspace&) { f.lock->lock_vault(); };
  f.ws->lock_with_draft_guard();
  EXPECT_TRUE(f.ws->locked());
  EXPECT_EQ(f.core.locks.size(), 1u);
}

// Nothing is drawn over the lock screen: a session's question waits in its
// queue and comes back after the unlock, any other dialog is left (its cancel
// path runs); a question asked while locked waits too.
TEST(VaultLock, DialogsWaitOrGoBehindTheLockScreen) {
  Fixture f;
  int cancelled = 0;
  ModalDialog plain;
  plain.title_key = "dialog.delete_host.title";
  plain.on_cancel = [&] { ++cancelled; };
  f.ws->raise_dialog(std::move(plain));
  ASSERT_TRUE(f.ws->backdrop_shown());
  f.lock->lock_vault();
  EXPECT_FALSE(f.ws->dialog());
  EXPECT_EQ(cancelled, 1);

  Fixture g;
  auto live = std::make_shared<bool>(true);
  auto question = [&](const char* title) {
    ModalDialog d;
    d.kind = DialogKind::Prompt;
    d.title_key = title;
    d.live = [live] { return *live; };
    d.on_cancel = [&] { ++cancelled; };
    return d;
  };
  ASSERT_TRUE(g.ws->offer_prompt(question("first"), true));
  g.lock->lock_vault();
  EXPECT_FALSE(g.ws->dialog());
  EXPECT_TRUE(g.ws->offer_prompt(question("second"), true));  // queued, not shown
  EXPECT_FALSE(g.ws->dialog());
  EXPECT_FALSE(g.ws->offer_prompt(question("third"), false));
  EXPECT_EQ(cancelled, 1);
  g.ws->set_vault_open(true);
  g.ws->set_locked(false);
  ASSERT_TRUE(g.ws->dialog());
  EXPECT_EQ(g.ws->dialog()->title_key, "first");
}

// A failed read keeps the last values in force and says so; a later read clears the notice.
TEST(VaultLock, AFailedSettingsReadKeepsTheLastValuesAndTells) {
  Fixture f;
  f.settings({5, true});
  f.lock->read_settings();
  FakeCore::answer(f.core.reads, Result<LockSettings>(std::unexpected(CodedError::internal())));
  EXPECT_EQ(f.lock->settings(), (LockSettings{5, true}));
  EXPECT_FALSE(f.lock->settings_notice().isEmpty());
  f.ws->note_activity();
  f.clock->advance(300s);
  f.lock->idle_check();
  EXPECT_TRUE(f.ws->locked());  // the kept five minutes still lock
  f.settings({std::nullopt, false});
  EXPECT_TRUE(f.lock->settings_notice().isEmpty());
}

TEST(VaultLock, ChoicesAndWhatTheyStore) {
  const auto choices = auto_lock_choices();
  const LockSettings stored[] = {{5, false}, {15, false}, {60, false}, {std::nullopt, true}, {std::nullopt, false}};
  for (std::size_t i = 0; i < choices.size(); ++i) {
    EXPECT_EQ(settings_for(choices[i]), stored[i]) << i;
    EXPECT_EQ(current_choice(stored[i]), choices[i]) << i;
  }
  EXPECT_EQ(current_choice({30, false}), (LockChoice{LockChoice::AfterMinutes, 30}));  // no radio for it
}

// A choice takes the stored values the core answers; a failed save keeps the old ones.
TEST(VaultLock, ChoosingSavesAndAFailureKeepsTheOldValues) {
  Fixture f;
  f.settings({15, false});
  std::optional<Result<void>> outcome;
  f.lock->choose({LockChoice::WithScreen, 0}, [&](Result<void> r) { outcome = r; });
  ASSERT_EQ(f.core.saves.size(), 1u);
  EXPECT_EQ(f.core.saves.front().first, (LockSettings{std::nullopt, true}));
  auto done = std::move(f.core.saves.front().second);
  f.core.saves.clear();
  done(Result<LockSettings>(std::unexpected(CodedError::internal())));
  ASSERT_TRUE(outcome);
  EXPECT_FALSE(*outcome);
  EXPECT_EQ(f.lock->settings(), (LockSettings{15, false}));
  f.lock->choose({LockChoice::AfterMinutes, 60}, [&](Result<void> r) { outcome = r; });
  auto done2 = std::move(f.core.saves.front().second);
  done2(Result<LockSettings>(LockSettings{60, false}));
  EXPECT_TRUE(*outcome);
  EXPECT_EQ(f.lock->settings(), (LockSettings{60, false}));
  // Locked: a choice does nothing.
  f.lock->lock_vault();
  f.core.saves.clear();
  f.lock->choose({LockChoice::Never, 0}, nullptr);
  EXPECT_TRUE(f.core.saves.empty());
}

}  // namespace
}  // namespace korvane::desktop::workspace
