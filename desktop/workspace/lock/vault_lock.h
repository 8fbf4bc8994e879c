#pragma once
// Locking the workspace: the lock step itself (the UI locks at once, then the
// core drops the vault's keys), and its three triggers: the lock command, the
// timed lock on the activity clock, and the desktop's screen lock. With them
// the two device-local lock settings, read after each unlock and saved from
// the security page. Touched on the UI thread only.
#include <QObject>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "common/coded_error.h"
#include "desktop/i18n/text.h"
#include "desktop/workspace/frame/navigation.h"
#include "desktop/workspace/frame/notices.h"
#include "desktop/workspace/frame/lock_state.h"
#include "desktop/workspace/frame/window_parts.h"

namespace korvane::desktop::workspace {


struct LockSettings {
  std::optional<std::uint16_t> auto_lock_minutes;  // none: no timed lock
  bool lock_with_screen = false;
  bool operator==(const LockSettings&) const = default;
};

struct LockChoice {
  enum Kind : std::uint8_t { AfterMinutes = 0, WithScreen = 1, Never = 2 };
  Kind kind = Never;
  std::uint16_t minutes = 0;  // 0 unless AfterMinutes
  bool operator==(const LockChoice&) const = default;
};

// The choices the security page offers, in the order drawn.
std::array<LockChoice, 5> auto_lock_choices();
// The choice the stored values stand for: minutes win over the screen lock.
LockChoice current_choice(const LockSettings& s);
// What a choice stores: a minute value clears the screen lock and the other way round.
LockSettings settings_for(LockChoice c);
// Whether the timed lock is due after `idle_seconds` without input (negative:
// the last input lies after now, which only a limit of 0 locks).
bool idle_lock_due(std::uint16_t minutes, std::int64_t idle_seconds);

class VaultLock final : public QObject {
  Q_OBJECT

public:
  // The core side, each answering on the UI thread.
  struct Calls {
    std::function<void(std::function<void(Result<void>)>)> lock_core;
    std::function<void(std::function<void(Result<LockSettings>)>)> read_settings;
    std::function<void(LockSettings, std::function<void(Result<LockSettings>)>)> save_settings;
  };

  VaultLock(WindowParts<Navigation, Notices, LockState> window, Calls calls, QObject* parent = nullptr);
  ~VaultLock() override;

  const LockSettings& settings() const { return settings_; }
  // Set when the settings could not be read: the last values stay in force.
  const QString& settings_notice() const { return settings_notice_; }
  // Whether this run has locked the workspace (the unlock then goes back to the terminals).
  bool has_locked() const { return has_locked_; }
  // True while the core side has not confirmed the lock yet.
  bool core_locking() const { return core_locking_; }

  // The lock step: the workspace locks at once (nothing of the vault is shown,
  // terminals hide behind the lock screen) and the core drops the keys. A
  // failed core lock keeps the UI locked, logs its code and is tried once more;
  // a second failure is told on the lock screen (`core_lock_failed`).
  void lock_vault();
  // Every 15 seconds while the workspace lives.
  void start_idle_checks();
  void idle_check();
  // The screen-lock watcher saw the desktop lock.
  void screen_locked();
  // After each unlock: the settings of this device.
  void read_settings();
  // The security page's choice; `done` hears the outcome after the values are taken.
  void choose(LockChoice c, std::function<void(Result<void>)> done);

signals:
  // The workspace has just locked: pages drop what they show of the vault.
  void locked();
  void changed();
  // The core could not be locked, even on the second try; the text for the lock screen.
  void core_lock_failed(QString notice);

private:
  void lock_core(bool retry);

  Navigation& nav_;
  Notices& notices_;
  LockState& lock_state_;
  i18n::Language lang_;
  Calls calls_;
  LockSettings settings_;
  QString settings_notice_;
  bool core_locking_ = false;
  bool has_locked_ = false;
  std::shared_ptr<void> idle_timer_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace korvane::desktop::workspace
