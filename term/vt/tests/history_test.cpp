// Packed history rows: every read, reflow, search, selection and link sees
// what an unpacked twin fed the same bytes sees.
#include <gtest/gtest.h>

#include <sstream>

#include "term/vt/packed_row.h"
#include "term/vt/terminal.h"
#include "term/vt/tests/case_runner.h"

namespace korvane::term::vt {
namespace {

using testing::make;

// A cell in full, its combined code points by value (their place in the side
// table is the row's business).
std::string describe(const Grid& g, const Row& r, int x) {
  const Cell& c = r.cells[x];
  std::ostringstream s;
  s << std::hex << c.cp << '/' << c.fg << '/' << c.bg << '/' << c.ul << '/' << c.attrs << '/' << c.link << '/'
    << int(c.flags) << '/' << int(c.extra);
  const uint32_t* e = g.extras(r, c);
  for (int i = 0; i < c.extra; ++i) s << '+' << e[i];
  return s.str();
}

// Every line of the primary grid, every field of every cell.
std::vector<std::string> cells_of(const Terminal& t) {
  const Grid& g = t.primary();
  std::vector<std::string> out;
  for (size_t i = 0; i < g.total(); ++i) {
    const Row& r = g.line(i);
    // The dirty bit is masked out because it says what has to be redrawn, not what the row holds,
    // and the twins may differ in it.
    std::string l = std::to_string(r.flags & ~kRowDirty) + ':';
    for (int x = 0; x < g.cols(); ++x) l += describe(g, r, x) + ' ';
    out.push_back(std::move(l));
  }
  return out;
}

// Must run after the writes and before the reads, or a test would compare two unpacked terminals.
// The largest size_t keeps the argument from cutting the work short; a result of 0 and no unpacked
// history rows show that it is complete.
void pack_all(Terminal& t) {
  Grid& g = t.mutable_primary();
  EXPECT_EQ(g.compact(~size_t(0)), 0u);
  EXPECT_EQ(g.unpacked_history(), 0u);
}

// Bytes whose cells the compact form must keep, each pushed into the history.
struct Stream {
  const char* what;
  std::string bytes;
};

// The texts are laid out for ten columns. In 123456789 followed by a wide character, the digits
// leave one column free and the character needs two, so it moves to the next row and leaves a
// spacer behind. Some literals are split after a hex escape, since a letter such as c would be
// read as another of its digits.
const std::vector<Stream>& streams() {
  static const std::vector<Stream> s = {
      {"style runs starting at the first and ending at the last column",
       "\x1b[31mred\x1b[0m plain \x1b[1;4:3;58;2;1;2;3mcurly\x1b[m\r\n\x1b[7mXYZ\x1b[m0123456\x1b[38;2;9;8;7mL\x1b[m\r\n"
       "\x1b[48;5;200m          \x1b[m\r\n"},
      {"every attribute and colour kind",
       "\x1b[1;2;3;5;7;8;9;53;4:5mA\x1b[0;38;5;17;48;2;255;0;1mB\x1b[0;4:2;58;5;3mC\x1b[m\r\n"},
      {"erased cells keep their background past the last character",
       "ab\x1b[44m\x1b[K\x1b[m\r\n\x1b[41m  \x1b[m\r\n\x1b[43m\x1b[2K\x1b[m\r\n"},
      {"wide characters, one wrapping at the margin",
       "\xe4\xb8\x96\xe7\x95\x8c ok\r\n123456789\xe4\xb8\x96x\r\n\xf0\x9f\x98\x80\xf0\x9d\x94\xb8\r\n"},
      {"combining marks, on a wide character too, and past the limit",
       "e\xcc\x81 a\xcc\x80\xcc\x82\xcc\x83 \xe4\xb8\x96\xcc\x81|\r\n"
       "o\xcc\x81\xcc\x81\xcc\x81\xcc\x81\xcc\x81\xcc\x81\xcc\x81\xcc\x81\xcc\x81\xcc\x81\xcc\x81\xcc\x81\xcc\x81\xcc"
       "\x81\xcc\x81\xcc\x81\xcc\x81\r\n"},
      {"a mark added to a cell already marked earlier in the row",
       "ab\xcc\x81\x1b[1Da\xcc\x82" "c\xcc\x83\x1b[3D\xcc\x84\r\n"},
      {"hyperlinks, one running to the row end",
       "see \x1b]8;;https://a.example/x\x1b\\here\x1b]8;;\x1b\\ and \x1b]8;id=7;https://b.example\x1b\\th\x1b]8;;\x1b\\\r\n"
       "\x1b]8;;https://c.example\x1b\\0123456789\x1b]8;;\x1b\\\r\n"},
      {"shell prompts, input and output",
       "\x1b]133;A\x07$ \x1b]133;B\x07ls\x1b]133;C\x07\r\nout\r\n\x1b]133;D;0\x07\r\n"},
      {"soft-wrapped long lines and empty ones",
       "aaaaaaaaaabbbbbbbbbbccccc\r\n\r\n\r\nd\r\n"},
      {"control pictures and the replacement character",
       "\xef\xbf\xbd\x7f\x01\xe2\x90\x80\r\n"},
  };
  return s;
}

TEST(PackedHistory, CellsComeBackExactly) {
  for (const Stream& s : streams()) {
    SCOPED_TRACE(s.what);
    auto packed = make(10, 3), plain = make(10, 3);
    // On three rows, three more line breaks push the stream's own lines off the screen and into
    // the history, where packing applies.
    for (auto* t : {packed.get(), plain.get()}) t->write(s.bytes + "\r\n\r\n\r\n");
    ASSERT_GT(packed->primary().history(), 0u);
    pack_all(*packed);
    EXPECT_EQ(cells_of(*packed), cells_of(*plain));
    EXPECT_EQ(packed->check_invariants(), "");
    // Scrolled back, the rows drawn are the same.
    for (auto* t : {packed.get(), plain.get()}) t->scroll_viewport(-int64_t(t->primary().history()));
    for (int y = 0; y < 3; ++y) {
      Terminal::RenderRow a, b;
      ASSERT_TRUE(packed->render_row(y, a));
      ASSERT_TRUE(plain->render_row(y, b));
      ASSERT_EQ(a.cells.size(), b.cells.size());
      for (size_t x = 0; x < a.cells.size(); ++x) {
        const auto &ca = a.cells[x], &cb = b.cells[x];
        EXPECT_TRUE(ca.cp == cb.cp && ca.fg == cb.fg && ca.bg == cb.bg && ca.ul == cb.ul && ca.style == cb.style &&
                    ca.flags == cb.flags && ca.extra == cb.extra)
            << "row " << y << " col " << x;
      }
      // The cell comparison covers the number of marks, not the marks themselves, so the side list
      // is compared as well.
      EXPECT_EQ(a.extras, b.extras);
    }
  }
}

TEST(PackedHistory, TheByteLimitCountsWhatItAlwaysCounted) {
  auto t = make(10, 3);
  const uint64_t row = 10 * sizeof(Cell);
  // The limit is stated in unpacked cell sizes, so it holds five rows however small their packed
  // form is. The first four lines are written and packed before the rest arrive, so packed and
  // fresh rows both count against it.
  t->set_scrollback_bytes(row * 5);
  for (int i = 0; i < 4; ++i) t->write("line " + std::to_string(i) + "\r\n");
  pack_all(*t);
  for (int i = 4; i < 20; ++i) t->write("line " + std::to_string(i) + "\r\n");
  pack_all(*t);
  EXPECT_EQ(t->primary().history(), 5u);
  EXPECT_EQ(t->check_invariants(), "");
  EXPECT_EQ(t->line_text(t->primary().line(0)), "line 13");
}

TEST(PackedHistory, PackingHandsTheCellPagesBack) {
  auto t = make(80, 24, 5000);
  for (int i = 0; i < 5000; ++i) t->write("line " + std::to_string(i) + "\r\n");
  const size_t before = t->primary().cell_pages();
  EXPECT_GT(before, 50u);
  pack_all(*t);
  EXPECT_LE(t->primary().cell_pages(), 2u);
  // Output goes on into rows from the fresh pool; packing again still holds.
  for (int i = 5000; i < 5100; ++i) t->write("line " + std::to_string(i) + "\r\n");
  EXPECT_EQ(t->row_text(22), "line 5099");
  EXPECT_EQ(t->line_text(t->primary().line(t->primary().history() - 1)), "line 5076");
  pack_all(*t);
  EXPECT_EQ(t->line_text(t->primary().line(t->primary().history() - 1)), "line 5076");
  EXPECT_EQ(t->check_invariants(), "");
}

TEST(PackedHistory, ReflowOfPackedRowsMatchesTheUnpacked) {
  auto packed = make(10, 4), plain = make(10, 4);
  std::string all;
  for (const Stream& s : streams()) all += s.bytes;
  // Lengths vary with i % 23, so some lines fit in ten columns and others wrap: row22 with 22 x's
  // is 27 characters, or three rows.
  for (int i = 0; i < 30; ++i) all += "row" + std::to_string(i) + std::string(size_t(i % 23), 'x') + "\r\n";
  all += "tail";
  std::vector<Grid::PinId> pins;
  for (auto* t : {packed.get(), plain.get()}) {
    t->write(all);
    Grid& g = t->mutable_primary();
    // Pin ids belong to their grid, so the twins' are kept apart: pins[0] for the packed one,
    // pins[1] for the plain. Both must name the same place after each resize.
    pins.push_back(g.pin(Point{g.first_line() + 7, 3}));
  }
  // Wider, narrower (wide characters and marks rewrap), a single column, back.
  for (auto [cols, rows] : {std::pair{23, 4}, {7, 6}, {1, 3}, {10, 4}}) {
    SCOPED_TRACE(std::to_string(cols) + "x" + std::to_string(rows));
    pack_all(*packed);
    ASSERT_TRUE(packed->resize(cols, rows));
    ASSERT_TRUE(plain->resize(cols, rows));
    EXPECT_EQ(cells_of(*packed), cells_of(*plain));
    EXPECT_EQ(packed->cursor_x(), plain->cursor_x());
    EXPECT_EQ(packed->cursor_y(), plain->cursor_y());
    EXPECT_EQ(packed->primary().pin_at(pins[0]), plain->primary().pin_at(pins[1]));
    EXPECT_EQ(packed->check_invariants(), "");
  }
}

TEST(PackedHistory, CuttingPackedRowsMatchesTheUnpacked) {
  auto packed = make(10, 4), plain = make(10, 4);
  std::string all;
  for (const Stream& s : streams()) all += s.bytes;
  for (auto* t : {packed.get(), plain.get()}) t->write(all);
  // Rows cut or extended rather than rewrapped (how grids without reflow resize).
  for (auto [cols, rows] : {std::pair{6, 4}, {13, 5}, {1, 2}, {10, 4}}) {
    SCOPED_TRACE(std::to_string(cols) + "x" + std::to_string(rows));
    pack_all(*packed);
    // The grid is resized directly, not through the terminal, so the cursor goes in as local
    // copies, which are compared afterwards.
    int px = packed->cursor_x(), py = packed->cursor_y(), qx = plain->cursor_x(), qy = plain->cursor_y();
    packed->mutable_primary().resize(cols, rows, false, px, py);
    plain->mutable_primary().resize(cols, rows, false, qx, qy);
    EXPECT_EQ(cells_of(*packed), cells_of(*plain));
    EXPECT_EQ(std::pair(px, py), std::pair(qx, qy));
    EXPECT_EQ(packed->primary().recount_history_bytes(), packed->primary().history_bytes());
  }
}

TEST(PackedHistory, RowsPulledBackOntoTheScreenTakeWritesAgain) {
  auto packed = make(10, 3), plain = make(10, 3);
  for (auto* t : {packed.get(), plain.get()}) t->write("\xe4\xb8\x96" "abc\r\nd\xcc\x81\r\n\x1b[32mgreen\x1b[m\r\nx\r\ny\r\nz");
  pack_all(*packed);
  for (auto* t : {packed.get(), plain.get()}) {
    ASSERT_TRUE(t->resize(10, 6));  // taller: history rows come down onto the screen
    // Row 1: # with a mark lands on column 3, after the two columns of the wide character,
    // replacing the a. Row 2: the d and its mark are deleted. Row 3: a blank is inserted before
    // the fourth letter and Q fills it, giving greQen.
    t->write("\x1b[H\x1b[2C#\xcc\x82\x1b[2;1H\x1b[1P\x1b[3;4H\x1b[@Q");
  }
  EXPECT_EQ(cells_of(*packed), cells_of(*plain));
  EXPECT_EQ(packed->row_text(0), "\xe4\xb8\x96#\xcc\x82" "bc");
  EXPECT_EQ(packed->check_invariants(), "");
}

TEST(PackedHistory, AWriterUnpacksTheRowAndItPacksAgain) {
  auto t = make(10, 3);
  t->write("one\r\ntwo\xcc\x81\r\nthree\r\nfour\r\n");
  pack_all(*t);
  Grid& g = t->mutable_primary();
  // Asking the mutable grid for a line is what unpacks it, so the cells can be written through r;
  // unpacked_history then counts this one row until the next compact.
  Row& r = g.line(1);
  ASSERT_NE(r.cells, nullptr);
  EXPECT_EQ(t->line_text(r), "two\xcc\x81");
  r.cells[0].cp = 'T';
  EXPECT_EQ(g.unpacked_history(), 1u);
  EXPECT_EQ(g.compact(~size_t(0)), 0u);
  EXPECT_EQ(t->line_text(t->primary().line(1)), "Two\xcc\x81");
  EXPECT_EQ(t->check_invariants(), "");
}

TEST(PackedHistory, SearchAndSelectionReadPackedRows) {
  auto packed = make(12, 3), plain = make(12, 3);
  // At twelve columns wrapped-word fills a row exactly, so its needle starts the next one. The six
  // breaks at the end push the text into the history.
  const std::string text =
      "\x1b]133;A\x07$ \x1b]133;B\x07" "cat f\x1b]133;C\x07\r\n"
      "alpha NEEDLE \xe4\xb8\x96needle\r\n"
      "wrapped-wordneedle-and-more\r\n"
      "\x1b]133;A\x07$ \x1b]133;B\x07" "next\r\n" +
      std::string(6, '\n');
  for (auto* t : {packed.get(), plain.get()}) t->write(text);
  pack_all(*packed);
  for (auto* t : {packed.get(), plain.get()}) t->search_set("needle");
  ASSERT_EQ(packed->search_match_count(), plain->search_match_count());
  // Given as a number too, so that twins which both find nothing do not pass. NEEDLE counts, so
  // the search ignores case.
  EXPECT_EQ(packed->search_match_count(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(packed->search_next());
    ASSERT_TRUE(plain->search_next());
    EXPECT_EQ(packed->viewport_top_line(), plain->viewport_top_line());
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 12; ++x) EXPECT_EQ(packed->search_flags(x, y), plain->search_flags(x, y)) << x << "," << y;
  }
  for (auto* t : {packed.get(), plain.get()}) {
    t->search_end();
    t->scroll_viewport_to(0);
  }
  // Each gesture on each visible cell of the scrolled-back rows.
  for (Gesture gesture : {Gesture::word, Gesture::line, Gesture::output}) {
    for (int y = 0; y < 3; ++y) {
      for (int x = 0; x < 12; ++x) {
        const bool a = packed->select_at(gesture, x, y), b = plain->select_at(gesture, x, y);
        ASSERT_EQ(a, b) << int(gesture) << " at " << x << "," << y;
        if (a) EXPECT_EQ(packed->selection_text(), plain->selection_text()) << int(gesture) << " at " << x << "," << y;
      }
    }
  }
  // A range over packed rows and the screen copies as the unpacked twin does.
  for (auto* t : {packed.get(), plain.get()}) t->scroll_viewport_bottom();
  ASSERT_TRUE(packed->select_rows(40));
  ASSERT_TRUE(plain->select_rows(40));
  EXPECT_EQ(packed->selection_text(), plain->selection_text());
}

TEST(PackedHistory, LinksInPackedRowsFollowTheTablesCompaction) {
  auto t = make(20, 3);
  t->write("\x1b]8;;keep\x1b\\K\x1b]8;;\x1b\\\r\n\r\n\r\n\r\n");  // into the history
  pack_all(*t);
  t->write("\x1b[?1049h");
  // 70000 different links are more than 16 bits can number, and each carriage return lets the next
  // x overwrite the last, so earlier links fall out of use. On the alternate screen this leaves
  // the history alone.
  for (int i = 0; i < 70000; ++i) t->write("\x1b]8;;u" + std::to_string(i) + "\x1b\\x\x1b]8;;\x1b\\\r");
  t->write("\x1b[?1049l");
  t->scroll_viewport_to(0);
  ASSERT_TRUE(t->link_at(0, 0));
  // Holds only if the link stored in the packed row still leads to its own entry after the table
  // was compacted.
  EXPECT_EQ(*t->link_at(0, 0), "keep");
  EXPECT_EQ(t->check_invariants(), "");
}

TEST(PackedHistory, RowsDrawnWhileScrolledBackAreCleanAfterTheFrame) {
  auto t = make(10, 3);
  for (int i = 0; i < 10; ++i) t->write("line " + std::to_string(i) + "\r\n");
  pack_all(*t);
  t->scroll_viewport(-5);
  EXPECT_TRUE(t->viewport_row(0)->flags & kRowDirty);
  // Has to reach the history rows in view as well as the screen's; otherwise they would count as
  // changed in the next frame too.
  t->clear_dirty();
  for (int y = 0; y < 3; ++y) EXPECT_FALSE(t->viewport_row(y)->flags & kRowDirty) << y;
  EXPECT_EQ(t->line_text(*t->viewport_row(0)), "line 3");
}

TEST(PackedRow, EncodingRoundTripsAWholeRowOfOddCells) {
  // Cells no output makes in this combination, straight through the codec.
  std::vector<Cell> row(6);
  std::vector<uint32_t> extras = {0x999, 0x301, 0x302};  // the first is stale
  row[0] = Cell{0x10FFFF, rgb_color(1, 2, 3), palette_color(255), kDefaultColor, 0xFFFF, 0xFFFF, 0xFF, 0, 0};
  // Two marks starting at index 1, so packing takes 0x301 and 0x302 and passes over the stale
  // 0x999.
  row[1] = Cell{0, 0, 0, 0, 0, 0, kWide, 2, 1};  // a head with marks but no character
  row[2] = Cell{0, 0, 0, 0, 0, 0, kWideTail, 0, 0};
  row[3] = Cell{'a', 0, 0, 0, 0, 0, semantic_bits(Semantic::input), 0, 7};  // stale extra_at
  row[5] = Cell{0, 0, 1, 0, 0, 0, 0, 0, 0};
  std::vector<uint8_t> bytes;
  EXPECT_EQ(pack_cells(row.data(), 6, extras, bytes), 2u);
  // Filled with other values first, so a style or character that unpacking left untouched would
  // show up below.
  std::vector<Cell> back(6, Cell{'?', 1, 1, 1, 1, 1, 1, 0, 0});
  std::vector<uint32_t> back_extras = {42};
  unpack_cells(bytes.data(), back.data(), 6, back_extras);
  // The 42 is gone: unpacking replaces the list rather than adding to it.
  EXPECT_EQ(back_extras, (std::vector<uint32_t>{0x301, 0x302}));
  for (int x = 0; x < 6; ++x) {
    const Cell &a = row[size_t(x)], &b = back[size_t(x)];
    EXPECT_TRUE(a.cp == b.cp && a.same_style(b) && a.flags == b.flags && a.extra == b.extra) << x;
  }
  // Unpacking numbers the marks anew: the head's start moves from 1 to 0, and a cell without marks
  // gets 0 in place of its old 7.
  EXPECT_EQ(back[1].extra_at, 0u);
  EXPECT_EQ(back[3].extra_at, 0u);
}

}  // namespace
}  // namespace korvane::term::vt
