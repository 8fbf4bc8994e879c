#pragma once
// How far a connection has come, as one byte in a shared watch cell.
// 0 to 6 are the steps of an attempt; 7 and 8 are final: later writes fail,
// so a set-up or closed connection never goes back to a step; only
// mark_closed writes 8 over 7.
#include <cstdint>
#include <memory>

#include "common/async/watch.h"
#include "ssh/error.h"

namespace korvane::ssh::connection {

enum Phase : std::uint8_t {
  kIdle = 0,
  kConnecting = 1,
  kConnectingVia = 2,  // through a jump host or a proxy program
  kHandshaking = 3,
  kVerifyingHostKey = 4,
  kAuthenticating = 5,
  kLoggingIn = 6,
  kReady = 7,
  kClosed = 8,
};

class ConnectionPhase {
public:
  // Any value while the phase is a step; Disconnected once it is final.
  SshResult<void> set(std::uint8_t p) {
    std::lock_guard l(m_);
    if (cell_.get().value >= kReady) return fail(SshErrorKind::Disconnected);
    cell_.set(p);
    return {};
  }
  // Sets `to` only while the phase is still the step `from` (the host-key
  // check restores the phase it found).
  void restore(std::uint8_t from, std::uint8_t to) {
    std::lock_guard l(m_);
    auto now = cell_.get().value;
    if (now == from && now < kReady) cell_.set(to);
  }
  // The attempt or the connection has ended: 8 whatever the phase was.
  void mark_closed() {
    std::lock_guard l(m_);
    if (cell_.get().value != kClosed) cell_.set(kClosed);
  }
  std::uint8_t get() const { return cell_.get().value; }
  async::Watch<std::uint8_t>& watch() { return cell_; }

private:
  std::mutex m_;
  async::Watch<std::uint8_t> cell_{kIdle};
};

using PhaseCell = std::shared_ptr<ConnectionPhase>;

}  // namespace korvane::ssh::connection
