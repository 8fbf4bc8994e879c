// The glyph atlas: entries keep their place and pixels while it grows, it
// starts over once full at its largest size, and one atlas serves every
// terminal of a window drawn at the same metrics.
#include <gtest/gtest.h>

#include <QImage>

#include "desktop/view/glyph_atlas.h"

namespace korvane::desktop::view {
namespace {

// Big cells, so that filling the atlas takes few entries.
constexpr int kCell = 40;
GlyphAtlas::Key glyph(uint32_t cp, uint32_t rgb) { return GlyphAtlas::Key{QString(), rgb, 0, kCell, cp}; }

TEST(GlyphAtlas, GrowsKeepingEveryEntryInPlace) {
  GlyphAtlas a;
  a.configure(QStringLiteral("JetBrains Mono"), 30, kCell, kCell, 30);
  ASSERT_EQ(a.size(), QSize(GlyphAtlas::kFirstSize, GlyphAtlas::kFirstSize));
  const QRect first = a.lookup(glyph('A', 0xFFFFFF));
  ASSERT_FALSE(first.isEmpty());
  const QImage before = a.image().copy(first);
  // Distinct colours of one letter until the atlas has doubled twice.
  std::vector<std::pair<GlyphAtlas::Key, QRect>> seen;
  for (uint32_t i = 1; a.size().width() < GlyphAtlas::kFirstSize * 4; ++i) {
    auto k = glyph('B', i);
    seen.emplace_back(k, a.lookup(k));
    ASSERT_LT(i, 100000u);
  }
  EXPECT_EQ(a.resets(), 1u);  // only the first configure
  EXPECT_EQ(a.lookup(glyph('A', 0xFFFFFF)), first);
  EXPECT_EQ(a.image().copy(first), before);
  for (auto& [k, r] : seen) EXPECT_EQ(a.lookup(k), r);
  // No two entries overlap.
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_FALSE(seen[i].second.intersects(seen[i - 1].second)) << i;
}

TEST(GlyphAtlas, StartsOverWhenFullAtItsLargestSize) {
  GlyphAtlas a;
  a.configure(QStringLiteral("JetBrains Mono"), 30, kCell, kCell, 30);
  const uint64_t resets = a.resets();
  uint32_t i = 0;
  while (a.resets() == resets) {
    ASSERT_FALSE(a.lookup(glyph('x', ++i)).isEmpty());
    ASSERT_LT(i, 200000u);
  }
  EXPECT_EQ(a.size().width(), GlyphAtlas::kFirstSize);
  EXPECT_EQ(a.entries(), 1u);  // the one that did not fit, drawn again from the start
  // Wider than the first size: it grows at once to hold it.
  const QRect wide = a.lookup(GlyphAtlas::Key{QStringLiteral("wide"), 1, 0, uint16_t(GlyphAtlas::kFirstSize * 3), 0});
  EXPECT_EQ(wide.width(), GlyphAtlas::kFirstSize * 3);
  EXPECT_TRUE(QRect(QPoint(0, 0), a.size()).contains(wide));
  EXPECT_TRUE(a.lookup(GlyphAtlas::Key{QStringLiteral("w"), 1, 0, uint16_t(GlyphAtlas::kSize + 1), 0}).isEmpty());
}

TEST(SharedAtlas, OnePerWindowAndMetrics) {
  int w1 = 0, w2 = 0;
  const QString f = QStringLiteral("JetBrains Mono");
  auto a = shared_atlas(&w1, f, 13, 8, 17, 13);
  EXPECT_EQ(shared_atlas(&w1, f, 13, 8, 17, 13), a);
  EXPECT_NE(shared_atlas(&w2, f, 13, 8, 17, 13), a);
  EXPECT_NE(shared_atlas(&w1, f, 26, 16, 34, 26), a);
  // It goes with its last holder.
  std::weak_ptr<SharedAtlas> gone = a;
  a.reset();
  EXPECT_TRUE(gone.expired());
}

}  // namespace
}  // namespace korvane::desktop::view
