#pragma once
// The far user's tmux as the journeys drive and read it, beside the window.
#include <string>
#include <vector>

#include "desktop/tests/acceptance/desk.h"

namespace korvane::acceptance {

// The far user's tmux, through its own client on the default socket.
struct FarTmux {
  // One journey at a time drives a user's server on this machine (another
  // checkout may run the same journey): the lock is held until the server is
  // ended. A server still up once the lock is ours is what an interrupted
  // run left (a killed test binary ends no destructor), and its sessions
  // would take the names and ids the journey expects.
  explicit FarTmux(const ts::TestUser& u) : user(u), lock("/tmp/korvane-" + u.name + "-far-tmux.lock") {
    (void)run({"kill-server"});
    // The old server ends a moment after it is told: a start meanwhile can
    // meet it ending ("server exited unexpectedly") and is tried again.
    ok = ts::wait_until([&] { return run({"new-session", "-d", "-s", "build", "-x", "100", "-y", "30"}).status == 0; },
                        std::chrono::seconds(10), std::chrono::milliseconds(50));
  }
  ~FarTmux() { (void)run({"kill-server"}); }
  ts::CommandResult run(std::vector<std::string> args) const {
    std::vector<std::string> argv{"runuser", "-u", user.name, "--", "tmux"};
    argv.insert(argv.end(), args.begin(), args.end());
    return ts::run(argv);
  }
  std::string out(std::vector<std::string> args) const {
    auto r = run(std::move(args));
    auto s = r.output;
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
  }
  std::string pane_text(const std::string& pane) const { return out({"capture-pane", "-p", "-J", "-t", pane}); }
  std::string format(const std::string& target, const std::string& f) const {
    return out({"display-message", "-p", "-t", target, f});
  }
  const ts::TestUser& user;
  ts::FileLock lock;
  bool ok = false;
};

}  // namespace korvane::acceptance
