// The canvas's paint step: background runs, glyphs from the atlas,
// decorations, the cursor, the input method's composition and placed images.
#include <QFontMetricsF>
#include <QPointer>
#include <QQuickWindow>
#include <QSGGeometryNode>
#include <QSGImageNode>
#include <QSGTextureMaterial>
#include <QSGVertexColorMaterial>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "desktop/bridge/ui_executor.h"
#include "desktop/view/terminal_item.h"

namespace korvane::desktop::view {
namespace {

// A picture not drawn for this long leaves the cache (and its texture goes).
constexpr qint64 kImageKeepMs = 2000;

uint32_t rgb24(uint32_t c) { return c & 0xFFFFFF; }

// Half way from a colour to the background: how faint text is drawn.
uint32_t faint(uint32_t fg, uint32_t bg) {
  auto mix = [&](int shift) { return ((((fg >> shift) & 0xFF) + ((bg >> shift) & 0xFF)) / 2) << shift; };
  return mix(16) | mix(8) | mix(0);
}

struct ColorQuads {
  std::vector<QSGGeometry::ColoredPoint2D> v;
  void rect(float x, float y, float w, float h, uint32_t rgb) {
    if (w <= 0 || h <= 0) return;
    const uchar r = uchar(rgb >> 16), g = uchar(rgb >> 8), b = uchar(rgb);
    auto p = [&](float px, float py) {
      QSGGeometry::ColoredPoint2D q;
      q.set(px, py, r, g, b, 255);
      v.push_back(q);
    };
    p(x, y); p(x + w, y); p(x, y + h);
    p(x + w, y); p(x + w, y + h); p(x, y + h);
  }
  QSGGeometryNode* node() const {
    auto* n = new QSGGeometryNode;
    auto* g = new QSGGeometry(QSGGeometry::defaultAttributes_ColoredPoint2D(), int(v.size()));
    g->setDrawingMode(QSGGeometry::DrawTriangles);
    std::memcpy(g->vertexDataAsColoredPoint2D(), v.data(), v.size() * sizeof(v[0]));
    n->setGeometry(g);
    n->setFlag(QSGNode::OwnsGeometry);
    n->setMaterial(new QSGVertexColorMaterial);
    n->setFlag(QSGNode::OwnsMaterial);
    return n;
  }
};

struct TexQuads {
  std::vector<QSGGeometry::TexturedPoint2D> v;
  // src in atlas pixels: the atlas may still grow during the paint, so the
  // texture coordinates are scaled when the node is made.
  void quad(QRectF dst, QRectF src) {
    const float u0 = float(src.left()), v0 = float(src.top()), u1 = float(src.right()), v1 = float(src.bottom());
    auto p = [&](float x, float y, float u, float w) {
      QSGGeometry::TexturedPoint2D q;
      q.set(x, y, u, w);
      v.push_back(q);
    };
    const float x0 = float(dst.left()), y0 = float(dst.top()), x1 = float(dst.right()), y1 = float(dst.bottom());
    p(x0, y0, u0, v0); p(x1, y0, u1, v0); p(x0, y1, u0, v1);
    p(x1, y0, u1, v0); p(x1, y1, u1, v1); p(x0, y1, u0, v1);
  }
  QSGGeometryNode* node(QSGTexture* t, QSizeF tex) const {
    auto* n = new QSGGeometryNode;
    auto* g = new QSGGeometry(QSGGeometry::defaultAttributes_TexturedPoint2D(), int(v.size()));
    g->setDrawingMode(QSGGeometry::DrawTriangles);
    auto* out = g->vertexDataAsTexturedPoint2D();
    const float sx = float(1.0 / tex.width()), sy = float(1.0 / tex.height());
    for (size_t i = 0; i < v.size(); ++i) out[i].set(v[i].x, v[i].y, v[i].tx * sx, v[i].ty * sy);
    n->setGeometry(g);
    n->setFlag(QSGNode::OwnsGeometry);
    auto* m = new QSGTextureMaterial;
    m->setTexture(t);
    m->setFiltering(QSGTexture::Nearest);
    m->setFlag(QSGMaterial::Blending);
    n->setMaterial(m);
    n->setFlag(QSGNode::OwnsMaterial);
    return n;
  }
};

}  // namespace

TerminalItem::ImageCacheState TerminalItem::image_cache() const {
  ImageCacheState st;
  st.entries = images_.size();
  for (const auto& [key, e] : images_) st.ready += e.ready;
  st.drawn = images_drawn_;
  st.bytes = image_bytes_;
  return st;
}

void TerminalItem::decode_image(ImageKey key) {
  auto t = *term_;
  QPointer<TerminalItem> self(this);
  QThreadPool::globalInstance()->start([t, key, self]() mutable {
    auto img = t.image(key.first);
    // A newer picture under the same id: the placement that wants it asks again.
    if (!img || img->generation != key.second || img->width <= 0 || img->height <= 0 ||
        uint64_t(img->width) * uint64_t(img->height) * 4 > img->rgba.size())
      return;
    QImage picture = QImage(img->rgba.data(), img->width, img->height, img->width * 4, QImage::Format_RGBA8888).copy();
    bridge::ui_executor().execute([self, key, picture = std::move(picture)]() mutable {
      if (self) self->image_decoded(key, std::move(picture));
    });
  });
}

void TerminalItem::image_decoded(ImageKey key, QImage picture) {
  auto it = images_.find(key);
  if (it == images_.end() || it->second.ready) return;  // evicted meanwhile
  it->second.picture = std::move(picture);
  it->second.ready = true;
  image_bytes_ += uint64_t(it->second.picture.sizeInBytes());
  update();
}
QSGNode* TerminalItem::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
  QElapsedTimer paint_clock;
  paint_clock.start();
  delete old;
  auto* root = new QSGNode;
  if (!colors_.valid || frame_.row_list.empty() || !window()) return root;
  if (dpr_ != window()->effectiveDevicePixelRatio()) update_metrics();
  // The window's atlas for these metrics; the old nodes are gone, so the
  // texture they drew with can be let go of.
  auto atlas = shared_atlas(window(), font_family(), font_size_ * dpr_, int(cell_w_), int(cell_h_), ascent_);
  if (atlas != atlas_) {
    if (atlas_) delete atlas_->release(atlas_texture_);
    atlas_texture_ = nullptr;
    atlas_ = std::move(atlas);
  }
  GlyphAtlas& glyph_atlas = atlas_->atlas;
  const float cw = float(cell_w_ / dpr_), ch = float(cell_h_ / dpr_);
  const float px = float(1.0 / dpr_);
  const uint32_t frame_bg = rgb24(frame_.bg);
  const auto& fs = frame_;
  const bool cursor_shown = fs.cursor_visible() && term_ && !term_->closed();
  const uint8_t cursor_style = !focused_ && fs.cursor_style == 1 ? 3 : fs.cursor_style;
  const uint32_t cursor_rgb = rgb24(fs.cursor_color ? fs.cursor_color : colors_.cursor);

