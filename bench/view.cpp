// Terminal view figures under Xvfb with GL (llvmpipe). The whole programs in
// one X server, korvane-desktop with one local tab against alacritty (and
// xterm), both 120x40 with 10000 lines of scrollback, bash at a prompt in
// each; every figure is taken from a terminal already running, runs
// interleaved, medians of 5 (of 50 for the echo):
//   view_cat_alacritty_ratio      alacritty's time for `cat` of a 100 MB mixed stream ÷ ours,
//                                 Enter to a marker file (goal >= 1)
//   view_cat_xterm_ratio          the same against xterm (goal >= 1)
//   view_rss_alacritty_ratio      the whole program's RSS with its one terminal at the
//                                 prompt, every process below it counted (its shell) as
//                                 ps over the tree adds it up, ÷ alacritty's (goal <= 1)
//   view_rss_cat_alacritty_ratio  the same after the cat (goal <= 1)
//   view_rss_five_shells_mb       our RSS with five local shells, a split among them
//   view_echo_alacritty_ratio     a key typed at the prompt until its echo is on the
//                                 screen (pixels read back from the X server), ours ÷
//                                 alacritty's (goal <= 1)
//   view_echo_ms                  ours alone, in ms
//   view_echo_ssh_ms              the same in a tab on loopback sshd
// In-process (Qt, one terminal item, its own pty):
//   view_frame_p99_us             99th percentile of a frame's sync and render during a cat
//   view_frame_median_us          their median
//   view_key_to_sink_us           median time from a key to the session's sink with 1 MiB of output waiting
// KORVANE_BENCH_VIEW_MB scales the stream (default 100), KORVANE_BENCH_VIEW_ROUNDS
// the rounds (default 5); KORVANE_BENCH_VIEW_ENV gives our program "NAME=value" words more.
// links: korvane_desktop_view korvane_testsupport util korvane_acceptance
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QQuickWindow>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <pty.h>
#include <random>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "desktop/view/terminal_item.h"
#include "term/binding/terminal.h"
#include "testsupport/xvfb.h"
#include "bench/view_programs.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
namespace view = korvane::desktop::view;
namespace term = korvane::term;

