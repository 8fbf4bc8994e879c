#include "desktop/view/glyph_atlas.h"

#include <QPainter>

namespace korvane::desktop::view {

bool is_emoji(const QString& text) {
  for (auto it = text.begin(); it != text.end(); ++it) {
    uint32_t cp = it->unicode();
    if (it->isHighSurrogate() && it + 1 != text.end()) {
      cp = QChar::surrogateToUcs4(*it, *(it + 1));
      ++it;
    }
    if (cp == 0xFE0F || (cp >= 0x1F000 && cp <= 0x1FAFF) || (cp >= 0x2600 && cp <= 0x27BF && text.size() > 1))
      return true;
  }
  return false;
}

void GlyphAtlas::configure(const QString& family, qreal pixel_size, int cell_width, int cell_height, qreal ascent) {
  if (family == family_ && pixel_size == pixel_size_ && cell_width == cell_w_ && cell_height == cell_h_ &&
      !image_.isNull())
    return;
  family_ = family;
  pixel_size_ = pixel_size;
  cell_w_ = cell_width;
  cell_h_ = cell_height;
  ascent_ = ascent;
  reset();
}

void GlyphAtlas::reset() {
  image_ = QImage(kSize, kSize, QImage::Format_ARGB32_Premultiplied);
  image_.fill(Qt::transparent);
  map_.clear();
  shelf_x_ = 0;
  shelf_y_ = 0;
  ++version_;
}

QFont GlyphAtlas::font_for(const Key& key) const {
  QFont f;
  if (is_emoji(key.text)) f.setFamilies({QStringLiteral("Noto Color Emoji"), family_});
  else f.setFamilies({family_, QStringLiteral("Noto Sans Mono CJK SC"), QStringLiteral("Noto Sans CJK SC")});
  f.setPixelSize(std::max(1, int(pixel_size_ + 0.5)));
  f.setWeight(key.style & 1 ? QFont::Bold : QFont::Normal);
  f.setItalic(key.style & 2);
  f.setStyleStrategy(QFont::PreferAntialias);
  f.setHintingPreference(QFont::PreferNoHinting);
  return f;
}

QRect GlyphAtlas::lookup(const Key& key) {
  const QString id = key.text + QChar(0) + QString::number(key.rgb, 16) + QChar(0) + QString::number(key.style) +
                     QChar(0) + QString::number(key.width);
  if (auto it = map_.constFind(id); it != map_.constEnd()) return *it;
  const int w = std::max<int>(key.width, 1), h = cell_h_;
  if (w > kSize) return {};
  if (shelf_x_ + w > kSize) {
    shelf_x_ = 0;
    shelf_y_ += h + 1;
  }
  if (shelf_y_ + h > kSize) reset();  // full: start over, the caller re-asks every frame
  const QRect r(shelf_x_, shelf_y_, w, h);
  shelf_x_ += w + 1;
  {
    QPainter p(&image_);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(r, Qt::transparent);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.setClipRect(r);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QFont f = font_for(key);
    p.setFont(f);
    p.setPen(QColor::fromRgb(key.rgb));
    if (is_emoji(key.text)) {
      // Colour emoji come as fixed-size bitmaps: scale them into the box.
      QFont big = f;
      big.setPixelSize(std::max(1, h - 2));
      p.setFont(big);
      p.drawText(r, Qt::AlignCenter, key.text);
    } else {
      p.drawText(QPointF(r.x(), r.y() + ascent_), key.text);
    }
  }
  map_.insert(id, r);
  ++version_;
  return r;
}

}  // namespace korvane::desktop::view
