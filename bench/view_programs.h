#pragma once
// The whole programs side by side in one X server: korvane-desktop (started
// and driven through the acceptance fixture) and the reference terminals
// (alacritty, xterm), each a running terminal with bash at a "kv$ " prompt,
// driven by X key events and read back from the screen and /proc. Nothing is
// timed from a program's start: every figure is a command typed into a
// terminal that already runs, Enter pressed, until a marker file appears or
// the screen shows the echo.
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "desktop/tests/acceptance/far_side.h"

namespace view_programs {
using namespace korvane::acceptance;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

inline long rss_kb(pid_t pid) {
  std::ifstream in("/proc/" + (pid ? std::to_string(pid) : std::string("self")) + "/status");
  for (std::string l; std::getline(in, l);)
    if (l.rfind("VmRSS:", 0) == 0) return std::atol(l.c_str() + 6);
  return 0;
}

// The RSS of pid and every process below it (a terminal's shell and what it
// runs), as ps over the tree adds it up; all read in one pass over /proc.
inline long tree_rss_kb(pid_t pid) {
  std::vector<std::pair<pid_t, pid_t>> parent_of;  // (pid, ppid)
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(e.path() / "stat");
    std::string line;
    if (!std::getline(in, line)) continue;
    const auto close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size()) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    parent_of.emplace_back(pid_t(std::atol(name.c_str())), ppid);
  }
  std::vector<pid_t> tree = {pid};
  for (std::size_t i = 0; i < tree.size(); ++i)
    for (auto [p, pp] : parent_of)
      if (pp == tree[i]) tree.push_back(p);
  long kb = 0;
  for (pid_t p : tree) kb += rss_kb(p);
  return kb;
}

// Where a program's resident memory is, by the kind of mapping: its own
// executable (and that split into its code, read-only data and writable
// data), Qt's libraries, the GL driver (llvmpipe), other libraries and files,
// anonymous memory (heap, arenas, stacks), shared memory.
struct RssParts {
  long own = 0, qt = 0, gl = 0, libs = 0, anon = 0, shm = 0;
  long own_code = 0, own_ro = 0, own_rw = 0;  // the parts of own
};

inline RssParts rss_parts(pid_t pid) {
  RssParts r;
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
  std::string exe;
  std::error_code ec;
  exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string();
  long* into = &r.anon;
  long* own_part = nullptr;
  for (std::string l; std::getline(in, l);) {
    if (l.rfind("Rss:", 0) == 0) {
      *into += std::atol(l.c_str() + 4);
      if (own_part) *own_part += std::atol(l.c_str() + 4);
      continue;
    }
    // A mapping's header: "start-end perms offset dev inode [path]".
    std::istringstream h(l);
    std::string range, perms, offset, dev, inode, path;
    if (!(h >> range >> perms >> offset >> dev >> inode) || range.find('-') == std::string::npos ||
        range.back() == ':')
      continue;
    std::getline(h >> std::ws, path);
    own_part = nullptr;
    if (path == exe) own_part = perms.find('x') != std::string::npos ? &r.own_code
                                : perms.find('w') != std::string::npos ? &r.own_rw
                                                                       : &r.own_ro;
    if (path.empty() || path[0] == '[') into = &r.anon;
    else if (path == exe) into = &r.own;
    else if (path.rfind("/SYSV", 0) == 0 || path.find("(deleted)") != std::string::npos) into = &r.shm;
    else if (path.find("libQt6") != std::string::npos || path.find("/qt6/") != std::string::npos) into = &r.qt;
    else if (path.find("libLLVM") != std::string::npos || path.find("/dri/") != std::string::npos) into = &r.gl;
    else into = &r.libs;
  }
  return r;
}

inline std::string describe(const RssParts& r) {
  char b[260];
  std::snprintf(b, sizeof b, "own %ld (code %ld, read-only %ld, data %ld), Qt %ld, GL %ld, libs %ld, anon %ld, shm %ld kB",
                r.own, r.own_code, r.own_ro, r.own_rw, r.qt, r.gl, r.libs, r.anon, r.shm);
  return b;
}

inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// A strip of the screen: one terminal row, inset from the cell edges.
struct Strip {
  int x = 0, y = 0, w = 0, h = 0;
};

