// tmux tabs of the real window under Xvfb, driven by X input events (the
// acceptance journeys' fixture), against loopback sshd behind the relay and
// the far user's tmux 3.3a; every pair is measured in turns, medians printed:
//   tmux_cat_window_alacritty_ratio  a 20 MB `cat` in a tmux pane of the window until its
//                                    last line is on the screen (a red row the command
//                                    prints after it, read back from the X server) ÷ the
//                                    same in `tmux attach` inside alacritty, over the same
//                                    relay and sshd, panes of one size (goal <= 1.0)
//   tmux_watch_cpu_ratio             the program's CPU over 10 s of `watch -n0.1 date +%T.%N`
//                                    in a tmux pane ÷ the same in a plain SSH tab of the
//                                    same program (goal <= 1.2)
//   tmux_cat_control_floor_ratio     a 20 MB `cat` in a tmux pane of the window, from Enter
//                                    until the prompt after it is on the screen (its red
//                                    block on the pane's last row, read back from the X
//                                    server) ÷ a bare reader of `tmux -u -C attach-session`
//                                    over the same relay and sshd (OpenSSH with the key
//                                    exchange and cipher ours negotiates) sending the same
//                                    Enter and reading until the same prompt arrives as
//                                    %output, on a pane of the same size; five pairs in
//                                    turns (goal <= 1.1)
//   tmux_reattach_ratio              from the relay's mend after a 5 s cut to the tmux pane
//                                    taking input again (a short command started every 50 ms
//                                    until one reaches the server, timed when its mark appears
//                                    there) ÷ the same for a plain SSH tab of the same program
//                                    (goal <= 1.2)
// KORVANE_BENCH_TMUX_MB sets the cat's size (default 20), KORVANE_BENCH_TMUX_ROUNDS the turns
// (default 3; 9 for the reattach, whose reconnect waits have a random part).
// links: korvane_acceptance
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/view_programs.h"
#include "desktop/tests/acceptance/far_side.h"
#include "desktop/tests/acceptance/far_tmux.h"

namespace {
using namespace korvane::acceptance;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using view_programs::median;
using Strip = view_programs::Strip;

bool wanted(const std::string& prefix, const std::string& name) { return prefix.empty() || name.starts_with(prefix); }

double secs_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// The red row the cat's command prints at the top of the cleared pane.
bool red(const std::vector<unsigned>& px) {
  if (px.empty()) return false;
  std::size_t n = 0;
  for (unsigned c : px) {
    const int r = int(c >> 16 & 0xFF), g = int(c >> 8 & 0xFF), b = int(c & 0xFF);
    n += r > 100 && r > g + 50 && r > b + 50;
  }
  return n * 10 >= px.size() * 9;
}

const std::string kRedRow = "printf '\\e[H\\e[2J\\e[41m%40s\\e[0m' ''";

// Enter pressed on `command` already typed, until the strip turns red; seconds, or -1.
double until_red(XInput& x, const Strip& s, std::chrono::seconds limit = 300s) {
  const auto t0 = Clock::now();
  x.key("Return");
  while (Clock::now() - t0 < limit) {
    if (red(x.pixels(s.x, s.y, s.w, s.h))) return secs_since(t0);
    std::this_thread::sleep_for(2ms);
  }
  return -1;
}

// Control clients attached to "build" (our tab's).
std::size_t control_clients_of(const FarTmux& tmux) {
  const auto l = tmux.out({"list-clients", "-t", "build", "-F", "#{client_control_mode}"});
  return std::size_t(std::count(l.begin(), l.end(), '1'));
}

// A session's window size at tmux, "COLSxROWS".
std::string window_size(const FarTmux& tmux, const std::string& session) {
  return tmux.format(session, "#{window_width}x#{window_height}");
}

struct Bench {
  World& world;
  RemoteUser far{"kvbenchtmux"};
  FarTmux tmux{far.user()};
  Program p{world, "bench-tmux-window"};
  HostSteps steps{p, far};
  std::string tmux_tab, plain_tab;  // their strip keys

