/*
 * Renders the visible rows of a Terminal as UTF-8 text. A row loses the blank cells at its end
 * unless it joins the next one, and its text collects in a line buffer that is written out when
 * the logical line is complete. One remembered cell holds the style last written, so escape
 * sequences are worked out as the difference between two cells and appear only where the style
 * changes.
 */
#include "term/vt/dump.h"

#include <fmt/format.h>

#include "term/vt/terminal.h"
#include "term/vt/text_util.h"

namespace korvane::term::vt {
namespace {

// base is 30 for text, 40 for background and 50 for underline colour. Palette entry 9 gives 91 as
// text and 101 as background; underline colours have no short forms and use 58;5 instead.
void color_sgr(std::string& out, Color c, int base) {
  if (is_default(c)) {
    out += fmt::format("\x1b[{}m", base + 9);
  } else if (is_palette(c)) {
    const int i = palette_index(c);
    if (base != 50 && i < 8) out += fmt::format("\x1b[{}m", base + i);
    else if (base != 50 && i < 16) out += fmt::format("\x1b[{}m", base + 60 + i - 8);
    else out += fmt::format("\x1b[{};5;{}m", base + 8, i);
  } else {
    out += fmt::format("\x1b[{};2;{};{};{}m", base + 8, (c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF);
  }
}

// SGR that turns style `from` into `to`.
void style_change(std::string& out, const Cell& from, const Cell& to) {
  Cell f = from;
  // The code below only adds attributes, so if one has to go everything is reset and f starts over
  // as a plain cell, which makes non-default colours be written again too.
  if ((f.attrs & ~to.attrs) != 0) {
    out += "\x1b[0m";
    f = Cell{};
  }
  static constexpr struct { uint16_t bit; int sgr; } kBits[] = {
      {kBold, 1}, {kFaint, 2}, {kItalic, 3}, {kBlink, 5}, {kInverse, 7}, {kInvisible, 8}, {kStrike, 9}, {kOverline, 53}};
  for (const auto& b : kBits)
    if ((to.attrs & b.bit) && !(f.attrs & b.bit)) out += fmt::format("\x1b[{}m", b.sgr);
  const Underline u = underline_of(to.attrs);
  if (u != underline_of(f.attrs)) {
    if (u == Underline::single) out += "\x1b[4m";
    else out += fmt::format("\x1b[4:{}m", int(u));
  }
  if (to.fg != f.fg) color_sgr(out, to.fg, 30);
  if (to.bg != f.bg) color_sgr(out, to.bg, 40);
  if (to.ul != f.ul) color_sgr(out, to.ul, 50);
}

}  // namespace

std::string dump_screen(const Terminal& t, const DumpOptions& opts) {
  const Grid& g = t.grid();
  std::string out;
  std::string line;
  Cell style;  // the style in force on the current output line
  for (int y = 0; y < t.rows(); ++y) {
    const Row& r = g.row(y);
    int end = t.cols();
    // A joined row keeps its trailing blanks, since more text follows on the same line. The last
    // visible row never joins.
    const bool wraps = opts.join && (r.flags & kRowWrapped) && y + 1 < t.rows();
    if (!wraps) {
      while (end > 0) {
        const Cell& c = r.cells[end - 1];
        // Erased cells go whatever their background; written spaces only plain.
        const bool blank = c.cp == 0 ? !(c.flags & kWide)
                                     : c.cp == ' ' && !c.extra && is_default(c.bg) && !(c.attrs & kInverse);
        if (!blank && !(c.flags & kWrapSpacer)) break;
        --end;
      }
    }
    for (int x = 0; x < end; ++x) {
      const Cell& c = r.cells[x];
      // The first half of a wide character already fills both columns, and a wrap spacer is only
      // padding.
      if (c.flags & (kWideTail | kWrapSpacer)) continue;
      if (opts.styles && !c.same_style(style)) {
        style_change(line, style, c);
        style = c;
      }
      append_utf8(line, c.cp == 0 ? ' ' : c.cp);
      for (int i = 0; i < c.extra; ++i) append_utf8(line, r.extras[size_t(c.extra_at) + size_t(i)]);
    }
    if (wraps) continue;
    // The style carries over into the next line, as tmux writes it.
    out += line;
    out += '\n';
    line.clear();
  }
  // While a wrap is pending the column is reported as the column count.
  if (opts.cursor) out += fmt::format("cursor: {},{}\n", t.pending_wrap() ? t.cols() : t.cursor_x(), t.cursor_y());
  return out;
}

}  // namespace korvane::term::vt
