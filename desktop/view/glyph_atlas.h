#pragma once
// Rasterised cell text in one texture: each entry is a text drawn in one
// colour and style into a box of whole cells, at device pixels. Fallback
// fonts (CJK, colour emoji) come through the font system; emoji are drawn
// from the colour emoji font so they keep their colours.
#include <QFont>
#include <QHash>
#include <QImage>
#include <QRect>
#include <QString>

#include <cstdint>

namespace korvane::desktop::view {

class GlyphAtlas {
public:
  static constexpr int kSize = 2048;

  struct Key {
    QString text;
    uint32_t rgb = 0;
    uint8_t style = 0;  // 1 bold, 2 italic
    uint16_t width = 0;  // device pixels of the box
    bool operator==(const Key&) const = default;
  };

  // Font pixel size and cell size in device pixels; a change empties the atlas.
  void configure(const QString& family, qreal pixel_size, int cell_width, int cell_height, qreal ascent);
  // The entry's rectangle in the atlas; an empty rect when nothing could be drawn.
  QRect lookup(const Key& key);
  const QImage& image() const { return image_; }
  uint64_t version() const { return version_; }  // changes whenever pixels change
  size_t entries() const { return map_.size(); }

private:
  void reset();
  QFont font_for(const Key& key) const;

  QString family_;
  qreal pixel_size_ = 13;
  int cell_w_ = 8, cell_h_ = 17;
  qreal ascent_ = 13;
  QImage image_;
  QHash<QString, QRect> map_;
  int shelf_x_ = 0, shelf_y_ = 0;
  uint64_t version_ = 0;
};

// True for text that should use the colour emoji font.
bool is_emoji(const QString& text);

}  // namespace korvane::desktop::view
