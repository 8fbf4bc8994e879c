/*
 * Turns text case files into Case values and plays them against a Terminal, reporting mismatches
 * as text. read_cases carries the current size, name and feed from line to line and emits a Case
 * when it meets an expectation line. run_case builds a fresh terminal, hangs a Recorder on it as
 * the sink before the first byte, and writes the feed in pieces between resize markers. It then
 * checks the invariants and turns the assertions into pairs of strings, one read from the terminal
 * or Recorder and one from the case, which must be equal.
 */
#include "term/vt/tests/case_runner.h"

#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "term/vt/terminal.h"
#include "term/vt/text_util.h"

namespace korvane::term::vt::testing {
namespace {

std::string trim(std::string s) {
  const size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return {};
  const size_t b = s.find_last_not_of(" \t");
  return s.substr(a, b - a + 1);
}

// Replies are joined into one string, so how the terminal split them over calls is not seen.
// Events keep their order, one entry a call, but their order relative to replies is not recorded.
class Recorder : public Sink {
public:
  std::string replies;
  std::vector<std::string> events;
  void reply(std::string_view b) override { replies += b; }
  void bell() override { events.push_back("bell"); }
  void title(std::string_view t) override { events.push_back("title:" + std::string(t)); }
  void working_directory(std::string_view u) override { events.push_back("cwd:" + std::string(u)); }
  void prompt(PromptMark m, std::string_view cmd, std::optional<int32_t> code) override {
    // Indexed by the mark's number, so PromptMark has to count from 0 to 3 in this order; a
    // further mark needs a name here.
    static const char* kNames[] = {"A", "B", "C", "D"};
    std::string e = std::string("prompt:") + kNames[int(m)];
    if (!cmd.empty()) e += ":" + std::string(cmd);
    if (code) e += fmt::format(":{}", *code);
    events.push_back(e);
  }
  void program_status(const ProgramStatus& s) override {
    events.push_back(fmt::format("status:{},{},{},{},{},{},{}", s.state, s.kind, s.progress, s.id, s.app, s.title,
                                 s.message));
  }
  void clipboard_write(std::string_view t, std::string_view d) override {
    events.push_back("clip:" + std::string(t) + ":" + std::string(d));
  }
  void notification(int code, std::string_view text) override {
    events.push_back(fmt::format("notify:{}:{}", code, text));
  }
  void reset() override { events.push_back("reset"); }
};

std::string color_name(Color c) {
  if (is_palette(c)) return fmt::format("{}", palette_index(c));
  if (is_rgb(c)) return fmt::format("#{:06x}", rgb_of(c));
  return "default";
}

// A cell's style in words: "default" or e.g. "bold fg=1 bg=#102030 ul=3".
std::string describe(const Cell& c) {
  std::string s;
  auto add = [&s](const std::string& w) {
    if (!s.empty()) s += ' ';
    s += w;
  };
  // Expectations are compared as whole strings, so the order of this table is part of the format:
  // a cell with both bits reads "bold italic", never the reverse.
  static constexpr struct { uint16_t bit; const char* name; } kBits[] = {
      {kBold, "bold"}, {kItalic, "italic"}, {kFaint, "faint"}, {kBlink, "blink"}, {kInverse, "inverse"},
      {kInvisible, "invisible"}, {kStrike, "strike"}, {kOverline, "overline"}};
  for (const auto& b : kBits)
    if (c.attrs & b.bit) add(b.name);
  if (underline_of(c.attrs) != Underline::none) add(fmt::format("ul={}", int(underline_of(c.attrs))));
  if (!is_default(c.fg)) add("fg=" + color_name(c.fg));
  if (!is_default(c.bg)) add("bg=" + color_name(c.bg));
  if (!is_default(c.ul)) add("ulc=" + color_name(c.ul));
  if (c.flags & kWide) add("wide");
  if (c.flags & kWideTail) add("tail");
  if (c.flags & kWrapSpacer) add("spacer");
  if (semantic_of(c.flags) == Semantic::prompt) add("prompt");
  if (semantic_of(c.flags) == Semantic::input) add("input");
  return s.empty() ? "default" : s;
}

// A separator inside double quotes does not split, so row 0 = "a;b"; cursor 1,0 gives two pieces
// at ';'. Pieces are trimmed and empty ones in the middle are kept, so splitting at ' ' expects
// single spaces between words.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::string cur;
  bool quoted = false;
  for (size_t i = 0; i < s.size(); ++i) {
    const char ch = s[i];
    // Both characters of an escape are copied unread, so an escaped quote does not toggle the
    // quoting; unescape decodes the pair later.
    if (ch == '\\' && i + 1 < s.size()) {
      cur += ch;
      cur += s[++i];
      continue;
    }
    if (ch == '"') quoted = !quoted;
    if (ch == sep && !quoted) {
      out.push_back(trim(cur));
      cur.clear();
    } else {
      cur += ch;
    }
  }
  if (!trim(cur).empty()) out.push_back(trim(cur));
  return out;
}

// The quoted value after '=', unescaped.
std::string quoted_value(const std::string& a) {
  const size_t q1 = a.find('"');
  const size_t q2 = a.rfind('"');
  if (q1 == std::string::npos || q2 == q1) return {};
  return unescape(a.substr(q1 + 1, q2 - q1 - 1));
}

std::string visible(const std::string& s) {
  std::string o;
  // The byte must be unsigned: with a signed char, UTF-8 bytes from 0x80 up would be negative and
  // fall into the branch for control codes.
  for (unsigned char ch : s) {
    if (ch == 0x1b) o += "\\e";
    else if (ch < 0x20) o += fmt::format("\\x{:02x}", ch);
    else o += char(ch);
  }
  return o;
}

}  // namespace

