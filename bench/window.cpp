// The window as a user drives it, under Xvfb with X input events (the
// acceptance journeys' fixture), against loopback sshd behind a relay:
//   window_idle_cpu_pct        the program's CPU over 5 s with two SSH splits and two
//                              local tabs open and nothing happening (goal <= 1)
//   window_ctrl_c_ms           Ctrl+C pressed in a tab running `sleep 100` to the prompt
//                              drawn again (the next row's pixels read back from the X
//                              server); median of 12, in turns with xterm's
//   window_ctrl_c_xterm_ms     the same in xterm running `ssh -tt` to the same sshd
//   window_ctrl_c_xterm_ratio  ours ÷ xterm's (goal <= 1.5)
// links: korvane_acceptance
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench/view_programs.h"
#include "desktop/tests/acceptance/far_side.h"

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

}  // namespace

int main(int argc, char** argv) {
  const std::string prefix = argc > 1 ? argv[1] : "";
  const bool idle = wanted(prefix, "window_idle_cpu_pct");
  const bool ctrl_c = wanted(prefix, "window_ctrl_c_ms") || wanted(prefix, "window_ctrl_c_xterm_ms") ||
                      wanted(prefix, "window_ctrl_c_xterm_ratio");
  if (!idle && !ctrl_c) return 0;
  if (!World::available()) {
    std::fprintf(stderr, "window benches: need Xvfb, gnome-keyring and sshd as root\n");
    return 0;
  }
  auto& world = World::get();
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
