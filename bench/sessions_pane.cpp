// A tmux tab's divider as a user drags it, under Xvfb with X input events
// (the acceptance journeys' fixture), against loopback sshd and tmux 3.3a:
//   sessions_pane_resize_ms  from the end of a divider drag of four cells to both panes
//                            standing at their new size in the window (the window's own
//                            picture of its items, read back as the journeys read it, so
//                            the figure includes one read of it); median of 9
// links: korvane_acceptance
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_common.h"
#include "desktop/tests/acceptance/far_side.h"
#include "desktop/tests/acceptance/far_tmux.h"

namespace {
using namespace korvane::acceptance;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::size_t panes(const Look& l) {
  std::size_t n = 0;
  for (const auto* i : l.starting("tmux-pane-%"))
    if (i->visible && i->w > 0 && i->h > 0) ++n;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string prefix = argc > 1 ? argv[1] : "";
  if (!prefix.empty() && !std::string("sessions_pane_resize_ms").starts_with(prefix)) return 0;
  if (!World::available() || !ts::find_program("tmux")) {
    std::fprintf(stderr, "sessions_pane: need Xvfb, gnome-keyring, sshd as root and tmux\n");
    return 0;
  }
  auto& world = World::get();
  RemoteUser far("kvbenchpane");
  FarTmux tmux(far.user());
  if (!tmux.ok || tmux.run({"split-window", "-h", "-t", "build:0"}).status != 0) {
    std::fprintf(stderr, "sessions_pane: tmux did not start\n");
    return 1;
  }
  Program p(world, "bench-pane");
  HostSteps steps{p, far};
  if (!steps.add_host("bench-pane", world.relay().port()) || !steps.trust_key() || !steps.give_password()) {
    std::fprintf(stderr, "sessions_pane: the host did not connect\n%s\n", p.report().c_str());
    return 1;
  }
  auto c = p.wait([](const Look& m) { return m.shown("choose-tmux-0"); }, "the session chooser", 90s);
  if (!c) {
    std::fprintf(stderr, "sessions_pane: no chooser\n%s\n", p.report().c_str());
    return 1;
  }
  p.click(*c, "choose-tmux-0");
  auto tab = p.wait([](const Look& m) { return panes(m) == 2 && m.shown("tmux-divider-0"); }, "two panes", 60s);
  if (!tab) {
    std::fprintf(stderr, "sessions_pane: no tmux tab\n%s\n", p.report().c_str());
    return 1;
  }
  // The tab's area reaches tmux first: the panes settle at the window's size before the drags.
  auto settled = [&] {
    auto m = p.look();
    const auto* a = m ? m->find("tmux-pane-%0") : nullptr;
    const auto* b = m ? m->find("tmux-pane-%1") : nullptr;
    const int pa = std::stoi("0" + tmux.format("%0", "#{pane_width}"));
    const int pb = std::stoi("0" + tmux.format("%1", "#{pane_width}"));
    return a && b && pa > 0 && pb > 0 && std::abs(a->w / pa - b->w / pb) < 0.01 ? a->w : -1.0;
  };
  const auto limit = Clock::now() + 60s;
  for (double last = -2, now = settled(); (now < 0 || now != last) && Clock::now() < limit; last = now, now = settled())
    std::this_thread::sleep_for(1s);
  std::vector<double> ms;
  for (int round = 0; round < 9; ++round) {
    auto l = p.look();
    if (!l) break;
    const auto* d = l->find("tmux-divider-0");
    const auto* left = l->find("tmux-pane-%0");
    const auto* right = l->find("tmux-pane-%1");
    const int cols = std::stoi("0" + tmux.format("%0", "#{pane_width}"));
    if (!d || !left || !right || cols <= 0) break;
    const double cw = left->w / cols;
    // Four cells to the right, then back.
    const double cells = round % 2 == 0 ? 4 : -4;
    Item to = *d;
    to.x += (cells + 0.2 * (cells > 0 ? 1 : -1)) * cw;
    const double want_left = left->w + cells * cw, want_right = right->w - cells * cw;
    p.drag(*d, to);
    const auto t0 = Clock::now();
    // Looked at again and again, without the journeys' pause between looks.
    bool moved = false;
    while (!moved && Clock::now() - t0 < 30s) {
      auto m = p.look();
      if (!m) break;
      const auto* a = m->find("tmux-pane-%0");
      const auto* b = m->find("tmux-pane-%1");
      moved = a && b && std::abs(a->w - want_left) < cw / 2 && std::abs(b->w - want_right) < cw / 2;
    }
    if (!moved) {
      auto m = p.look();
      const auto* a = m ? m->find("tmux-pane-%0") : nullptr;
      const auto* b = m ? m->find("tmux-pane-%1") : nullptr;
      std::fprintf(stderr, "sessions_pane: the panes did not follow (round %d: %.1f %.1f wanted %.1f %.1f, tmux %s)\n",
                   round, a ? a->w : -1.0, b ? b->w : -1.0, want_left, want_right,
                   tmux.format("%0", "#{pane_width} #{window_width}").c_str());
      return 1;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  if (ms.size() < 9) {
    std::fprintf(stderr, "sessions_pane: the tab went\n%s\n", p.report().c_str());
    return 1;
  }
  std::printf("sessions_pane_resize_ms: %.1f\n", korvane::bench::median(ms));
  (void)p.quit();
  return 0;
}
