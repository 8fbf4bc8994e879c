#pragma once
// The stand-in herdr of a far user (its socket where herdr keeps it, its
// command line on PATH, its log of every request), a tmux server of theirs,
// and the steps that sign in to such a host and open the Sessions page.
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "desktop/tests/acceptance/desk.h"
#include "desktop/tests/acceptance/export_steps.h"
#include "desktop/tests/acceptance/far_side.h"

namespace korvane::acceptance {

inline const fs::path kFake = fs::path(KORVANE_SOURCE_DIR) / "mux/herdr/tests/fake_herdr.py";

inline const char* kState = R"({"snapshot":{"version":"0.4.0-fake","protocol":1,
  "workspaces":[{"workspace_id":"w1","label":"api","number":1,"focused":true,"active_tab_id":"t1"},
                {"workspace_id":"w2","label":"docs","number":2,"focused":false,"active_tab_id":"t2"}],
  "tabs":[{"tab_id":"t1","workspace_id":"w1","label":"main","number":1,"focused":true},
          {"tab_id":"t2","workspace_id":"w2","label":"main","number":1,"focused":false}],
  "panes":[{"pane_id":"p1","terminal_id":"x1","workspace_id":"w1","tab_id":"t1","focused":true,
            "agent_status":"blocked","agent":"claude"},
           {"pane_id":"p2","terminal_id":"x2","workspace_id":"w2","tab_id":"t2","focused":true,
            "agent_status":"working","agent":"codex"}],
  "agents":[{"agent":"claude","pane_id":"p1","workspace_id":"w1","agent_status":"blocked"},
            {"agent":"codex","pane_id":"p2","workspace_id":"w2","agent_status":"working"}]},
  "pane_text":{"p1":" Bash command\n\n   rm -rf build\n   Remove the build output\n\n Do you want to proceed?\n \u276f 1. Yes\n   2. No\n\n Esc to cancel\n",
               "p2":"Writing the docs\n"}})";

inline void own(const fs::path& p, const ts::TestUser& u) {
  if (::chown(p.c_str(), u.uid, u.gid) != 0) throw std::runtime_error("cannot hand " + p.string() + " over");
}

