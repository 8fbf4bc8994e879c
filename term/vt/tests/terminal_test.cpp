// Lifecycle, scrollback limits, pins, viewport, selection, links, search and
// the render reads.
#include <gtest/gtest.h>

#include "term/vt/terminal.h"
#include "term/vt/tests/case_runner.h"

namespace korvane::term::vt {
namespace {

using testing::make;

void lines(Terminal& t, int from, int to) {
  for (int i = from; i <= to; ++i) t.write("line " + std::to_string(i) + "\r\n");
}

TEST(Lifecycle, CreateChecksSizesAndConfig) {
  Config cfg;
  for (auto [c, r] : {std::pair{0, 24}, {1001, 24}, {80, 0}, {80, 501}}) {
    cfg.cols = c;
    cfg.rows = r;
    EXPECT_EQ(Terminal::create(cfg).error(), TermError::invalid_size) << c << "x" << r;
  }
  cfg.cols = 1000;
  cfg.rows = 500;
  EXPECT_TRUE(Terminal::create(cfg).has_value());
  cfg.cols = 80;
  cfg.rows = 24;
  cfg.scrollback_lines = 999;
  EXPECT_EQ(Terminal::create(cfg).error(), TermError::invalid_config);
  cfg.scrollback_lines = 1000001;
  EXPECT_EQ(Terminal::create(cfg).error(), TermError::invalid_config);
}

TEST(Lifecycle, ResizeBoundsAndCellSizes) {
  auto t = make(80, 24);
  EXPECT_FALSE(t->resize(0, 24));
  EXPECT_FALSE(t->resize(1001, 24));
  EXPECT_FALSE(t->resize(80, 501));
  EXPECT_TRUE(t->resize(80, 24, 0, 20));
  EXPECT_EQ(t->cell_width(), 8);  // 0 keeps the stored width
  EXPECT_EQ(t->cell_height(), 20);
  EXPECT_TRUE(t->resize(1000, 500));
  EXPECT_EQ(t->cols(), 1000);
}

// ESC c from the program reaches the parts the state does not hold: the
// selection, the search, the images and the scrollback go too, and the sink
// hears of it once everything is reset.
TEST(Lifecycle, AResetFromTheProgramEmptiesEveryPart) {
  struct Probe : Sink {
    Terminal* t = nullptr;
    int resets = 0;
    bool clean_at_reset = false;
    void reset() override {
      ++resets;
      clean_at_reset = !t->has_selection() && t->title().empty() && t->image_bytes() == 0 &&
                       t->primary().history() == 0 && t->cursor_x() == 0 && t->pen() == Pen{};
    }
  } probe;
  auto t = make(20, 4);
  probe.t = t.get();
  t->set_sink(&probe);
  lines(*t, 1, 10);
  t->write("\x1b]2;title\a\x1b[31mneedle");
  // A 1x1 RGB image at the cursor.
  t->write("\x1b_Ga=T,i=7,f=24,s=1,v=1;AAAA\x1b\\");
  ASSERT_GT(t->image_bytes(), 0u);
  ASSERT_TRUE(t->select_range(0, 0, 3, 1));
  t->search_set("needle");
  ASSERT_EQ(t->search_match_count(), 1u);
  ASSERT_GT(t->primary().history(), 0u);

  t->write("\x1b" "c");
  EXPECT_EQ(probe.resets, 1);
  EXPECT_TRUE(probe.clean_at_reset);
  EXPECT_FALSE(t->has_selection());
  EXPECT_TRUE(t->image_placements().empty());
  EXPECT_EQ(t->image(7), nullptr);
  EXPECT_EQ(t->row_text(0), "");
  EXPECT_TRUE(t->check_invariants().empty());
  // The search ended with it; the parts work on after it.
  t->write("needle again");
  EXPECT_EQ(t->search_match_count(), 0u);
  t->search_set("needle");
  EXPECT_EQ(t->search_match_count(), 1u);
  EXPECT_TRUE(t->select_range(0, 0, 5, 0));
  EXPECT_EQ(*t->selection_text(), "needle");
}

// The history keeps the configured lines whatever the width, also after a
// resize and a change of the limit.
TEST(Scrollback, KeepsTheConfiguredLines) {
  for (int cols : {20, 100, 119}) {
    auto t = make(cols, 5, 1000);
    lines(*t, 1, 3000);
    EXPECT_EQ(t->primary().history(), 1000u) << cols;
    ASSERT_TRUE(t->resize(cols + 7, 6));
    t->set_scrollback_lines(2500);
    lines(*t, 3001, 9000);
    EXPECT_EQ(t->primary().history(), 2500u) << cols;
    EXPECT_TRUE(t->check_invariants().empty());
  }
}

TEST(Scrollback, ByteLimitPrunesAndClearEmpties) {
  auto t = make(10, 3);
  const uint64_t row = 10 * sizeof(Cell);
  t->set_scrollback_bytes(row * 5);
  lines(*t, 1, 20);
  EXPECT_EQ(t->primary().history(), 5u);
  EXPECT_LE(t->primary().history_bytes(), row * 5);
  t->clear_scrollback();
  EXPECT_EQ(t->primary().history(), 0u);
  EXPECT_EQ(t->primary().max_history_bytes(), row * 5);  // the limit comes back
  lines(*t, 1, 4);
  EXPECT_EQ(t->primary().history(), 4u);
  EXPECT_TRUE(t->check_invariants().empty());
}

TEST(Scrollback, ClearingGivesThePagesBack) {
  auto t = make(80, 24);
  lines(*t, 1, 5000);
  EXPECT_EQ(t->primary().history(), 1000u);
  t->clear_scrollback();
  EXPECT_EQ(t->primary().history(), 0u);
  EXPECT_EQ(t->row_text(22), "line 5000");
  EXPECT_TRUE(t->check_invariants().empty());
  lines(*t, 1, 100);
  EXPECT_EQ(t->primary().history(), 100u);
}

TEST(Pins, FollowScrollingAndDieWhenPruned) {
  auto t = make(10, 3);
  t->set_scrollback_bytes(10 * sizeof(Cell) * 4);
  auto& g = const_cast<Grid&>(t->primary());
  t->write("abc");
  const auto pin = g.pin(Point{g.screen_top(), 1});
  lines(*t, 1, 2);
  auto p = g.pin_at(pin);
  ASSERT_TRUE(p);
  EXPECT_EQ(t->line_text(*g.at(p->line)), "abcline 1");
  lines(*t, 3, 20);
  EXPECT_FALSE(g.pin_at(pin));  // its line left the scrollback
}

TEST(Pins, FollowReflow) {
  auto t = make(10, 4);
  auto& g = const_cast<Grid&>(t->primary());
  t->write("0123456789abcdef\r\n");
  const auto pin = g.pin(Point{g.screen_top() + 1, 3});  // the 'd'
  ASSERT_TRUE(t->resize(20, 4));
  auto p = g.pin_at(pin);
  ASSERT_TRUE(p);
  EXPECT_EQ(g.at(p->line)->cells[p->col].cp, uint32_t('d'));
  EXPECT_EQ(p->col, 13);
  ASSERT_TRUE(t->resize(4, 4));
  p = g.pin_at(pin);
  ASSERT_TRUE(p);
  EXPECT_EQ(g.at(p->line)->cells[p->col].cp, uint32_t('d'));
  EXPECT_TRUE(t->check_invariants().empty());
}

// Fewer rows (a larger font): the rows below the cursor go first, as in
// xterm and alacritty; the lines above it stay on the screen while they fit.
TEST(Reflow, FewerRowsDropTheBlankRowsBelowTheCursorFirst) {
  auto t = make(20, 10);
  t->write("one\r\ntwo\r\nthree\r\n$ ");
  ASSERT_TRUE(t->resize(20, 6));
  EXPECT_EQ(t->line_text(*t->viewport_row(0)), "one");
  EXPECT_EQ(t->line_text(*t->viewport_row(3)), "$ ");
  ASSERT_TRUE(t->resize(20, 3));  // now the top goes to the history
  EXPECT_EQ(t->line_text(*t->viewport_row(0)), "two");
  EXPECT_EQ(t->line_text(*t->viewport_row(2)), "$ ");
}

TEST(Reflow, ManyLinesKeepTheirText) {
  // Room for every row at the narrowest width.
  auto t = make(30, 10, 3000);
  std::string all;
  for (int i = 0; i < 300; ++i) {
    std::string l = "row" + std::to_string(i) + std::string(size_t(i % 50), 'x');
    t->write(l + "\r\n");
  }
  auto text = [&] {
    std::string s;
    const Grid& g = t->primary();
    for (size_t i = 0; i < g.total(); ++i) {
      s += t->line_text(g.line(i));
      if (!(g.line(i).flags & kRowWrapped)) s += '\n';
    }
    return s;
  };
  const std::string before = text();
  for (int w : {17, 80, 7, 30}) {
    ASSERT_TRUE(t->resize(w, 10));
    EXPECT_TRUE(t->check_invariants().empty()) << w;
  }
  EXPECT_EQ(text(), before);
}

TEST(Viewport, StaysOnItsContentWhileOutputArrives) {
  auto t = make(10, 3);
  lines(*t, 1, 10);
  t->scroll_viewport(-2);
  EXPECT_EQ(t->viewport_offset(), 2u);
  const std::string top = t->line_text(*t->viewport_row(0));
  lines(*t, 11, 15);
  EXPECT_EQ(t->line_text(*t->viewport_row(0)), top);
  EXPECT_EQ(t->viewport_offset(), 7u);
  EXPECT_EQ(t->mode_flags() & 0x100, 0u);
  t->scroll_viewport_to(0);
  EXPECT_EQ(t->line_text(*t->viewport_row(0)), "line 1");
  t->scroll_viewport(1000);
  EXPECT_EQ(t->viewport_offset(), 0u);
  const auto sb = t->scrollbar();
  EXPECT_EQ(sb.total, t->primary().total());
  EXPECT_EQ(sb.offset, t->primary().history());
  EXPECT_EQ(sb.visible, 3u);
}

TEST(Selection, RangeWordLineRowsAndText) {
  auto t = make(10, 4);
  t->write("hello big\r\nworld(x) y\r\n0123456789abc");
  ASSERT_TRUE(t->select_range(6, 0, 4, 1));
  EXPECT_EQ(*t->selection_text(), "big\nworld");
  EXPECT_EQ(*t->selected_columns(0), (std::pair{6, 9}));
  EXPECT_EQ(*t->selected_columns(1), (std::pair{0, 4}));
  EXPECT_FALSE(t->selected_columns(3));
  ASSERT_TRUE(t->select_at(Terminal::Gesture::word, 2, 1));
  EXPECT_EQ(*t->selection_text(), "world");
  EXPECT_FALSE(t->select_at(Terminal::Gesture::word, 5, 1));  // on '('
  ASSERT_TRUE(t->select_at(Terminal::Gesture::word, 9, 2));  // a word over the margin
  EXPECT_EQ(*t->selection_text(), "0123456789abc");
  ASSERT_TRUE(t->select_at(Terminal::Gesture::line, 1, 3));  // a wrapped line, with its line break
  EXPECT_EQ(*t->selection_text(), "0123456789abc\n");
  ASSERT_TRUE(t->select_rows(1));
  EXPECT_EQ(*t->selection_text(), "hello big\nworld(x) y\n0123456789abc");
  EXPECT_FALSE(t->select_range(0, 0, 10, 0));
  t->clear_selection();
  EXPECT_FALSE(t->selection_text());
}

// Output that changes the selected cells drops the selection; output that
// leaves them as they were (elsewhere, or scrolling them up) keeps it.
TEST(Selection, GoesWhenItsCellsChange) {
  struct Case {
    const char* what;
    const char* output;
    bool kept;
  } cases[] = {
      {"the screen cleared and new text written", "\x1b[H\x1b[2J\x1b[3JNEW TEXT HERE", false},
      {"one cell of the word rewritten", "\x1b[2;3HX", false},
      {"the same letters written over it", "\x1b[2;1Hworld", true},
      {"text on another row", "\x1b[4;1Hzzz", true},
      {"the word scrolled up by new lines", "\x1b[4;1H\r\n\r\n", true},
      {"the word scrolled out of the history's reach", "\x1b[4;1H\x1b[3J\r\n\r\n\r\n\r\n\x1b[3J", false},
  };
  for (const auto& c : cases) {
    auto t = make(10, 4);
    t->write("hello big\r\nworld(x) y\r\n");
    ASSERT_TRUE(t->select_at(Terminal::Gesture::word, 2, 1)) << c.what;
    t->write(c.output);
    EXPECT_EQ(t->has_selection(), c.kept) << c.what;
    if (c.kept) EXPECT_EQ(*t->selection_text(), "world") << c.what;
  }
}

TEST(Selection, CommandOutputBetweenPrompts) {
  auto t = make(20, 8);
  t->write("\x1b]133;A\a$ \x1b]133;B\als\x1b]133;C\a\r\nfile1\r\nfile2\r\n\x1b]133;D;0\a\x1b]133;A\a$ \x1b]133;B\a");
  ASSERT_TRUE(t->select_at(Terminal::Gesture::output, 2, 2));
  EXPECT_EQ(*t->selection_text(), "file1\nfile2");
  EXPECT_FALSE(t->select_at(Terminal::Gesture::output, 0, 0));
}

TEST(Selection, StaysInsideTheAlternateScreenWhenItNarrows) {
  auto t = make(20, 3);
  t->write("\x1b[?1049h0123456789abcdefghij");
  ASSERT_TRUE(t->select_range(15, 0, 19, 0));
  ASSERT_TRUE(t->resize(8, 3));
  const auto cols = t->selected_columns(0);
  ASSERT_TRUE(cols);
  EXPECT_LE(cols->second, 7);
  EXPECT_TRUE(t->check_invariants().empty());
}

TEST(Selection, ClearedWhenTheScreenSwitches) {
  auto t = make(10, 3);
  t->write("abc");
  ASSERT_TRUE(t->select_range(0, 0, 2, 0));
  t->write("\x1b[?1049h");
  EXPECT_FALSE(t->has_selection());
}

TEST(Links, LinkAtAndLongUris) {
  auto t = make(20, 3);
  const std::string uri(300, 'u');
  t->write("\x1b]8;;https://" + uri + "\x1b\\link\x1b]8;;\x1b\\ plain");
  EXPECT_EQ(*t->link_at(0, 0), "https://" + uri);
  EXPECT_FALSE(t->link_at(6, 0));
  EXPECT_FALSE(t->link_at(50, 0));
  EXPECT_TRUE(t->grid().row(0).flags & kRowHasLink);
}

TEST(Links, TheTableIsCompactedInsteadOfRunningOut) {
  auto t = make(20, 3);
  t->write("\x1b]8;;keep\x1b\\K\x1b]8;;\x1b\\\r\n\x1b[?1049h");  // one link stays on the primary screen
  for (int i = 0; i < 70000; ++i) t->write("\x1b]8;;u" + std::to_string(i) + "\x1b\\x\x1b]8;;\x1b\\\r");
  t->write("\x1b]8;;last\x1b\\L\x1b]8;;\x1b\\");
  EXPECT_EQ(*t->link_at(0, 1), "last");
  t->write("\x1b[?1049l");
  EXPECT_EQ(*t->link_at(0, 0), "keep");
  EXPECT_TRUE(t->check_invariants().empty());
}

TEST(Links, HugeUrisCannotExhaustMemory) {
  auto t = make(20, 3);
  const std::string big(60000, 'u');
  // 200 distinct 60 KB links in the history: the store stays within its budget.
  for (int i = 0; i < 200; ++i) t->write("\x1b]8;;" + std::to_string(i) + big + "\x1b\\x\x1b]8;;\x1b\\\r\n");
  t->write("\x1b]8;;small\x1b\\s\x1b]8;;\x1b\\");
  EXPECT_TRUE(t->check_invariants().empty());
  // The budget ran out for the last big links (shown as plain text), yet a
  // small one still fits.
  ASSERT_TRUE(t->link_at(0, 2));
  EXPECT_EQ(*t->link_at(0, 2), "small");
  EXPECT_FALSE(t->link_at(0, 1));
}

TEST(Search, MatchesAcrossHistoryAndWraps) {
  auto t = make(10, 3);
  t->write("needle one\r\nxx\r\nyyy neEdle\r\nz\r\nabcdefneedle");
  t->search_set("needle");
  EXPECT_EQ(t->search_match_count(), 3u);
  // The newest, split over two rows, is current as the query is set.
  EXPECT_EQ(t->search_current(), 2u);
  EXPECT_EQ(t->search_flags(6, 1), 32);
  EXPECT_EQ(t->search_flags(1, 2), 32);
  ASSERT_TRUE(t->search_next());  // scrolls back to show the older one
  EXPECT_EQ(t->search_current(), 1u);
  EXPECT_GT(t->viewport_offset(), 0u);
  ASSERT_TRUE(t->search_next());
  ASSERT_TRUE(t->search_next());  // past the oldest: the newest again
  EXPECT_EQ(t->search_current(), 2u);
  ASSERT_TRUE(t->search_prev());  // and back past it to the oldest
  EXPECT_EQ(t->search_current(), 0u);
  t->search_end();
  EXPECT_EQ(t->search_match_count(), 0u);
  EXPECT_EQ(t->search_flags(0, 0), 0);
}

// Typing the query shows the newest match at once as the current one, so the
// first step goes on to the one before it; a query whose matches are all on
// the screen leaves the view where it is.
TEST(Search, TheQueryShowsItsNewestMatch) {
  auto t = make(10, 3);
  t->write("old needle\r\n1\r\n2\r\n3\r\n4\r\n5");
  t->search_set("needle");
  EXPECT_GT(t->viewport_offset(), 0u);
  EXPECT_EQ(t->search_flags(4, 0) + t->search_flags(4, 1) + t->search_flags(4, 2), 32);
  EXPECT_EQ(t->search_current(), 0u);
  t->write("\r\nnew needle");
  t->search_set("needle");
  ASSERT_EQ(t->search_match_count(), 2u);
  EXPECT_EQ(t->search_current(), 1u);
  ASSERT_TRUE(t->search_next());
  EXPECT_EQ(t->search_current(), 0u);
  t->scroll_viewport(1000);
  t->search_set("4");
  EXPECT_EQ(t->viewport_offset(), 0u);
  t->search_set("nothing");
  EXPECT_EQ(t->viewport_offset(), 0u);
}

TEST(Search, FindsInPackedHistoryPastTheDefaultLimit) {
  auto t = make(20, 4);
  t->set_scrollback_lines(25000);
  std::string out;
  for (int i = 1; i <= 30000; ++i) out += std::to_string(i) + "\r\n";
  t->write(out);
  while (t->mutable_primary().compact(256) > 0) {
  }
  t->search_set("12345");
  EXPECT_EQ(t->search_match_count(), 1u);
}

TEST(Render, CursorDirtyRowsAndModes) {
  auto t = make(10, 3);
  t->write("\xe4\xb8\xad\x1b[1;2H\x1b[?25l\x1b[?2004h\x1b[?1h\x1b[?1002h");
  auto c = t->cursor_state();
  EXPECT_FALSE(c.visible);
  EXPECT_TRUE(c.on_wide_tail);
  EXPECT_TRUE(c.in_viewport);
  EXPECT_EQ(t->mode_flags(), 8u | 32u | 6u | 0x100u);
  EXPECT_TRUE(t->viewport_row(0)->flags & kRowDirty);
  t->clear_dirty();
  EXPECT_FALSE(t->viewport_row(0)->flags & kRowDirty);
  t->write("x");
  EXPECT_TRUE(t->viewport_row(0)->flags & kRowDirty);
  EXPECT_FALSE(t->viewport_row(1)->flags & kRowDirty);
  EXPECT_EQ(t->resolve(palette_color(1), true), 0xcd0000u);
  EXPECT_EQ(t->resolve(kDefaultColor, false), t->default_bg());
}

TEST(Render, RowsCarryResolvedColoursAndFlags) {
  auto t = make(10, 3);
  t->write("\x1b[31;48;2;1;2;3ma\x1b[m\x1b]8;;u\x1b\\b\x1b]8;;\x1b\\e\xcc\x81\xe4\xb8\xad");
  ASSERT_TRUE(t->select_range(1, 0, 2, 0));
  t->search_set("b");
  Terminal::RenderRow row;
  ASSERT_TRUE(t->render_row(0, row));
  EXPECT_TRUE(row.dirty);
  EXPECT_EQ(row.cells[0].fg, 0xFFcd0000u);
  EXPECT_EQ(row.cells[0].bg, 0xFF010203u);
  EXPECT_EQ(row.cells[1].fg, t->default_fg());  // alpha 0: the default
  EXPECT_EQ(row.cells[1].flags, 8 | 32);  // the only match: current as the query is set
  EXPECT_EQ(row.cells[2].extra, 1);
  EXPECT_EQ(row.extras[row.cells[2].extra_at], 0x301u);
  EXPECT_EQ(row.cells[3].flags, 1);
  EXPECT_EQ(row.cells[4].flags, 2);
  EXPECT_EQ(*row.selected, (std::pair{1, 2}));
  EXPECT_FALSE(t->render_row(3, row));
}

TEST(Replies, DroppedWhenRepliesAreOff) {
  struct Rec : Sink {
    std::string got;
    void reply(std::string_view b) override { got += b; }
  } rec;
  Config cfg;
  cfg.replies = false;
  auto t = std::move(*Terminal::create(cfg));
  t->set_sink(&rec);
  t->write("\x1b[c\x1b[6n\x1b]11;?\a\x1b[>q");
  EXPECT_EQ(rec.got, "");
}

TEST(Sinks, LongTitlesAreCutOnCharacterBoundaries) {
  struct Rec : Sink {
    std::vector<std::string> titles;
    void title(std::string_view t) override { titles.emplace_back(t); }
  } rec;
  auto t = make(10, 3);
  t->set_sink(&rec);
  std::string two, three;
  for (int i = 0; i < 1000; ++i) two += "\xc3\xa9";      // 2000 bytes
  for (int i = 0; i < 700; ++i) three += "\xe4\xb8\xad";  // 2100 bytes
  t->write("\x1b]2;" + two + "\a\x1b]0;" + three + "\x1b\\");
  ASSERT_EQ(rec.titles.size(), 2u);
  EXPECT_EQ(rec.titles[0].size(), 1024u);
  EXPECT_EQ(rec.titles[1].size(), 1023u);
  EXPECT_EQ(rec.titles[1], three.substr(0, 1023));
}

TEST(Rows, PromptContinuationRows) {
  auto t = make(5, 4);
  t->write("\x1b]133;A\a$ long-prompt\x1b]133;B\a");
  EXPECT_TRUE(t->grid().row(0).flags & kRowPrompt);
  EXPECT_TRUE(t->grid().row(1).flags & kRowPromptCont);
  t->write("\x1b]133;C\a\r\noutput-long");
  EXPECT_FALSE(t->grid().row(3).flags & kRowPromptCont);
}

TEST(Colors, SetColorsReplacesDefaultsAndPalette) {
  auto t = make(10, 3);
  const uint32_t pal[16] = {0x111111, 0x222222};
  t->set_colors(0xAABBCC, 0x010203, 0x00FF00, pal);
  EXPECT_EQ(t->default_fg(), 0xAABBCCu);
  EXPECT_EQ(t->palette(1), 0x222222u);
  EXPECT_EQ(t->palette(200), 0xff00d7u);  // past the given entries the xterm palette stays
  t->write("\x1b]4;1;#ffffff\a\x1b" "c");
  EXPECT_EQ(t->palette(1), 0x222222u);  // RIS returns to the configured palette
  EXPECT_EQ(*t->cursor_color(), 0x00FF00u);
}

}  // namespace
}  // namespace korvane::term::vt

