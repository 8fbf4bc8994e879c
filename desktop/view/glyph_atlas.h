#pragma once
// Rasterised cell text in one texture: each entry is a text drawn in one
// colour and style into a box of whole cells, at device pixels. Fallback
// fonts (CJK, colour emoji) come through the font system; emoji are drawn
// from the colour emoji font so they keep their colours.
#include <QFont>
#include <QImage>
#include <QRect>
#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>

class QQuickWindow;
class QSGTexture;

namespace korvane::desktop::view {

class GlyphAtlas {
public:
  // It starts small and doubles when full, up to kSize square; full at that
  // size, it starts over. Entries keep their place when it grows.
  static constexpr int kSize = 2048;
  static constexpr int kFirstSize = 256;

  struct Key {
    QString text;        // empty when cp holds the one code point
    uint32_t rgb = 0;
    uint8_t style = 0;   // 1 bold, 2 italic
    uint16_t width = 0;  // device pixels of the box
    uint32_t cp = 0;
    bool operator==(const Key&) const = default;
  };

  // Font pixel size and cell size in device pixels; a change empties the atlas.
  void configure(const QString& family, qreal pixel_size, int cell_width, int cell_height, qreal ascent);
  // The entry's rectangle in the atlas; an empty rect when nothing could be drawn.
  QRect lookup(const Key& key);
  const QImage& image() const { return image_; }
  QSize size() const { return image_.size(); }
  uint64_t version() const { return version_; }  // changes whenever pixels change
  uint64_t resets() const { return resets_; }    // changes when entries were dropped
  size_t entries() const { return map_.size(); }

private:
  void reset();
  bool grow();
  QFont font_for(const QString& text, uint8_t style) const;

  QString family_;
  qreal pixel_size_ = 13;
  int cell_w_ = 8, cell_h_ = 17;
  qreal ascent_ = 13;
  QImage image_;
  struct KeyHash {
    size_t operator()(const Key& k) const noexcept;
  };
  std::unordered_map<Key, QRect, KeyHash> map_;
  int shelf_x_ = 0, shelf_y_ = 0;
  uint64_t version_ = 0;
  uint64_t resets_ = 0;
};

// One atlas and its texture for every terminal of a window drawn at the same
// font and cell size: the glyphs are rasterised, stored and uploaded once
// rather than once per terminal. Used on the UI thread and in the paint step
// (which runs while the UI thread waits).
class SharedAtlas {
public:
  GlyphAtlas atlas;
  // The texture of the atlas's pixels as they are now, for a canvas that
  // drew with `held` until now (let go of here).
  QSGTexture* take(QQuickWindow* window, QSGTexture* held);
  // A canvas no longer draws with `held`. A texture older than the atlas's
  // pixels lives until no canvas draws with it: then it is returned, for the
  // caller to delete where the render thread no longer uses it.
  [[nodiscard]] QSGTexture* release(QSGTexture* held);
  ~SharedAtlas();

private:
  QSGTexture* current_ = nullptr;
  uint64_t current_version_ = 0;
  std::map<QSGTexture*, int> users_;
};
// The window's atlas for these metrics, made on first use; it goes with its last holder.
std::shared_ptr<SharedAtlas> shared_atlas(const void* window, const QString& family, qreal pixel_size, int cell_width,
                                          int cell_height, qreal ascent);

// True for text that should use the colour emoji font.
bool is_emoji(const QString& text);

}  // namespace korvane::desktop::view