std::string unescape(const std::string& s) {
  std::string o;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 >= s.size()) {
      o += s[i];
      continue;
    }
    const char e = s[++i];
    switch (e) {
      case 'e': o += '\x1b'; break;
      case 'r': o += '\r'; break;
      case 'n': o += '\n'; break;
      case 't': o += '\t'; break;
      case 'a': o += '\a'; break;
      case 'b': o += '\b'; break;
      case '\\': o += '\\'; break;
      case '"': o += '"'; break;
      case 'x':
        // Takes exactly two hex digits. i is on the 'x', and moving it by 2 leaves it on the last
        // digit for the loop to step over: \x41B gives AB.
        o += char(std::stoi(s.substr(i + 1, 2), nullptr, 16));
        i += 2;
        break;
      case 'u': {
        const size_t close = s.find('}', i);
        append_utf8(o, uint32_t(std::stoul(s.substr(i + 2, close - i - 2), nullptr, 16)));
        i = close;
        break;
      }
      default: o += e; break;
    }
  }
  return o;
}

std::vector<Case> read_cases(const std::string& path) {
  std::ifstream in(path);
  std::vector<Case> out;
  std::string line;
  int n = 0, cols = 80, rows = 24;
  Case cur;
  while (std::getline(in, line)) {
    ++n;
    const std::string t = trim(line);
    if (t.empty() || t[0] == '#') continue;
    if (t.starts_with("size:")) {
      std::sscanf(t.c_str() + 5, "%dx%d", &cols, &rows);
    } else if (t.starts_with("case:")) {
      // Clears the feed and expectation of the case before and fixes the size, so a size: line
      // placed after this one affects only later cases.
      cur = Case{path, n, trim(t.substr(5)), {}, {}, cols, rows};
    } else if (t.starts_with("feed:")) {
      // Taken from the raw line, because blanks at the end are input too; just one space after the
      // colon is dropped.
      cur.feed = line.substr(line.find("feed:") + 5);
      if (!cur.feed.empty() && cur.feed[0] == ' ') cur.feed.erase(0, 1);
    } else if (t.starts_with("expect:")) {
      cur.expect = trim(t.substr(7));
      // A copy is stored and cur lives on, so a second expect: line adds another case with the
      // same feed.
      out.push_back(cur);
    }
  }
  return out;
}

