// The window as a user drives it, under Xvfb with X input events (the
// acceptance journeys' fixture), against loopback sshd behind a relay:
//   window_idle_cpu_pct        the program's CPU over 5 s with two SSH splits and two
//                              local tabs open and nothing happening (goal <= 1)
//   window_ctrl_c_ms           Ctrl+C pressed in a tab running `sleep 100` to the prompt
//                              drawn again (the next row's pixels read back from the X
//                              server); median of 12, in turns with xterm's
//   window_ctrl_c_xterm_ms     the same in xterm running `ssh -tt` to the same sshd
//   window_ctrl_c_xterm_ratio  ours ÷ xterm's (goal <= 1.5)
//   window_echo_ms             a key pressed (XTest) at a local tab's cleared prompt until
//                              the first changed pixel of the prompt's row, read back with
//                              XShm on the same X connection; median of 30
//   window_echo_alacritty_ms   the same in alacritty, in the same Xvfb, in turns with ours
//   window_echo_alacritty_ratio ours ÷ alacritty's (goal <= 1)
// links: korvane_acceptance Xext
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <random>

#include "bench/view_programs.h"
#include "desktop/tests/acceptance/far_side.h"

// Xlib last: its macros (Status, Bool) break other headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {
using namespace korvane::acceptance;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kRuns = 3, kTurns = 4;  // runs per turn

bool wanted(const std::string& prefix, const std::string& name) { return prefix.empty() || name.starts_with(prefix); }

using view_programs::drawn_over;
using view_programs::median;
using Row = view_programs::Strip;