  bool open() {
    if (!tmux.ok) return false;
    // The tmux tab on "build"; then the host again from "+", as a plain shell.
    if (!first_session(steps, "bench-tmux")) return false;
    auto tab = p.wait([](const Look& m) { return m.shown("tmux-window-area") && count_panes(m) == 1; }, "the tmux tab", 60s);
    if (!tab) return false;
    const auto keys = strip_keys(*tab);
    if (keys.size() != 1) return false;
    tmux_tab = keys.front();
    p.click(*p.look(), "new-session");
    if (!p.wait([](const Look& l) { return l.focused("palette-search"); }, "the new-session chooser")) return false;
    p.type("bench-tmux");
    std::this_thread::sleep_for(500ms);
    p.key("Return");
    if (!steps.give_password() || !steps.plain_shell()) return false;
    auto shell = p.wait_prompt(60s);
    if (!shell) return false;
    plain_tab = active_key(*shell);
    std::fprintf(stderr, "tabs: tmux %s, plain %s\n", tmux_tab.c_str(), plain_tab.c_str());
    return !tmux_tab.empty() && !plain_tab.empty() && tmux_tab != plain_tab;
  }
  bool show(const std::string& key) {
    auto l = p.look();
    if (!l || !l->find("tab-" + key + "-title")) return false;
    p.click(*l, "tab-" + key + "-title");
    return bool(p.wait([&](const Look& m) {
      const bool front = key == tmux_tab ? m.shown("tmux-window-area") : active_key(m) == key;
      return front && m.focus_item() && m.focus_item()->name == "terminal";
    }, "the tab in front"));
  }
};

// The pane's first row in the tmux tab: its strip on the screen.
std::optional<Strip> pane_strip(Program& p, const FarTmux& tmux) {
  auto l = p.look();
  const Item* box = l ? l->find("tmux-pane-%0") : nullptr;
  const int rows = std::stoi("0" + tmux.format("%0", "#{pane_height}"));
  const int cols = std::stoi("0" + tmux.format("%0", "#{pane_width}"));
  if (!box || rows <= 0 || cols <= 0) return std::nullopt;
  const double ch = box->h / rows, cw = box->w / cols;
  return Strip{l->wx + int(box->x) + 2, l->wy + int(box->y) + 2, int(30 * cw) - 4, int(ch) - 4};
}

int cat_bench(Bench& b, int rounds) {
  auto& x = b.world.input();
  const int mb = std::getenv("KORVANE_BENCH_TMUX_MB") ? std::atoi(std::getenv("KORVANE_BENCH_TMUX_MB")) : 20;
  const auto file = b.far.file("cat.txt");
  ts::run({"/bin/sh", "-c", "head -c " + std::to_string(mb * 750000) + " /dev/urandom | base64 > " + file.string() +
                                "; chmod 644 " + file.string()});
  if (!b.show(b.tmux_tab)) return 1;
  b.p.focus();
  const auto size = window_size(b.tmux, "build");
  const auto xpos = size.find('x');
  if (xpos == std::string::npos) return 1;
  const int cols = std::stoi(size.substr(0, xpos)), rows = std::stoi(size.substr(xpos + 1));
  // alacritty attached to a session of its own, one status line under a pane of our pane's size.
  if (b.tmux.run({"new-session", "-d", "-s", "theirs", "-x", std::to_string(cols), "-y", std::to_string(rows)}).status != 0)
    return 1;
  (void)b.tmux.run({"set-option", "-t", "theirs", "window-size", "latest"});
  const auto pwfile = b.far.file("password");
  ts::write_file_atomic(pwfile, b.far.password(), 0600);
  const auto idfile = b.far.file("alacritty.window");
  ts::Process::Options o;
  o.env = {"DISPLAY=" + b.world.x().display(), "LANG=C.UTF-8", "LC_ALL=", "SSH_AUTH_SOCK=", "WAYLAND_DISPLAY="};
  ts::Process alacritty({"alacritty", "-o", "window.dimensions.columns=" + std::to_string(cols), "-o",
                         "window.dimensions.lines=" + std::to_string(rows + 1), "-e", "sh", "-c",
                         "echo $WINDOWID > " + idfile.string() + "; exec sshpass -f " + pwfile.string() +
                             " ssh -tt -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR -p " +
                             std::to_string(b.world.relay().port()) + " -l " + b.far.name() +
                             " 127.0.0.1 tmux attach -t theirs"},
                        o);
  if (!ts::wait_until([&] { return ts::read_file(idfile).ends_with("\n"); }, 30s, 20ms)) return 1;
  const unsigned long aw = std::stoul(ts::read_file(idfile));
  if (!ts::wait_until([&] { return b.tmux.format("theirs", "#{session_attached}") == "1"; }, 30s, 50ms)) return 1;
  std::this_thread::sleep_for(1s);
  const auto g = x.geometry(aw);
  const double acw = double(g.w) / cols, ach = double(g.h) / (rows + 1);
  const Strip theirs_strip{g.x + 2, g.y + 2, int(30 * acw) - 4, int(ach) - 4};
  const std::string command = "cat " + file.string() + "; " + kRedRow;
  std::vector<double> ours, theirs;
  for (int round = 0; round < rounds; ++round) {
    // Ours: the window raised, the pane cleared, the command typed, then Enter.
    if (auto l = b.p.look()) x.raise(l->window);
    b.p.focus();
    b.p.type("clear\n");
    std::this_thread::sleep_for(700ms);
    auto strip = pane_strip(b.p, b.tmux);
    if (!strip || red(x.pixels(strip->x, strip->y, strip->w, strip->h))) return 1;
    b.p.type(command);
    std::this_thread::sleep_for(500ms);
    const double o_s = until_red(x, *strip);
    // Theirs: alacritty raised and focused, the same.
    x.raise(aw);
    x.focus(aw);
    x.type("clear\n");
    std::this_thread::sleep_for(700ms);
    if (red(x.pixels(theirs_strip.x, theirs_strip.y, theirs_strip.w, theirs_strip.h))) return 1;
    x.type(command);
    std::this_thread::sleep_for(500ms);
    const double t_s = until_red(x, theirs_strip);
    std::fprintf(stderr, "cat round %d: ours %.2f s, alacritty %.2f s (%s)\n", round, o_s, t_s, size.c_str());
    if (o_s < 0 || t_s < 0) return 1;
    ours.push_back(o_s);
    theirs.push_back(t_s);
    x.lower(aw);
  }
  std::printf("tmux_cat_window_alacritty_ratio: %.3f\n", median(ours) / median(theirs));
  std::fflush(stdout);
  (void)b.tmux.run({"kill-session", "-t", "theirs"});
  return 0;
}

// `ssh … tmux -C attach-session` with both ends in pipes: the floor any
// control-mode client has, reading %output and doing nothing with it.
class ControlReader {
public:
  explicit ControlReader(const std::vector<std::string>& argv) {
    int to[2], from[2];
    if (::pipe2(to, O_CLOEXEC) != 0 || ::pipe2(from, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(to[0], 0);
      ::dup2(from[1], 1);
      ::setsid();
      std::vector<char*> a;
      for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
      a.push_back(nullptr);
      ::execvp(a[0], a.data());
      ::_exit(127);
    }
    ::close(to[0]);
    ::close(from[1]);
    in_ = to[1];
    out_ = from[0];
  }
  ~ControlReader() {
    if (in_ >= 0) ::close(in_);
    if (out_ >= 0) ::close(out_);
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool send(const std::string& line) {
    std::size_t off = 0;
    while (off < line.size()) {
      const auto n = ::write(in_, line.data() + off, line.size() - off);
      if (n <= 0) return false;
      off += std::size_t(n);
    }
    return true;
  }
  // Reads until `mark` arrived (across reads) or `limit` passed.
  bool read_until(std::string_view mark, std::chrono::milliseconds limit) {
    const auto t0 = Clock::now();
    std::string tail;
    while (Clock::now() - t0 < limit) {
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const auto n = ::read(out_, buf_.data(), buf_.size());
      if (n <= 0) return false;
      tail.append(buf_.data(), std::size_t(n));
      if (tail.find(mark) != std::string::npos) return true;
      if (tail.size() > mark.size()) tail.erase(0, tail.size() - mark.size());
    }
    return false;
  }
  // Whatever came since, dropped.
  void drain(std::chrono::milliseconds quiet) { (void)read_until("\x01never\x01", quiet); }
  bool ok() const { return pid_ > 0 && in_ >= 0 && out_ >= 0; }

private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::vector<char> buf_ = std::vector<char>(1 << 20);
};

// A prompt whose red block shows where it is drawn; as tmux sends it, "\033[41m".
const std::string kRedPrompt = "PS1='\\[\\e[41m\\]" + std::string(40, ' ') + "\\[\\e[0m\\] '";

int floor_bench(Bench& b) {
  auto& x = b.world.input();
  const int pairs = std::getenv("KORVANE_BENCH_TMUX_ROUNDS") ? std::atoi(std::getenv("KORVANE_BENCH_TMUX_ROUNDS")) : 5;
  const int mb = std::getenv("KORVANE_BENCH_TMUX_MB") ? std::atoi(std::getenv("KORVANE_BENCH_TMUX_MB")) : 20;
  const auto file = b.far.file("floor.txt");
  ts::run({"/bin/sh", "-c", "head -c " + std::to_string(mb * 750000) + " /dev/urandom | base64 > " + file.string() +
                                "; chmod 644 " + file.string()});
  if (!b.show(b.tmux_tab)) return 1;
  b.p.focus();
  const auto size = window_size(b.tmux, "build");
  const auto xpos = size.find('x');
  if (xpos == std::string::npos) return 1;
  const std::string cols = size.substr(0, xpos), rows = size.substr(xpos + 1);
  if (b.tmux.run({"new-session", "-d", "-s", "floor", "-x", cols, "-y", rows}).status != 0) return 1;
  const auto pwfile = b.far.file("password");
  ts::write_file_atomic(pwfile, b.far.password(), 0600);
  ControlReader reader({"sshpass", "-f", pwfile.string(), "ssh", "-T", "-o", "StrictHostKeyChecking=no", "-o",
                        "UserKnownHostsFile=/dev/null", "-o", "LogLevel=ERROR", "-o", "KexAlgorithms=curve25519-sha256",
                        "-c", "chacha20-poly1305@openssh.com", "-p", std::to_string(b.world.relay().port()), "-l",
                        b.far.name(), "127.0.0.1", "tmux -u -C attach-session -t floor"});
  if (!reader.ok() || !reader.send("refresh-client -C " + cols + "," + rows + "\n")) return 1;
  if (!ts::wait_until([&] { return b.tmux.format("floor", "#{session_attached}") == "1"; }, 30s, 50ms)) return 1;
  // Both shells take the red prompt (the login shell drops what comes before its first prompt).
  std::this_thread::sleep_for(1s);
  for (const auto* s : {"build", "floor"})
    (void)b.tmux.run({"send-keys", "-t", s, "-l", kRedPrompt + "; clear"}), (void)b.tmux.run({"send-keys", "-t", s, "Enter"});
  std::this_thread::sleep_for(1s);
  const std::string command = "cat " + file.string();
  std::vector<double> ours, theirs;
  for (int round = 0; round < pairs; ++round) {
    // Ours: the pane cleared, the command typed, then Enter until the prompt is on its last row.
    if (auto l = b.p.look()) x.raise(l->window);
    b.p.focus();
    b.p.type("clear\n");
    std::this_thread::sleep_for(700ms);
    auto top = pane_strip(b.p, b.tmux);
    const int pane_rows = std::stoi(rows);
    auto l = b.p.look();
    const Item* box = l ? l->find("tmux-pane-%0") : nullptr;
    if (!top || !box) return 1;
    Strip last = *top;
    last.y = l->wy + int(box->y + box->h * (pane_rows - 1) / pane_rows) + 2;
    if (!red(x.pixels(top->x, top->y, top->w, top->h)) || red(x.pixels(last.x, last.y, last.w, last.h))) {
      std::fprintf(stderr, "floor: the red prompt is not where it should be\n");
      return 1;
    }
    b.p.type(command);
    std::this_thread::sleep_for(500ms);
    const double o_s = until_red(x, last);
    // Theirs: the same keys through the control connection, until the prompt's colour arrives.
    reader.send("send-keys -t floor -l clear\nsend-keys -t floor Enter\n");
    std::this_thread::sleep_for(700ms);
    reader.send("send-keys -t floor -l '" + command + "'\n");
    std::this_thread::sleep_for(500ms);
    reader.drain(200ms);
    const auto t0 = Clock::now();
    reader.send("send-keys -t floor Enter\n");
    const double t_s = reader.read_until("\\033[41m", 300s) ? secs_since(t0) : -1;
    std::fprintf(stderr, "floor round %d: ours %.2f s, bare control reader %.2f s (%s)\n", round, o_s, t_s, size.c_str());
    if (o_s < 0 || t_s < 0) return 1;
    ours.push_back(o_s);
    theirs.push_back(t_s);
  }
  std::printf("tmux_cat_control_floor_ratio: %.3f\n", median(ours) / median(theirs));
  std::fflush(stdout);
  (void)b.tmux.run({"kill-session", "-t", "floor"});
  return 0;
}

int watch_bench(Bench& b, int rounds) {
  std::vector<double> tmux_pct, plain_pct;
  for (int round = 0; round < rounds; ++round)
    for (const auto& key : {b.tmux_tab, b.plain_tab}) {
      if (!b.show(key)) return 1;
      b.p.type("watch -n0.1 date +%T.%N\n");
      std::this_thread::sleep_for(2s);
      const double c0 = b.p.cpu_seconds();
      const auto t0 = Clock::now();
      std::this_thread::sleep_for(10s);
      const double pct = 100.0 * (b.p.cpu_seconds() - c0) / secs_since(t0);
      b.p.key("ctrl+c");
      std::this_thread::sleep_for(500ms);
      b.p.type("clear\n");
      (key == b.tmux_tab ? tmux_pct : plain_pct).push_back(pct);
      std::fprintf(stderr, "watch round %d: %s tab %.1f %%\n", round, key == b.tmux_tab ? "tmux" : "plain", pct);
    }
  std::printf("tmux_watch_cpu_ratio: %.3f\n", median(tmux_pct) / median(plain_pct));
  std::fflush(stdout);
  return 0;
}

// The first of the marks a command typed in a tab makes at the server, seen
// as it appears: a watcher looks every millisecond, whatever is being typed.
class MarkWatch {
public:
  MarkWatch() : thread_([this] { run(); }) {}
  ~MarkWatch() {
    {
      std::lock_guard l(mu_);
      stop_ = true;
    }
    thread_.join();
  }
  void add(fs::path mark) {
    std::lock_guard l(mu_);
    marks_.push_back(std::move(mark));
  }
  // When a mark appeared, once one has.
  std::optional<Clock::time_point> seen() {
    std::lock_guard l(mu_);
    return seen_;
  }

private:
  void run() {
    for (;;) {
      std::vector<fs::path> marks;
      {
        std::lock_guard l(mu_);
        if (stop_) return;
        if (!seen_) marks = marks_;
      }
      std::error_code ec;
      for (const auto& m : marks)
        if (fs::exists(m, ec)) {
          const auto at = Clock::now();
          std::lock_guard l(mu_);
          if (!seen_) seen_ = at;
        }
      std::this_thread::sleep_for(1ms);
    }
  }

  std::mutex mu_;
  std::vector<fs::path> marks_;
  std::optional<Clock::time_point> seen_;
  bool stop_ = false;
  std::thread thread_;
};

// A folder of the far user's home with a short name: a command that writes a
// mark in it is quick to type, so one starts every 50 ms.
std::optional<fs::path> short_folder(const ts::TestUser& u) {
  for (int n = int(::getpid() % 1000); n < int(::getpid() % 1000) + 1000; ++n) {
    const auto d = u.home / ("r" + std::to_string(n));
    std::error_code ec;
    if (!fs::create_directory(d, ec)) continue;  // another run's
    if (::chown(d.c_str(), u.uid, u.gid) != 0) return std::nullopt;
    return d;
  }
  return std::nullopt;
}

int reattach_bench(Bench& b, int rounds) {
  auto& relay = b.world.relay();
  const auto folder = short_folder(b.far.user());
  if (!folder) return 1;
  const std::string typed_folder = "~/" + folder->filename().string() + "/";
  int mark_n = 0;
  // From the mend, a short command started every 50 ms until one of them
  // reaches the server; the time is when its mark appeared there.
  auto measure = [&](const std::string& key) -> double {
    if (!b.show(key)) return -1;
    std::this_thread::sleep_for(1s);
    relay.stall(true);
    relay.cut();
    std::this_thread::sleep_for(5s);
    relay.stall(false);
    relay.cut();  // a dial held by the stalled relay fails now, the next goes through
    const auto t0 = Clock::now();
    MarkWatch watch;
    while (Clock::now() - t0 < 120s) {
      const auto started = Clock::now();
      const auto name = std::to_string(++mark_n);
      watch.add(*folder / name);
      b.world.input().type(":>" + typed_folder + name + "\n");
      if (auto at = watch.seen()) return std::chrono::duration<double>(*at - t0).count();
      std::this_thread::sleep_until(started + 50ms);
    }
    return -1;
  };
  std::vector<double> tmux_s, plain_s;
  int code = 0;
  for (int round = 0; round < rounds && code == 0; ++round) {
    for (const auto& key : {b.tmux_tab, b.plain_tab}) {
      const double s = measure(key);
      std::fprintf(stderr, "reattach round %d: %s tab %.3f s\n", round, key == b.tmux_tab ? "tmux" : "plain", s);
      if (s < 0) {
        code = 1;
        break;
      }
      (key == b.tmux_tab ? tmux_s : plain_s).push_back(s);
      // Both tabs back before the next cut.
      if (!ts::wait_until([&] { return control_clients_of(b.tmux) == 1; }, 60s, 100ms)) {
        std::fprintf(stderr, "the tmux tab's client is not back: %s\n", b.tmux.out({"list-clients"}).c_str());
        code = 1;
        break;
      }
      std::this_thread::sleep_for(2s);
      b.p.type("clear\n");
    }
  }
  std::error_code ec;
  fs::remove_all(*folder, ec);
  if (code != 0) return code;
  std::printf("tmux_reattach_ratio: %.3f\n", median(tmux_s) / median(plain_s));
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string prefix = argc > 1 ? argv[1] : "";
  const bool cat = wanted(prefix, "tmux_cat_window_alacritty_ratio");
  const bool watch = wanted(prefix, "tmux_watch_cpu_ratio");
  const bool reattach = wanted(prefix, "tmux_reattach_ratio");
  const bool floor = wanted(prefix, "tmux_cat_control_floor_ratio");
  if (!cat && !watch && !reattach && !floor) return 0;
  if (!World::available() || !ts::find_program("tmux")) {
    std::fprintf(stderr, "tmux window benches: need Xvfb, gnome-keyring, sshd as root and tmux\n");
    return 0;
  }
  const char* rounds_env = std::getenv("KORVANE_BENCH_TMUX_ROUNDS");
  const int rounds = rounds_env ? std::atoi(rounds_env) : 3;
  Bench b{World::get()};
  if (!b.open()) {
    std::fprintf(stderr, "tmux window benches: the tabs did not open\n%s\n", b.p.report().c_str());
    return 1;
  }
  if (cat && cat_bench(b, rounds) != 0) {
    std::fprintf(stderr, "tmux window benches: the cat\n%s\n", b.p.report().c_str());
    return 1;
  }
  if (floor && floor_bench(b) != 0) {
    std::fprintf(stderr, "tmux window benches: the control floor\n%s\n", b.p.report().c_str());
    return 1;
  }
  if (watch && watch_bench(b, rounds) != 0) {
    std::fprintf(stderr, "tmux window benches: the watch\n%s\n", b.p.report().c_str());
    return 1;
  }
  // The reconnect's back-off has a random part of +-20 %: three rounds are too few for a median.
  if (reattach && reattach_bench(b, rounds_env ? rounds : 9) != 0) {
    std::fprintf(stderr, "tmux window benches: the reattach\n%s\n", b.p.report().c_str());
    return 1;
  }
  return 0;
}