std::string run_case(const Case& c) {
  Config cfg;
  cfg.cols = c.cols;
  cfg.rows = c.rows;
  cfg.scrollback_lines = 1000;
  auto made = Terminal::create(cfg);
  if (!made) return "could not create the terminal";
  Terminal& t = **made;
  Recorder rec;
  t.set_sink(&rec);
  // Feed, with resizes.
  std::string feed = c.feed;
  size_t pos = 0;
  while (true) {
    // The marker is sought in the still escaped text, and what precedes it is written before the
    // size changes. For ab{{resize 5x2}}c, r is 2, ab is written, the size is read from offset 11,
    // and pos becomes 16, where c starts.
    const size_t r = feed.find("{{resize ", pos);
    t.write(unescape(feed.substr(pos, r == std::string::npos ? std::string::npos : r - pos)));
    if (r == std::string::npos) break;
    int cols = 0, rows = 0;
    std::sscanf(feed.c_str() + r + 9, "%dx%d", &cols, &rows);
    if (!t.resize(cols, rows)) return "resize refused";
    pos = feed.find("}}", r) + 2;
  }
  if (auto bad = t.check_invariants(); !bad.empty()) return "invariant: " + bad;
  std::string fails;
  for (const std::string& a : split(c.expect, ';')) {
    std::string got, want;
    int x = 0, y = 0;
    if (a.starts_with("row ")) {
      y = std::stoi(a.substr(4));
      got = t.row_text(y);
      want = quoted_value(a);
    } else if (a.starts_with("screen")) {
      // All rows joined by '|', trailing empty rows dropped.
      int last = t.rows() - 1;
      while (last >= 0 && t.row_text(last).empty()) --last;
      for (int r = 0; r <= last; ++r) got += (r ? "|" : "") + t.row_text(r);
      want = quoted_value(a);
    } else if (a.starts_with("cursorstyle")) {
      // Tested before the cursor branch, whose prefix this word shares.
      got = fmt::format("{}{}", int(t.cursor_style()), t.cursor_blinking() ? " blink" : "");
      // The rest of the text is compared as it stands, so this form takes no '=' sign, unlike the
      // quoted ones.
      want = trim(a.substr(11));
    } else if (a.starts_with("cursor")) {
      got = fmt::format("{},{}", t.cursor_x(), t.cursor_y());
      want = trim(a.substr(6));
    } else if (a.starts_with("reply")) {
      got = visible(rec.replies);
      want = visible(quoted_value(a));
    } else if (a.starts_with("events")) {
      for (size_t i = 0; i < rec.events.size(); ++i) got += (i ? "|" : "") + rec.events[i];
      want = quoted_value(a);
    } else if (a.starts_with("style ")) {
      std::sscanf(a.c_str() + 6, "%d,%d", &x, &y);
      got = describe(t.grid().row(y).cells[x]);
      want = quoted_value(a);
    } else if (a.starts_with("pen")) {
      Cell pc;
      pc.set_pen(t.pen());
      got = describe(pc);
      want = quoted_value(a);
    } else if (a.starts_with("mode ") || a.starts_with("ansi ")) {
      const bool ansi = a.starts_with("ansi ");
      const auto parts = split(a, ' ');
      const auto m = find_mode(uint16_t(std::stoi(parts.at(1))), ansi);
      if (!m) return "unknown mode in expectation: " + a;
      got = t.mode(*m) ? "on" : "off";
      want = parts.at(2);
    } else if (a.starts_with("title")) {
      got = std::string(t.title());
      want = quoted_value(a);
    } else if (a.starts_with("history")) {
      got = fmt::format("{}", t.primary().history());
      want = trim(a.substr(7));
    } else if (a.starts_with("wrapped ")) {
      const auto parts = split(a, ' ');
      y = std::stoi(parts.at(1));
      got = (t.grid().row(y).flags & kRowWrapped) ? "yes" : "no";
      want = parts.at(2);
    } else if (a.starts_with("alt")) {
      got = t.alt_screen() ? "on" : "off";
      want = trim(a.substr(3));
    } else if (a.starts_with("link ")) {
      std::sscanf(a.c_str() + 5, "%d,%d", &x, &y);
      got = std::string(t.link_uri(t.grid().row(y).cells[x].link));
      want = quoted_value(a);
    } else if (a.starts_with("region")) {
      got = fmt::format("{},{}", t.scroll_top(), t.scroll_bottom());
      want = trim(a.substr(6));
    } else if (a.starts_with("kitty")) {
      got = fmt::format("{}", t.kitty_flags());
      want = trim(a.substr(5));
    } else {
      return "unknown expectation: " + a;
    }
    if (got != want) fails += fmt::format("\n  {}: got \"{}\", want \"{}\"", a, got, want);
  }
  return fails;
}

std::unique_ptr<Terminal> make(int cols, int rows, uint32_t lines) {
  Config cfg;
  cfg.cols = cols;
  cfg.rows = rows;
  cfg.scrollback_lines = lines;
  // The result of create is not tested here, so callers must pass a size it accepts.
  return std::move(*Terminal::create(cfg));
}

}  // namespace korvane::term::vt::testing