// The stand-in herdr of the remote user, and a tmux server of theirs. Its
// socket is where herdr keeps it in the far user's home, so a run of the same
// journey from another checkout would take it over: a lock per far user makes
// such runs take turns.
struct FarHerdr {
  explicit FarHerdr(const ts::TestUser& u, const std::string& state = kState)
      : user(u), lock("/tmp/korvane-" + u.name + "-far-herdr.lock") {
    const auto bin = u.home / ".local" / "bin";
    const auto cfg = u.home / ".config" / "herdr";
    fs::create_directories(bin);
    fs::create_directories(cfg);
    for (const auto& p : {u.home / ".local", bin, u.home / ".config", cfg}) own(p, u);
    ts::write_file_atomic(bin / "herdr", "#!/bin/sh\nexec python3 " + kFake.string() + " cli \"$@\"\n", 0755,
                          int(u.uid), int(u.gid));
    socket = cfg / "herdr.sock";
    fs::remove(socket);
    ts::write_file(dir.path() / "state.json", state);
    log = dir.path() / "herdr.log";
    ok = start_server();
    tmux_ok = ts::run({"runuser", "-u", u.name, "--", "tmux", "new-session", "-d", "-s", "build"}).status == 0;
  }
  ~FarHerdr() {
    (void)ts::run({"runuser", "-u", user.name, "--", "tmux", "kill-server"});
    proc.stop();
    std::error_code ec;
    fs::remove(socket, ec);
    fs::remove(user.home / ".local" / "bin" / "herdr", ec);
  }
  // sshd forwards to it as the remote user: the server opens it to all
  // before the socket shows. A chmod here once it showed could land before
  // the server's own 0600, which then kept the user out.
  bool start_server() {
    proc = ts::Process({"python3", kFake.string(), "serve", socket.string(), "--state",
                        (dir.path() / "state.json").string(), "--log", log.string(), "--mode", "666"});
    return ts::wait_started(proc, [&] { return fs::exists(socket); }, 20s);
  }
  // herdr gone, its socket left behind: a connect to it is refused.
  void stop_server() { proc.stop(); }
  // The logged requests of one method herdr was sent.
  std::vector<std::string> sent(const std::string& method) const {
    std::vector<std::string> out;
    std::istringstream in(ts::read_file(log));
    for (std::string l; std::getline(in, l);) {
      if (l.find(method) == std::string::npos) continue;
      out.push_back(l);
    }
    return out;
  }
  std::vector<std::string> sent_keys() const { return sent("pane.send_keys"); }
  // One of the stand-in's own methods ("fake.set", "fake.emit") on its
  // socket, as a client of it would; whether it answered.
  bool call(const std::string& method, const nlohmann::json& params) const { return bool(ask(method, params)); }
  // The clients of ours subscribed to herdr's events now (none: it did not answer).
  std::optional<int> subscribers() const {
    auto a = ask("fake.emit", {{"event", "korvane.count"}, {"data", nlohmann::json::object()}});
    if (!a || !(*a)["result"].contains("subscribers")) return std::nullopt;
    return (*a)["result"]["subscribers"].get<int>();
  }
  // The stand-in's answer to one of its methods; none when it did not answer or refused.
  std::optional<nlohmann::json> ask(const std::string& method, const nlohmann::json& params) const {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const auto path = socket.string();
    if (path.size() >= sizeof(addr.sun_path)) return ::close(fd), false;
    std::copy(path.begin(), path.end(), addr.sun_path);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) return ::close(fd), false;
    const auto line = nlohmann::json{{"id", "test1"}, {"method", method}, {"params", params}}.dump() + "\n";
    bool ok = ::write(fd, line.data(), line.size()) == ssize_t(line.size());
    std::string got;
    char buf[4096];
    while (ok && got.find("\"test1\"") == std::string::npos) {
      const auto n = ::read(fd, buf, sizeof(buf));
      if (n <= 0) ok = false;
      else got.append(buf, std::size_t(n));
    }
    ::close(fd);
    if (!ok) return std::nullopt;
    std::istringstream lines(got);
    for (std::string l; std::getline(lines, l);) {
      auto j = nlohmann::json::parse(l, nullptr, false);
      if (j.is_object() && j.value("id", "") == "test1") {
        if (j.contains("error")) return std::nullopt;
        return j;
      }
    }
    return std::nullopt;
  }
  const ts::TestUser& user;
  ts::FileLock lock;  // released last, once the server is gone
  ts::TempDir dir{"kv-herdr"};
  fs::path socket, log;
  ts::Process proc;
  bool ok = false, tmux_ok = false;
};

// Adds the far host, trusts its key, signs in and waits for its shell (the
// plain shell picked when the host offers its tmux and herdr sessions).
inline ::testing::AssertionResult signed_in(Program& p, RemoteUser& far, const std::string& host, bool offers = true) {
  HostSteps steps{p, far};
  if (!steps.add_host(host, World::get().relay().port())) return ::testing::AssertionFailure() << "add host";
  if (!steps.trust_key()) return ::testing::AssertionFailure() << "trust the key";
  if (!steps.give_password()) return ::testing::AssertionFailure() << "the password";
  if (offers && !steps.plain_shell()) return ::testing::AssertionFailure() << "the session chooser";
  if (!p.wait_prompt(60s)) return ::testing::AssertionFailure() << "the shell's prompt";
  return ::testing::AssertionSuccess();
}

// Signed in, the Sessions page opened, until the approval bar shows `button`.
inline std::optional<Look> approval_bar(Program& p, RemoteUser& far, const std::string& host, const std::string& button) {
  if (!signed_in(p, far, host)) return std::nullopt;
  auto l = p.look();
  if (!l) return std::nullopt;
  p.click(*l, "nav-sessions");
  return p.wait([&](const Look& m) { return m.shown(button); }, "the approval bar's " + button, 90s);
}

// The audit file of the program's home as it lies on disk, or "" before it is written.
inline std::string audit_on_disk(Program& p) {
  for (const auto& e : fs::recursive_directory_iterator(p.home()->path()))
    if (e.path().filename() == "approval-audit.json") return ts::read_file(e.path());
  return {};
}

