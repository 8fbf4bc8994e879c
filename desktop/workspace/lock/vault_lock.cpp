/*
 * Turns the lock triggers into one guarded step and holds the settings they consult. The idle
 * check and the screen lock both end in lock_vault(), which returns early when the workspace is
 * locked or no vault is open, so triggers may overlap. settings_ is replaced by the answers to a
 * read or a save, not by the request. The callbacks given to the core calls hold a weak pointer to
 * alive_, so an answer that arrives after destruction touches no member.
 */
#include "desktop/workspace/lock/vault_lock.h"

#include <QClipboard>
#include <QGuiApplication>

#include "common/log.h"
#include "desktop/workspace/frame/window_events.h"

namespace korvane::desktop::workspace {
namespace {
using namespace std::chrono_literals;
constexpr auto kIdleTick = 15s;

QString text(i18n::Language lang, const char* key) { return QString::fromStdString(i18n::tr(lang, key)); }

// A word selected in a terminal or a field sits on the primary selection,
// which any program can read with no key pressed: the lock takes back what
// this program owns there (another program's selection stays).
void drop_own_primary() {
  // The clipboard belongs to QGuiApplication; with a plain QCoreApplication, or none, there is no
  // selection to take back.
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
  auto* cb = QGuiApplication::clipboard();
  if (cb && cb->supportsSelection() && cb->ownsSelection()) cb->clear(QClipboard::Selection);
}
}  // namespace

std::array<LockChoice, 5> auto_lock_choices() {
  return {LockChoice{LockChoice::AfterMinutes, 5}, LockChoice{LockChoice::AfterMinutes, 15},
          LockChoice{LockChoice::AfterMinutes, 60}, LockChoice{LockChoice::WithScreen, 0},
          LockChoice{LockChoice::Never, 0}};
}

LockChoice current_choice(const LockSettings& s) {
  // Tests whether a value is stored, not its size: a stored 0 gives AfterMinutes with 0, not
  // Never.
  if (s.auto_lock_minutes) return {LockChoice::AfterMinutes, *s.auto_lock_minutes};
  if (s.lock_with_screen) return {LockChoice::WithScreen, 0};
  return {LockChoice::Never, 0};
}

LockSettings settings_for(LockChoice c) {
  if (c.kind == LockChoice::AfterMinutes) return {c.minutes, false};
  if (c.kind == LockChoice::WithScreen) return {std::nullopt, true};
  return {};
}

bool idle_lock_due(std::uint16_t minutes, std::int64_t idle_seconds) {
  if (idle_seconds < 0) return minutes == 0;
  // The limit itself counts: with 5 minutes, 299 idle seconds are not due and 300 are. Checks come
  // every 15 seconds, so the lock can follow the limit by about one tick.
  return idle_seconds >= std::int64_t(minutes) * 60;
}

VaultLock::VaultLock(WindowParts<Navigation, Notices, LockState> window, Calls calls, QObject* parent)
    : QObject(parent),
      nav_(window.get<Navigation>()),
      notices_(window.get<Notices>()),
      lock_state_(window.get<LockState>()),
      lang_(window.get<Navigation>().language()),
      calls_(std::move(calls)) {}

VaultLock::~VaultLock() {
  *alive_ = false;
  // The timer's callback uses this without an alive_ check, so its handle is released here.
  idle_timer_.reset();
}

void VaultLock::lock_vault() {
  if (nav_.locked() || !nav_.vault_open()) return;
  lock_state_.set_vault_open(false);
  has_locked_ = true;
  // Nothing of the vault stays on screen: the open page, the menu and the
  // palette go; the lock screen covers the terminals (their sessions go on).
  if (nav_.menu_open()) nav_.close_menu_bar();
  if (nav_.palette_open()) nav_.set_palette_open(false);
  nav_.clear_page_state();
  notices_.set_error_text(std::nullopt);
  drop_own_primary();
  lock_state_.set_locked(true);
  // Directly connected slots run now, with the locked state already set and the core not yet
  // asked.
  emit locked();
  lock_core(false);
}

void VaultLock::lock_core(bool retry) {
  if (!calls_.lock_core) return;
  // Set before the call: if the answer came during the call, setting it afterwards would leave it
  // true for good.
  core_locking_ = true;
  calls_.lock_core([this, retry, alive = std::weak_ptr<bool>(alive_)](Result<void> r) {
    if (!alive.lock()) return;
    if (r) {
      core_locking_ = false;
      return;
    }
    // The UI stays locked whatever the core answers.
    log::logger("korvane_desktop::lock")->warn("core lock failed: {}{}", r.error().key, retry ? " (retried)" : "");
    // The flag stays true across the second try. It drops after that try whatever the outcome, and
    // core_lock_failed marks the failed case.
    if (!retry) return lock_core(true);
    core_locking_ = false;
    emit core_lock_failed(text(lang_, "security.lock.core_failed"));
  });
}

void VaultLock::start_idle_checks() {
  // Each callback checks first and then arms the next tick, so this needs one call to keep going.
  idle_timer_ = nav_.clock().after(kIdleTick, [this] {
    idle_check();
    start_idle_checks();
  });
}

void VaultLock::idle_check() {
  if (nav_.locked() || !nav_.vault_open() || !settings_.auto_lock_minutes) return;
  const auto idle =
      std::chrono::duration_cast<std::chrono::seconds>(nav_.clock().now() - lock_state_.last_input_at()).count();
  if (idle_lock_due(*settings_.auto_lock_minutes, idle)) lock_vault();
}

void VaultLock::screen_locked() {
  if (settings_.lock_with_screen) lock_vault();
}

void VaultLock::read_settings() {
  if (!calls_.read_settings) return;
  calls_.read_settings([this, alive = std::weak_ptr<bool>(alive_)](Result<LockSettings> r) {
    if (!alive.lock()) return;
    if (r) {
      settings_ = *r;
      settings_notice_.clear();
    } else {
      // The last values stay in force; the page tells that they may be stale.
      log::logger("korvane_desktop::lock")->warn("lock settings not read: {}", r.error().key);
      settings_notice_ = text(lang_, "security.lock.settings_unread");
    }
    // Emitted after a failure too, because the notice has changed even though the settings have
    // not.
    emit changed();
  });
}

void VaultLock::choose(LockChoice c, std::function<void(Result<void>)> done) {
  if (!nav_.vault_open() || !calls_.save_settings) {
    // This refusal reaches `done` before choose() returns; nothing is saved.
    if (done) done(std::unexpected(CodedError::core(ErrorCode::vault_locked)));
    return;
  }
  calls_.save_settings(settings_for(c), [this, done = std::move(done),
                                         alive = std::weak_ptr<bool>(alive_)](Result<LockSettings> r) {
    if (!alive.lock()) return;
    if (r) {
      // The values come from the save's answer, not from the choice `c`. A failed save leaves
      // settings_ as it was and emits nothing.
      settings_ = *r;
      settings_notice_.clear();
      emit changed();
    }
    if (done) done(r ? Result<void>{} : Result<void>(std::unexpected(r.error())));
  });
}

}  // namespace korvane::desktop::workspace
