// links: korvane_core_session korvane_mux korvane_term korvane_testsupport
// tmux figures, against tmux's own client on the same tmux server and sshd:
//   tmux_cat_attach_ratio  MB/s of `cat` of 100 MB in a pane through our control client into
//                          the emulator ÷ `ssh -tt host tmux attach` under `script -q`  (goal >= 1.0)
//   tmux_paste_ratio       pasting 1 MiB into a pane ÷ `tmux load-buffer -` plus `paste-buffer`
//                          over an already open OpenSSH ControlMaster connection, medians of
//                          six turns, each side first in every other one               (goal <= 1.5)
//   tmux_attach20_ms       attaching a session of 20 panes with full history, restores done
// KORVANE_BENCH_BYTES sets another size for the cat.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <vector>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "core/session/ssh_transport.h"
#include "mux/tmux/client.h"
#include "mux/tmux/encode.h"
#include "ssh/connection/tests/conn_util.cpp"
#include "ssh/proto/tests/client_util.cpp"
#include "ssh/proto/tests/sshd_fixture.cpp"
#include "term/vt/terminal.h"
#include "testsupport/testsupport.h"
#include "testsupport/tmux_server.h"

namespace {

using namespace korvane;
using namespace std::chrono;
using mux::tmux::control::Client;
using ssh::connection::Connection;

double secs(steady_clock::duration d) { return duration<double>(d).count(); }

// Panes feed terminals; the marker's arrival is noted.
class TermSink : public mux::tmux::control::PaneSink {
public:
  explicit TermSink(std::string marker) : marker_(std::move(marker)) {}
  // Each pane gets a terminal of its own, made at its first output, so the time measured includes
  // parsing the bytes as a real tab would. The marker is looked for in tail_, which the panes
  // share, so it suits a session where one pane prints at a time.
  asio::awaitable<void> output(std::string_view pane, std::string_view bytes) override {
    auto& t = terms_[std::string(pane)];
    if (!t) {
      term::vt::Config c;
      c.cols = 120;
      c.rows = 40;
      t = std::move(*term::vt::Terminal::create(c));
    }
    t->write(bytes);
    tail_.append(bytes);
    if (tail_.find(marker_) != std::string::npos) seen_ = true;
    // The cut comes after the search and keeps 64 bytes, so a marker split between two chunks is
    // still found, as long as it has no more than 65 bytes.
    if (tail_.size() > 256) tail_.erase(0, tail_.size() - 64);
    co_return;
  }
  void event(const mux::tmux::control::ClientEvent&) override {}
  bool seen() const { return seen_; }
  void rearm(std::string marker) {
    marker_ = std::move(marker);
    seen_ = false;
    tail_.clear();
  }

private:
  std::map<std::string, std::unique_ptr<term::vt::Terminal>> terms_;
  std::string marker_, tail_;
  bool seen_ = false;
};

// Polls every 2 ms and returns the same way when the limit passes, so a caller that cares must
// test its condition again. `cond` is held by reference: await the call in the expression that
// builds the lambda, or the temporary is gone before the first check.
asio::awaitable<void> until(const std::function<bool()>& cond, seconds limit = seconds(300)) {
  asio::steady_timer t(co_await asio::this_coro::executor);
  const auto end = steady_clock::now() + limit;
  while (!cond() && steady_clock::now() < end) {
    t.expires_after(milliseconds(2));
    co_await t.async_wait(asio::use_awaitable);
  }
}

struct Host {
  ssh::proto::testing::Sshd sshd;
  // The program name comes first and the destination last, so callers insert options at begin() +
  // 1 and append the remote command at the end.
  std::vector<std::string> ssh_args() {
    return {"ssh", "-i", sshd.client_key().string(), "-p", std::to_string(sshd.port()), "-o",
            "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-o", "LogLevel=ERROR",
            "root@127.0.0.1"};
  }
};

template <class Body>
void on_connection(Host& h, Body body) {
  ssh::connection::testing::on_connection(h.sshd.port(), h.sshd.client_key(), h.sshd.server().known_hosts(),
                                          [&](std::shared_ptr<Connection> c) -> asio::awaitable<void> {
                                            core::session::SshTransport transport(c);
                                            // The transport lives in this coroutine's frame, so it
                                            // outlasts the body, which only has a reference to it.
                                            auto task = body(transport);
                                            co_await std::move(task);
                                          });
}

// Seconds until `marker` shows in what tmux's own client draws through a pty.
double their_cat(Host& h, testsupport::TmuxServer& server, const std::string& cmd, const std::string& marker) {
  // A result of 0 means no figure: the pipe failed, the output ended or the marker did not come in
  // time.
  int fds[2];
  if (::pipe(fds) != 0) return 0;
  std::string line;
  // script hands the line to a shell, hence the quotes. OpenSSH also takes options after the
  // destination, so the -tt added next still asks for a terminal.
  for (const auto& a : h.ssh_args()) line += "'" + a + "' ";
  line += "-tt /usr/bin/tmux -S " + server.socket_path().string() + " attach -t main";
  testsupport::Process::Options o;
  o.stdout_fd = fds[1];
  o.env = {"TERM=xterm-256color"};
  // The parent's copy of the write end is closed straight after the start; while it stayed open,
  // read could not report the end of the output.
  testsupport::Process p({"script", "-q", "-c", line, "/dev/null"}, o);
  ::close(fds[1]);
  std::string tail;
  char buf[65536];
  // `tail` carries over from one call to the next, and its last 256 bytes survive a cut, so a text
  // split between reads is found. An end of output gives up at once; a quiet pipe is polled again
  // every 100 ms until the limit.
  auto read_until = [&](const std::string& what, seconds limit) {
    const auto end = steady_clock::now() + limit;
    while (steady_clock::now() < end) {
      pollfd pfd{fds[0], POLLIN, 0};
      if (::poll(&pfd, 1, 100) <= 0) continue;
      const auto n = ::read(fds[0], buf, sizeof buf);
      if (n <= 0) return false;
      tail.append(buf, std::size_t(n));
      if (tail.find(what) != std::string::npos) return true;
      if (tail.size() > 4096) tail.erase(0, tail.size() - 256);
    }
    return false;
  };
  // Attached once the other client shows in the list.
  for (int i = 0; i < 200 && server.tmux({"list-clients"}).output.find("/dev/pts") == std::string::npos; ++i)
    std::this_thread::sleep_for(milliseconds(20));
  // Being listed does not mean the screen is drawn yet. The drain that follows waits for a text
  // that is not expected, so it normally takes its full second.
  std::this_thread::sleep_for(milliseconds(300));
  (void)read_until("\x01drain", seconds(1));  // the attach's first drawing
  // The clock starts before the keys are sent, as it does for our own client.
  const auto t0 = steady_clock::now();
  server.send_keys({cmd, "Enter"});
  const bool ok = read_until(marker, seconds(300));
  const double s = secs(steady_clock::now() - t0);
  p.stop();
  ::close(fds[0]);
  return ok ? s : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string prefix = argc > 1 ? argv[1] : "";
  // An empty prefix runs everything; "tmux_p" picks only tmux_paste_ratio.
  auto wants = [&](const std::string& name) { return prefix.empty() || name.rfind(prefix, 0) == 0; };
  // Without tmux or a working sshd the bench prints no figure and still exits with 0.
  if (!testsupport::TmuxServer::available()) return 0;
  Host host;
  if (!host.sshd.ok()) return 0;
  const std::size_t bytes = std::getenv("KORVANE_BENCH_BYTES") ? std::stoull(std::getenv("KORVANE_BENCH_BYTES"))
                                                               : std::size_t(100) << 20;
  testsupport::TempDir dir("korvane-bench-tmux");

  if (wants("tmux_cat_attach_ratio")) {
    const auto file = dir.path() / "cat.txt";
    // base64 makes 4 characters of 3 bytes, so three quarters of the size is read: 78643200 random
    // bytes become 104857600 characters. Line breaks come on top, which is why the MB figure is
    // taken from the finished file.
    testsupport::run({"/bin/sh", "-c", "head -c " + std::to_string(bytes * 3 / 4) + " /dev/urandom | base64 > " +
                                           file.string()});
    testsupport::TmuxOptions o;
    o.width = 120;
    o.height = 40;
    o.command = {"/bin/sh"};
    testsupport::TmuxServer server(o);
    // The shell drops what was typed before its first prompt.
    server.send_keys({"echo ready-$((1+1))", "Enter"});
    // The echoed command line holds "$((1+1))", so only the shell's own output can match
    // "ready-2". The end marker below is built the same way, or the typing itself would stop the
    // clock.
    server.wait_for_text("ready-2");
    const std::string cmd = "cat " + file.string() + "; echo korvane-end-$((40+2))";
    double ours = 0;
    on_connection(host, [&](mux::RemoteTransport& conn) -> asio::awaitable<void> {
      auto sink = std::make_shared<TermSink>("korvane-end-42");
      mux::tmux::control::StartOptions so;
      so.sink = sink;
      so.size = std::pair<std::uint16_t, std::uint16_t>{120, 40};
      auto line = mux::tmux::encode::control_command("/usr/bin/tmux", server.socket_path().string(),
                                                     mux::tmux::encode::ExistingSession{"$0", 0, false});
      auto running = Client::run(conn, *line, std::move(so));
      auto c = co_await std::move(running);
      if (!c) co_return;
      auto ready = (*c)->wait_ready();
      (void)co_await std::move(ready);
      // History restores are waited out, for at most 10 s, so that they do not count towards the
      // cat.
      co_await until([&] { return (*c)->shared()->restores_pending.get().value == 0; }, seconds(10));
      const auto t0 = steady_clock::now();
      std::string keys = cmd + "\r";
      auto typing = (*c)->send_keys("%0", keys);
      (void)co_await std::move(typing);
      co_await until([&] { return sink->seen(); });
      if (sink->seen()) ours = secs(steady_clock::now() - t0);
      co_await (*c)->detach();
    });
    // Attaching redraws the pane, and the end marker of our run would still be on it; their_cat
    // could take that for the end of its own run.
    server.send_keys({"clear", "Enter"});
    const double theirs = their_cat(host, server, cmd, "korvane-end-42");
    const double mb = double(std::filesystem::file_size(file)) / 1e6;
    if (std::getenv("KORVANE_BENCH_VERBOSE"))
      std::fprintf(stderr, "cat: ours %.2f s, theirs %.2f s, %.1f MB\n", ours, theirs, mb);
    // The size cancels out, leaving theirs ÷ ours: 2 s against 3 s gives 1.5, and higher is better
    // for us.
    if (ours > 0 && theirs > 0)
      std::printf("tmux_cat_attach_ratio: %.3f\n", (mb / ours) / (mb / theirs));
  }

  if (wants("tmux_paste_ratio")) {
    testsupport::TmuxOptions o;
    // Raw mode without echo keeps the terminal from holding input back for whole lines or sending
    // the paste back as output.
    o.command = {"/bin/sh", "-c", "stty raw -echo; exec cat > /dev/null"};
    testsupport::TmuxServer server(o);
    std::string text;
    while (text.size() < (1u << 20)) text += "pasted line of text for the bench " + std::to_string(text.size()) + "\n";
    text.resize(1u << 20);
    const auto ctl = dir.path() / "ctl";
    auto master = host.ssh_args();
    // With -f the master goes to the background once it has logged in, so the timed runs through
    // its socket pay for no handshake.
    master.insert(master.begin() + 1, {"-M", "-S", ctl.string(), "-fN"});
    testsupport::run(master);
    auto one = host.ssh_args();
    one.insert(one.begin() + 1, {"-S", ctl.string()});
    const std::string sock = server.socket_path().string();
    // load-buffer reads the text from the command's standard input. -d deletes the buffer after
    // the paste, so each round loads it anew.
    one.push_back("/usr/bin/tmux -S " + sock + " load-buffer -b b - && /usr/bin/tmux -S " + sock +
                  " paste-buffer -p -d -b b -t %0");
    // Turns of ours and theirs, each going first in every other turn: the
    // server's memory for a 1 MiB buffer is warm for whoever comes second.
    std::vector<double> ours_s, theirs_s;
    for (int round = 0; round < 6; ++round) {
      double ours = 0, theirs = 0;
      testsupport::CommandResult r;
      auto run_theirs = [&] {
        const auto t1 = steady_clock::now();
        r = testsupport::run(one, text);
        theirs = secs(steady_clock::now() - t1);
      };
      // Theirs goes first in rounds 1, 3 and 5, ours in 0, 2 and 4.
      if (round % 2 == 1) run_theirs();
      on_connection(host, [&](mux::RemoteTransport& conn) -> asio::awaitable<void> {
        mux::tmux::control::StartOptions so;
        auto line = mux::tmux::encode::control_command("/usr/bin/tmux", server.socket_path().string(),
                                                       mux::tmux::encode::ExistingSession{"$0", 0, false});
        auto running = Client::run(conn, *line, std::move(so));
        auto c = co_await std::move(running);
        if (!c) co_return;
        // Started only once the client runs, since theirs has its connection open already.
        const auto t0 = steady_clock::now();
        auto pasting = (*c)->paste("%0", text);
        // This `r` hides the round's `r`, which holds the result of tmux's own client and is
        // checked after the turn.
        auto r = co_await std::move(pasting);
        if (r) ours = secs(steady_clock::now() - t0);
        co_await (*c)->detach();
      });
      if (round % 2 == 0) run_theirs();
      if (std::getenv("KORVANE_BENCH_VERBOSE"))
        std::fprintf(stderr, "paste round %d: ours %.3f s, theirs %.3f s\n", round, ours, theirs);
      // A round counts for both sides or for neither, so the two medians cover the same rounds.
      if (ours > 0 && r.status == 0) {
        ours_s.push_back(ours);
        theirs_s.push_back(theirs);
      }
    }
    // The master runs in the background and would outlive the bench if it were not told to exit.
    auto stop = host.ssh_args();
    stop.insert(stop.begin() + 1, {"-S", ctl.string(), "-O", "exit"});
    testsupport::run(stop);
    // With an even count this takes the upper of the two middle values: the fourth smallest of
    // six.
    auto median = [](std::vector<double> v) {
      std::sort(v.begin(), v.end());
      return v.empty() ? 0.0 : v[v.size() / 2];
    };
    if (!ours_s.empty()) std::printf("tmux_paste_ratio: %.3f\n", median(ours_s) / median(theirs_s));
  }

  if (wants("tmux_attach20_ms")) {
    testsupport::TmuxOptions o;
    o.width = 160;
    o.height = 48;
    o.command = {"/bin/sh"};
    testsupport::TmuxServer server(o);
    // The first window comes with the session. Each of the five has one pane and gets three more
    // by splitting, 20 in all; the splits name only the session, so they land in its current
    // window, the newest.
    for (int w = 0; w < 5; ++w) {
      if (w > 0) server.tmux({"new-window", "-t", "main", "/bin/sh"});
      for (int p = 1; p < 4; ++p) server.tmux({"split-window", "-t", "main", "-l", "5", "/bin/sh"});
    }
    // The targets run from main:0.0 to main:4.3, so windows and panes must be numbered from 0.
    // Each pane prints 3000 lines, more than the 2000 of history asked for below.
    for (int w = 0; w < 5; ++w)
      for (int p = 0; p < 4; ++p)
        server.tmux({"send-keys", "-t", "main:" + std::to_string(w) + "." + std::to_string(p),
                     "seq -f 'history line %g of some width' 1 3000", "Enter"});
    std::this_thread::sleep_for(seconds(2));
    double ms = 0;
    on_connection(host, [&](mux::RemoteTransport& conn) -> asio::awaitable<void> {
      auto sink = std::make_shared<TermSink>("never");
      mux::tmux::control::StartOptions so;
      so.sink = sink;
      so.history_limit = 2000;
      auto line = mux::tmux::encode::control_command("/usr/bin/tmux", server.socket_path().string(),
                                                     mux::tmux::encode::ExistingSession{"$0", 0, false});
      // Here the start of the client is part of the figure, so the clock runs from before it.
      const auto t0 = steady_clock::now();
      auto running = Client::run(conn, *line, std::move(so));
      auto c = co_await std::move(running);
      if (!c) co_return;
      // No restore is pending before the first has begun either, so that alone would end the wait
      // too early. The layout must also show 20 panes and at least 20 restores must have been
      // counted.
      co_await until([&] {
        const auto m = (*c)->layout_snapshot();
        std::size_t n = 0;
        for (const auto& w : m.windows) n += w.panes.size();
        return n == 20 && (*c)->shared()->restores_pending.get().value == 0 &&
               (*c)->shared()->stats.restores >= 20;
      }, seconds(60));
      ms = duration<double, std::milli>(steady_clock::now() - t0).count();
      co_await (*c)->detach();
    });
    if (ms > 0) std::printf("tmux_attach20_ms: %.0f\n", ms);
  }
  return 0;
}
