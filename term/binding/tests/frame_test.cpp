// Frames: golden "AFR1" bytes of small screens, incremental reads, and the
// reader's decoding.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "term/binding/tests/binding_support.h"

namespace korvane::term {
namespace {

using testing::Rig;

std::string hex(const std::vector<uint8_t>& b) {
  std::ostringstream o;
  for (size_t i = 0; i < b.size(); ++i) {
    static const char* d = "0123456789abcdef";
    o << d[b[i] >> 4] << d[b[i] & 15] << ((i % 24 == 23) ? "\n" : " ");
  }
  return o.str();
}

// The generation and the colour block differ by run; the rest is fixed.
std::vector<uint8_t> stable(std::vector<uint8_t> f) {
  for (int i = 16; i < 32; ++i) f[size_t(i)] = 0;
  return f;
}

void expect_golden(const std::string& name, const std::vector<uint8_t>& frame) {
  const auto path = std::filesystem::path(KORVANE_SOURCE_DIR) / "term/binding/tests/data" / (name + ".hex");
  const std::string got = hex(stable(frame));
  if (std::getenv("KORVANE_UPDATE_GOLDEN")) {
    std::ofstream(path) << got;
    return;
  }
  std::ifstream in(path);
  ASSERT_TRUE(in) << "missing golden " << path;
  std::stringstream want;
  want << in.rdbuf();
  EXPECT_EQ(got, want.str()) << name;
}

std::vector<uint8_t> full_frame(Rig& r, std::string_view bytes) {
  r.feed(bytes);
  r.sync();
  std::vector<uint8_t> buf(100);  // too small: grown to the frame's length
  auto g = r.t().read_frame(0, buf);
  EXPECT_TRUE(g.has_value());
  return buf;
}

TEST(Frames, Golden4x2) {
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"plain_4x2", "ab\r\ncd"},
      {"styled_4x2", "\x1b[1;31mR\x1b[0m\x1b[7mI\x1b[0m\x1b[4:3mc\x1b[0m\r\n\x1b[2m\x1b[8mx\x1b[0m"},
      {"wide_4x2", "\xe4\xb8\xad\xf0\x9f\x98\x80\r\ne\xcc\x81"},
      {"cursor_bar_4x2", "\x1b[6 qab\x1b[?25l"},
  };
  for (const auto& c : cases) {
    Rig r(4, 2);
    auto f = full_frame(r, c.bytes);
    ASSERT_EQ(f.size() % 8, 0u);
    expect_golden(c.name, f);
  }
}

TEST(Frames, HeaderAndDecode) {
  Rig r(4, 2);
  auto f = full_frame(r, "ab\r\n\x1b[32mcd");
  ASSERT_GE(f.size(), 160u);
  EXPECT_EQ(std::string(f.begin(), f.begin() + 4), "AFR1");
  EXPECT_EQ(f[64] & kFrameFull, kFrameFull);
  FrameState st;
  ASSERT_TRUE(st.apply(f));
  EXPECT_EQ(st.cols, 4);
  EXPECT_EQ(st.rows, 2);
  ASSERT_EQ(st.row_list.size(), 2u);
  EXPECT_EQ(st.row_list[0]->text(0), "a");
  EXPECT_EQ(st.row_list[1]->text(1), "d");
  EXPECT_EQ(st.row_list[1]->cells[0].fg >> 24, 0xFFu);  // explicit colour
  EXPECT_EQ(st.row_list[0]->cells[0].fg >> 24, 0u);     // the default
  EXPECT_EQ(st.cursor_col, 2);
  EXPECT_EQ(st.cursor_row, 1);
  EXPECT_EQ(st.palette.size(), 256u);
  EXPECT_EQ(st.search.count, 0u);
}

