#pragma once
// The reconnect decision of one session as a pure state machine: events about
// the connection, the network and suspension go in with the current time; the
// state and the next deadline come out. No I/O, no clock of its own.
#include <chrono>
#include <cstdint>
#include <optional>

namespace korvane::core::session {

// Monotonic time since an arbitrary origin.
using Instant = std::chrono::nanoseconds;

// The numbers are read by the status readers; keep them.
enum class ReconnectState : std::uint32_t {
  Attempting = 0,
  Backoff = 1,
  NetworkWait = 2,
  Connecting = 3,
  Connected = 4,
  Probing = 5,
  Idle = 6,
  UserWait = 8,
  Held = 9,
  Failed = 10,
  Stopped = 11,
};

// Why the policy gave up. Kept apart from the failure kind of a `Failed`
// event: reasons 0..3 and 9 would otherwise be indistinguishable from kinds.
enum class FailReason : std::uint8_t {
  none = 0,
  connect_failed,     // failed while Connecting, or lost with auto-reconnect off
  window_used,        // the 15-minute window is used up
  network_timed_out,  // the wait for the network timed out
  user_wait_refused,  // a user wait was needed but is not possible
  cancelled,          // failure kind 14
  failure_kind,       // the failure kind of the event itself (see failure_kind)
};

enum class EventType : std::uint8_t {
  Connected = 0,
  Failed = 1,
  ConnectionLost = 2,
  Network = 3,
  NetworkRoute = 4,
  ProbeStart = 5,
  ProbeOk = 6,
  ProbeFailed = 7,
  Timer = 8,
  Suspend = 9,
  RetryNow = 10,
  Stop = 11,
};

// Failure kinds of event 1 (the recovery outcome values). Kinds 0..10 and 12
// end the recovery as they are; the session gives these:
inline constexpr std::uint8_t kKindAuthFailed = 3;
inline constexpr std::uint8_t kKindKeyLoginUnavailable = 4;
inline constexpr std::uint8_t kKindHostKeyChanged = 5;
inline constexpr std::uint8_t kKindHostKeyRejected = 6;
inline constexpr std::uint8_t kKindHostKeyRevoked = 7;
inline constexpr std::uint8_t kKindLocalNetworkPermission = 8;
inline constexpr std::uint8_t kKindOtherFailure = 10;
// The ones the policy treats apart:
inline constexpr std::uint8_t kKindTransient = 11;
inline constexpr std::uint8_t kKindNeedsUser = 13;
inline constexpr std::uint8_t kKindCancelled = 14;
constexpr bool is_final_kind(std::uint8_t kind) { return kind <= 10 || kind == 12; }

// Suspend kinds of event 9.
inline constexpr std::uint8_t kSuspended = 0, kSuspendedHeld = 1, kResumed = 2, kSuspendedHeld2 = 3, kSuspendStop = 4;

struct ReconnectEvent {
  EventType type = EventType::Timer;
  std::uint8_t detail = 0;   // failure kind, online flag, suspend kind
  std::uint8_t route = 255;  // NetworkRoute: route identity
  std::uint64_t epoch = 0;   // Network, NetworkRoute

  static ReconnectEvent of(EventType t, std::uint8_t d = 0) { return {t, d, 255, 0}; }
  static ReconnectEvent failed(std::uint8_t kind) { return of(EventType::Failed, kind); }
  static ReconnectEvent network(bool online, std::uint64_t epoch) { return {EventType::Network, online, 255, epoch}; }
  static ReconnectEvent route_report(bool online, std::uint8_t route, std::uint64_t epoch) {
    return {EventType::NetworkRoute, online, route, epoch};
  }
  static ReconnectEvent suspend(std::uint8_t kind) { return of(EventType::Suspend, kind); }
};

inline constexpr std::chrono::seconds kRecoveryWindow{900};
inline constexpr std::chrono::seconds kNetworkWaitLimit{1800};
inline constexpr std::uint8_t kNetWaitLimited = 4;  // net_wait_mode that bounds the network wait

class ReconnectPolicy {
public:
  ReconnectPolicy(Instant now, bool auto_reconnect, std::uint8_t net_wait_mode);

  // `jitter` is a percentage in -20..20 (clamped), drawn only for a transient failure.
  void handle(const ReconnectEvent& e, Instant now, std::int64_t wall_ms, int jitter);

  ReconnectState state() const { return state_; }
  std::uint32_t attempt() const { return attempt_; }
  FailReason reason() const { return reason_; }
  std::uint8_t failure_kind() const { return failure_kind_; }
  std::optional<Instant> deadline() const { return deadline_; }
  std::int64_t next_attempt_at_ms() const { return next_attempt_at_ms_; }
  std::chrono::nanoseconds elapsed() const { return elapsed_; }
  std::optional<Instant> suspended_since() const { return suspended_since_; }

  // The delay of `attempt` (1-based) before jitter is applied.
  static std::chrono::seconds base_delay(std::uint32_t attempt);

private:
  void start_attempt(std::uint32_t n, Instant now);
  void begin_recovery(Instant now);
  void wait_for_network(Instant now);
  void schedule_backoff(Instant now, std::int64_t wall_ms, int jitter);
  void probe_fast(Instant now);
  void fail(FailReason r, Instant now, std::uint8_t kind = 0);
  void on_failed(std::uint8_t kind, Instant now, std::int64_t wall_ms, int jitter);
  void on_timer(Instant now);
  void on_suspend(std::uint8_t kind, Instant now);
  void on_network(const ReconnectEvent& e, Instant now);
  std::chrono::nanoseconds window_left() const;

  bool net_seen_ = false;
  std::uint64_t net_epoch_ = 0;
  bool probe_pending_ = false;
  std::uint64_t probe_epoch_ = 0;
  ReconnectState state_ = ReconnectState::Connecting;
  std::uint32_t attempt_ = 0;
  FailReason reason_ = FailReason::none;
  std::uint8_t failure_kind_ = 0;
  std::int64_t next_attempt_at_ms_ = 0;
  std::chrono::nanoseconds elapsed_{0};
  Instant last_event_;
  std::optional<Instant> suspended_since_;
  std::optional<Instant> deadline_;
  bool was_connected_ = false;
  bool auto_reconnect_;
  std::uint8_t net_online_ = 2;
  std::uint8_t net_wait_mode_;
  std::uint8_t net_kind_ = 255;
};

}  // namespace korvane::core::session
