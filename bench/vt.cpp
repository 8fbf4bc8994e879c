// Terminal emulator throughput against libvterm, same bytes, same size (80x24,
// 10000 lines of scrollback: libvterm's pushed lines are kept by this harness
// the way an embedder keeps them).
// links: korvane_term PkgConfig::vterm
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "term/vt/terminal.h"

#if __has_include(<vterm.h>)
#include <vterm.h>
// Set only where the header is found. Without it the vterm half is left out, theirs in main stays
// 0 and no ratio is printed.
#define HAVE_VTERM 1
#endif

namespace vt = korvane::term::vt;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kCols = 80, kRows = 24, kScrollback = 10000;
constexpr size_t kTarget = 8u << 20;  // bytes per data set
// Writes come in pieces the size a pty or SSH channel read gives (libvterm also
// keeps a stack array per write, so one 8 MiB write would overflow its stack).
constexpr size_t kChunk = 64u << 10;

// Cuts fall at fixed byte counts, so a piece may end inside an escape sequence or a UTF-8
// character, and the terminal has to carry its parser state from one write to the next. The last
// piece is whatever remains, and empty data writes nothing.
template <class F>
void chunked(const std::string& data, F&& write) {
  for (size_t off = 0; off < data.size(); off += kChunk) write(data.data() + off, std::min(kChunk, data.size() - off));
}

std::string words(std::mt19937& rng, int n) {
  static const char* kWords[] = {"the", "quick", "brown", "fox", "jumps", "over", "lazy", "dog", "terminal", "scroll",
                                 "buffer", "render", "cursor", "stream", "korvane", "0x1f2e", "main.cpp:42", "--flag"};
  std::string s;
  for (int i = 0; i < n; ++i) {
    if (i) s += ' ';
    s += kWords[rng() % (sizeof kWords / sizeof *kWords)];
  }
  return s;
}

// The fixed seed gives the same bytes on every run, so figures can be compared. Lines hold 4 to 12
// words and are cut at 79 characters, one short of the 80 columns, so none wraps.
std::string make_ascii() {
  std::mt19937 rng(1);
  std::string s;
  while (s.size() < kTarget) {
    std::string line = words(rng, 4 + int(rng() % 9));
    s += line.substr(0, 79);
    s += "\r\n";
  }
  return s;
}

// Styles pile up from word to word, since only the last case starts with a reset (0). The reset
// before each line end keeps colours and underline from running into the next line.
std::string make_sgr() {
  std::mt19937 rng(2);
  std::string s;
  char buf[64];
  while (s.size() < kTarget) {
    for (int w = 0; w < 8; ++w) {
      switch (rng() % 4) {
        case 0: std::snprintf(buf, sizeof buf, "\x1b[%dm", 31 + int(rng() % 7)); break;
        case 1: std::snprintf(buf, sizeof buf, "\x1b[38;5;%dm", int(rng() % 256)); break;
        case 2: std::snprintf(buf, sizeof buf, "\x1b[1;48;2;%d;%d;%dm", int(rng() % 256), int(rng() % 256), int(rng() % 256)); break;
        default: std::snprintf(buf, sizeof buf, "\x1b[0;4;%dm", 91 + int(rng() % 6)); break;
      }
      s += buf;
      s += words(rng, 1);
      s += ' ';
    }
    s += "\x1b[m\r\n";
  }
  return s;
}

std::string make_unicode() {
  std::mt19937 rng(3);
  static const char* kPieces[] = {"中文", "日本語", "한국어", "😀", "👍🏽", "e\xcc\x81", "n\xcc\x83", "ü", "→", "λ", "Ωmega",
                                  "┌─┐", "∑∫", "ascii"};
  std::string s;
  while (s.size() < kTarget) {
    int width = 0;
    while (width < 60) {
      const char* p = kPieces[rng() % (sizeof kPieces / sizeof *kPieces)];
      s += p;
      s += ' ';
      // A flat estimate, not the real cell width: 60 / 5 gives 12 pieces a line, whether a piece
      // is one column or six.
      width += 5;
    }
    s += "\r\n";
  }
  return s;
}

