#pragma once
// logind as the program sees it, on a private system bus: the manager's
// GetSessionByPID (one session), the session's Lock and its LockedHint (false),
// and the manager's PrepareForSleep. With `notifications`, the same process
// also serves the desktop notifications on the world's session bus and keeps
// what it was asked to show. A python3-dbus script; steps reach it through a
// command file.
//
//   FakeLogind logind({.notifications = true});
//   ASSERT_TRUE(logind.ready()) << logind.log();
//   Program p(World::get(), "sleep", {.env = logind.env()});
//   logind.sleep(true);            // PrepareForSleep(true)
//   logind.notices();              // "summary\tbody" lines, one per notice
#include <memory>
#include <string>
#include <vector>

#include "desktop/tests/acceptance/desk.h"
#include "testsupport/dbus_session.h"

namespace korvane::acceptance {

struct FakeLogindOptions {
  bool notifications = false;
};

class FakeLogind {
public:
  // Whether python3 with dbus and gi is here (the peer rule's question).
  static bool available();
  explicit FakeLogind(FakeLogindOptions o = {});
  ~FakeLogind();
  bool ready() const { return ready_; }
  std::string log() const;
  // For the program: the private system bus.
  std::vector<std::string> env() const { return system_.env(); }

  void lock();               // the session's Lock signal
  void sleep(bool going);    // PrepareForSleep(going)
  // The notifications shown so far, "summary\tbody" a line.
  std::string notices() const;

private:
  void send(const std::string& command);
  ts::DbusSystemBus system_;
  ts::TempDir dir_{"kv-logind"};
  std::unique_ptr<ts::Process> process_;
  bool ready_ = false;
};

}  // namespace korvane::acceptance
