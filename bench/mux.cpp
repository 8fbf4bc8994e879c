// links: korvane_core_mux korvane_mux korvane_testsupport
// Multiplexer manager figures:
//   mux_publish_us                 one publication over 50 hosts, 500 sessions and 2000 agents
//                                  when nothing changed (the median of 20)
//   mux_publish_unchanged_events   the events that publication sent (zero)
//   mux_discovery_ssh_ratio        discovery and the session and pane listings of a loopback host
//                                  with 20 tmux sessions over our open connection ÷ `tmux -u list-sessions;
//                                  tmux -u list-panes -a` through an open OpenSSH ControlMaster
//                                  connection (medians of 10; goal <= 1.0)
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/mux/discovery_run.h"
#include "core/mux/manager_state.h"
#include "ssh/connection/tests/conn_util.cpp"
#include "ssh/proto/tests/client_util.cpp"
#include "ssh/proto/tests/sshd_fixture.cpp"
#include "testsupport/testsupport.h"
#include "testsupport/tmux_server.h"

using namespace korvane;
using core::multiplexer::HostEntry;
using core::multiplexer::ManagerState;
using core::multiplexer::ViewEvent;

namespace {

// Gives 0 for no runs, which lets the verbose line print after a failed discovery. For ten runs it
// takes index 5, the upper of the two middle values.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Times our runs first over one open connection, then OpenSSH's through its master, against the
// same tmux server. The figure is printed only if all the runs of both sides worked; otherwise
// nothing goes to stdout, and KORVANE_BENCH_VERBOSE shows why some of the steps failed.
void discovery_ratio() {
  const bool verbose = std::getenv("KORVANE_BENCH_VERBOSE") != nullptr;
  if (!testsupport::TmuxServer::available()) return;
  ssh::proto::testing::Sshd sshd;
  if (!sshd.ok()) {
    if (verbose) std::fprintf(stderr, "discovery: no sshd: %s\n", sshd.log().c_str());
    return;
  }
  testsupport::TmuxServer server;
  // Adds 19 sessions, work-1 to work-19. The check at the end wants 20 listed, so it counts on one
  // more session being there besides these.
  for (int i = 1; i < 20; ++i) server.tmux({"new-session", "-d", "-s", fmt::format("work-{}", i)});
  const std::string sock = server.socket_path().string();
  constexpr int kRuns = 10;
  std::vector<double> ours, theirs;
  std::size_t listed = 0;
  // The coroutine fills ours and listed by reference and the code below reads them, so it has to
  // be finished when this call returns. The connection is already open when the clock starts.
  ssh::connection::testing::on_connection(
      sshd.port(), sshd.client_key(), sshd.server().known_hosts(),
      [&](std::shared_ptr<ssh::connection::Connection> conn) -> asio::awaitable<void> {
        for (int i = 0; i < kRuns; ++i) {
          const auto t0 = std::chrono::steady_clock::now();
          auto discovering = core::multiplexer::run_discovery(*conn);
          auto answer = co_await std::move(discovering);
          // Three cases end the runs: an error, an empty answer, and an answer without a tmux
          // program. Returning early leaves ours shorter than kRuns, which holds back the figure.
          if (!answer || !*answer || !(*answer)->tmux_bin) {
            if (verbose) std::fprintf(stderr, "discovery: no answer\n");
            co_return;
          }
          // The listing needs the tmux path that discovery has just found, so the two steps run
          // one after the other and are timed together.
          auto listing = core::multiplexer::list_tmux_host(*conn, *(*answer)->tmux_bin, sock);
          auto host = co_await std::move(listing);
          if (!host) {
            if (verbose) std::fprintf(stderr, "discovery: listing failed: %s\n", host.error().display().c_str());
            co_return;
          }
          ours.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
          listed = host->sessions.size();
        }
      });
  testsupport::TempDir dir("korvane-bench-mux");
  const auto ctl = dir.path() / "ctl";
  const std::vector<std::string> base{"ssh", "-i", sshd.client_key().string(), "-p", std::to_string(sshd.port()),
                                      "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
                                      "-o", "LogLevel=ERROR", "root@127.0.0.1"};
  auto with = [&](std::vector<std::string> extra, std::vector<std::string> tail = {}) {
    auto a = base;
    a.insert(a.begin() + 1, extra.begin(), extra.end());
    a.insert(a.end(), tail.begin(), tail.end());
    return a;
  };
  // -f sends ssh to the background only after it has signed in, so the master is ready when run
  // returns and no handshake falls into the timed runs.
  testsupport::run(with({"-M", "-S", ctl.string(), "-fN"}));
  // Both listings go in one remote command, so each run costs one ssh start. The exit status seen
  // below is that of list-panes, the last command.
  const auto one = with({"-S", ctl.string()}, {"/usr/bin/tmux -u -S " + sock + " list-sessions; /usr/bin/tmux -u -S " +
                                                   sock + " list-panes -a"});
  bool ok = true;
  for (int i = 0; i < kRuns; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    auto r = testsupport::run(one);
    theirs.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    ok = ok && r.status == 0;
  }
  // The master was put in the background and would outlive this function if it were not told to
  // exit.
  testsupport::run(with({"-S", ctl.string(), "-O", "exit"}));
  if (verbose)
    std::fprintf(stderr, "discovery: ours %.4f s (%zu sessions), theirs %.4f s\n", median(ours), listed,
                 median(theirs));
  // Both medians are in seconds, so the ratio has no unit. listed comes from the last of our runs.
  if (ok && ours.size() == kRuns && listed == 20) std::printf("mux_discovery_ssh_ratio: %.3f\n", median(ours) / median(theirs));
}

}  // namespace

