// An answer's outcome on the Sessions page, in the real window under Xvfb
// driven by X input (the acceptance journeys' fixture), against the stand-in
// herdr behind loopback sshd:
//   sessions_outcome_frames  frames the window draws from the core's confirmed answer reaching
//                            the window to the first frame that shows its outcome line (the
//                            window's own count of its frames, KORVANE_FRAME_TIMINGS=1); a click
//                            on the approval bar's Allow each round, median of 7 (goal <= 2)
// links: korvane_acceptance
#include <chrono>
#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/bench_common.h"
#include "desktop/tests/acceptance/far_herdr.h"
#include "desktop/tests/acceptance/far_side.h"

namespace {
using namespace korvane::acceptance;
using namespace std::chrono_literals;

// The frame numbers of the log's lines "{what} frame=N", in order.
std::vector<long> frames_of(const std::string& log, const std::string& what) {
  std::vector<long> out;
  std::istringstream in(log);
  for (std::string l; std::getline(in, l);) {
    if (!l.starts_with(what + " frame=")) continue;
    try {
      out.push_back(std::stol(l.substr(what.size() + 7)));
    } catch (...) {
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string prefix = argc > 1 ? argv[1] : "";
  if (!prefix.empty() && !std::string("sessions_outcome_frames").starts_with(prefix)) return 0;
  if (!World::available() || !ts::find_program("python3")) {
    std::fprintf(stderr, "sessions_outcome: need Xvfb, gnome-keyring, sshd as root and python3\n");
    return 0;
  }
  RemoteUser far("kvsessions");
  FarHerdr herdr(far.user());
  if (!herdr.ok) {
    std::fprintf(stderr, "sessions_outcome: the stand-in herdr did not start\n");
    return 1;
  }
  ProgramOptions o;
  o.env = {"KORVANE_FRAME_TIMINGS=1"};
  Program p(World::get(), "bench-outcome", o);
  auto bar = approval_bar(p, far, "bench-outcome", "approval-allow");
  if (!bar) {
    std::fprintf(stderr, "sessions_outcome: no approval bar\n%s\n", p.report().c_str());
    return 1;
  }
  std::vector<double> frames;
  for (int round = 0; round < 7; ++round) {
    // The agent asks anew, and the page is shown again (its notice line empty).
    if (round > 0) {
      if (!herdr.call("fake.set", {{"state", nlohmann::json::parse(kState)}}) ||
          !herdr.call("fake.emit", {{"event", "pane.agent_status_changed"},
                                    {"data", {{"pane_id", "p1"}, {"workspace_id", "w1"}, {"agent_status", "blocked"},
                                              {"agent", "claude"}}}})) {
        std::fprintf(stderr, "sessions_outcome: the stand-in did not take its state\n");
        return 1;
      }
      auto l = p.look();
      if (l) p.click(*l, "nav-sessions");
      bar = p.wait([](const Look& m) { return m.shown("approval-allow") && m.text("workspace-notice-text").empty(); },
                   "the bar again", 60s);
      if (!bar) {
        std::fprintf(stderr, "sessions_outcome: the agent did not ask again\n%s\n", p.report().c_str());
        return 1;
      }
    }
    const auto outcomes = frames_of(p.log(), "sessions_outcome confirmed").size();
    p.click(*bar, "approval-allow");
    std::optional<long> at, shown;
    const auto limit = std::chrono::steady_clock::now() + 60s;
    while ((!at || !shown) && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(50ms);
      const auto log = p.log();
      const auto o = frames_of(log, "sessions_outcome confirmed");
      if (o.size() <= outcomes) continue;
      at = o[outcomes];
      for (auto f : frames_of(log, "window_notice"))
        if (f > *at) {
          shown = f;
          break;
        }
    }
    if (!at || !shown) {
      std::fprintf(stderr, "sessions_outcome: no outcome drawn in round %d\n%s\n", round, p.report().c_str());
      return 1;
    }
    frames.push_back(double(*shown - *at));
    std::fprintf(stderr, "round %d: outcome at frame %ld, drawn in frame %ld\n", round, *at, *shown);
  }
  std::printf("sessions_outcome_frames: %.0f\n", korvane::bench::median(frames));
  (void)p.quit();
  return 0;
}