inline bool drawn_over(const std::vector<unsigned>& before, const std::vector<unsigned>& now) {
  for (std::size_t i = 0; i < before.size() && i < now.size(); ++i) {
    const unsigned a = before[i], b = now[i];
    for (int s = 0; s < 24; s += 8)
      if (std::abs(int((a >> s) & 0xFF) - int((b >> s) & 0xFF)) > 48) return true;
  }
  return false;
}

// One terminal window under test.
class Subject {
public:
  virtual ~Subject() = default;
  virtual int pid() const = 0;
  virtual void type(const std::string& text) = 0;
  virtual void key(const std::string& chord) = 0;
  // A key as the timed step sends it: the X event alone, the window already
  // focused and settled (no look at the program in between).
  virtual void press(const std::string& chord) = 0;
  // The screen's first row (where a cleared screen's prompt is).
  virtual Strip first_row() = 0;
  // A fresh marker file's path, written by the shell in the terminal.
  virtual fs::path marker(const std::string& name) = 0;
  // Its window on top of the others (the screen is read where it shows).
  virtual void raise() = 0;

  // "clear" and the prompt drawn again on the first row.
  bool clear() {
    const auto mark = marker("clear-" + std::to_string(++marks_));
    type("clear; touch " + mark.string() + "\n");
    const bool ok = ts::wait_until([&] { return fs::exists(mark); }, 30s, 5ms);
    std::this_thread::sleep_for(300ms);
    return ok;
  }

  // A command typed, then Enter to the marker: the seconds from Enter.
  double timed_command(const std::string& command, std::chrono::seconds limit = 300s) {
    const auto mark = marker("cmd-" + std::to_string(++marks_));
    type(command + "; touch " + mark.string());
    std::this_thread::sleep_for(300ms);
    const auto t0 = Clock::now();
    press("Return");  // typing the command settled and focused
    if (!ts::wait_until([&] { return fs::exists(mark); }, limit, 2ms)) return -1;
    return std::chrono::duration<double>(Clock::now() - t0).count();
  }

  // A key typed at a cleared prompt until its echo is on the screen, in ms;
  // BackSpace takes it away again before the next one. Clearing settled and
  // focused the window.
  std::vector<double> echo_runs(XInput& x, int runs) {
    std::vector<double> ms;
    if (!clear()) return ms;
    const Strip r = first_row();
    std::mt19937 rng(11);
    const auto before = x.pixels(r.x, r.y, r.w, r.h);
    for (int i = 0; i < runs; ++i) {
      const auto t0 = Clock::now();
      press("x");
      bool seen = false;
      while (Clock::now() - t0 < 10s)
        if ((seen = drawn_over(before, x.pixels(r.x, r.y, r.w, r.h)))) break;
      if (!seen) return {};
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      press("BackSpace");
      const auto t1 = Clock::now();
      while (Clock::now() - t1 < 10s && drawn_over(before, x.pixels(r.x, r.y, r.w, r.h))) {
      }
      // Keys land at no fixed phase of either program's frame pacing.
      std::this_thread::sleep_for(std::chrono::milliseconds(30 + rng() % 40));
    }
    return ms;
  }

private:
  int marks_ = 0;
};

// korvane-desktop with one local tab, its terminal sized to cols x rows.
class Ours final : public Subject {
public:
  Ours(World& w, const std::string& tag) : world_(w), p_(w, tag, options()) {}
  // Marker files where the terminal's shell can write them (a remote user's folder).
  void set_markers(std::function<fs::path(const std::string&)> at) { markers_ = std::move(at); }
  Program& program() { return p_; }
  int pid() const override { return p_.pid(); }
  void type(const std::string& t) override { p_.type(t); }
  void key(const std::string& c) override { p_.key(c); }
  // The fixture's key first looks at the program (a snapshot it writes on
  // its UI thread): that round trip is no part of the program's echo.
  void press(const std::string& c) override { world_.input().key(c); }
  fs::path marker(const std::string& name) override {
    if (markers_) return markers_(name);
    const auto f = p_.home()->path() / "run" / name;
    fs::remove(f);
    return f;
  }
  Strip first_row() override { return row_; }
  void raise() override {
    if (auto l = p_.look()) world_.input().raise(l->window);
  }

  // The first local tab at its prompt.
  bool open_local() {
    auto ready = p_.wait([](const Look& l) { return l.shown("new-session"); }, "the workspace", 60s);
    if (!ready) return false;
    p_.new_local_tab(*ready);  // "+", then the chooser's first entry
    return bool(p_.wait_prompt(60s));
  }