int main(int argc, char** argv) {
  const std::string prefix = argc > 1 ? argv[1] : "";
  auto wants = [&](const std::string& name) { return prefix.empty() || name.rfind(prefix, 0) == 0; };
  if (wants("mux_discovery_ssh_ratio")) discovery_ratio();
  // The clock handed to the state stands still, so no difference between two publications can come
  // from the time. now and minted are declared before state because its callbacks refer to them.
  std::int64_t now = 1'700'000'000'000;
  int minted = 0;
  ManagerState state([&] { return now; }, [&] { return fmt::format("req-{}", ++minted); });
  std::size_t events = 0;
  state.watch([&](const ViewEvent&) { ++events; });
  // 50 hosts with 10 sessions each make 500 sessions; four panes and four agents per session make
  // 2000 of each.
  for (int h = 0; h < 50; ++h) {
    HostEntry e;
    e.name = fmt::format("host-{}", h);
    // The host number fills the last twelve hex digits, so host 49 ends in 000000000031.
    const auto host_id = fmt::format("01890a5d-ac96-774b-bcce-{:012x}", h);
    for (int s = 0; s < 10; ++s) {
      mux::RemoteSession r;
      r.host_id = host_id;
      // Host and session both enter the key: host 3, session 2 gives
      // tmux:1700000003:$2@/tmp/tmux-1000/default.
      r.key = fmt::format("tmux:{}:${}@/tmp/tmux-1000/default", 1700000000 + h, s);
      r.name = fmt::format("work-{}", s);
      mux::WindowInfo w;
      w.id = "@1";
      for (int p = 0; p < 4; ++p) w.panes.push_back(mux::PaneInfo{.id = fmt::format("%{}", p), .title = "t"});
      r.windows.push_back(w);
      for (int a = 0; a < 4; ++a) {
        mux::AgentInfo ag;
        ag.agent_id = fmt::format("{}-{}-{}", h, s, a);
        // Agent a sits in pane %a, one of the four made above. Pane ids repeat from session to
        // session.
        ag.pane = fmt::format("%{}", a);
        // One agent in four is blocked, 500 in all, though each of the four carries a pending
        // request.
        ag.state = a == 0 ? mux::AgentState::blocked : mux::AgentState::working;
        ag.pending = mux::PendingRequest{.summary = "Allow the command?"};
        r.agents.push_back(ag);
      }
      // emplace keeps the first entry of a repeated key, so the keys must differ within a host for
      // all ten sessions to stay.
      e.sessions.emplace(r.key, r);
    }
    state.set_host(host_id, std::move(e));
  }
  state.publish_view();  // the first publication sends everything
  std::vector<double> us;
  // Cleared after the first publication, so the printed count is the total over the 20 unchanged
  // ones.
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
