// Terminal view figures under Xvfb with GL (llvmpipe), one local shell tab in
// a pty, against alacritty and xterm with the same cat and window size:
//   view_cat_alacritty_ratio  our MB/s for cat of a 100 MB mixed stream ÷ alacritty's (goal >= 1)
//   view_cat_xterm_ratio      the same ÷ xterm's (goal >= 1)
//   view_rss_alacritty_ratio  our RSS after the run (10000 lines of scrollback) ÷ alacritty's (goal <= 1.5)
//   view_frame_p99_us         99th percentile of a frame's sync and render during the run
//   view_key_to_sink_us       median time from a key to the session's sink with 1 MiB of output waiting
// KORVANE_BENCH_VIEW_MB scales the stream (default 100).
// links: korvane_desktop_view korvane_testsupport util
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
#include <unistd.h>
#include <vector>

#include "desktop/view/terminal_item.h"
#include "term/binding/terminal.h"
#include "testsupport/xvfb.h"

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

long rss_kb(pid_t pid) {
  std::ifstream in("/proc/" + (pid ? std::to_string(pid) : std::string("self")) + "/status");
  for (std::string l; std::getline(in, l);)
    if (l.rfind("VmRSS:", 0) == 0) return std::atol(l.c_str() + 6);
  return 0;
}

struct RefResult {
  double seconds = 0;
  long rss = 0;
};

// Runs a reference terminal with `sh -c 'cat FILE; touch DONE; sleep 3'`.
RefResult run_reference(std::vector<std::string> argv, const fs::path& file, const fs::path& dir) {
  const fs::path done = dir / "done";
  fs::remove(done);
  const std::string cmd = "cat '" + file.string() + "'; touch '" + done.string() + "'; sleep 3";
  argv.push_back("sh");
  argv.push_back("-c");
  argv.push_back(cmd);
  const auto t0 = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> a;
    for (auto& s : argv) a.push_back(s.data());
    a.push_back(nullptr);
    execvp(a[0], a.data());
    _exit(127);
  }
  RefResult r;
  while (!fs::exists(done)) {
    int st;
    if (waitpid(pid, &st, WNOHANG) == pid) return r;  // failed to start
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  r.rss = rss_kb(pid);
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  return r;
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

}  // namespace

int main(int argc, char** argv) {
  const std::string prefix = argc > 1 ? argv[1] : "";
  auto want = [&](const std::string& n) { return n.rfind(prefix, 0) == 0 || prefix.rfind(n, 0) == 0; };
  if (want("view_key_to_sink_us")) std::printf("view_key_to_sink_us: %.1f\n", key_to_sink_us());
  if (!(want("view_cat") || want("view_rss") || want("view_frame"))) return 0;
  if (!korvane::testsupport::Xvfb::available()) {
    std::fprintf(stderr, "Xvfb missing\n");
    return 0;
  }
  korvane::testsupport::XvfbOptions xo;
  xo.screen = "1280x1024x24";
  korvane::testsupport::Xvfb xvfb(xo);
  setenv("DISPLAY", xvfb.display().c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  unsetenv("XDG_CACHE_HOME");
  const size_t mb = std::getenv("KORVANE_BENCH_VIEW_MB") ? size_t(std::atol(std::getenv("KORVANE_BENCH_VIEW_MB"))) : 100;
  const fs::path dir = fs::temp_directory_path() / ("korvane-bench-view-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path file = dir / "stream.txt";
  make_stream(file, mb);
  const double bytes = double(fs::file_size(file));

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
  if (!t) return 1;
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
  const auto t0 = Clock::now();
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
  const double ours = std::chrono::duration<double>(Clock::now() - t0).count();
  reader.join();
  waitpid(pid, nullptr, 0);
  close(master);
  const long our_rss = rss_kb(0);
  const double our_mbs = bytes / 1e6 / ours;
  std::fprintf(stderr, "korvane: %.2f s, %.1f MB/s, rss %ld kB, %zu frames\n", ours, our_mbs, our_rss, frame_us.size());

  if (want("view_frame_p99_us") && !frame_us.empty()) {
    std::sort(frame_us.begin(), frame_us.end());
    std::printf("view_frame_p99_us: %.0f\n", frame_us[std::min(frame_us.size() - 1, frame_us.size() * 99 / 100)]);
  }
  const std::string geometry = std::to_string(kCols) + "x" + std::to_string(kRows);
  if (want("view_cat_alacritty_ratio") || want("view_rss_alacritty_ratio")) {
    auto a = run_reference({"alacritty", "-o", "window.dimensions.columns=" + std::to_string(kCols), "-o",
                            "window.dimensions.lines=" + std::to_string(kRows), "-o", "scrolling.history=10000", "-e"},
                           file, dir);
    std::fprintf(stderr, "alacritty: %.2f s, rss %ld kB\n", a.seconds, a.rss);
    if (a.seconds > 0 && want("view_cat_alacritty_ratio"))
      std::printf("view_cat_alacritty_ratio: %.3f\n", our_mbs / (bytes / 1e6 / a.seconds));
    if (a.rss > 0 && want("view_rss_alacritty_ratio"))
      std::printf("view_rss_alacritty_ratio: %.3f\n", double(our_rss) / double(a.rss));
  }
  if (want("view_cat_xterm_ratio")) {
    auto x = run_reference({"xterm", "-geometry", geometry, "-sl", "10000", "-e"}, file, dir);
    std::fprintf(stderr, "xterm: %.2f s\n", x.seconds);
    if (x.seconds > 0) std::printf("view_cat_xterm_ratio: %.3f\n", our_mbs / (bytes / 1e6 / x.seconds));
  }
  delete item;
  t->close();
  t->join();
  fs::remove_all(dir);
  return 0;
}
