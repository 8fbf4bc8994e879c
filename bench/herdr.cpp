// links: korvane_core_mux korvane_mux korvane_testsupport
// herdr link figures:
//   herdr_snapshot_python_ratio  reading an 8 MiB snapshot of 10000 panes into records,
//                                divided by python3's json.loads of the same bytes (no
//                                records), both the median of 5 in the same run
//   herdr_classify_python_ratio  classifying 10000 screens of 40 rows, divided by python3's
//                                re running the same patterns over the same windows
//   herdr_pane_pass_ms           reading 50 panes (pane.get and pane.read each) from the
//                                stand-in herdr on a local socket, one after the other
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/bench_common.h"
#include "core/mux/approval_classify.h"
#include "mux/herdr/link.h"
#include "mux/herdr/protocol.h"
#include "ssh/proto/byte_stream.h"
#include "testsupport/testsupport.h"

using namespace korvane;
using bench::Clock;
using bench::ms_since;
namespace protocol = mux::herdr::protocol;

namespace {

// Builds the JSON text by hand, list by list, and joins the four at the end. Pass a multiple of
// 100: the workspace count is panes / 100 rounded down, so 250 panes would give w0 and w1 while
// panes 200 to 249 point at w2. For 10000 panes it writes 100 workspaces, 1000 tabs, 10000 panes
// and 1000 agents.
std::string snapshot_text(int panes) {
  std::string ws, tabs, ps, agents;
  const int per_tab = 10, per_ws = 100;
  for (int w = 0; w < panes / per_ws; ++w) {
    // In these format strings {{ and }} come out as single braces, and the leading {} takes a
    // comma for every element but the first, which keeps the lists valid JSON.
    ws += fmt::format("{}{{\"workspace_id\":\"w{}\",\"label\":\"workspace {}\",\"number\":{},\"focused\":false,"
                      "\"active_tab_id\":\"t{}_0\"}}",
                      ws.empty() ? "" : ",", w, w, w, w);
    for (int t = 0; t < per_ws / per_tab; ++t)
      tabs += fmt::format("{}{{\"tab_id\":\"t{}_{}\",\"workspace_id\":\"w{}\",\"label\":\"tab {}\",\"number\":{},"
                          "\"focused\":false}}",
                          tabs.empty() ? "" : ",", w, t, w, t, t);
  }
  // About 800 bytes a pane, as long titles and working directories make them.
  const std::string title(200, 't'), cwd = "/home/dev/projects/" + std::string(190, 'd');
  for (int p = 0; p < panes; ++p) {
    // Must give the same ids as the loops above: pane 1234 is in workspace 12 and tab (34 / 10) =
    // 3, so its row names w12 and t12_3.
    const int w = p / per_ws, t = (p % per_ws) / per_tab;
    // Panes whose number divides by 7 are blocked (0, 7, 14), the others working, so both states
    // occur in the list.
    ps += fmt::format("{}{{\"pane_id\":\"p{}\",\"terminal_id\":\"x{}\",\"workspace_id\":\"w{}\",\"tab_id\":\"t{}_{}\","
                      "\"focused\":false,\"agent_status\":\"{}\",\"agent\":\"claude\",\"terminal_title\":\"{}\","
                      "\"foreground_cwd\":\"{}\",\"cwd\":\"{}\"}}",
                      ps.empty() ? "" : ",", p, p, w, w, t, p % 7 ? "working" : "blocked", title, cwd, cwd);
    // Agent rows exist for every tenth pane and are blocked whatever the pane's own row says: pane
    // 10 is working there and blocked here.
    if (p % 10 == 0)
      agents += fmt::format("{}{{\"agent\":\"claude\",\"pane_id\":\"p{}\",\"workspace_id\":\"w{}\","
                            "\"agent_status\":\"blocked\",\"title\":\"fix the build\"}}",
                            agents.empty() ? "" : ",", p, w);
  }
  return fmt::format("{{\"snapshot\":{{\"version\":\"0.4\",\"protocol\":1,\"workspaces\":[{}],\"tabs\":[{}],"
                     "\"panes\":[{}],\"agents\":[{}]}}}}",
                     ws, tabs, ps, agents);
}

// A python3 program's last line as a number; -1 when it fails.
double python_ms(const std::string& program) {
  auto r = testsupport::run_stdout({"python3", "-c", program});
  if (r.status != 0) return -1;
  try {
    // stod stops at the newline that print adds. Output that doesn't start with a number makes it
    // throw, hence the catch.
    return std::stod(r.output);
  } catch (...) {
    return -1;
  }
}

// One screen with a permission prompt at its foot: 28 output lines, 5 for the command and 5 for
// the question, 38 rows in all. That is under the 40 rows the Python side keeps, so its window
// holds the whole screen. The three phrases its patterns require stand in the last rows; changing
// them here means changing them there. The number i makes each screen's text differ.
std::string screen(int i) {
  std::string s;
  for (int r = 0; r < 28; ++r) s += fmt::format("build output line {} of screen {}\n", r, i);
  s += " Bash command\n\n   rm -rf build/" + std::to_string(i) + "\n   Remove the build output\n\n";
  s += " Do you want to proceed?\n ❯ 1. Yes\n   2. No, and tell Claude what to do differently\n\n Esc to cancel\n";
  return s;
}

// Connects to a local socket path for the link code. Each open() makes a new connection, and only
// the executor is kept between calls.
class UnixOpener final : public mux::herdr::link::Opener {
public:
  explicit UnixOpener(asio::any_io_executor ex) : ex_(std::move(ex)) {}
  asio::any_io_executor executor() override { return ex_; }
  asio::awaitable<mux::MuxResult<mux::herdr::link::Stream>> open(std::string socket) override {
    std::error_code ec;
    auto s = co_await ssh::proto::connect_unix(ex_, socket, ec);
    // A failed connect becomes a transport error carrying the system's message, so the caller sees
    // it as a failed result.
    if (!s) co_return mux::mux_fail(mux::MuxError::Kind::transport, ec.message());
    co_return std::move(s);
  }

private:
  asio::any_io_executor ex_;
};

}  // namespace

