// A tmux session made on the server while the Sessions page is shown, in the
// real window under Xvfb (the acceptance journeys' fixture), against
// loopback sshd and tmux 3.3a:
//   sessions_discovery_show_ratio  from `tmux new-session -d` on the server to its card on the
//                                  open page (the window's picture of its items, looked at
//                                  again and again), divided by the page's interval between
//                                  looks at the hosts (5 s); median of 5 (goal <= 1.2)
// links: korvane_acceptance
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_common.h"
#include "desktop/tests/acceptance/far_herdr.h"
#include "desktop/tests/acceptance/far_side.h"
#include "desktop/tests/acceptance/far_tmux.h"

namespace {
using namespace korvane::acceptance;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
constexpr double kIntervalMs = 5000;  // SessionsPage::kRefreshEveryMs
}  // namespace

int main(int argc, char** argv) {
  const std::string prefix = argc > 1 ? argv[1] : "";
  if (!prefix.empty() && !std::string("sessions_discovery_show_ratio").starts_with(prefix)) return 0;
  if (!World::available() || !ts::find_program("tmux")) {
    std::fprintf(stderr, "sessions_discovery: need Xvfb, gnome-keyring, sshd as root and tmux\n");
    return 0;
  }
  RemoteUser far("kvbenchfollow");
  FarTmux tmux(far.user());
  if (!tmux.ok) {
    std::fprintf(stderr, "sessions_discovery: tmux did not start\n");
    return 1;
  }
  Program p(World::get(), "bench-discovery");
  if (!signed_in(p, far, "bench-discovery")) {
    std::fprintf(stderr, "sessions_discovery: the host did not connect\n%s\n", p.report().c_str());
    return 1;
  }
  auto l = p.look();
  if (l) p.click(*l, "nav-sessions");
  if (!p.wait([](const Look& m) { return !card_id(m, "build").empty(); }, "the build card", 90s)) {
    std::fprintf(stderr, "sessions_discovery: no card\n%s\n", p.report().c_str());
    return 1;
  }
  std::vector<double> ratios;
  for (int round = 0; round < 5; ++round) {
    // Made at a different point of the page's cycle each round.
    std::this_thread::sleep_for(std::chrono::milliseconds(1300 + 900 * round));
    const std::string name = "fresh" + std::to_string(round);
    if (tmux.run({"new-session", "-d", "-s", name}).status != 0) {
      std::fprintf(stderr, "sessions_discovery: tmux refused a session\n");
      return 1;
    }
    const auto t0 = Clock::now();
    bool seen = false;
    while (!seen && Clock::now() - t0 < 60s) {
      auto m = p.look();
      seen = m && !card_id(*m, name).empty();
    }
    if (!seen) {
      std::fprintf(stderr, "sessions_discovery: the card of %s never came\n%s\n", name.c_str(), p.report().c_str());
      return 1;
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    std::fprintf(stderr, "round %d: %.0f ms\n", round, ms);
    ratios.push_back(ms / kIntervalMs);
  }
  std::printf("sessions_discovery_show_ratio: %.2f\n", korvane::bench::median(ratios));
  (void)p.quit();
  return 0;
}