namespace {

constexpr int kCols = 100, kRows = 35;

// Text, colours, UTF-8 and wide characters, the way a build log or ls looks.
void make_stream(const fs::path& p, size_t mb) {
  std::ofstream out(p, std::ios::binary);
  std::mt19937 rng(7);
  const char* words[] = {"build", "\x1b[32mok\x1b[0m", "\x1b[1;31merror\x1b[0m", "src/main.cpp", "\xe4\xb8\xad\xe6\x96\x87",
                         "caf\xc3\xa9", "\x1b[38;5;208mwarn\x1b[0m", "0x7f3a", "\xf0\x9f\x98\x80", "--flag=value"};
  std::string line;
  size_t written = 0;
  while (written < mb * 1000 * 1000) {
    line.clear();
    const int n = 4 + int(rng() % 12);
    for (int i = 0; i < n; ++i) (line += words[rng() % 10]) += ' ';
    line += "\r\n";
    out << line;
    written += line.size();
  }
}

class KeySink : public term::InputSink {
public:
  std::atomic<int64_t> at{0};
  void write(std::string_view b) override {
    if (b.find('k') != std::string_view::npos) at = Clock::now().time_since_epoch().count();
  }
};

double key_to_sink_us() {
  term::TerminalConfig c;
  c.vt.cols = kCols;
  c.vt.rows = kRows;
  auto t = term::Terminal::start(std::move(c));
  if (!t) return -1;
  auto sink = std::make_shared<KeySink>();
  auto done = std::make_shared<std::promise<void>>();
  auto f = done->get_future();
  (void)t->perform(term::op::AttachSink{sink, done});
  f.wait();
  std::string chunk(64 * 1024, 'x');
  for (size_t i = 0; i < chunk.size(); i += 81) chunk[i] = '\n';
  std::vector<double> us;
  for (int i = 0; i < 50; ++i) {
    while (t->try_feed(chunk).accepted) {
    }
    sink->at = 0;
    const auto t0 = Clock::now();
    (void)t->perform(term::op::Key{term::KeyInput{term::vt::Key::character, 'k', "k"}});
    while (sink->at == 0) std::this_thread::yield();
    us.push_back(double(sink->at.load() - t0.time_since_epoch().count()) / 1000.0);
    while (t->queued_output() > 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  t->close();
  t->join();
  std::sort(us.begin(), us.end());
  return us[us.size() / 2];
}

// The frame figure: one terminal item in a window of this process, fed a cat
// through its own pty.
void frame_figures(char** argv, const fs::path& file) {
  if (!korvane::testsupport::Xvfb::available()) {
    std::fprintf(stderr, "Xvfb missing\n");
    return;
  }
  korvane::testsupport::XvfbOptions xo;
  xo.screen = "1280x1024x24";
  korvane::testsupport::Xvfb xvfb(xo);
  setenv("DISPLAY", xvfb.display().c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  unsetenv("XDG_CACHE_HOME");
  int qargc = 1;
  QGuiApplication app(qargc, argv);
  for (const char* f : {"JetBrainsMono-Regular.ttf", "JetBrainsMono-Bold.ttf"})
    QFontDatabase::addApplicationFont(QStringLiteral(KORVANE_SOURCE_DIR "/desktop/fonts/") + QLatin1String(f));
  QQuickWindow window;
  window.resize(kCols * 8, kRows * 17);
  auto* item = new view::TerminalItem(window.contentItem());
  item->setSize(QSizeF(kCols * 8, kRows * 17));
  QVariantMap roles{{"active", "#E6F03C"}, {"raised", "#1B1F22"}, {"text", "#ECEFF1"}};
  QVariantList pal;
  for (int i = 0; i < 16; ++i) pal << QString("#%1").arg(0x202020 + i * 0x0B0B0B, 6, 16, QLatin1Char('0'));
  item->set_roles(roles);
  item->set_terminal_colors({{"foreground", "#D7DDE0"}, {"background", "#0D0F10"}, {"cursor", "#E6F03C"},
                             {"selection", "#3A4248"}, {"selection_text", "#ECEFF1"}, {"search_match", "#90B4C6"},
                             {"search_match_text", "#0D0F10"}, {"palette", pal}});
  term::TerminalConfig c;
  c.vt.cols = kCols;
  c.vt.rows = kRows;
  c.vt.scrollback_lines = 10000;
  auto t = term::Terminal::start(std::move(c));
  if (!t) return;
  item->attach(*t);
  window.show();
  std::vector<double> frame_us;
  QElapsedTimer ft;
  QObject::connect(&window, &QQuickWindow::beforeSynchronizing, &window, [&] { ft.start(); }, Qt::DirectConnection);
  QObject::connect(&window, &QQuickWindow::afterRendering, &window, [&] { frame_us.push_back(ft.nsecsElapsed() / 1000.0); },
                   Qt::DirectConnection);
  for (int i = 0; i < 50; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

  // A minimal local shell: cat in a pty, its output fed by a reader thread.
  int master = -1;
  struct winsize ws{};
  ws.ws_col = kCols;
  ws.ws_row = kRows;
  const pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", ("cat '" + file.string() + "'").c_str(), nullptr);
    _exit(127);
  }
  std::atomic<bool> eof{false};
  std::thread reader([&] {
    std::vector<char> buf(64 * 1024);
    for (;;) {
      const ssize_t n = read(master, buf.data(), buf.size());
      if (n <= 0) break;  // EIO when the shell is gone
      if (t->feed_blocking(std::string_view(buf.data(), size_t(n))) != term::TermStatus::done) break;
    }
    eof = true;
  });
  while (!eof || t->queued_output() > 0 || item->frame().generation != t->frame_generation())
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  window.grabWindow();  // the last frame is on screen
  reader.join();
  waitpid(pid, nullptr, 0);
  close(master);
  if (!frame_us.empty()) {
    std::sort(frame_us.begin(), frame_us.end());
    std::printf("view_frame_p99_us: %.0f\n", frame_us[std::min(frame_us.size() - 1, frame_us.size() * 99 / 100)]);
    std::printf("view_frame_median_us: %.0f\n", frame_us[frame_us.size() / 2]);
    std::fflush(stdout);
  }
  delete item;
  t->close();
  t->join();
}

template <class Want>
void program_figures(const Want& want, const fs::path& file) {
  using namespace view_programs;
  if (!World::available()) {
    std::fprintf(stderr, "view benches: need Xvfb, gnome-keyring and sshd as root\n");
    return;
  }
  auto& world = World::get();
  const bool xterm = want("view_cat_xterm_ratio");
  const bool cat = want("view_cat_alacritty_ratio") || want("view_rss_cat_alacritty_ratio") || xterm;
  const bool idle = want("view_rss_alacritty_ratio");
  const bool echo = want("view_echo_alacritty_ratio") || want("view_echo_ms");
  const std::string cat_command = "cat " + file.string();
  const std::vector<std::string> alacritty = {"alacritty", "-o", "scrolling.history=10000", "-o",
                                              "window.dimensions.columns=120", "-o", "window.dimensions.lines=40", "-e"};
  struct Side {
    std::vector<double> cat, rss, rss_cat, echo;
  } ours, theirs, xt;
  // The same steps in each terminal; false when it did not get that far.
  if (echo) {
    // Both at once, in turns of ten keys, so that a change in the machine's
    // load falls on both alike.
    Ours o(world, "bench-view-echo");
    const bool ours_up = o.open_local() && o.size_terminal(120, 40);
    if (!ours_up) std::fprintf(stderr, "view benches: our terminal\n%s\n", o.program().report().c_str());
    Peer a(world, alacritty, 40, 0);
    for (int turn = 0; ours_up && a.started() && turn < 5; ++turn) {
      for (auto [s, side, name] : {std::tuple<Subject*, Side*, const char*>{&o, &ours, "ours"}, {&a, &theirs, "alacritty"}}) {
        s->raise();
        std::this_thread::sleep_for(300ms);
        const auto ms = s->echo_runs(world.input(), 10);
        if (ms.empty()) std::fprintf(stderr, "view benches: no echo in %s (turn %d)\n", name, turn);
        side->echo.insert(side->echo.end(), ms.begin(), ms.end());
      }
    }
  }
  // Each side sampled alike, a second after its prompt is back: the program
  // with every process below it (its shell), where it is, and the program alone.
  auto sample = [](Subject& s, const char* name, const char* when) {
    const long tree = tree_rss_kb(s.pid());
    std::fprintf(stderr, "%s %s: tree %ld kB, program %ld kB (%s)\n", name, when, tree, rss_kb(s.pid()),
                 describe(rss_parts(s.pid())).c_str());
    return double(tree);
  };
  auto steps = [&](Subject& s, Side& side, const char* name) {
    if (!s.clear()) return false;
    if (idle) {
      if (s.timed_command("true", 30s) < 0) return false;
      std::this_thread::sleep_for(1s);
      side.rss.push_back(sample(s, name, "idle"));
    }
    if (cat) {
      const double secs = s.timed_command(cat_command);
      if (secs < 0) return false;
      side.cat.push_back(secs);
      std::this_thread::sleep_for(1s);
      side.rss_cat.push_back(sample(s, name, "after the cat"));
    }
    return true;
  };
  const char* rounds_env = std::getenv("KORVANE_BENCH_VIEW_ROUNDS");
  const int rounds = cat || idle ? (rounds_env ? std::max(1, std::atoi(rounds_env)) : 5) : 0;
  for (int round = 0; round < rounds; ++round) {
    {
      Ours o(world, "bench-view-" + std::to_string(round));
      if (!o.open_local() || !o.size_terminal(120, 40) || !steps(o, ours, "ours")) {
        std::fprintf(stderr, "view benches: our terminal\n%s\n", o.program().report().c_str());
        return;
      }
    }
    {
      Peer a(world, alacritty, 40, 0);
      if (!a.started() || !steps(a, theirs, "alacritty")) {
        std::fprintf(stderr, "view benches: alacritty\n");
        return;
      }
    }
    if (xterm) {
      Peer x(world, {"xterm", "-geometry", "120x40+0+0", "-sl", "10000", "-e"}, 40, 2);
      if (!x.started() || !x.clear()) return;
      const double secs = x.timed_command(cat_command);
      if (secs > 0) xt.cat.push_back(secs);
    }
    if (cat || idle) std::fprintf(stderr, "round %d: ours cat %.2f s rss %.0f/%.0f kB; alacritty cat %.2f s rss %.0f/%.0f kB\n", round,
                 ours.cat.empty() ? 0 : ours.cat.back(), ours.rss.empty() ? 0 : ours.rss.back(),
                 ours.rss_cat.empty() ? 0 : ours.rss_cat.back(), theirs.cat.empty() ? 0 : theirs.cat.back(),
                 theirs.rss.empty() ? 0 : theirs.rss.back(), theirs.rss_cat.empty() ? 0 : theirs.rss_cat.back());
  }
  auto ratio = [](const std::vector<double>& a, const std::vector<double>& b) {
    return a.empty() || b.empty() || median(b) <= 0 ? 0.0 : median(a) / median(b);
  };
  if (want("view_cat_alacritty_ratio")) std::printf("view_cat_alacritty_ratio: %.3f\n", ratio(theirs.cat, ours.cat));
  if (xterm && !xt.cat.empty()) std::printf("view_cat_xterm_ratio: %.3f\n", ratio(xt.cat, ours.cat));
  if (idle) std::printf("view_rss_alacritty_ratio: %.3f\n", ratio(ours.rss, theirs.rss));
  if (want("view_rss_cat_alacritty_ratio"))
    std::printf("view_rss_cat_alacritty_ratio: %.3f\n", ratio(ours.rss_cat, theirs.rss_cat));
  if (echo) {
    std::fprintf(stderr, "echo: ours %.2f ms, alacritty %.2f ms\n", median(ours.echo), median(theirs.echo));
    if (want("view_echo_ms")) std::printf("view_echo_ms: %.2f\n", median(ours.echo));
    if (want("view_echo_alacritty_ratio")) std::printf("view_echo_alacritty_ratio: %.3f\n", ratio(ours.echo, theirs.echo));
  }
  std::fflush(stdout);

  if (want("view_rss_five_shells_mb")) {
    // Five shells, each a tab; a split shows two of them side by side.
    Ours o(world, "bench-view-five");
    bool ok = o.open_local();
    for (int n = 2; ok && n <= 5; ++n) {
      auto l = o.program().look();
      if (!l) break;
      if (n == 2) o.program().click(*l, "split-right");
      else o.program().new_local_tab(*l);
      ok = o.program().wait([n](const Look& l) { return l.find("tab-strip-" + std::to_string(n)) != nullptr; },
                            std::to_string(n) + " shells", 60s) &&
           o.program().wait_prompt(60s);
    }
    if (!ok) {
      std::fprintf(stderr, "view benches: five shells\n%s\n", o.program().report().c_str());
    } else {
      std::this_thread::sleep_for(2s);
      std::printf("view_rss_five_shells_mb: %.1f\n", double(rss_kb(o.pid())) / 1024.0);
      std::fflush(stdout);
    }
  }

  if (want("view_echo_ssh_ms")) {
    RemoteUser far;
    Ours o(world, "bench-view-ssh");
    o.set_markers([&](const std::string& name) { return far.file(name); });
    HostSteps hs{o.program(), far};
    if (!hs.add_host("bench", world.relay().port()) || !hs.trust_key() || !hs.give_password() ||
        !o.program().wait_prompt(60s) || !o.size_terminal(120, 40)) {
      std::fprintf(stderr, "view benches: the SSH tab\n%s\n", o.program().report().c_str());
      return;
    }
    const auto ms = o.echo_runs(world.input(), 50);
    if (!ms.empty()) std::printf("view_echo_ssh_ms: %.2f\n", median(ms));
    std::fflush(stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string prefix = argc > 1 ? argv[1] : "";
  auto want = [&](const std::string& n) { return n.rfind(prefix, 0) == 0 || prefix.rfind(n, 0) == 0; };
  if (want("view_key_to_sink_us")) std::printf("view_key_to_sink_us: %.1f\n", key_to_sink_us());
  std::fflush(stdout);
  const bool frame = want("view_frame_p99_us") || want("view_frame_median_us");
  const bool programs = want("view_cat") || want("view_rss") || want("view_echo");
  if (!frame && !programs) return 0;
  const size_t mb = std::getenv("KORVANE_BENCH_VIEW_MB") ? size_t(std::atol(std::getenv("KORVANE_BENCH_VIEW_MB"))) : 100;
  const fs::path dir = fs::temp_directory_path() / ("korvane-bench-view-" + std::to_string(getpid()));
  fs::create_directories(dir);
  fs::permissions(dir, fs::perms(0755));
  const fs::path file = dir / "stream.txt";
  make_stream(file, mb);
  if (frame) frame_figures(argv, file);
  if (programs) program_figures(want, file);
  fs::remove_all(dir);
  return 0;
}
