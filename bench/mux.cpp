// links: korvane_core_mux korvane_mux
// Multiplexer manager figures:
//   mux_publish_us                 one publication over 50 hosts, 500 sessions and 2000 agents
//                                  when nothing changed (the median of 20)
//   mux_publish_unchanged_events   the events that publication sent (zero)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/mux/manager_state.h"

using namespace korvane;
using core::multiplexer::HostEntry;
using core::multiplexer::ManagerState;
using core::multiplexer::ViewEvent;

int main() {
  std::int64_t now = 1'700'000'000'000;
  int minted = 0;
  ManagerState state([&] { return now; }, [&] { return fmt::format("req-{}", ++minted); });
  std::size_t events = 0;
  state.watch([&](const ViewEvent&) { ++events; });
  for (int h = 0; h < 50; ++h) {
    HostEntry e;
    e.name = fmt::format("host-{}", h);
    const auto host_id = fmt::format("01890a5d-ac96-774b-bcce-{:012x}", h);
    for (int s = 0; s < 10; ++s) {
      mux::RemoteSession r;
      r.host_id = host_id;
      r.key = fmt::format("tmux:{}:${}@/tmp/tmux-1000/default", 1700000000 + h, s);
      r.name = fmt::format("work-{}", s);
      mux::WindowInfo w;
      w.id = "@1";
      for (int p = 0; p < 4; ++p) w.panes.push_back(mux::PaneInfo{.id = fmt::format("%{}", p), .title = "t"});
      r.windows.push_back(w);
      for (int a = 0; a < 4; ++a) {
        mux::AgentInfo ag;
        ag.agent_id = fmt::format("{}-{}-{}", h, s, a);
        ag.pane = fmt::format("%{}", a);
        ag.state = a == 0 ? mux::AgentState::blocked : mux::AgentState::working;
        ag.pending = mux::PendingRequest{.summary = "Allow the command?"};
        r.agents.push_back(ag);
      }
      e.sessions.emplace(r.key, r);
    }
    state.set_host(host_id, std::move(e));
  }
  state.publish_view();  // the first publication sends everything
  std::vector<double> us;
  events = 0;
  for (int i = 0; i < 20; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    state.publish_view();
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(us.begin(), us.end());
  std::printf("mux_publish_us: %.0f\n", us[us.size() / 2]);
  std::printf("mux_publish_unchanged_events: %zu\n", events);
  return 0;
}