  // The window resized until the focused terminal has the grid asked for.
  bool size_terminal(int cols, int rows) {
    for (int attempt = 0; attempt < 5; ++attempt) {
      const auto f = marker("stty-" + std::to_string(attempt));
      type("stty size > " + f.string() + "\n");
      const std::string got = read_when_ends_with(f, "\n");
      int have_rows = 0, have_cols = 0;
      if (std::sscanf(got.c_str(), "%d %d", &have_rows, &have_cols) != 2 || have_rows < 1 || have_cols < 1) return false;
      auto l = p_.look();
      const Item* t = l ? l->focus_item() : nullptr;
      if (!t || t->name != "terminal") return false;
      const double cw = std::round(t->w / have_cols), ch = std::round(t->h / have_rows);
      row_ = {l->wx + int(t->x) + 1, l->wy + int(t->y) + 2, int(t->w) - 2, int(ch) - 4};
      if (have_rows == rows && have_cols == cols) return true;
      const int w = l->ww + int((cols + 0.5) * cw) - int(t->w), h = l->wh + int((rows + 0.5) * ch) - int(t->h);
      world_.input().resize(l->window, w, h);
      std::this_thread::sleep_for(600ms);
    }
    return false;
  }

private:
  // KORVANE_BENCH_VIEW_ENV: "NAME=value" words for our program (trying a setting).
  static ProgramOptions options() {
    ProgramOptions o;
    if (const char* e = std::getenv("KORVANE_BENCH_VIEW_ENV")) {
      std::istringstream in(e);
      for (std::string w; in >> w;) o.env.push_back(w);
    }
    return o;
  }
  World& world_;
  Program p_;
  Strip row_;
  std::function<fs::path(const std::string&)> markers_;
};

// A reference terminal running bash with the same start-up files as ours.
class Peer final : public Subject {
public:
  // argv up to its "run this" option (-e); border: its inner border in pixels.
  Peer(World& w, std::vector<std::string> argv, int rows, int border) : x_(w.input()), rows_(rows), border_(border) {
    const auto idfile = home_.path() / "run" / "window";
    // alacritty sets HOME from the password file for its child: set back, the
    // peer's shell starts from the same home (and prompt) as ours, not the
    // machine user's profile.
    argv.insert(argv.end(), {"sh", "-c", "echo $WINDOWID > " + idfile.string() + "; HOME=" + home_.path().string() +
                                             " exec bash -l"});
    ts::Process::Options o;
    o.env = home_.env();
    o.env.insert(o.env.end(), {"DISPLAY=" + w.x().display(), "LANG=C.UTF-8", "LC_ALL=", "SHELL=/bin/bash",
                               "SSH_AUTH_SOCK=", "WAYLAND_DISPLAY="});
    o.cwd = home_.path();
    proc_ = std::make_unique<ts::Process>(argv, o);
    if (!ts::wait_until([&] { return ts::read_file(idfile).ends_with("\n"); }, 30s, 20ms)) return;
    window_ = std::stoul(ts::read_file(idfile));
    x_.raise(window_);
    x_.focus(window_);
    // Its shell at the prompt, and its window settled at its size.
    if (!clear()) window_ = 0;
    std::this_thread::sleep_for(700ms);
  }
  ~Peer() override {
    if (window_) x_.lower(window_);
  }
  bool started() const { return window_ != 0; }
  int pid() const override { return proc_->pid(); }
  void type(const std::string& t) override {
    focus();
    x_.type(t);
  }
  void key(const std::string& c) override {
    focus();
    x_.key(c);
  }
  // As ours: the X event alone, no focus check inside the timing.
  void press(const std::string& c) override { x_.key(c); }
  fs::path marker(const std::string& name) override {
    const auto f = home_.path() / "run" / name;
    fs::remove(f);
    return f;
  }
  void raise() override { x_.raise(window_); }
  Strip first_row() override {
    const auto g = x_.geometry(window_);
    const int ch = (g.h - 2 * border_) / rows_;
    return {g.x + border_ + 1, g.y + border_ + 2, g.w - 2 * border_ - 2, ch - 4};
  }

private:
  void focus() {
    if (x_.focused() != window_) x_.focus(window_);
  }
  XInput& x_;
  int rows_, border_;
  Home home_;
  std::unique_ptr<ts::Process> proc_;
  unsigned long window_ = 0;
};

}  // namespace view_programs
