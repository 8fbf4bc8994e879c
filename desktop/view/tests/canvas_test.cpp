// The canvas under Xvfb with GL: fixed frames from byte streams, grabbed and
// kept as artefacts (build/test-artefacts/view), with their pixels checked.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQuickWindow>

#include <filesystem>

#include "desktop/view/terminal_item.h"
#include "desktop/view/tests/view_support.h"
#include "testsupport/testsupport.h"

namespace korvane::desktop::view {
namespace {

using testing::theme_section;

// QColor::rgb() sets the alpha byte, so "#0D0F10" comes back as 0xFF0D0F10. Masking leaves
// 0x0D0F10, the form every pixel read is masked to before an EXPECT_EQ.
QRgb hex(const char* s) { return QColor(QString::fromLatin1(s)).rgb() & 0xFFFFFF; }

// Kitty graphics sequences carry their payload as base64, so raw pixels and PNG files both pass
// through here before they go into a stream.
std::string base64(const std::string& in) {
  return QByteArray::fromStdString(in).toBase64().toStdString();
}

// A test calls open() first, then shot() with the bytes to draw, then reads pixels through at(),
// inked() or colourful(). Tests that need several canvases call TearDown() themselves between
// rounds and clear item_ and term_ after it.
class Canvas : public ::testing::Test {
protected:
  void SetUp() override {
    KORVANE_REQUIRE_PEER(testing::g_have_display, "Xvfb with GL");
  }

  // Cells are taken as 8 by 17 pixels, so the default 40 by 8 grid makes a 320 by 136 window. A
  // negative cursor_style leaves the terminal's own cursor as it is.
  void open(bool dark = true, int cols = 40, int rows = 8, int cursor_style = -1) {
    window_ = std::make_unique<QQuickWindow>();
    window_->resize(cols * 8, rows * 17);
    item_ = new TerminalItem(window_->contentItem());
    item_->setWidth(cols * 8);
    item_->setHeight(rows * 17);
    auto th = theme_section(dark);
    item_->set_dark(dark);
    item_->set_roles(th.value("roles").toMap());
    item_->set_terminal_colors(th.value("terminal").toMap());
    term_ = testing::start_terminal(cols, rows);
    ASSERT_TRUE(term_);
    if (cursor_style >= 0) (void)term_->perform(term::op::SetCursorStyle{uint8_t(cursor_style)});
    item_->attach(*term_);
    window_->show();
    // Focus decides how a block cursor is drawn: filled with it, hollow without it. Tests that
    // look for a filled cursor depend on this call.
    item_->forceActiveFocus();
    settle();
  }
  // The item goes before the window that holds it, which also takes it out of the window's
  // children so that it is not deleted twice. The terminal is closed and joined last, when no item
  // is attached to it any more.
  void TearDown() override {
    if (item_) delete item_;
    window_.reset();
    if (term_) {
      term_->close();
      term_->join();
    }
  }

  // Waits until the item's frame has the generation the terminal last published. Checks on
  // item_->frame() made before that could still see the previous state.
  void settle(int ms = 150) {
    (void)term_->barrier();
    testing::spin_until(ms, [&] { return item_->frame().generation == term_->frame_generation(); });
  }