TEST(Frames, IncrementalAndUnchanged) {
  Rig r(4, 2);
  auto f = full_frame(r, "ab\r\ncd");
  FrameState st;
  ASSERT_TRUE(st.apply(f));
  auto row0 = st.row_list[0];
  // Current reader: a bare header saying nothing changed.
  std::vector<uint8_t> buf;
  ASSERT_TRUE(r.t().read_frame(st.generation, buf).has_value());
  EXPECT_EQ(buf.size(), 160u);
  EXPECT_EQ(buf[64] & kFrameUnchanged, kFrameUnchanged);
  ASSERT_TRUE(st.apply(buf));
  // One row changes: only its block travels, the other row keeps its record.
  r.feed("X");
  r.sync();
  ASSERT_TRUE(r.t().read_frame(st.generation, buf).has_value());
  uint32_t blocks = uint32_t(buf[96]) | uint32_t(buf[97]) << 8;
  EXPECT_EQ(blocks, 1u);
  EXPECT_EQ(buf[64] & kFrameFull, 0);
  ASSERT_TRUE(st.apply(buf));
  EXPECT_EQ(st.row_list[0], row0);
  EXPECT_EQ(st.row_list[1]->text(2), "X");
  // A resize makes readers start over.
  ASSERT_EQ(r.t().resize(GridSize{5, 3, 8, 17}.packed()), TermStatus::done);
  r.sync();
  ASSERT_TRUE(r.t().read_frame(st.generation, buf).has_value());
  EXPECT_EQ(buf[64] & kFrameFull, kFrameFull);
  ASSERT_TRUE(st.apply(buf));
  EXPECT_EQ(st.rows, 3);
}

TEST(Frames, RefusesBrokenFrames) {
  Rig r(4, 2);
  auto f = full_frame(r, "ab");
  FrameState st;
  auto bad = f;
  bad[0] = 'X';
  EXPECT_FALSE(st.apply(bad));
  bad = f;
  bad.resize(f.size() - 8);
  EXPECT_FALSE(st.apply(bad));
  EXPECT_EQ(st.generation, 0u);
  // An incremental frame for another base is refused.
  ASSERT_TRUE(st.apply(f));
  r.feed("c");
  r.sync();
  std::vector<uint8_t> inc;
  ASSERT_TRUE(r.t().read_frame(st.generation, inc).has_value());
  FrameState other;
  EXPECT_FALSE(other.apply(inc));
}

TEST(Frames, SelectionSearchAndOverlay) {
  Rig r(10, 2);
  r.feed("foo bar foo");
  ASSERT_EQ(r.t().perform(op::Search{0, "foo"}), TermStatus::done);
  ASSERT_EQ(r.t().perform(op::Search{1, ""}), TermStatus::done);
  ASSERT_EQ(r.t().perform(op::SelectRange{4, 0, 6, 0}), TermStatus::done);
  ASSERT_EQ(r.t().perform(op::SetOverlay{7, WipedBytes("ka")}), TermStatus::done);
  r.sync();
  std::vector<uint8_t> buf;
  ASSERT_TRUE(r.t().read_frame(0, buf).has_value());
  FrameState st;
  ASSERT_TRUE(st.apply(buf));
  EXPECT_EQ(st.search.count, 2u);
  EXPECT_TRUE(st.search.has_current);
  EXPECT_EQ(st.row_list[0]->sel_first, 4);
  EXPECT_EQ(st.row_list[0]->sel_last, 6);
  // One of the two matches is the current one.
  const int a = st.row_list[0]->cells[0].flags & 0x30, b = st.row_list[0]->cells[8].flags & 0x30;
  EXPECT_EQ(a | b, 0x30);
  EXPECT_NE(a, b);
  EXPECT_EQ(st.composition, "ka");
  EXPECT_EQ(st.overlay_value, 7u);
}

TEST(Frames, ImagesTravelAsPlacements) {
  Rig r(10, 5);
  // A 2x2 RGBA image, placed at the cursor.
  const std::string rgba = "/wAA//8AAP8A/wD/AP8A/w==";
  r.feed("\x1b_Gf=32,s=2,v=2,i=9,a=T;" + rgba + "\x1b\\");
  r.sync();
  std::vector<uint8_t> buf;
  ASSERT_TRUE(r.t().read_frame(0, buf).has_value());
  FrameState st;
  ASSERT_TRUE(st.apply(buf));
  ASSERT_EQ(st.placements.size(), 1u);
  EXPECT_EQ(st.placements[0].image_id, 9u);
  auto img = r.t().image(9);
  ASSERT_TRUE(img);
  EXPECT_EQ(img->width, 2);
  EXPECT_EQ(img->rgba.size(), 16u);
}