// Full-screen redraws: each frame addresses all 24 rows by position instead of scrolling. The data
// enters the alternate screen at its start and leaves it at its end, so it can be fed again and
// again.
std::string make_altscreen() {
  std::mt19937 rng(4);
  std::string s = "\x1b[?1049h";
  char buf[64];
  while (s.size() < kTarget) {
    s += "\x1b[H";
    for (int r = 1; r <= kRows; ++r) {
      std::snprintf(buf, sizeof buf, "\x1b[%d;1H\x1b[%dm", r, 30 + r % 8);
      s += buf;
      std::string line = words(rng, 12);
      // Cut or padded to 72 columns, so a row never wraps and the erase that follows still has the
      // last 8 columns to clear.
      line.resize(72, ' ');
      s += line;
      s += "\x1b[K";
    }
    std::snprintf(buf, sizeof buf, "\x1b[%d;%dH", 1 + int(rng() % kRows), 1 + int(rng() % kCols));
    s += buf;
  }
  s += "\x1b[?1049l";
  return s;
}

// With the scroll region set to rows 3 to 20 and the cursor on row 20, each line feed scrolls only
// the region. The occasional reverse index at row 3 and the line insert and delete at row 10 must
// put the cursor back on row 20, or the following lines would stop scrolling.
std::string make_scroll() {
  std::mt19937 rng(5);
  std::string s = "\x1b[3;20r\x1b[20;1H";
  while (s.size() < kTarget) {
    s += words(rng, 8);
    s += "\r\n";
    if (rng() % 8 == 0) s += "\x1b[3;1H\x1bM\x1b[20;1H";
    if (rng() % 16 == 0) s += "\x1b[10;1H\x1b[2L\x1b[M\x1b[20;1H";
  }
  s += "\x1b[r";
  return s;
}

// Takes the fastest of three runs, since load from elsewhere can only add time.
template <class F>
double best_seconds(F&& run) {
  double best = 1e9;
  for (int i = 0; i < 3; ++i) {
    const auto t0 = Clock::now();
    run();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
  }
  return best;
}

double ours_mb_s(const std::string& data) {
  vt::Config cfg;
  cfg.cols = kCols;
  cfg.rows = kRows;
  cfg.scrollback_lines = kScrollback;
  auto t = std::move(*vt::Terminal::create(cfg));
  auto feed = [&] { chunked(data, [&](const char* p, size_t n) { t->write(std::string_view(p, n)); }); };
  feed();  // warm up: fill the scrollback
  const double s = best_seconds(feed);
  // Megabytes are 10^6 bytes: 8 MiB in 0.1 s comes out as about 83.9.
  return double(data.size()) / s / 1e6;
}

#ifdef HAVE_VTERM
// A ring once full: lines grows to kScrollback entries, and from then on next is the index of the
// oldest one, the next to be overwritten.
struct Scrollback {
  std::vector<std::vector<VTermScreenCell>> lines;
  size_t next = 0;
};

int push_line(int cols, const VTermScreenCell* cells, void* user) {
  auto* sb = static_cast<Scrollback*>(user);
  if (sb->lines.size() < kScrollback) {
    sb->lines.emplace_back(cells, cells + cols);
  } else {
    sb->lines[sb->next].assign(cells, cells + cols);
    sb->next = (sb->next + 1) % kScrollback;
  }
  return 1;
}

double vterm_mb_s(const std::string& data) {
  VTerm* v = vterm_new(kRows, kCols);
  vterm_set_utf8(v, 1);
  VTermScreen* screen = vterm_obtain_screen(v);
  // libvterm keeps the pointers to this table and to sb rather than copies, so both must live
  // until vterm_free. Callbacks left null are not called.
  static VTermScreenCallbacks cbs{};
  cbs.sb_pushline = push_line;
  Scrollback sb;
  vterm_screen_set_callbacks(screen, &cbs, &sb);
  // Without this libvterm ignores the switch to the alternate screen, and the altscreen data would
  // be drawn on the primary one.
  vterm_screen_enable_altscreen(screen, 1);
  vterm_screen_reset(screen, 1);
  auto feed = [&] { chunked(data, [&](const char* p, size_t n) { vterm_input_write(v, p, n); }); };
  feed();
  const double s = best_seconds(feed);
  vterm_free(v);
  return double(data.size()) / s / 1e6;
}
#endif

