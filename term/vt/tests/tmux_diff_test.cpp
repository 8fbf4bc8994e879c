// Differential tests: the same bytes go into a tmux 3.3a pane of the same size
// and into our terminal; the screens (text, styles, cursor) must agree.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "term/vt/dump.h"
#include "term/vt/terminal.h"
#include "term/vt/tests/case_runner.h"
#include "term/vt/text_util.h"
#include "testsupport/testsupport.h"

namespace korvane::term::vt::testing {
namespace {

namespace ts = korvane::testsupport;
namespace fs = std::filesystem;

const fs::path kData = fs::path(KORVANE_SOURCE_DIR) / "term/vt/tests/data/tmux";

struct Screen {
  std::vector<std::string> lines;  // capture-pane -p -e -J
  std::string cursor;
};

// One tmux server for the whole suite; one session per case.
class TmuxServer {
public:
  TmuxServer() : dir_("korvane-vt-tmux") {
    tmux_ = ts::find_program("tmux");
    if (!tmux_) return;
    ts::write_file(dir_ / "tmux.conf", "set -g status off\nset -g history-limit 100\n");
  }
  ~TmuxServer() {
    if (!started_) return;
    auto pid = cmd({"display", "-p", "#{pid}"});
    if (pid.status == 0) {
      const int p = std::atoi(pid.output.c_str());
      if (p > 0) ::kill(p, SIGTERM);
    }
  }
  bool available() const { return tmux_.has_value(); }