// Ctrl+C into a terminal showing "sleep 100" on its first row: the time until
// the second row (where the prompt comes back) shows anything.
template <class Type, class Ready>
std::vector<double> ctrl_c_runs(XInput& x, const Row& next_row, Type type, Ready ready_mark) {
  std::vector<double> ms;
  for (int run = 0; run < kRuns; ++run) {
    if (!ready_mark()) return {};  // clears the screen and waits for the shell
    type("sleep 100\n");
    std::this_thread::sleep_for(400ms);  // the remote shell has started it
    const auto before = x.pixels(next_row.x, next_row.y, next_row.w, next_row.h);
    const auto t0 = Clock::now();
    x.key("ctrl+c");
    bool seen = false;
    while (Clock::now() - t0 < 10s) {
      if (drawn_over(before, x.pixels(next_row.x, next_row.y, next_row.w, next_row.h))) {
        seen = true;
        break;
      }
    }
    if (!seen) return {};
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  return ms;
}

// One screen strip read back through shared memory, and keys sent, on one X
// connection of its own: the server handles the key before the read that
// follows it, so a read shows the screen at least as late as the key.
class ShmStrip {
public:
  ShmStrip(const std::string& display, Row r) : r_(r) {
    dpy_ = XOpenDisplay(display.c_str());
    if (!dpy_ || !XShmQueryExtension(dpy_) || r.w < 1 || r.h < 1) return;
    const int scr = DefaultScreen(dpy_);
    img_ = XShmCreateImage(dpy_, DefaultVisual(dpy_, scr), unsigned(DefaultDepth(dpy_, scr)), ZPixmap, nullptr, &info_,
                           unsigned(r.w), unsigned(r.h));
    if (!img_) return;
    info_.shmid = shmget(IPC_PRIVATE, std::size_t(img_->bytes_per_line) * std::size_t(img_->height), IPC_CREAT | 0600);
    if (info_.shmid < 0) return;
    info_.shmaddr = img_->data = static_cast<char*>(shmat(info_.shmid, nullptr, 0));
    info_.readOnly = False;
    if (!XShmAttach(dpy_, &info_)) return;
    XSync(dpy_, False);
    shmctl(info_.shmid, IPC_RMID, nullptr);  // freed once both sides let go
    attached_ = true;
  }
  ~ShmStrip() {
    if (attached_) XShmDetach(dpy_, &info_);
    if (img_) {
      img_->data = nullptr;
      XDestroyImage(img_);
    }
    if (info_.shmaddr) shmdt(info_.shmaddr);
    if (dpy_) XCloseDisplay(dpy_);
  }
  bool ok() const { return attached_; }
  std::vector<unsigned> read() {
    XShmGetImage(dpy_, DefaultRootWindow(dpy_), img_, r_.x, r_.y, AllPlanes);
    std::vector<unsigned> px(std::size_t(r_.w) * std::size_t(r_.h));
    for (int y = 0; y < r_.h; ++y)
      for (int x = 0; x < r_.w; ++x) px[std::size_t(y * r_.w + x)] = unsigned(XGetPixel(img_, x, y) & 0xFFFFFF);
    return px;
  }
  void key(KeySym sym, bool down) {
    XTestFakeKeyEvent(dpy_, XKeysymToKeycode(dpy_, sym), down ? True : False, CurrentTime);
    XFlush(dpy_);
  }

private:
  Display* dpy_ = nullptr;
  XImage* img_ = nullptr;
  XShmSegmentInfo info_{};
  bool attached_ = false;
  Row r_;
};

// Keys at a cleared prompt: each from its press to the first pixel of the row
// that changed, then BackSpace and the row back as it was.
std::vector<double> echo_samples(const std::string& display, const Row& row, int samples) {
  ShmStrip strip(display, row);
  if (!strip.ok()) return {};
  const auto before = strip.read();
  std::vector<double> ms;
  std::mt19937 rng(7);
  for (int i = 0; i < samples; ++i) {
    strip.key(XK_x, true);
    const auto t0 = Clock::now();
    bool seen = false;
    while (!seen && Clock::now() - t0 < 10s) seen = drawn_over(before, strip.read());
    const auto t1 = Clock::now();
    strip.key(XK_x, false);
    if (!seen) return {};
    ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    strip.key(XK_BackSpace, true);
    strip.key(XK_BackSpace, false);
    const auto t2 = Clock::now();
    while (Clock::now() - t2 < 10s && drawn_over(before, strip.read())) {
    }
    // Keys land at no fixed phase of either program's frame pacing.
    std::this_thread::sleep_for(std::chrono::milliseconds(40 + rng() % 40));
  }
  return ms;
}

// A local tab against alacritty, both 120x40 at a cleared prompt, in turns.
int echo_bench(World& world, const std::string& prefix) {
  using namespace view_programs;
  Ours o(world, "bench-window-echo");
  if (!o.open_local() || !o.size_terminal(120, 40)) {
    std::fprintf(stderr, "window benches: our local tab\n%s\n", o.program().report().c_str());
    return 1;
  }
  Peer a(world,
         {"alacritty", "-o", "scrolling.history=10000", "-o", "window.dimensions.columns=120", "-o",
          "window.dimensions.lines=40", "-e"},
         40, 0);
  // Without alacritty at its prompt ours is still measured; the ratio is not.
  if (!a.started()) std::fprintf(stderr, "window benches: alacritty did not come to its prompt\n");
  constexpr int kEchoTurns = 6, kEchoPerTurn = 5;
  std::vector<double> ours, theirs;
  std::vector<Subject*> subjects{&o};
  if (a.started()) subjects.push_back(&a);
  for (int turn = 0; turn < kEchoTurns; ++turn) {
    for (Subject* s : subjects) {
      s->raise();
      if (!s->clear()) return 1;
      auto ms = echo_samples(world.x().display(), s->first_row(), kEchoPerTurn);
      if (ms.empty()) {
        std::fprintf(stderr, "window benches: no echo in %s\n", s == &o ? "ours" : "alacritty");
        return 1;
      }
      (s == &o ? ours : theirs).insert((s == &o ? ours : theirs).end(), ms.begin(), ms.end());
    }
  }
  if (wanted(prefix, "window_echo_ms")) std::printf("window_echo_ms: %.2f\n", median(ours));
  if (theirs.empty()) return 0;
  if (wanted(prefix, "window_echo_alacritty_ms")) std::printf("window_echo_alacritty_ms: %.2f\n", median(theirs));
  if (wanted(prefix, "window_echo_alacritty_ratio"))
    std::printf("window_echo_alacritty_ratio: %.2f\n", median(ours) / median(theirs));
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string prefix = argc > 1 ? argv[1] : "";
  const bool idle = wanted(prefix, "window_idle_cpu_pct");
  const bool ctrl_c = wanted(prefix, "window_ctrl_c_ms") || wanted(prefix, "window_ctrl_c_xterm_ms") ||
                      wanted(prefix, "window_ctrl_c_xterm_ratio");
  const bool echo = wanted(prefix, "window_echo_ms") || wanted(prefix, "window_echo_alacritty_ms") ||
                    wanted(prefix, "window_echo_alacritty_ratio");
  if (!idle && !ctrl_c && !echo) return 0;
  if (!World::available()) {
    std::fprintf(stderr, "window benches: need Xvfb, gnome-keyring and sshd as root\n");
    return 0;
  }
  auto& world = World::get();
  if (echo) {
    if (const int rc = echo_bench(world, prefix); rc != 0) return rc;
  }
  if (!idle && !ctrl_c) return 0;
  RemoteUser far;
  Program p(world, "bench-window");
  HostSteps steps{p, far};
  if (!steps.add_host("bench", world.relay().port()) || !steps.trust_key() || !steps.give_password() || !p.wait_prompt(60s)) {
    std::fprintf(stderr, "window benches: the SSH tab did not open\n%s\n", p.report().c_str());
    return 1;
  }
  // Two SSH terminals side by side on the one connection, then two local tabs.
  p.click(*p.look(), "split-right");
  auto split = p.wait(
      [](const Look& l) {
        int prompts = 0;
        for (const auto* t : l.all("terminal")) prompts += t->text.find("kv$") != std::string::npos;
        return l.starting("split-member-").size() == 2 && prompts == 2;
      },
      "two SSH terminals in a split", 60s);
  if (!split) {
    std::fprintf(stderr, "window benches: no split\n%s\n", p.report().c_str());
    return 1;
  }
  for (int i = 0; i < 2; ++i) {
    p.new_local_tab(*p.look());  // "+", then the chooser's first entry
    std::this_thread::sleep_for(300ms);
    if (!p.wait_prompt()) {
      std::fprintf(stderr, "window benches: no local tab\n%s\n", p.report().c_str());
      return 1;
    }
  }
  auto tabs = p.look();
  for (int i = 0; i < 8 && tabs && tabs->find("tab-1") && tabs->find("tab-1")->x < tabs->find("open-sessions")->x; ++i) {
    p.click(*tabs, "tabs-scroll-left");
    tabs = p.look();
  }
  p.click(*tabs, "tab-1");
  if (!p.wait_prompt()) {
    std::fprintf(stderr, "window benches: the split did not come back\n%s\n", p.report().c_str());
    return 1;
  }

  if (idle) {
    std::this_thread::sleep_for(2s);
    const double c0 = p.cpu_seconds();
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(5s);
    const double cpu = p.cpu_seconds() - c0;
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    std::printf("window_idle_cpu_pct: %.2f\n", 100.0 * cpu / secs);
    std::fflush(stdout);
  }
  if (!ctrl_c) return 0;

  // Ours: the focused split member, its first two rows.
  auto at = p.look();
  const Item* term = at ? at->focus_item() : nullptr;
  if (!term || term->name != "terminal") return 1;
  int rows = 1;
  for (char c : term->text) rows += c == '\n';
  const int cell_h = int(term->h) / std::max(1, rows);
  const Row ours{at->wx + int(term->x) + 2, at->wy + int(term->y) + cell_h + 2, int(term->w) - 4, cell_h - 4};
  int mark_n = 0;
  auto ours_ready = [&] {
    const auto mark = far.file("ready-" + std::to_string(++mark_n));
    p.type("clear; touch " + mark.string() + "\n");
    const bool ok = ts::wait_until([&] { return fs::exists(mark); }, 20s, 5ms) &&
                    bool(p.wait([](const Look& l) {
                      const Item* t = l.focus_item();
                      return t && t->text.starts_with("kv$") && t->text.find('k', 1) == std::string::npos;
                    }, "a cleared screen"));
    std::this_thread::sleep_for(200ms);
    return ok;
  };
  // xterm with OpenSSH to the same server through the same relay.
  const auto pwfile = far.file("password");
  ts::write_file_atomic(pwfile, far.password(), 0600);
  const auto idfile = far.file("xterm.window");
  ts::Process::Options o;
  o.env = {"DISPLAY=" + world.x().display(), "LANG=C.UTF-8", "LC_ALL=", "TERM=", "SSH_AUTH_SOCK="};
  ts::Process xterm({"xterm", "-geometry", "100x30+0+0", "-fa", "DejaVu Sans Mono", "-fs", "10", "-e", "sh", "-c",
                     "echo $WINDOWID > " + idfile.string() + "; exec sshpass -f " + pwfile.string() +
                         " ssh -tt -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR -p " +
                         std::to_string(world.relay().port()) + " -l " + far.name() + " 127.0.0.1"},
                    o);
  if (!ts::wait_until([&] { return ts::read_file(idfile).ends_with("\n"); }, 20s, 20ms)) return 1;
  const unsigned long xw = std::stoul(ts::read_file(idfile));
  auto& x = world.input();
  x.raise(xw);
  x.focus(xw);
  // 30 rows inside xterm's 2-pixel border: the second row's strip.
  const auto g = x.geometry(xw);
  const int xcell = (g.h - 4) / 30;
  const Row theirs{g.x + 4, g.y + 2 + xcell + 2, g.w - 8, xcell - 4};
  auto xterm_ready = [&] {
    const auto mark = far.file("xready-" + std::to_string(++mark_n));
    x.type("clear; touch " + mark.string() + "\n");
    const bool ok = ts::wait_until([&] { return fs::exists(mark); }, 30s, 5ms);
    std::this_thread::sleep_for(300ms);
    return ok;
  };
  // Turns of a few runs each, ours and xterm's in turn, so that a change in
  // the machine's load falls on both alike.
  std::vector<double> ours_ms, xterm_ms;
  for (int turn = 0; turn < kTurns; ++turn) {
    if (auto l = p.look()) x.raise(l->window);
    p.focus();
    const auto o = ctrl_c_runs(x, ours, [&](const std::string& text) { p.type(text); }, ours_ready);
    if (o.empty()) {
      std::fprintf(stderr, "window benches: Ctrl+C in our window\n%s\n", p.report().c_str());
      return 1;
    }
    ours_ms.insert(ours_ms.end(), o.begin(), o.end());
    x.raise(xw);
    x.focus(xw);
    const auto t = ctrl_c_runs(x, theirs, [&](const std::string& text) { x.type(text); }, xterm_ready);
    if (t.empty()) {
      std::fprintf(stderr, "window benches: Ctrl+C in xterm\n");
      return 1;
    }
    xterm_ms.insert(xterm_ms.end(), t.begin(), t.end());
  }
  std::printf("window_ctrl_c_ms: %.1f\n", median(ours_ms));
  std::printf("window_ctrl_c_xterm_ms: %.1f\n", median(xterm_ms));
  std::printf("window_ctrl_c_xterm_ratio: %.2f\n", median(ours_ms) / median(xterm_ms));
  x.lower(xw);
  return 0;
}
