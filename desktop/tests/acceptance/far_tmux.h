#pragma once
// The far user's tmux as the journeys drive and read it, beside the window,
// and the steps of the journeys through tmux tabs.
#include <sys/stat.h>

#include <cctype>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "desktop/tests/acceptance/desk.h"
#include "desktop/tests/acceptance/far_side.h"

namespace korvane::acceptance {

inline bool eventually(const std::function<bool()>& f, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  return ts::wait_until(f, limit, std::chrono::milliseconds(100));
}

// The tmux tab's panes on the screen.
inline std::size_t count_panes(const Look& l) {
  std::size_t n = 0;
  for (const auto* i : l.starting("tmux-pane-%"))
    if (i->visible && i->w > 0 && i->h > 0) ++n;
  return n;
}

// The host added through the relay and signed in to; its session chooser
// answered with the first tmux session.
inline bool first_session(HostSteps& steps, const std::string& host) {
  if (!steps.add_host(host, World::get().relay().port()) || !steps.trust_key() || !steps.give_password()) return false;
  auto c = steps.p.wait([](const Look& m) { return m.shown("choose-tmux-0"); }, "the session chooser", std::chrono::seconds(90));
  if (!c) return false;
  steps.p.click(*c, "choose-tmux-0");
  return true;
}

// The far user's shells on a terminal that sshd started (not tmux's panes).
inline std::size_t login_shells(std::uint32_t uid) {
  std::size_t n = 0;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const auto name = e.path().filename().string();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    struct stat st {};
    if (::stat(e.path().c_str(), &st) != 0 || st.st_uid != uid) continue;
    // "pid (comm) state ppid pgrp session tty_nr ..."
    const auto text = ts::read_file(e.path() / "stat");
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    std::string state;
    int ppid = 0, pgrp = 0, session = 0, tty = 0;
    rest >> state >> ppid >> pgrp >> session >> tty;
    if (tty == 0) continue;
    const auto parent = ts::read_file(fs::path("/proc") / std::to_string(ppid) / "comm");
    if (parent.rfind("sshd", 0) == 0) ++n;
  }
  return n;
}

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