  std::optional<Screen> show(const std::string& bytes, int cols, int rows, std::string* err) {
    const std::string name = fmt::format("c{}", ++count_);
    const fs::path file = dir_ / (name + ".bin");
    ts::write_file(file, bytes);
    const std::string marker = "VTDONE-" + name;
    const std::string sh = fmt::format("stty raw -echo; cat '{}'; printf '\\033]2;{}\\033\\\\'; exec sleep 100000",
                                       file.string(), marker);
    auto r = cmd({"new-session", "-d", "-s", name, "-x", std::to_string(cols), "-y", std::to_string(rows), sh});
    if (r.status != 0) {
      *err = "tmux new-session failed: " + r.output;
      return std::nullopt;
    }
    started_ = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (true) {
      auto t = cmd({"display", "-p", "-t", name, "#{pane_title}"});
      if (t.output.find(marker) != std::string::npos) break;
      if (std::chrono::steady_clock::now() > deadline) {
        *err = "tmux pane never finished: " + t.output;
        return std::nullopt;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    Screen s;
    auto cap = cmd({"capture-pane", "-p", "-e", "-J", "-t", name});
    std::string cur;
    for (char ch : cap.output) {
      if (ch == '\n') {
        s.lines.push_back(cur);
        cur.clear();
      } else {
        cur += ch;
      }
    }
    auto c = cmd({"display", "-p", "-t", name, "#{cursor_x},#{cursor_y}"});
    s.cursor = c.output.substr(0, c.output.find('\n'));
    cmd({"kill-session", "-t", name});
    return s;
  }

private:
  ts::CommandResult cmd(std::vector<std::string> args) {
    std::vector<std::string> argv{tmux_->string(), "-S", (dir_ / "sock").string(), "-f", (dir_ / "tmux.conf").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return ts::run(argv, std::nullopt, {"LC_ALL=C.UTF-8", "LANG=C.UTF-8", "TERM=xterm-256color"});
  }

  ts::TempDir dir_;
  std::optional<fs::path> tmux_;
  bool started_ = false;
  int count_ = 0;
};

TmuxServer& server() {
  static TmuxServer s;
  return s;
}

// Reads styled lines back through our own SGR handling, so both sides are
// compared the same way. Style and shift state carry from line to line.
class LineReader {
public:
  LineReader() {
    Config cfg;
    cfg.cols = 1000;
    cfg.rows = 8;
    t_ = std::move(*Terminal::create(cfg));
    // tmux shows line drawing as SO ... SI with G1 as the DEC graphics set.
    t_->write("\x1b)0");
  }
  std::vector<std::pair<std::string, std::string>> cells(const std::string& line);

private:
  std::unique_ptr<Terminal> t_;
};

// A styled line as (character, style) pairs; trailing blanks dropped.
std::vector<std::pair<std::string, std::string>> LineReader::cells(const std::string& line) {
  Terminal* t = t_.get();
  const Config& cfg = t->config();
  // Clear with the default pen, keep the pen and charsets of the line before.
  t->write("\x1b" "7\x1b[m\x1b[2J\x1b" "8\x1b[H");
  t->write(line);
  std::vector<std::pair<std::string, std::string>> out;
  for (int y = 0; y < cfg.rows; ++y) {
    const Row& r = t->grid().row(y);
    for (int x = 0; x < cfg.cols; ++x) {
      const Cell& c = r.cells[x];
      if (c.flags & (kWideTail | kWrapSpacer)) continue;
      std::string ch;
      append_utf8(ch, c.cp == 0 ? ' ' : c.cp);
      for (int i = 0; i < c.extra; ++i) append_utf8(ch, r.extras[size_t(c.extra_at) + size_t(i)]);
      // A space shows only its background, inverse and lines; tmux does not
      // carry the rest of a space's style.
      Cell style = c;
      if (ch == " ") {
        if (!(style.attrs & kInverse)) style.fg = kDefaultColor;
        style.attrs &= uint16_t(kInverse | kUnderlineMask | kStrike | kOverline);
      }
      std::string st = fmt::format("{:x}/{:x}/{:x}/{:x}", style.fg, style.bg, style.ul, style.attrs);
      out.emplace_back(ch, st);
    }
  }
  // Trailing blanks count only with a background: tmux keeps a stray cell
  // after a full row and the style of spaces written up to the margin.
  while (!out.empty() && out.back().first == " " && out.back().second.find("/0/") != std::string::npos) out.pop_back();
  return out;
}

std::string plain(const std::vector<std::pair<std::string, std::string>>& cells) {
  std::string s;
  for (auto& c : cells) s += c.first;
  return s;
}

// Compares our screen for these bytes with tmux's; returns what differs.
std::string compare(const std::string& bytes, int cols, int rows) {
  std::string err;
  auto theirs = server().show(bytes, cols, rows, &err);
  if (!theirs) return err;
  Config cfg;
  cfg.cols = cols;
  cfg.rows = rows;
  auto ours_t = std::move(*Terminal::create(cfg));
  ours_t->set_mode(Mode::grapheme_cluster, false);
  ours_t->write(bytes);
  DumpOptions o;
  o.styles = true;
  o.join = true;
  o.cursor = false;
  std::vector<std::string> ours;
  {
    std::string d = dump_screen(*ours_t, o), cur;
    for (char ch : d) {
      if (ch == '\n') {
        ours.push_back(cur);
        cur.clear();
      } else {
        cur += ch;
      }
    }
  }
  std::string diff;
  const size_t n = std::max(ours.size(), theirs->lines.size());
  LineReader ra, rb;
  for (size_t i = 0; i < n; ++i) {
    const auto a = ra.cells(i < ours.size() ? ours[i] : std::string());
    const auto b = rb.cells(i < theirs->lines.size() ? theirs->lines[i] : std::string());
    if (a == b) continue;
    if (plain(a) != plain(b)) {
      diff += fmt::format("\n line {} text:\n  ours: [{}]\n  tmux: [{}]", i, plain(a), plain(b));
    } else {
      for (size_t k = 0; k < a.size(); ++k) {
        if (a[k] != b[k]) {
          diff += fmt::format("\n line {} style at char {} ('{}'): ours {} tmux {}", i, k, a[k].first, a[k].second,
                              b[k].second);
          break;
        }
      }
    }
    if (diff.size() > 3000) break;
  }
  const std::string cursor =
      fmt::format("{},{}", ours_t->pending_wrap() ? cols : ours_t->cursor_x(), ours_t->cursor_y());
  if (cursor != theirs->cursor) diff += fmt::format("\n cursor: ours {} tmux {}", cursor, theirs->cursor);
  return diff;
}

TEST(TmuxDiff, RecordedPrograms) {
  KORVANE_REQUIRE_PEER(server().available(), "tmux");
  int files = 0;
  for (const auto& e : fs::directory_iterator(kData)) {
    if (e.path().extension() != ".bin") continue;
    // name.COLSxROWS.bin
    const std::string stem = e.path().stem().string();
    int cols = 0, rows = 0;
    ASSERT_EQ(std::sscanf(stem.substr(stem.rfind('.') + 1).c_str(), "%dx%d", &cols, &rows), 2) << stem;
    std::ifstream in(e.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string diff = compare(bytes, cols, rows);
    EXPECT_TRUE(diff.empty()) << e.path().filename().string() << diff;
    ++files;
  }
  EXPECT_GT(files, 5);
}

// Hand-written edge cases: "name | COLSxROWS | escaped bytes" per line.
TEST(TmuxDiff, EdgeCases) {
  KORVANE_REQUIRE_PEER(server().available(), "tmux");
  std::ifstream in(kData / "edge_cases.txt");
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t a = line.find(" | "), b = line.find(" | ", a + 3);
    ASSERT_NE(b, std::string::npos) << line;
    int cols = 0, rows = 0;
    std::sscanf(line.c_str() + a + 3, "%dx%d", &cols, &rows);
    const std::string diff = compare(unescape(line.substr(b + 3)), cols, rows);
    EXPECT_TRUE(diff.empty()) << line.substr(0, a) << diff;
    ++n;
  }
  EXPECT_GT(n, 10);
}

}  // namespace
}  // namespace korvane::term::vt::testing