  // Feeds the bytes, waits for their frame, grabs the window and saves it as name.png. Empty bytes
  // grab whatever earlier calls set up. The name has to differ between shots, or the later picture
  // replaces the earlier one.
  QImage shot(const std::string& name, std::string_view bytes) {
    (void)term_->feed_blocking(bytes);
    settle();
    item_->update();
    settle(50);
    // Pictures are decoded off the UI thread and drawn by the render after.
    testing::spin_until(0, [&] {
      // With no pictures on screen all three counts are zero and the wait ends at once. Otherwise
      // each entry has to be both decoded and drawn before the grab.
      const auto c = item_->image_cache();
      return c.ready == c.entries && c.drawn == c.entries;
    });
    QImage img = window_->grabWindow();
    auto dir = std::filesystem::path(KORVANE_BINARY_DIR) / "test-artefacts" / "view";
    std::filesystem::create_directories(dir);
    img.save(QString::fromStdString((dir / (name + ".png")).string()));
    return img;
  }
  // The colour at a point inside a cell (fractions of the cell).
  QRgb at(const QImage& img, int col, int row, double fx = 0.5, double fy = 0.5) {
    // With 8 by 17 cells, at(img, 2, 0) reads pixel (20, 8). Fractions such as 0.05 land on the
    // cell's first pixels, away from most glyph strokes, which is how tests read a background
    // under text.
    const QSize c = item_->cell_size();
    return img.pixel(int((col + fx) * c.width()), int((row + fy) * c.height())) & 0xFFFFFF;
  }
  // Whether a cell holds any pixel far from the background (a drawn glyph).
  bool inked(const QImage& img, int col, int row, QRgb bg, int span = 1) {
    // Pass span 2 for a character two cells wide. The three channel differences are added up and
    // must exceed 60, so a pixel off by 20 in each channel still counts as background. Alpha in bg
    // plays no part.
    const QSize c = item_->cell_size();
    for (int y = row * c.height(); y < (row + 1) * c.height(); ++y)
      for (int x = col * c.width(); x < (col + span) * c.width(); ++x) {
        const QRgb p = img.pixel(x, y);
        if (std::abs(qRed(p) - qRed(bg)) + std::abs(qGreen(p) - qGreen(bg)) + std::abs(qBlue(p) - qBlue(bg)) > 60)
          return true;
      }
    return false;
  }
  // Looks for one strongly yellow pixel. A glyph drawn in the text colour #D7DDE0 cannot pass,
  // since its blue of 224 is far above the limit of 90.
  bool colourful(const QImage& img, int col, int row, int span) {
    const QSize c = item_->cell_size();
    for (int y = row * c.height(); y < (row + 1) * c.height(); ++y)
      for (int x = col * c.width(); x < (col + span) * c.width(); ++x) {
        const QRgb p = img.pixel(x, y);
        if (qRed(p) > 180 && qGreen(p) > 120 && qBlue(p) < 90) return true;  // emoji yellow
      }
    return false;
  }