// The capture encodes again only the rows marked changed (or showing another
// line); recorded programs, fed in small pieces with selections, a search, a
// scroll back and a colour change between them, must leave the same rows in
// the store as encoding every row after each piece.
TEST(Frames, RowsEncodedOnlyWhenChangedMatchAFullEncoding) {
  const auto dir = std::filesystem::path(KORVANE_SOURCE_DIR) / "term/vt/tests/data/tmux";
  size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().extension() != ".bin") continue;
    const std::string stem = e.path().stem().string();
    vt::Config cfg;
    ASSERT_EQ(std::sscanf(stem.substr(stem.rfind('.') + 1).c_str(), "%dx%d", &cfg.cols, &cfg.rows), 2) << stem;
    std::ifstream in(e.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto t = std::move(*vt::Terminal::create(cfg));
    FrameStore store;
    FrameCapture capture;
    uint32_t seed = 7;
    auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    size_t pieces = 0;
    for (size_t at = 0; at < bytes.size(); ++pieces) {
      const size_t n = std::min(bytes.size() - at, size_t(1 + next() % 97));
      t->write(std::string_view(bytes).substr(at, n));
      at += n;
      switch (pieces % 23) {
        case 5: (void)t->select_range(1, 0, 3, 1); break;
        case 9: t->clear_selection(); break;
        case 12: t->search_set("e"); break;
        case 15: t->search_end(); break;
        case 17: t->scroll_viewport(-2); break;
        case 19: t->scroll_viewport_bottom(); break;
        case 21: {
          const std::vector<uint32_t> pal(16, 0x102030 + uint32_t(pieces));
          t->set_colors(0xEEEEEE, 0x111111, std::nullopt, pal);
          break;
        }
        default: break;
      }
      SearchStatus search;
      search.count = uint32_t(t->search_match_count());
      ASSERT_TRUE(capture.capture(*t, store, 10000, search));
      FrameStore whole;
      ASSERT_TRUE(FrameCapture().capture(*t, whole, 10000, search));
      t->clear_dirty();
      ASSERT_EQ(store.blocks.size(), whole.blocks.size()) << stem;
      for (size_t y = 0; y < whole.blocks.size(); ++y)
        ASSERT_TRUE(store.blocks[y].second == whole.blocks[y].second) << stem << ": row " << y << " after piece " << pieces;
    }
    ++files;
  }
  EXPECT_GT(files, 10u);
}

}  // namespace
}  // namespace korvane::term

namespace korvane::term {
namespace {

bool generation_passes(Terminal& t, uint64_t g) {
  for (int i = 0; i < 5000 && t.frame_generation() <= g; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return t.frame_generation() > g;
}

// The pace folds only frames no reader has taken yet: with the reader caught
// up, the next output is a frame at once however long the interval is; with
// a frame still unread, more output waits for the interval.
TEST(Frames, PacedOnlyWhileTheReaderIsBehind) {
  TerminalConfig c;
  c.vt.cols = 20;
  c.vt.rows = 4;
  c.frame_interval = std::chrono::minutes(10);
  auto t = Terminal::start(std::move(c));
  ASSERT_TRUE(t);
  ASSERT_TRUE(generation_passes(*t, 0));  // the first frame, at the start
  std::vector<uint8_t> buf;
  auto g = t->read_frame(0, buf);
  ASSERT_TRUE(g);
  ASSERT_EQ(t->feed_blocking("a"), TermStatus::done);
  EXPECT_TRUE(generation_passes(*t, *g));
  const uint64_t unread = t->frame_generation();
  ASSERT_EQ(t->feed_blocking("b"), TermStatus::done);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(t->frame_generation(), unread);
  g = t->read_frame(*g, buf);
  ASSERT_TRUE(g);
  ASSERT_EQ(t->feed_blocking("c"), TermStatus::done);
  EXPECT_TRUE(generation_passes(*t, *g));
  t->close();
  t->join();
}

}  // namespace
}  // namespace korvane::term