// Whether the file on disk is sealed: the seal's mark first, none of `clear` in it.
inline bool audit_sealed(Program& p, const std::vector<std::string>& clear) {
  static const std::string mark{"\x89KORV\r\n\x1a", 8};
  const auto raw = audit_on_disk(p);
  if (raw.rfind(mark, 0) != 0) return false;
  return std::none_of(clear.begin(), clear.end(), [&](const std::string& t) { return raw.find(t) != std::string::npos; });
}

// The audit as the program's data export carries it (its "approval-log.json"),
// or "" when the export holds none.
inline std::string exported_audit(Program& p) {
  static int n = 0;
  const auto folder = p.home()->path() / ("audit-export-" + std::to_string(++n));
  fs::create_directories(folder);
  if (!export_to(p, folder)) return {};
  const auto log = folder / "korvane-export" / "approval-log.json";
  return fs::exists(log) ? ts::read_file(log) : std::string();
}

// The item id of the card whose session is named `name` ("" none): the name
// after "session-name-", as every item of the card carries it.
inline std::string card_id(const Look& l, const std::string& name) {
  for (const auto* n : l.starting("session-name-"))
    if (n->text == name && n->visible) return n->name.substr(std::string("session-name-").size());
  return {};
}

// A program whose own name is claude (tmux names a pane's foreground process
// by it) in the far user's home, running `script` in sh.
inline std::string claude_running(const RemoteUser& far, const std::string& script) {
  const auto& u = far.user();
  const auto agent = far.file("claude");
  if (!fs::exists(agent)) {
    fs::copy_file("/bin/sh", agent);
    if (::chown(agent.c_str(), u.uid, u.gid) != 0) throw std::runtime_error("cannot hand the agent over");
    fs::permissions(agent, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
  }
  const auto file = far.file("agent-" + std::to_string(std::hash<std::string>{}(script)) + ".sh");
  ts::write_file_atomic(file, script, 0644, int(u.uid), int(u.gid));
  return agent.string() + " " + file.string();
}

// Claude's permission dialog, as it prints it.
inline const char* kClaudeDialog =
    " Bash command\n\n   rm -rf build\n   Remove the build output\n\n Do you want to proceed?\n \u276f 1. Yes\n"
    "   2. No\n\n Esc to cancel\n";

// Clicks Open on the running herdr pane's card once the page has settled:
// the approval bar above the cards comes a moment after them and moves them
// down, so the card must hold its place across two looks first.
// The stand-in's states all hold a waiting pane too: its card lands above the
// Running one and moves it, so the Running card counts as settled only once
// the waiting one is there.
inline bool open_running_pane(Program& p) {
  auto button = [](const Look& m) -> const Item* {
    if (!m.shown("sessions-page") || !m.shown("approval-bar") || !m.shown("sessions-group-NeedsYou")) return nullptr;
    for (const auto* b : m.starting("open-"))
      if (b->within("sessions-group-Running") && b->visible) return b;
    return nullptr;
  };
  std::optional<std::pair<double, double>> last;
  auto settled = p.wait(
      [&](const Look& m) {
        const auto* b = button(m);
        if (!b) return false;
        const std::pair at{b->x, b->y};
        const bool same = last == at;
        last = at;
        return same;
      },
      "the running herdr pane's card, settled", 90s);
  if (!settled) return false;
  p.click(*button(*settled));
  return true;
}

// The far user's herdr terminal streams ended there, as when their client
// goes: each one's process is ended by its id. How many there were.
inline int end_far_streams(const ts::TestUser& u) {
  auto found = ts::run({"pgrep", "-u", u.name, "-f", "fake_herdr.py cli terminal session"});
  std::istringstream in(found.output);
  int ended = 0;
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && ::kill(std::stoi(line), SIGTERM) == 0) ++ended;
  return ended;
}

// The stand-in's running pane shown in its tab, with no ended row over it.
inline bool herdr_pane_shown(const Look& m) {
  return !m.shown("herdr-gone") && m.shown("terminal") &&
         m.text("terminal").find("Writing the docs") != std::string::npos;
}

}  // namespace korvane::acceptance