// Times only the resize. Each run starts from a newly filled 80-column terminal, because a resize
// changes the wrapping the next run would meet. Even runs narrow to 57 columns and odd ones widen
// to 120, and the result is the fastest of all five.
double reflow_ms() {
  vt::Config cfg;
  cfg.cols = kCols;
  cfg.rows = kRows;
  cfg.scrollback_lines = kScrollback;
  std::mt19937 rng(6);
  std::string fill;
  // The extra kRows lines fill the screen itself, so the scrollback is full as well.
  for (int i = 0; i < kScrollback + kRows; ++i) {
    fill += words(rng, 3 + int(rng() % (i % 5 == 0 ? 30 : 10)));  // every fifth line wraps
    fill += "\r\n";
  }
  double best = 1e9;
  for (int i = 0; i < 5; ++i) {
    auto t = std::move(*vt::Terminal::create(cfg));
    t->write(fill);
    const auto t0 = Clock::now();
    (void)t->resize(i % 2 ? 120 : 57, kRows);
    best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
  }
  return best * 1e3;
}

// Packing a full scrollback of styled rows: the work done once output pauses.
double pack_ms() {
  vt::Config cfg;
  cfg.cols = kCols;
  cfg.rows = kRows;
  cfg.scrollback_lines = kScrollback;
  // A line of this data is under 300 bytes, so 8 MiB holds well over the 10,000 lines needed to
  // fill the scrollback.
  const std::string data = make_sgr();
  double best = 1e9;
  for (int i = 0; i < 5; ++i) {
    // A new terminal for each run, so that every timed compact starts from rows no earlier run has
    // compacted. Filling it stays outside the timing.
    auto t = std::move(*vt::Terminal::create(cfg));
    chunked(data, [&](const char* p, size_t n) { t->write(std::string_view(p, n)); });
    const auto t0 = Clock::now();
    (void)t->mutable_primary().compact(~size_t(0));
    best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
  }
  return best * 1e3;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string prefix = argc > 1 ? argv[1] : "";
  // The argument selects figures by the start of their name: "vt_ratio_s" picks sgr and scroll,
  // and no argument picks everything.
  auto wants = [&](const std::string& name) { return name.compare(0, prefix.size(), prefix) == 0; };
  struct Set {
    const char* name;
    std::string (*make)();
  } sets[] = {{"ascii", make_ascii}, {"sgr", make_sgr}, {"unicode", make_unicode},
              {"altscreen", make_altscreen}, {"scroll", make_scroll}};
  for (const auto& set : sets) {
    const std::string ratio = std::string("vt_ratio_") + set.name;
    const bool want_mb = std::string(set.name) == "ascii" && wants("vt_ascii_mb_s");
    if (!wants(ratio) && !want_mb && !wants(std::string("vt_mb_s_") + set.name)) continue;
    // Built only after the filter, so a data set nobody asked for costs nothing.
    const std::string data = set.make();
    // Alternate the two, best of each, so load from elsewhere hits both alike.
    double ours = 0, theirs = 0;
    for (int round = 0; round < 3; ++round) {
      ours = std::max(ours, ours_mb_s(data));
#ifdef HAVE_VTERM
      if (wants(ratio)) theirs = std::max(theirs, vterm_mb_s(data));
#endif
    }
    if (want_mb) std::printf("vt_ascii_mb_s: %.1f\n", ours);
    // The check on theirs also guards the division. A ratio above 1 means ours is faster: 300
    // against 100 MB/s prints 3.00. Figures go to stdout, the speeds behind them to stderr.
    if (wants(ratio) && theirs > 0) {
      std::printf("%s: %.2f\n", ratio.c_str(), ours / theirs);
      std::fprintf(stderr, "  %s: ours %.1f MB/s, libvterm %.1f MB/s\n", set.name, ours, theirs);
    }
  }
  if (wants("vt_resize_reflow_10k_ms")) std::printf("vt_resize_reflow_10k_ms: %.2f\n", reflow_ms());
  if (wants("vt_history_pack_10k_ms")) std::printf("vt_history_pack_10k_ms: %.2f\n", pack_ms());
  return 0;
}