  ColorQuads bg, top;
  bg.rect(0, 0, float(width()), float(height()), frame_bg);
  TexQuads glyphs;

  for (size_t y = 0; y < fs.row_list.size(); ++y) {
    const auto& row = *fs.row_list[y];
    const float top_y = float(y) * ch;
    if (top_y >= height()) break;
    // Background runs.
    int run_start = -1;
    uint32_t run_rgb = 0;
    bool run_current = false;
    auto flush = [&](int end) {
      if (run_start >= 0 && run_rgb != frame_bg) bg.rect(float(run_start) * cw, top_y, float(end - run_start) * cw, ch, run_rgb);
      if (run_start >= 0 && run_current && colors_.current_match_border) {
        const uint32_t b = *colors_.current_match_border;
        const float x = float(run_start) * cw, w = float(end - run_start) * cw;
        top.rect(x, top_y, w, px, b);
        top.rect(x, top_y + ch - px, w, px, b);
        top.rect(x, top_y, px, ch, b);
        top.rect(x + w - px, top_y, px, ch, b);
      }
    };
    auto cell_bg = [&](const term::FrameCell& c, int x) {
      const bool selected = row.sel_first >= 0 && x >= row.sel_first && x <= row.sel_last;
      if (selected) return colors_.selection;
      if (c.flags & 32) return colors_.current_match;
      if (c.flags & 16) return colors_.match;
      if (c.style & vt::kInverse) return rgb24(c.fg);
      return rgb24(c.bg);
    };
    for (int x = 0; x < int(row.cells.size()); ++x) {
      const auto& c = row.cells[size_t(x)];
      const uint32_t rgb = cell_bg(c, x);
      const bool selected = row.sel_first >= 0 && x >= row.sel_first && x <= row.sel_last;
      const bool current = (c.flags & 32) && !selected;
      if (run_start < 0 || rgb != run_rgb) {
        flush(x);
        run_start = x;
        run_rgb = rgb;
        run_current = current;
      }
    }
    flush(int(row.cells.size()));

    // Text and decorations.
    for (int x = 0; x < int(row.cells.size()); ++x) {
      const auto& c = row.cells[size_t(x)];
      const float left = float(x) * cw;
      if (left >= width()) break;
      if (c.flags & 2) continue;  // the tail of a wide character
      const int span = (c.flags & 1) ? 2 : 1;
      const bool selected = row.sel_first >= 0 && x >= row.sel_first && x <= row.sel_last;
      uint32_t text_rgb;
      if (selected) text_rgb = colors_.selection_text;
      else if (c.flags & 48) text_rgb = colors_.match_text;
      else if (c.style & vt::kInverse) text_rgb = rgb24(c.bg);
      else text_rgb = rgb24(c.fg);
      const uint32_t under = cell_bg(c, x);
      if (cursor_shown && cursor_style == 1 && fs.cursor_row == y && fs.cursor_col == x) {
        bg.rect(left, top_y, float(span) * cw, ch, cursor_rgb);
        text_rgb = under;
      } else if (c.style & vt::kFaint) {
        text_rgb = faint(text_rgb, under);
      }
      if (c.style & vt::kInvisible) continue;  // concealed: neither glyph nor decoration
      if (c.cp && !(c.cp == ' ' && c.extra == 0)) {
        // A lone code point is looked up as itself: no text is built per cell and frame.
        GlyphAtlas::Key key{c.extra ? QString::fromStdString(row.text(size_t(x))) : QString(), text_rgb,
                            uint8_t(((c.style & vt::kBold) ? 1 : 0) | ((c.style & vt::kItalic) ? 2 : 0)),
                            uint16_t(span * int(cell_w_)), c.extra ? 0 : c.cp};
        const QRect r = glyph_atlas.lookup(key);
        if (!r.isEmpty()) glyphs.quad(QRectF(left, top_y, float(span) * cw, ch), r);
      }
      const float w = float(span) * cw;
      const uint32_t ul_rgb = (c.ul >> 24) ? rgb24(c.ul) : text_rgb;
      const auto ul = vt::underline_of(c.style);
      const float base = top_y + ch - px;
      bool hovered = false;
      if (hovered_span_ && (c.flags & 8)) {
        auto [hr, h0, h1] = *hovered_span_;
        hovered = hr == int(y) && x >= h0 && x < h1;
      }
      switch (ul) {
        case vt::Underline::none: break;
        case vt::Underline::single: top.rect(left, base, w, px, ul_rgb); break;
        case vt::Underline::double_:
          top.rect(left, base, w, px, ul_rgb);
          top.rect(left, base - 2 * px, w, px, ul_rgb);
          break;
        case vt::Underline::curly: {
          const float step = std::max(px * 2, cw / 4);
          int k = 0;
          for (float sx = left; sx < left + w; sx += step, ++k)
            top.rect(sx, base - ((k & 1) ? 2 * px : 0), std::min(step, left + w - sx), px, ul_rgb);
          break;
        }
        case vt::Underline::dotted:
          for (float sx = left; sx < left + w; sx += 2 * px) top.rect(sx, base, px, px, ul_rgb);
          break;
        case vt::Underline::dashed:
          for (float sx = left; sx < left + w; sx += cw / 2) top.rect(sx, base, cw / 4, px, ul_rgb);
          break;
      }
      if (hovered && ul == vt::Underline::none) top.rect(left, base, w, px, text_rgb);
      if (c.style & vt::kStrike) top.rect(left, top_y + 0.55f * ch, w, px, text_rgb);
      if (c.style & vt::kOverline) top.rect(left, top_y, w, px, text_rgb);
    }
  }

