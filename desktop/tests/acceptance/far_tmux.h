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
    end_server();
    // A start can still meet a server on its way out ("server exited
    // unexpectedly"): tried again.
    ok = ts::wait_until([&] { return run({"new-session", "-d", "-s", "build", "-x", "100", "-y", "30"}).status == 0; },
                        std::chrono::seconds(10), std::chrono::milliseconds(50));
  }
  ~FarTmux() { end_server(); }
  // Ends the user's servers and waits until none runs. A server still ending
  // when the next one starts removes the new one's socket on its way out,
  // leaving that one running where no kill-server reaches it.
  void end_server() const {
    (void)run({"kill-server"});
    const auto gone = [&] { return ts::run({"pgrep", "-u", user.name, "^tmux"}).status != 0; };
    if (ts::wait_until(gone, std::chrono::seconds(5), std::chrono::milliseconds(50))) return;
    (void)ts::run({"pkill", "-KILL", "-u", user.name, "^tmux"});
    (void)ts::wait_until(gone, std::chrono::seconds(5), std::chrono::milliseconds(50));
  }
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
