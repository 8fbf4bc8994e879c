/*
 * Draws cell text once into a growing image and shares it, with its texture, between the canvases
 * of a window. lookup() packs entries left to right on shelves one cell high; a full image
 * doubles, and at the largest size is emptied. Every change of pixels raises the version, which
 * take() compares to decide on a new upload. SharedAtlas counts the canvases per texture, so an
 * outdated one stays until its last user lets go.
 */
#include "desktop/view/glyph_atlas.h"

#include <QPainter>
#include <QQuickWindow>
#include <QSGTexture>

#include <map>
#include <mutex>
#include <tuple>

namespace korvane::desktop::view {

QSGTexture* SharedAtlas::take(QQuickWindow* window, QSGTexture* held) {
  if (!current_ || current_version_ != atlas.version()) {
    QSGTexture* old = current_;
    current_ = window->createTextureFromImage(atlas.image(), QQuickWindow::TextureHasAlphaChannel);
    current_version_ = atlas.version();
    // Nobody draws with the old texture, so it goes at once; otherwise the last release() hands it
    // over. The lookup may have inserted a zero entry, hence the erase.
    if (old && users_[old] == 0) {
      users_.erase(old);
      delete old;
    }
  }
  if (held != current_) {
    delete release(held);  // the paint step: its old nodes are gone
    ++users_[current_];
  }
  return current_;
}

QSGTexture* SharedAtlas::release(QSGTexture* held) {
  auto it = held ? users_.find(held) : users_.end();
  if (it == users_.end()) return nullptr;
  if (--it->second > 0) return nullptr;
  users_.erase(it);
  // The current texture stays even without users, since the next take() can hand it out again.
  return held != current_ ? held : nullptr;
}

SharedAtlas::~SharedAtlas() {
  for (auto& [t, n] : users_)
    if (t != current_) delete t;
  delete current_;
}

std::shared_ptr<SharedAtlas> shared_atlas(const void* window, const QString& family, qreal pixel_size, int cell_width,
                                          int cell_height, qreal ascent) {
  using Key = std::tuple<const void*, QString, qreal, int, int, qreal>;
  static std::mutex mu;
  static std::map<Key, std::weak_ptr<SharedAtlas>> atlases;
  std::lock_guard l(mu);
  // The map holds weak pointers and so keeps no atlas alive; expired ones are swept on each call.
  std::erase_if(atlases, [](const auto& kv) { return kv.second.expired(); });
  const Key key{window, family, pixel_size, cell_width, cell_height, ascent};
  if (auto found = atlases[key].lock()) return found;
  auto made = std::make_shared<SharedAtlas>();
  made->atlas.configure(family, pixel_size, cell_width, cell_height, ascent);
  atlases[key] = made;
  return made;
}

bool is_emoji(const QString& text) {
  for (auto it = text.begin(); it != text.end(); ++it) {
    uint32_t cp = it->unicode();
    if (it->isHighSurrogate() && it + 1 != text.end()) {
      cp = QChar::surrogateToUcs4(*it, *(it + 1));
      ++it;
    }
    // U+2600 alone stays in the text font; followed by anything else it counts as emoji.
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
  image_ = QImage(kFirstSize, kFirstSize, QImage::Format_ARGB32_Premultiplied);
  image_.fill(Qt::transparent);
  map_.clear();
  shelf_x_ = 0;
  shelf_y_ = 0;
  ++version_;
  ++resets_;
}

bool GlyphAtlas::grow() {
  if (image_.width() >= kSize) return false;
  QImage bigger(image_.width() * 2, image_.height() * 2, QImage::Format_ARGB32_Premultiplied);
  bigger.fill(Qt::transparent);
  {
    QPainter p(&bigger);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    // Copied to the same corner, so the rectangles in map_ stay valid.
    p.drawImage(0, 0, image_);
  }
  image_ = std::move(bigger);
  ++version_;
  return true;
}

size_t GlyphAtlas::KeyHash::operator()(const Key& k) const noexcept {
  size_t h = qHash(k.text);
  // Each pair is packed without overlap: cp fills the low 32 bits below rgb, width the low 16
  // below style.
  for (uint64_t v : {uint64_t(k.rgb) << 32 | k.cp, uint64_t(k.style) << 16 | k.width})
    h ^= std::hash<uint64_t>{}(v) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
  return h;
}

QFont GlyphAtlas::font_for(const QString& text, uint8_t style) const {
  QFont f;
  if (is_emoji(text)) f.setFamilies({QStringLiteral("Noto Color Emoji"), family_});
  else f.setFamilies({family_, QStringLiteral("Noto Sans Mono CJK SC"), QStringLiteral("Noto Sans CJK SC")});
  f.setPixelSize(std::max(1, int(pixel_size_ + 0.5)));
  f.setWeight(style & 1 ? QFont::Bold : QFont::Normal);
  f.setItalic(style & 2);
  f.setStyleStrategy(QFont::PreferAntialias);
  f.setHintingPreference(QFont::PreferNoHinting);
  return f;
}

QRect GlyphAtlas::lookup(const Key& key) {
  if (auto it = map_.find(key); it != map_.end()) return it->second;
  const char32_t cp = key.cp;
  const QString text = key.text.isEmpty() ? QString::fromUcs4(&cp, 1) : key.text;
  const int w = std::max<int>(key.width, 1), h = cell_h_;
  // Such a box could never fit, and the loop below would not end.
  if (w > kSize || h > kSize) return {};
  for (;;) {
    // One pixel is left between boxes: at width 8 in a 256 wide image they start at 0, 9 and so on
    // up to 243, then 252 + 8 passes the edge and a new shelf begins. An empty shelf too narrow
    // for the box is not skipped; the image grows instead.
    if (shelf_x_ > 0 && shelf_x_ + w > image_.width()) {
      shelf_x_ = 0;
      shelf_y_ += h + 1;
    }
    if (shelf_x_ + w <= image_.width() && shelf_y_ + h <= image_.height()) break;
    if (!grow()) reset();  // full at the largest size: start over, the callers draw again
  }
  const QRect r(shelf_x_, shelf_y_, w, h);
  shelf_x_ += w + 1;
  {
    QPainter p(&image_);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(r, Qt::transparent);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    // Glyphs that overhang their box would otherwise mark their neighbours.
    p.setClipRect(r);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QFont f = font_for(text, key.style);
    p.setFont(f);
    p.setPen(QColor::fromRgb(key.rgb));
    if (is_emoji(text)) {
      // Colour emoji come as fixed-size bitmaps: scale them into the box.
      QFont big = f;
      big.setPixelSize(std::max(1, h - 2));
      p.setFont(big);
      p.drawText(r, Qt::AlignCenter, text);
    } else {
      p.drawText(QPointF(r.x(), r.y() + ascent_), text);
    }
  }
  map_.emplace(key, r);
  ++version_;
  return r;
}

}  // namespace korvane::desktop::view