  // Non-block cursors.
  if (cursor_shown && cursor_style != 1) {
    const float x = float(fs.cursor_col) * cw, y = float(fs.cursor_row) * ch;
    if (cursor_style == 0) top.rect(x, y, std::max(px, 2 * px), ch, cursor_rgb);
    else if (cursor_style == 2) top.rect(x, y + ch - 2 * px, cw, 2 * px, cursor_rgb);
    else {
      top.rect(x, y, cw, px, cursor_rgb);
      top.rect(x, y + ch - px, cw, px, cursor_rgb);
      top.rect(x, y, px, ch, cursor_rgb);
      top.rect(x + cw - px, y, px, ch, cursor_rgb);
    }
  }

  // Composition text of the input method, in a box at the cursor.
  ColorQuads overlay_bg;
  TexQuads overlay_glyphs;
  const QString comp = !composition_.isEmpty() ? composition_ : QString::fromStdString(fs.composition);
  if (!comp.isEmpty() && colors_.overlay) {
    const float x = fs.cursor_visible() ? float(fs.cursor_col) * cw : 0, y = fs.cursor_visible() ? float(fs.cursor_row) * ch : 0;
    QFont f(font_family());
    f.setPixelSize(std::max(1, int(std::lround(font_size_ * dpr_))));
    const int wpx = int(std::ceil(QFontMetricsF(f).horizontalAdvance(comp))) + 2;
    overlay_bg.rect(x, y, float(wpx / dpr_), ch, colors_.overlay);
    overlay_bg.rect(x, y + ch - px, float(wpx / dpr_), px, colors_.overlay_text);
    const QRect r = glyph_atlas.lookup(GlyphAtlas::Key{comp, colors_.overlay_text, 0, uint16_t(std::min(wpx, 2048))});
    if (!r.isEmpty()) overlay_glyphs.quad(QRectF(x, y, r.width() / dpr_, ch), r);
  }

