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

  // Starts a pane that shows the bytes; returns its session name.
  std::optional<std::string> start(const std::string& bytes, int cols, int rows, std::string* err) {
    const std::string name = fmt::format("c{}", ++count_);
    const fs::path file = dir_ / (name + ".bin");
    ts::write_file(file, bytes);
    const std::string sh = fmt::format("stty raw -echo; cat '{}'; printf '\\033]2;{}\\033\\\\'; exec sleep 100000",
                                       file.string(), marker(name));
    auto r = cmd({"new-session", "-d", "-s", name, "-x", std::to_string(cols), "-y", std::to_string(rows), sh});
    if (r.status != 0) {
      *err = "tmux new-session failed: " + r.output;
      return std::nullopt;
    }
    started_ = true;
    return name;
  }

  // Waits until every named pane has shown all of its bytes.
  bool wait_all(const std::vector<std::string>& names, std::string* err) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (true) {
      auto t = cmd({"list-panes", "-a", "-F", "#{pane_title}"});
      bool all = true;
      for (const auto& n : names) all = all && t.output.find(marker(n) + "\n") != std::string::npos;
      if (all) return true;
      if (std::chrono::steady_clock::now() > deadline) {
        *err = "tmux panes never finished: " + t.output;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  // Resizes the pane to `then` when given, captures it and ends its session,
  // all in one tmux command.
  std::optional<Screen> finish(const std::string& name, std::optional<std::pair<int, int>> then, std::string* err) {
    std::vector<std::string> args;
    if (then) {
      args = {"resize-window", "-t", name, "-x", std::to_string(then->first), "-y", std::to_string(then->second), ";"};
    }
    for (const char* a : {"capture-pane", "-p", "-e", "-J", "-t"}) args.emplace_back(a);
    args.push_back(name);
    for (const char* a : {";", "display", "-p", "-t"}) args.emplace_back(a);
    args.push_back(name);
    args.emplace_back("CURSOR:#{cursor_x},#{cursor_y}");
    for (const char* a : {";", "kill-session", "-t"}) args.emplace_back(a);
    args.push_back(name);
    auto r = cmd(args);
    const size_t at = r.output.rfind("CURSOR:");
    if (r.status != 0 || at == std::string::npos) {
      *err = "tmux capture failed: " + r.output;
      return std::nullopt;
    }
    Screen s;
    std::string cur;
    for (char ch : r.output.substr(0, at)) {
      if (ch == '\n') {
        s.lines.push_back(cur);
        cur.clear();
      } else {
        cur += ch;
      }
    }
    s.cursor = r.output.substr(at + 7, r.output.find('\n', at) - at - 7);
    return s;
  }

private:
  ts::CommandResult cmd(std::vector<std::string> args) {
    std::vector<std::string> argv{tmux_->string(), "-S", (dir_ / "sock").string(), "-f", (dir_ / "tmux.conf").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return ts::run(argv, std::nullopt, {"LC_ALL=C.UTF-8", "LANG=C.UTF-8", "TERM=xterm-256color"});
  }

  static std::string marker(const std::string& name) { return "VTDONE-" + name; }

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

struct DiffCase {
  std::string label;
  std::string bytes;
  int cols = 0, rows = 0;
  std::optional<std::pair<int, int>> then;  // resize after the bytes
};

// Compares our screen for these bytes with tmux's; returns what differs.
std::string compare(const DiffCase& c, const Screen& theirs) {
  Config cfg;
  cfg.cols = c.cols;
  cfg.rows = c.rows;
  auto ours_t = std::move(*Terminal::create(cfg));
  ours_t->set_mode(Mode::grapheme_cluster, false);
  ours_t->write(c.bytes);
  if (c.then && !ours_t->resize(c.then->first, c.then->second)) return "resize refused";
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
  const size_t n = std::max(ours.size(), theirs.lines.size());
  LineReader ra, rb;
  for (size_t i = 0; i < n; ++i) {
    const auto a = ra.cells(i < ours.size() ? ours[i] : std::string());
    const auto b = rb.cells(i < theirs.lines.size() ? theirs.lines[i] : std::string());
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
  const int cols = ours_t->cols();
  const std::string cursor =
      fmt::format("{},{}", ours_t->pending_wrap() ? cols : ours_t->cursor_x(), ours_t->cursor_y());
  if (cursor != theirs.cursor) diff += fmt::format("\n cursor: ours {} tmux {}", cursor, theirs.cursor);
  return diff;
}

// Runs the cases in tmux side by side (all panes first, then the captures).
void check_all(const std::vector<DiffCase>& cases) {
  std::vector<std::optional<std::string>> names;
  for (const auto& c : cases) {
    std::string err;
    names.push_back(server().start(c.bytes, c.cols, c.rows, &err));
    EXPECT_TRUE(names.back()) << c.label << ": " << err;
  }
  std::vector<std::string> started;
  for (const auto& n : names)
    if (n) started.push_back(*n);
  std::string werr;
  ASSERT_TRUE(server().wait_all(started, &werr)) << werr;
  for (size_t i = 0; i < cases.size(); ++i) {
    if (!names[i]) continue;
    std::string err;
    auto theirs = server().finish(*names[i], cases[i].then, &err);
    if (!theirs) {
      ADD_FAILURE() << cases[i].label << ": " << err;
      continue;
    }
    const std::string diff = compare(cases[i], *theirs);
    EXPECT_TRUE(diff.empty()) << cases[i].label << diff;
  }
}

TEST(TmuxDiff, RecordedPrograms) {
  KORVANE_REQUIRE_PEER(server().available(), "tmux");
  std::vector<DiffCase> cases;
  for (const auto& e : fs::directory_iterator(kData)) {
    if (e.path().extension() != ".bin") continue;
    // name.COLSxROWS.bin
    const std::string stem = e.path().stem().string();
    DiffCase c;
    c.label = e.path().filename().string();
    ASSERT_EQ(std::sscanf(stem.substr(stem.rfind('.') + 1).c_str(), "%dx%d", &c.cols, &c.rows), 2) << stem;
    std::ifstream in(e.path(), std::ios::binary);
    c.bytes.assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    cases.push_back(std::move(c));
  }
  EXPECT_GT(cases.size(), 10u);
  check_all(cases);
}

// Hand-written edge cases: "name | COLSxROWS | escaped bytes" per line, with
// " | resize CxR" at the end to compare after a resize (reflow).
TEST(TmuxDiff, EdgeCases) {
  KORVANE_REQUIRE_PEER(server().available(), "tmux");
  std::ifstream in(kData / "edge_cases.txt");
  std::string line;
  std::vector<DiffCase> cases;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t a = line.find(" | "), b = line.find(" | ", a + 3);
    ASSERT_NE(b, std::string::npos) << line;
    DiffCase c;
    c.label = line.substr(0, a);
    std::sscanf(line.c_str() + a + 3, "%dx%d", &c.cols, &c.rows);
    std::string bytes = line.substr(b + 3);
    if (const size_t r = bytes.find(" | resize "); r != std::string::npos) {
      int c2 = 0, r2 = 0;
      std::sscanf(bytes.c_str() + r + 10, "%dx%d", &c2, &r2);
      c.then = std::pair{c2, r2};
      bytes.resize(r);
    }
    c.bytes = unescape(bytes);
    cases.push_back(std::move(c));
  }
  EXPECT_GT(cases.size(), 30u);
  check_all(cases);
}

}  // namespace
}  // namespace korvane::term::vt::testing