namespace korvane::term::vt {
namespace {

TEST(Graphics, PlacementsScrollWithTheirLinesAndRespectTheBudget) {
  Config cfg;
  cfg.cols = 20;
  cfg.rows = 5;
  cfg.image_bytes = 4 * 4 * 4 * 2;  // two 4x4 RGBA images
  auto t = std::move(*Terminal::create(cfg));
  const std::string px(4 * 4 * 4, '\x7f');
  auto send = [&](int id) {
    std::string b64;
    // Base64 of 64 bytes of 0x7f.
    static const char* kChunk = "f39/";
    for (int i = 0; i < 21; ++i) b64 += kChunk;
    b64 += "fw==";
    t->write("\x1b_Ga=T,i=" + std::to_string(id) + ",f=32,s=4,v=4,r=3,z=-5,C=1;" + b64 + "\x1b\\");
  };
  t->write("\x1b[2;3H");
  send(1);
  auto ps = t->image_placements();
  ASSERT_EQ(ps.size(), 1u);
  EXPECT_EQ(ps[0].col, 2);
  EXPECT_EQ(ps[0].row, 1);
  EXPECT_EQ(ps[0].layer, 1);
  EXPECT_EQ(t->cursor_x(), 2);  // C=1 keeps the cursor
  t->write("\x1b[5;1H\n\n");
  ps = t->image_placements();
  ASSERT_EQ(ps.size(), 1u);
  EXPECT_EQ(ps[0].row, -1);  // scrolled with its line
  send(2);
  send(3);  // over the budget: image 1 goes
  EXPECT_EQ(t->image(1), nullptr);
  EXPECT_NE(t->image(3), nullptr);
  EXPECT_LE(t->image_bytes(), cfg.image_bytes);
  t->write("\x1b_Ga=d,d=A\x1b\\");
  EXPECT_TRUE(t->image_placements().empty());
  EXPECT_EQ(t->image_bytes(), 0u);
}

}  // namespace
}  // namespace korvane::term::vt