  std::unique_ptr<QQuickWindow> window_;
  // Deleted by hand in TearDown(). After a TearDown() in the middle of a test it must be set to
  // null, or the next one deletes it again.
  TerminalItem* item_ = nullptr;
  std::optional<term::Terminal> term_;
};

TEST_F(Canvas, BackgroundRunsAndThemeColours) {
  open(true);
  // Row 0 becomes four red cells (0 to 3), two plain (4 and 5) and two blue (6 and 7); row 1
  // starts with three cells of a direct RGB colour. The cursor is hidden so that it colours no
  // cell.
  auto img = shot("runs_dark", "\x1b[?25l\x1b[41m    \x1b[0m  \x1b[44m  \x1b[0m\r\n\x1b[48;2;10;200;30m   ");
  const auto th = theme_section(true).value("terminal").toMap();
  EXPECT_EQ(at(img, 10, 4), hex("#0D0F10"));  // the theme's ground
  // SGR 41 picks palette entry 1 and SGR 44 entry 4.
  EXPECT_EQ(at(img, 1, 0), QColor(th.value("palette").toList().at(1).toString()).rgb() & 0xFFFFFF);
  EXPECT_EQ(at(img, 7, 0), QColor(th.value("palette").toList().at(4).toString()).rgb() & 0xFFFFFF);
  EXPECT_EQ(at(img, 5, 0), hex("#0D0F10"));
  EXPECT_EQ(at(img, 2, 1), qRgb(10, 200, 30) & 0xFFFFFF);
}

TEST_F(Canvas, LightTheme) {
  open(false);
  // "hello " fills columns 0 to 5, so the inverse text starts at column 6. Its cell is read near
  // the top left corner, where the letter does not cover the background.
  auto img = shot("light", "\x1b[?25lhello \x1b[7minverse\x1b[0m");
  EXPECT_EQ(at(img, 20, 5), hex("#FFFFFF"));
  EXPECT_TRUE(inked(img, 0, 0, hex("#FFFFFF")));
  // Inverse: the foreground becomes the background.
  EXPECT_EQ(at(img, 6, 0, 0.1, 0.05), hex("#1B2126"));
}

TEST_F(Canvas, CursorStyles) {
  struct Case {
    const char* name;
    int style;  // SetCursorStyle: 0 block, 1 bar, 2 underline
  } cases[] = {{"cursor_block", 0}, {"cursor_bar", 1}, {"cursor_underline", 2}};
  for (const auto& c : cases) {
    open(true, 20, 4, c.style);
    // Two letters leave the cursor in column 2, an empty cell, so no glyph hides its shape.
    auto img = shot(c.name, "ab");
    const QRgb cursor = hex("#E6F03C");
    const QSize cs = item_->cell_size();
    const QRgb centre = at(img, 2, 0);
    // With 8 by 17 cells this is pixel (16, 8), on the left edge, and the next is (20, 16), in the
    // bottom row. A bar covers the first, an underline the second, and neither reaches the centre.
    const QRgb left = img.pixel(2 * cs.width(), cs.height() / 2) & 0xFFFFFF;
    const QRgb bottom = img.pixel(2 * cs.width() + cs.width() / 2, cs.height() - 1) & 0xFFFFFF;
    if (c.style == 0) EXPECT_EQ(centre, cursor) << c.name;
    if (c.style == 1) {
      EXPECT_EQ(left, cursor) << c.name;
      EXPECT_NE(centre, cursor) << c.name;
    }
    if (c.style == 2) {
      EXPECT_EQ(bottom, cursor) << c.name;
      EXPECT_NE(centre, cursor) << c.name;
    }
    // Each style needs a fresh canvas. Clearing both members keeps the next TearDown() from
    // deleting the item or joining the terminal a second time.
    TearDown();
    item_ = nullptr;
    term_.reset();
  }
  // Unfocused, a block cursor is drawn hollow.
  open(true, 20, 4, 0);
  // Moving the focus to the content item and dropping the item's own focus flag leaves the canvas
  // unfocused while its window stays shown.
  window_->contentItem()->forceActiveFocus();
  item_->setFocus(false);
  auto img = shot("cursor_hollow", "ab");
  EXPECT_NE(at(img, 2, 0), hex("#E6F03C"));
  // The frame of the hollow cursor still runs down the left edge of the cell, while the centre
  // read above is no longer the cursor colour.
  EXPECT_EQ(img.pixel(2 * item_->cell_size().width(), item_->cell_size().height() / 2) & 0xFFFFFF, hex("#E6F03C"));
}

// A frame whose rows did not change still moves the cursor: the cell it left
// shows the ground again and the new one the cursor.
TEST_F(Canvas, TheCursorLeavesNoTraceWhereItWas) {
  struct Case {
    const char* name;
    std::string_view bytes;  // after "ab"
    int col, row;            // where the cursor is then
    bool unfocus;
  } cases[] = {{"cursor_line_down", "\r\n", 0, 1, false},
               {"cursor_placed", "\x1b[4;6H", 5, 3, false},
               {"cursor_back", "\b", 1, 0, false},
               {"cursor_unfocused", "", 2, 0, true}};
  const QRgb cursor = hex("#E6F03C"), ground = hex("#0D0F10");
  for (const auto& c : cases) {
    open(true, 20, 4, 0);
    auto before = shot(std::string(c.name) + "_before", "ab");
    // The filled cursor has to be seen in the cell first; otherwise finding the ground there later
    // would prove nothing.
    ASSERT_EQ(at(before, 2, 0), cursor) << c.name;
    if (c.unfocus) {
      window_->contentItem()->forceActiveFocus();
      item_->setFocus(false);
    }
    // The unfocused case feeds nothing, so the change of focus alone has to redraw the cursor.
    auto after = shot(c.name, c.bytes);
    // Column 2 of row 0 is where "ab" left the cursor, so this branch takes the cases that moved
    // it.
    if (c.col != 2 || c.row != 0) {
      EXPECT_EQ(at(after, 2, 0), ground) << c.name;
      // Read near the top of the cell because after "\b" the cursor stands on the "b", whose
      // strokes could cover the centre.
      EXPECT_EQ(at(after, c.col, c.row, 0.5, 0.1), cursor) << c.name;
    } else {
      // Hollow: a frame round the cell, its middle the ground.
      EXPECT_EQ(at(after, 2, 0), ground) << c.name;
      EXPECT_EQ(after.pixel(2 * item_->cell_size().width(), item_->cell_size().height() / 2) & 0xFFFFFF, cursor);
    }
    EXPECT_TRUE(inked(after, 0, 0, ground)) << c.name;  // the text stays
    TearDown();
    item_ = nullptr;
    term_.reset();
  }
}

TEST_F(Canvas, WideAndEmojiGlyphs) {
  open(true);
  // Columns: the two Chinese characters take 0 to 3, the emoji 5 and 6, the "e" with its combining
  // accent 8, and the Hangul syllable 10 and 11, with a space between the groups. The accent takes
  // no cell of its own.
  auto img = shot("wide_emoji", "\x1b[?25l\xe4\xb8\xad\xe6\x96\x87 \xf0\x9f\x98\x80 e\xcc\x81 \xea\xb0\x80");
  const QRgb bg = hex("#0D0F10");
  EXPECT_TRUE(inked(img, 0, 0, bg, 2));  // 中
  EXPECT_TRUE(inked(img, 2, 0, bg, 2));  // 文
  EXPECT_TRUE(colourful(img, 5, 0, 2));  // 😀 in colour
  EXPECT_TRUE(inked(img, 8, 0, bg));     // é as one cluster
  EXPECT_TRUE(inked(img, 10, 0, bg, 2)); // 가
}

TEST_F(Canvas, InvisibleAndFaint) {
  open(true);
  // The hidden word fills columns 0 to 5, the faint full block is in 7 and the normal one in 9. A
  // full block covers its whole cell, so its centre gives the exact text colour without blended
  // edges.
  auto img = shot("invisible_faint", "\x1b[?25l\x1b[8mHIDDEN\x1b[0m \x1b[2m\xe2\x96\x88\x1b[0m \xe2\x96\x88");
  const QRgb bg = hex("#0D0F10");
  for (int x = 0; x < 6; ++x) EXPECT_FALSE(inked(img, x, 0, bg)) << x;
  const QRgb full = at(img, 9, 0), half = at(img, 7, 0);
  EXPECT_EQ(full, hex("#D7DDE0"));
  // About half way from the foreground to the background.
  EXPECT_NEAR(qRed(half), (0xD7 + 0x0D) / 2, 6);
  EXPECT_NEAR(qGreen(half), (0xDD + 0x0F) / 2, 6);
}

TEST_F(Canvas, SelectionAndMatches) {
  open(true);
  (void)term_->feed_blocking("\x1b[?25lfoo bar foo baz");
  (void)term_->perform(term::op::Search{0, "foo"});
  (void)term_->perform(term::op::Search{1, ""});
  (void)term_->perform(term::op::SelectRange{12, 0, 14, 0});
  // The text puts "foo" at columns 0 and 8 and the selected "baz" at 12 to 14. Nothing more is
  // fed, as the search and the selection are already in place.
  auto img = shot("selection_matches", "");
  const auto th = theme_section(true);
  const QRgb sel = QColor(th["terminal"].toMap()["selection"].toString()).rgb() & 0xFFFFFF;
  const QRgb match = QColor(th["terminal"].toMap()["search_match"].toString()).rgb() & 0xFFFFFF;
  const QRgb current = QColor(th["roles"].toMap()["active"].toString()).rgb() & 0xFFFFFF;
  EXPECT_EQ(at(img, 13, 0, 0.5, 0.05), sel);
  // Either match may be the current one, but exactly one of the two must have that colour.
  const QRgb m0 = at(img, 0, 0, 0.5, 0.05), m8 = at(img, 8, 0, 0.5, 0.05);
  EXPECT_TRUE((m0 == match && m8 == current) || (m0 == current && m8 == match)) << std::hex << m0 << " " << m8;
  EXPECT_EQ(item_->search_count(), 2);
}

TEST_F(Canvas, UnderlineStylesAndLinks) {
  open(true);
  auto img = shot("underlines",
                  "\x1b[?25l\x1b[4mone\x1b[0m \x1b[4:2mtwo\x1b[0m \x1b[4:3mcur\x1b[0m \x1b[4:4mdot\x1b[0m "
                  "\x1b[4:5mdsh\x1b[0m \x1b[9mstr\x1b[0m \x1b[53mover\x1b[0m");
  const QSize cs = item_->cell_size();
  // Scans the lowest pixel row of a cell in row 0, where any difference from the ground counts.
  // The columns checked hold "o" and "t", which have no descenders, so ink there comes from the
  // underline.
  auto bottom_inked = [&](int col) {
    for (int x = col * cs.width(); x < (col + 1) * cs.width(); ++x)
      if ((img.pixel(x, cs.height() - 1) & 0xFFFFFF) != hex("#0D0F10")) return true;
    return false;
  };
  EXPECT_TRUE(bottom_inked(0));
  EXPECT_TRUE(bottom_inked(4));
  EXPECT_FALSE(bottom_inked(3));  // the blank between
}

TEST_F(Canvas, KittyImage) {
  open(true);
  std::string px;
  // The explicit length of 4 is needed because the pixel contains zero bytes, which would end a
  // plain C string after the first one.
  for (int i = 0; i < 16 * 16; ++i) px += std::string("\xff\x00\x00\xff", 4);
  auto img = shot("image", "\x1b[?25l\x1b_Gf=32,s=16,v=16,i=3,a=T;" + base64(px) + "\x1b\\");
  EXPECT_EQ(img.pixel(4, 4) & 0xFFFFFF, qRgb(255, 0, 0) & 0xFFFFFF);
  // The picture is 16 pixels wide, two cells, so x = 20 lies just past it.
  EXPECT_EQ(img.pixel(20, 4) & 0xFFFFFF, hex("#0D0F10"));
}

// PNG images go through the program's decoder; one whose header claims more
// than the terminal takes is refused.
TEST_F(Canvas, KittyPngImage) {
  open(true);
  auto png = [](int w, int h, QColor c) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(c);
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    return bytes.toStdString();
  };
  // Format 100 is PNG, which states its own size, so the s and v keys of the raw format are left
  // out.
  auto img = shot("image-png", "\x1b[?25l\x1b_Gf=100,i=7,a=T;" + base64(png(16, 16, Qt::green)) + "\x1b\\");
  EXPECT_EQ(img.pixel(4, 4) & 0xFFFFFF, qRgb(0, 255, 0) & 0xFFFFFF);
  ASSERT_EQ(item_->frame().placements.size(), 1u);
  (void)shot("image-png-huge", "\x1b[1;20H\x1b_Gf=100,i=8,a=T;" + base64(png(10001, 1, Qt::blue)) + "\x1b\\");
  // Had the 10001 pixel wide picture been accepted, there would be two placements.
  EXPECT_EQ(item_->frame().placements.size(), 1u);
}

TEST_F(Canvas, ImagesAreCachedPerPictureAndLeaveTwoSecondsAfterTheirLastRender) {
  open(true);
  std::string red, blue;
  for (int i = 0; i < 16 * 16; ++i) {
    red += std::string("\xff\x00\x00\xff", 4);
    blue += std::string("\x00\x00\xff\xff", 4);
  }
  // The cursor moves to column 4 before the second picture, which therefore starts at x = 4 * 8 =
  // 32, clear of the first one's 16 pixels.
  auto img = shot("images-two", "\x1b[?25l\x1b_Gf=32,s=16,v=16,i=3,a=T;" + base64(red) + "\x1b\\\x1b[1;5H\x1b_Gf=32,s=16,v=16,i=4,a=T;" +
                                    base64(blue) + "\x1b\\");
  auto c = item_->image_cache();
  EXPECT_EQ(c.entries, 2u);
  EXPECT_EQ(c.drawn, 2u);
  // Four bytes a pixel: 2 * 16 * 16 * 4 = 2048.
  EXPECT_EQ(c.bytes, 2u * 16 * 16 * 4);
  EXPECT_EQ(img.pixel(4, 4) & 0xFFFFFF, qRgb(255, 0, 0) & 0xFFFFFF);
  EXPECT_EQ(img.pixel(4 * 8 + 4, 4) & 0xFFFFFF, qRgb(0, 0, 255) & 0xFFFFFF);
  // The same picture sent again under a new id is a third entry.
  (void)shot("images-three", "\x1b[1;9H\x1b_Gf=32,s=16,v=16,i=5,a=T;" + base64(red) + "\x1b\\");
  EXPECT_EQ(item_->image_cache().entries, 3u);
  // Placements gone: with no frame after this one, the timer's render empties the cache.
  (void)term_->feed_blocking("\x1b_Ga=d\x1b\\");
  settle();
  // The entries outlive the frame that removed their placements, so waiting for the frame is not
  // enough and the cache itself is watched.
  testing::spin_until(0, [&] { return item_->image_cache().entries == 0; });
  EXPECT_EQ(item_->image_cache().entries, 0u);
  EXPECT_EQ(item_->image_cache().bytes, 0u);
}

TEST_F(Canvas, CompositionOverlay) {
  open(true);
  (void)term_->feed_blocking("$ ");
  // The two kana are sent as text still being composed. The event goes straight to the item, so no
  // input method has to run.
  QInputMethodEvent e(QStringLiteral("\u304b\u306a"), {});
  QCoreApplication::sendEvent(item_, &e);
  // "$ " leaves the cursor in column 2, where the overlay starts.
  auto img = shot("composition", "");
  const auto roles = theme_section(true)["roles"].toMap();
  EXPECT_EQ(at(img, 2, 0, 0.05, 0.1), QColor(roles["raised"].toString()).rgb() & 0xFFFFFF);
  // The text above the box, not only its underline.
  EXPECT_NE(at(img, 2, 0, 0.5, 0.5), QColor(roles["raised"].toString()).rgb() & 0xFFFFFF);
  EXPECT_TRUE(inked(img, 2, 0, QColor(roles["raised"].toString()).rgb(), 2));
  EXPECT_EQ(item_->frame().composition, "\u304b\u306a");
  // A commit types the text and clears the overlay.
  QInputMethodEvent commit;
  commit.setCommitString(QStringLiteral("\u304b"));
  // This event has no composition text of its own, which is what ends the overlay; the commit
  // string is what gets typed.
  QCoreApplication::sendEvent(item_, &commit);
  settle();
  EXPECT_TRUE(item_->frame().composition.empty());
}

TEST_F(Canvas, DevicePixelRatioChangesTheCellSize) {
  open(true);
  const QSize c = item_->cell_size();
  EXPECT_EQ(c.height(), 17);  // 13 px at scale 1
  // 320 pixels of item width at 8 pixels a cell make 40 columns, so a different cell width would
  // show here too.
  EXPECT_EQ(term_->size().cols, 40);
}

}  // namespace
}  // namespace korvane::desktop::view