  // Atlas texture.
  atlas_texture_ = atlas_->take(window(), atlas_texture_);
  const QSizeF tex_size = glyph_atlas.size();

  // Images, by layer. Eviction first: a picture unused for 2 s goes, also one
  // still placed but not rendered for that long (it is decoded again).
  const qint64 now = clock_.elapsed();
  for (auto it = images_.begin(); it != images_.end();) {
    if (now - it->second.last_used >= kImageKeepMs) {
      delete it->second.texture;
      if (it->second.ready) image_bytes_ -= uint64_t(it->second.picture.sizeInBytes());
      it = images_.erase(it);
    } else {
      ++it;
    }
  }
  std::vector<QSGNode*> layers[3];
  std::vector<ImageKey> placed;
  images_drawn_ = 0;
  for (const auto& pl : fs.placements) {
    if (!pl.pixel_width || !pl.pixel_height || !term_) continue;
    const ImageKey key{pl.image_id, pl.image_generation};
    placed.push_back(key);
    auto found = images_.find(key);
    if (found == images_.end()) {
      // First seen: decoded off this thread, drawn from a later render.
      images_[key].last_used = now;
      decode_image(key);
      continue;
    }
    ImageEntry& e = found->second;
    e.last_used = now;
    if (!e.ready) continue;
    if (!e.texture) e.texture = window()->createTextureFromImage(e.picture);
    auto* n = window()->createImageNode();
    n->setTexture(e.texture);
    n->setOwnsTexture(false);
    n->setRect(QRectF(pl.col * cw + pl.x_offset / dpr_, pl.row * ch + pl.y_offset / dpr_, pl.pixel_width / dpr_,
                      pl.pixel_height / dpr_));
    n->setSourceRect(QRectF(pl.src_x, pl.src_y, pl.src_w, pl.src_h));
    layers[std::min<int>(pl.layer, 2)].push_back(n);
    ++images_drawn_;
  }
  // One timer, aimed at the earliest expiry of a picture no longer placed:
  // it renders again, so the picture goes even when no frame comes.
  if (!image_timer_pending_) {
    std::optional<qint64> earliest;
    for (const auto& [key, e] : images_)
      if (std::find(placed.begin(), placed.end(), key) == placed.end() && (!earliest || e.last_used < *earliest))
        earliest = e.last_used;
    if (earliest) {
      image_timer_pending_ = true;
      const int wait = int(std::max<qint64>(0, *earliest + kImageKeepMs - now));
      // The paint step may run on the render thread: the timer starts on the UI thread.
      QPointer<TerminalItem> self(this);
      bridge::ui_executor().execute([self, wait] {
        if (!self) return;
        QTimer::singleShot(wait, self.data(), [self] {
          if (!self) return;
          self->image_timer_pending_ = false;
          self->update();
        });
      });
    }
  }

  for (auto* n : layers[0]) root->appendChildNode(n);
  root->appendChildNode(bg.node());
  for (auto* n : layers[1]) root->appendChildNode(n);
  if (!glyphs.v.empty()) root->appendChildNode(glyphs.node(atlas_texture_, tex_size));
  for (auto* n : layers[2]) root->appendChildNode(n);
  if (!top.v.empty()) root->appendChildNode(top.node());
  if (!overlay_bg.v.empty()) root->appendChildNode(overlay_bg.node());
  if (!overlay_glyphs.v.empty()) root->appendChildNode(overlay_glyphs.node(atlas_texture_, tex_size));

  if (frame_timings_) {
    // end_us counts from the first use of the metrics clock in this process.
    static QElapsedTimer process_clock = [] {
      QElapsedTimer t;
      t.start();
      return t;
    }();
    const qint64 publication = frame_pulled_ns_ >= 0 ? (clock_.nsecsElapsed() - frame_pulled_ns_) / 1000 : -1;
    std::fprintf(stderr, "frame_metrics seq=%llu rows=%u end_us=%lld render_us=%lld element_us=%lld publication_us=%lld\n",
                 (unsigned long long)fs.generation, frame_rows_, (long long)(process_clock.nsecsElapsed() / 1000),
                 (long long)(paint_clock.nsecsElapsed() / 1000), (long long)(paint_clock.nsecsElapsed() / 1000),
                 (long long)publication);
    frame_pulled_ns_ = -1;
    frame_rows_ = 0;
  }
  return root;
}

}  // namespace korvane::desktop::view
