#pragma once
// How far a connection has come, as one byte in a shared watch cell.
// 7 and 8 are final: later writes fail, so a closed connection never looks
// alive again; only the end-of-session watch writes 8 over 7.
#include <cstdint>
#include <memory>

#include "common/async/watch.h"
#include "ssh/error.h"

namespace korvane::ssh::connection {

enum Phase : std::uint8_t {
  kCreated = 0,
  kDirect = 1,
  kRouted = 2,  // through a jump host or a proxy program
  kHandshake = 3,
  kHostKeyCheck = 4,
  kAuthenticating = 5,
  kLive = 6,
  kClosed = 7,
  kEnded = 8,
};

class ConnectionPhase {
public:
  SshResult<void> set(std::uint8_t p) {
    std::lock_guard l(m_);
    if (cell_.get().value >= kClosed) return fail(SshErrorKind::Disconnected);
    cell_.set(p);
    return {};
  }
  // Sets `to` only while the phase is still `from` (the host-key check restores its phase).
  void restore(std::uint8_t from, std::uint8_t to) {
    std::lock_guard l(m_);
    if (cell_.get().value == from) cell_.set(to);
  }
  void close() {
    std::lock_guard l(m_);
    if (cell_.get().value < kClosed) cell_.set(kClosed);
  }
  void ended() {
    std::lock_guard l(m_);
    if (cell_.get().value != kEnded) cell_.set(kEnded);
  }
  std::uint8_t get() const { return cell_.get().value; }
  async::Watch<std::uint8_t>& watch() { return cell_; }

private:
  std::mutex m_;
  async::Watch<std::uint8_t> cell_{0};
};

using PhaseCell = std::shared_ptr<ConnectionPhase>;

}  // namespace korvane::ssh::connection
