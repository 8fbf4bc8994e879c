#pragma once
// The far user's tmux as the journeys drive and read it, beside the window.
#include <string>
#include <vector>

#include "desktop/tests/acceptance/desk.h"

namespace korvane::acceptance {

// The far user's tmux, through its own client on the default socket.
struct FarTmux {
  explicit FarTmux(const ts::TestUser& u) : user(u) {
    // The user is this journey's own: a server still up is what an
    // interrupted run of it left (a killed test binary ends no destructor),
    // and its sessions would take the names and ids the journey expects.
    (void)run({"kill-server"});
    ok = run({"new-session", "-d", "-s", "build", "-x", "100", "-y", "30"}).status == 0;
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
  bool ok = false;
};

}  // namespace korvane::acceptance