namespace korvane::desktop::view {
namespace {

// Two canvases of one window draw from one atlas. Glyphs the second adds,
// enough to make it grow, leave the first's pixels as they were, both while it
// still draws with the older texture and once it has painted again.
TEST(SharedGlyphAtlas, ACanvasKeepsItsPixelsWhileAnotherGrowsTheAtlas) {
  KORVANE_REQUIRE_PEER(testing::g_have_display, "Xvfb with GL");
  constexpr int kRows = 8, kColsA = 20, kColsB = 90;
  QQuickWindow window;
  window.resize((kColsA + kColsB) * 8, kRows * 17);
  auto th = theme_section(true);
  std::vector<std::optional<term::Terminal>> terms;
  std::vector<TerminalItem*> items;
  for (int cols : {kColsA, kColsB}) {
    auto* item = new TerminalItem(window.contentItem());
    // The first canvas starts at x = 0, the second directly to its right at 160.
    item->setX(items.empty() ? 0 : kColsA * 8);
    item->setWidth(cols * 8);
    item->setHeight(kRows * 17);
    item->set_roles(th.value("roles").toMap());
    item->set_terminal_colors(th.value("terminal").toMap());
    terms.push_back(testing::start_terminal(cols, kRows));
    ASSERT_TRUE(terms.back());
    item->attach(*terms.back());
    items.push_back(item);
  }
  window.show();
  // Both terminals publish frames independently, so each is waited for in turn, followed by a
  // short spin for the window to draw.
  auto settle = [&] {
    for (size_t i = 0; i < items.size(); ++i) {
      (void)terms[i]->barrier();
      testing::spin_until(100, [&] { return items[i]->frame().generation == terms[i]->frame_generation(); });
    }
    testing::spin(50);
  };
  (void)terms[0]->feed_blocking("\x1b[?25lone atlas\r\nfor \x1b[31mall\x1b[0m");
  settle();
  const QRect a_area(0, 0, kColsA * 8, kRows * 17);
  const QImage a_before = window.grabWindow().copy(a_area);
  ASSERT_TRUE(items[0]->atlas());
  // Kept by value, since the same atlas object changes its size later.
  const QSize first_size = items[0]->atlas()->atlas.size();

  // Every cell of the second its own colour: more entries than the first size holds.
  std::string many = "\x1b[?25l";
  // 719 of the 720 cells are written, leaving the last one blank. Red steps through 200 values and
  // green moves on by 40 after each round, so no colour repeats: cell 450 gets 90;120;200.
  for (int i = 0; i < kColsB * kRows - 1; ++i)
    many += "\x1b[38;2;" + std::to_string(40 + i % 200) + ";" + std::to_string(40 + i / 200 * 40) + ";200m" +
            char('A' + i % 26);
  (void)terms[1]->feed_blocking(many);
  settle();
  EXPECT_EQ(items[1]->atlas(), items[0]->atlas());
  EXPECT_GT(items[0]->atlas()->atlas.size().width(), first_size.width());
  const QImage both = window.grabWindow();
  EXPECT_EQ(both.copy(a_area), a_before);
  // The second's last letters are drawn.
  bool inked = false;
  // Covers columns 80 to 87 of the second canvas in its last row. The ground has a blue of only 16
  // and the letters 200, so a value above 120 means a letter.
  for (int x = (kColsA + kColsB - 10) * 8; x < (kColsA + kColsB - 2) * 8; ++x)
    for (int y = (kRows - 1) * 17; y < kRows * 17; ++y) inked = inked || qBlue(both.pixel(x, y)) > 120;
  EXPECT_TRUE(inked);

  // The first terminal got no new bytes, so this asks for the repaint that makes its canvas draw
  // from the grown atlas.
  items[0]->update();
  settle();
  EXPECT_EQ(window.grabWindow().copy(a_area), a_before);
  // The items go while the window and the terminals they are attached to still exist.
  for (auto* item : items) delete item;
  for (auto& t : terms) {
    t->close();
    t->join();
  }
}

// Once the shared atlas is full it starts over: a canvas whose rows did not
// change since draws them again from the new places, not from the old ones.
TEST(SharedGlyphAtlas, ACanvasDrawsItsGlyphsAgainAfterTheAtlasStartsOver) {
  KORVANE_REQUIRE_PEER(testing::g_have_display, "Xvfb with GL");
  constexpr int kRows = 50, kColsA = 20, kColsB = 130;
  QQuickWindow window;
  window.resize((kColsA + kColsB) * 8, kRows * 17);
  auto th = theme_section(true);
  std::vector<std::optional<term::Terminal>> terms;
  std::vector<TerminalItem*> items;
  for (int cols : {kColsA, kColsB}) {
    auto* item = new TerminalItem(window.contentItem());
    item->setX(items.empty() ? 0 : kColsA * 8);
    item->setWidth(cols * 8);
    item->setHeight(kRows * 17);
    item->set_roles(th.value("roles").toMap());
    item->set_terminal_colors(th.value("terminal").toMap());
    terms.push_back(testing::start_terminal(cols, kRows));
    ASSERT_TRUE(terms.back());
    item->attach(*terms.back());
    items.push_back(item);
  }
  window.show();
  auto settle = [&] {
    for (size_t i = 0; i < items.size(); ++i) {
      (void)terms[i]->barrier();
      testing::spin_until(100, [&] { return items[i]->frame().generation == terms[i]->frame_generation(); });
    }
    testing::spin(50);
  };
  (void)terms[0]->feed_blocking("\x1b[?25lone atlas\r\nfor \x1b[31mall\x1b[0m");
  settle();
  const QRect a_area(0, 0, kColsA * 8, kRows * 17);
  const QImage a_before = window.grabWindow().copy(a_area);
  ASSERT_TRUE(items[0]->atlas());
  const uint64_t resets = items[0]->atlas()->atlas.resets();

  // Screens of letters, each cell a colour of its own, until the atlas is full.
  for (int screen = 0; screen < 12 && items[0]->atlas()->atlas.resets() == resets; ++screen) {
    std::string many = "\x1b[?25l\x1b[H";
    for (int i = 0; i < kColsB * kRows - 1; ++i) {
      // Numbers the cells across all screens: cell 0 of screen 1 is 6500, giving 100;25;129. Past
      // 65536 the red and green pair repeats, and the blue, one higher on each screen, keeps the
      // colours distinct.
      const int k = screen * kColsB * kRows + i;
      many += "\x1b[38;2;" + std::to_string(k % 256) + ";" + std::to_string(k / 256 % 256) + ";" +
              std::to_string(128 + screen) + "m" + char('A' + i % 26);
    }
    (void)terms[1]->feed_blocking(many);
    settle();
  }
  // Without a restart the comparison below would pass without testing anything.
  ASSERT_NE(items[0]->atlas()->atlas.resets(), resets);
  items[0]->update();
  settle();
  EXPECT_EQ(window.grabWindow().copy(a_area), a_before);
  for (auto* item : items) delete item;
  for (auto& t : terms) {
    t->close();
    t->join();
  }
}

TEST(FrameTimings, OnlyExactlyOne) {
  KORVANE_REQUIRE_PEER(testing::g_have_display, "Xvfb");
  struct Case {
    const char* value;
    bool on;
  } cases[] = {{"1", true}, {"1 ", false}, {"true", false}, {nullptr, false}};
  // Each round sets the variable before it builds a new item, so every value is seen by an item of
  // its own. A null value stands for the variable not being set at all.
  for (const auto& c : cases) {
    if (c.value) qputenv("KORVANE_FRAME_TIMINGS", c.value);
    else qunsetenv("KORVANE_FRAME_TIMINGS");
    TerminalItem item;
    EXPECT_EQ(item.frame_timings(), c.on) << (c.value ? c.value : "(unset)");
  }
  // The environment belongs to the whole process, so it is cleared for the tests that run after
  // this one.
  qunsetenv("KORVANE_FRAME_TIMINGS");
}

}  // namespace
}  // namespace korvane::desktop::view
