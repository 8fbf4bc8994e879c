#pragma once
// The update checker: its settings, services and state, the published
// status, and the checks. Every operation runs on the core runtime.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>

#include "common/async/mutex.h"
#include "common/async/watch.h"
#include "common/cancel.h"
#include "update/selection.h"
#include "update/state.h"
#include "update/transport.h"

namespace korvane::update {

class Clock {
public:
  virtual ~Clock() = default;
  virtual std::int64_t now() = 0;
};
// The system's wall clock in ms since the epoch.
std::shared_ptr<Clock> system_clock();

enum class AutomaticMode : std::uint8_t { not_answered, on, off };

struct UpdateStatus {
  std::optional<std::int64_t> last_success_ms;
  std::optional<AvailableUpdate> available;
  SupportState support;
  std::optional<CheckError> last_outcome;
  bool checking = false;
  AutomaticMode automatic = AutomaticMode::not_answered;
};

struct CheckerSettings {
  std::string feed_url;
  Version current_version;
  std::vector<FeedKey> keys;
  std::optional<OsVersion> os_version;
  std::uint8_t allow_restricted_keys = 0;
  std::string platform = "linux-x86_64";
};

inline constexpr YearMonth kBuiltInSupportMonth{2031, 12};
inline constexpr std::uint64_t kFeedLimit = 65536;
inline constexpr std::int64_t kDayMs = 86400000;

class Checker {
public:
  Checker(CheckerSettings settings, std::shared_ptr<StateStore> store, std::shared_ptr<Transport> transport,
          std::shared_ptr<Clock> clock, bool persistence, StoredUpdate initial = {});

  const CheckerSettings& settings() const { return settings_; }
  StoredUpdate state() const;
  std::optional<VerifiedFeed> latest_feed() const;
  void set_latest_feed(std::optional<VerifiedFeed> feed);
  std::optional<CheckError> last_outcome() const;
  async::Watch<UpdateStatus>& status() { return status_; }
  bool persistence() const { return persistence_; }
  Transport& transport() { return *transport_; }
  std::chrono::milliseconds fetch_limit{60000};

private:
  friend struct CheckerAccess;
  CheckerSettings settings_;
  std::shared_ptr<StateStore> store_;
  std::shared_ptr<Transport> transport_;
  std::shared_ptr<Clock> clock_;
  bool persistence_;
  mutable std::mutex state_mu_, feed_mu_, outcome_mu_;
  StoredUpdate state_;
  std::optional<VerifiedFeed> latest_;
  std::optional<CheckError> outcome_;
  // Checks never overlap; read-modify-saves of the state queue in order.
  async::AsyncMutex check_lock_;
  async::AsyncMutex save_lock_;
  async::Watch<UpdateStatus> status_;
};

struct DueCheck {
  enum class Kind : std::uint8_t { not_asked, disabled, not_due, completed };
  Kind kind = Kind::not_asked;
  std::int64_t next_due_ms = 0;
  std::optional<AvailableUpdate> update;
};

namespace checker {
asio::awaitable<CheckResult<std::optional<AvailableUpdate>>> check(Checker& c, Cancel cancel);
asio::awaitable<CheckResult<DueCheck>> check_if_due(Checker& c, Cancel cancel);
// Applies `change` to the current state and stores it, in arrival order with
// every other change; the memory follows the file.
asio::awaitable<CheckResult<void>> update_state(Checker& c, std::function<void(StoredUpdate&)> change);
// The user's answer whether checks run by themselves.
asio::awaitable<CheckResult<void>> set_automatic(Checker& c, bool automatic);
}  // namespace checker

namespace store {
SupportState effective_date(const Checker& c, std::int64_t now_ms);
void publish_status(Checker& c, bool checking);
}  // namespace store

}  // namespace korvane::update