int main(int argc, char** argv) {
  const std::string prefix = argc > 1 ? argv[1] : "";
  testsupport::TempDir dir;

  if (bench::wants(prefix, "herdr_snapshot_python_ratio")) {
    const std::string text = snapshot_text(10000);
    const auto file = dir.path() / "snapshot.json";
    testsupport::write_file(file, text);
    std::vector<double> ours;
    std::size_t sessions = 0;
    for (int i = 0; i < 5; ++i) {
      // The clock covers parsing and building the records. It is read before either result is
      // destroyed, so freeing them isn't counted.
      const auto t0 = Clock::now();
      auto snap = protocol::parse_snapshot_text(text);
      auto recs = protocol::snapshot_records(*snap, "h", "d", 1, "/run/herdr.sock");
      ours.push_back(ms_since(t0));
      sessions = recs.sessions.size();
    }
    // Python reads the file before its own clock starts, as our text is already in memory. After
    // the sort v[2] is the middle of five.
    const double py = python_ms(fmt::format(
        "import json,time\nd=open('{}','rb').read()\nv=[]\nfor _ in range(5):\n t=time.perf_counter(); json.loads(d); "
        "v.append((time.perf_counter()-t)*1000)\nv.sort(); print(v[2])",
        file.string()));
    std::fprintf(stderr, "snapshot: %zu bytes, %zu sessions, ours %.1f ms, json.loads %.1f ms\n", text.size(), sessions,
                 bench::median(ours), py);
    // A failed Python run gives -1 and so no figure. 40 ms against 80 ms prints 0.500; below 1
    // means ours took less time, even with the records built.
    if (py > 0) std::printf("herdr_snapshot_python_ratio: %.3f\n", bench::median(ours) / py);
  }

  if (bench::wants(prefix, "herdr_classify_python_ratio")) {
    std::vector<std::string> screens;
    for (int i = 0; i < 10000; ++i) screens.push_back(screen(i));
    // Fetched before the clock starts, so getting the profiles is not part of any round.
    const auto& set = core::multiplexer::approval::profile_set();
    std::vector<double> ours;
    std::size_t found = 0;
    for (int round = 0; round < 3; ++round) {
      // Reset each round, so the count printed is that of one round (at most 10000) and not the
      // sum of three.
      found = 0;
      const auto t0 = Clock::now();
      for (const auto& s : screens) {
        core::multiplexer::approval::ClassifyInput in;
        in.agent = "claude";
        in.source = mux::StatusSource::herdr_api;
        in.text = s;
        in.waiting = true;
        // Adds 1 for each screen that gets a classification; a count far below the number of
        // screens means the two sides did different work.
        found += core::multiplexer::approval::classify(set, in).has_value();
      }
      ours.push_back(ms_since(t0));
    }
    std::string py_screens;
    const auto file = dir.path() / "screens.txt";
    // Screens contain newlines, so a record separator byte ends each one. Python's split then
    // leaves an empty piece after the last, which its [:-1] drops.
    for (const auto& s : screens) py_screens += s + "\x1e";
    testsupport::write_file(file, py_screens);
    // The same rule's patterns over the same 40-row windows, with a fingerprint.
    const double py = python_ms(fmt::format(
        "import re,time,hashlib\n"
        "screens=open('{}',encoding='utf-8').read().split('\\x1e')[:-1]\n"
        "req=[re.compile(p,re.M) for p in [r'Do you want to proceed\\?',r'^\\s*\\S?\\s*1\\. Yes',r'Esc to cancel']]\n"
        "sel=re.compile(r'^\\s*[›>❯]\\s*1\\. Yes',re.M)\n"
        "v=[]\n"
        "for _ in range(3):\n"
        " t=time.perf_counter(); n=0\n"
        " for s in screens:\n"
        "  rows=[r.rstrip() for r in s.rstrip().split('\\n')][-40:]; w='\\n'.join(rows)\n"
        "  ms=[p.search(w) for p in req]\n"
        "  if all(ms):\n"
        "   a=w.count('\\n',0,ms[0].start()); e=max(w.count('\\n',0,m.start()) for m in ms)\n"
        "   hashlib.sha256('\\n'.join(rows[0:e+1]).encode()).hexdigest(); sel.search(w); n+=1\n"
        " v.append((time.perf_counter()-t)*1000)\n"
        "v.sort(); print(v[1])",
        file.string()));
    std::fprintf(stderr, "classify: %zu of %zu screens, ours %.1f ms, python re %.1f ms\n", found, screens.size(),
                 bench::median(ours), py);
    if (py > 0) std::printf("herdr_classify_python_ratio: %.3f\n", bench::median(ours) / py);
  }

  if (bench::wants(prefix, "herdr_pane_pass_ms")) {
    const auto socket = (dir.path() / "herdr.sock").string();
    std::string panes, texts;
    for (int p = 0; p < 50; ++p) {
      panes += fmt::format("{}{{\"pane_id\":\"p{}\",\"terminal_id\":\"x{}\",\"workspace_id\":\"w1\",\"tab_id\":\"t1\","
                           "\"focused\":false,\"agent_status\":\"blocked\",\"agent\":\"claude\"}}",
                           panes.empty() ? "" : ",", p, p);
      // The screen text has newlines, so it goes through the JSON library to be quoted and
      // escaped; pasted in raw it would make the state file invalid.
      texts += fmt::format("{}\"p{}\":{}", texts.empty() ? "" : ",", p, protocol::Json(screen(p)).dump());
    }
    testsupport::write_file(dir.path() / "state.json",
                            fmt::format("{{\"snapshot\":{{\"workspaces\":[],\"tabs\":[],\"panes\":[{}]}},"
                                        "\"pane_text\":{{{}}}}}",
                                        panes, texts));
    testsupport::Process fake({"python3", std::string(KORVANE_SOURCE_DIR) + "/mux/herdr/tests/fake_herdr.py", "serve",
                               socket, "--state", (dir.path() / "state.json").string()});
    // The socket file appearing is the sign that requests can begin. Without it within 20 seconds
    // the bench ends with status 0 and no figure; this is the last figure, so none after it is
    // lost.
    if (!testsupport::wait_started(fake, [&] { return std::filesystem::exists(socket); }, std::chrono::seconds(20))) {
      std::fprintf(stderr, "the stand-in herdr did not start: no pane pass figure\n");
      return 0;
    }
    asio::io_context io;
    auto opener = std::make_shared<UnixOpener>(io.get_executor());
    // The captures live in the lambda object, not in the coroutine, so pass has to stay alive
    // until io.run() has finished the coroutine.
    auto pass = [&]() -> asio::awaitable<double> {
      const auto t0 = Clock::now();
      for (int p = 0; p < 50; ++p) {
        protocol::Json get = protocol::Json::object();
        get["pane_id"] = fmt::format("p{}", p);
        auto g = co_await mux::herdr::link::request_once(opener, socket, std::chrono::seconds(10), "pane.get", get);
        // Starts as a copy of the first request, so both name the same pane. Each answer is
        // awaited before the next request goes out: 100 requests in a row per pass.
        protocol::Json read = get;
        read["source"] = "visible";
        read["format"] = "text";
        auto r = co_await mux::herdr::link::request_once(opener, socket, std::chrono::seconds(10), "pane.read", read);
        // If either request fails, the pass stops here and gives -1 in place of a time.
        if (!g || !r) co_return -1.0;
      }
      co_return ms_since(t0);
    };
    std::vector<double> runs;
    for (int i = 0; i < 5; ++i) {
      auto f = asio::co_spawn(io, pass(), asio::use_future);
      // co_spawn only queues the pass; run() carries it out on this thread. Once run() is out of
      // work the context stays stopped, so without restart() the second pass would never run and
      // f.get() would wait forever.
      io.restart();
      io.run();
      runs.push_back(f.get());
    }
    std::printf("herdr_pane_pass_ms: %.1f\n", bench::median(runs));
  }
  return 0;
}
