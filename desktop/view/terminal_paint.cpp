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
namespace {
// The canvas's nodes, kept from paint to paint: a paint gives them new
// vertices and leaves the tree as it is (the window's renderer then only
// uploads what changed, without rebuilding its lists).
class CanvasNode final : public QSGNode {
public:
  CanvasNode() {
    for (auto*& l : layers) l = new QSGNode;
    appendChildNode(layers[0]);
    appendChildNode(bg = ColorQuads::make_node());
    appendChildNode(layers[1]);
    appendChildNode(glyphs = TexQuads::make_node());
    appendChildNode(layers[2]);
    appendChildNode(top = ColorQuads::make_node());
    appendChildNode(overlay_bg = ColorQuads::make_node());
    appendChildNode(overlay_glyphs = TexQuads::make_node());
  }
  QSGNode* layers[3];  // placed images under the backgrounds, under the text, over it
  QSGGeometryNode *bg, *glyphs, *top, *overlay_bg, *overlay_glyphs;
};
}  // namespace

// The paint: the window's atlas, the rows' cell runs, glyphs and decorations,
// the cursor, the input method's composition, the placed images by layer.
QSGNode* TerminalItem::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
  QElapsedTimer paint_clock;
  paint_clock.start();
  if (!colors_.valid || frame_.row_list.empty() || !window()) {
    delete old;
    painted_.clear();
    return new QSGNode;
  }
  auto* canvas = dynamic_cast<CanvasNode*>(old);
  if (!canvas) {
    delete old;
    canvas = new CanvasNode;
  }
  if (dpr_ != window()->effectiveDevicePixelRatio()) update_metrics();
  take_atlas();
  const PaintSetting setting = paint_setting();

  ColorQuads bg, top;
  bg.rect(0, 0, float(width()), float(height()), setting.frame_bg);
  TexQuads glyphs;
  paint_rows(setting, bg, glyphs, top);
  CellPainter(colors_, setting, atlas_->atlas).cursor(top);
  ColorQuads overlay_bg;
  TexQuads overlay_glyphs;
  paint_composition(setting, overlay_bg, overlay_glyphs);

  atlas_texture_ = atlas_->take(window(), atlas_texture_);
  const QSizeF tex_size = atlas_->atlas.size();
  bg.fill(canvas->bg);
  glyphs.fill(canvas->glyphs, atlas_texture_, tex_size);
  top.fill(canvas->top);
  overlay_bg.fill(canvas->overlay_bg);
  overlay_glyphs.fill(canvas->overlay_glyphs, atlas_texture_, tex_size);
  paint_images(setting, canvas->layers);
  if (frame_timings_) print_frame_metrics(paint_clock.nsecsElapsed() / 1000);
  return canvas;
}

// The rows' geometry: a row whose record, cursor and hovered link are those
// of the last paint, under the same setting, colours and atlas, keeps what was
// built for it; the rest are built again.
void TerminalItem::paint_rows(const PaintSetting& setting, ColorQuads& bg, TexQuads& glyphs, ColorQuads& top) {
  GlyphAtlas& atlas = atlas_->atlas;
  // The cursor and the hovered link count only on their rows.
  PaintSetting shared = setting;
  shared.cursor_shown = false;
  shared.cursor_style = 0;
  shared.cursor_row = shared.cursor_col = 0;
  shared.cursor_rgb = 0;
  shared.hovered_span.reset();
  for (int attempt = 0; attempt < 2; ++attempt) {
    const uint64_t resets = atlas.resets();
    if (shared != painted_setting_ || colours_version_ != painted_colours_ || resets != painted_resets_) {
      painted_.clear();
      painted_setting_ = shared;
      painted_colours_ = colours_version_;
      painted_resets_ = resets;
    }
    const CellPainter painter(colors_, setting, atlas);
    size_t rows = 0;
    while (rows < frame_.row_list.size() && float(rows) * setting.ch < height()) ++rows;
    painted_.resize(rows);
    for (size_t y = 0; y < rows; ++y) {
      PaintedRow& p = painted_[y];
      const bool block = setting.cursor_shown && setting.cursor_style == 1 && setting.cursor_row == int(y);
      const int cursor_col = block ? setting.cursor_col : -1;
      const uint32_t cursor_rgb = block ? setting.cursor_rgb : 0;
      std::optional<std::pair<int, int>> hover;
      if (setting.hovered_span && std::get<0>(*setting.hovered_span) == int(y))
        hover = std::pair{std::get<1>(*setting.hovered_span), std::get<2>(*setting.hovered_span)};
      if (p.row == frame_.row_list[y] && p.cursor_col == cursor_col && p.cursor_rgb == cursor_rgb && p.hover == hover)
        continue;
      p.row = frame_.row_list[y];
      p.cursor_col = cursor_col;
      p.cursor_rgb = cursor_rgb;
      p.hover = hover;
      p.geometry = {};
      painter.row(*p.row, int(y), p.geometry);
    }
    // The atlas started over while these rows were drawn: what was built
    // before points at glyphs no longer there, so all of it once more.
    if (atlas.resets() == resets) break;
    painted_setting_ = {};
    painted_.clear();
  }
  for (const auto& p : painted_) {
    bg.append(p.geometry.bg);
    glyphs.append(p.geometry.glyphs);
    top.append(p.geometry.top);
  }
}

void TerminalItem::take_atlas() {
  // The window's atlas for these metrics; the old nodes are gone, so the
  // texture they drew with can be let go of.
  auto atlas = shared_atlas(window(), font_family(), font_size_ * dpr_, int(cell_w_), int(cell_h_), ascent_);
  if (atlas == atlas_) return;
  painted_.clear();  // drawn from the other atlas's places
  if (atlas_) delete atlas_->release(atlas_texture_);
  atlas_texture_ = nullptr;
  atlas_ = std::move(atlas);
}

PaintSetting TerminalItem::paint_setting() const {
  const auto& fs = frame_;
  PaintSetting s;
  s.cw = float(cell_w_ / dpr_);
  s.ch = float(cell_h_ / dpr_);
  s.px = float(1.0 / dpr_);
  s.cell_w_px = int(cell_w_);
  s.width = float(width());
  s.frame_bg = rgb24(fs.bg);
  s.cursor_shown = fs.cursor_visible() && term_ && !term_->closed() && !blink_off_;
  s.cursor_style = !focused_ && fs.cursor_style == 1 ? 3 : fs.cursor_style;
  s.cursor_row = fs.cursor_row;
  s.cursor_col = fs.cursor_col;
  s.cursor_rgb = rgb24(fs.cursor_color ? fs.cursor_color : colors_.cursor);
  s.hovered_span = hovered_span_;
  return s;
}

// The input method's composition, in a box at the cursor.
void TerminalItem::paint_composition(const PaintSetting& s, ColorQuads& box, TexQuads& text) {
  const auto& fs = frame_;
  const QString comp = !composition_.isEmpty() ? composition_ : QString::fromStdString(fs.composition);
  if (comp.isEmpty() || !colors_.overlay) return;
  const float x = fs.cursor_visible() ? float(fs.cursor_col) * s.cw : 0;
  const float y = fs.cursor_visible() ? float(fs.cursor_row) * s.ch : 0;
  QFont f(font_family());
  f.setPixelSize(std::max(1, int(std::lround(font_size_ * dpr_))));
  const int wpx = int(std::ceil(QFontMetricsF(f).horizontalAdvance(comp))) + 2;
  box.rect(x, y, float(wpx / dpr_), s.ch, colors_.overlay);
  box.rect(x, y + s.ch - s.px, float(wpx / dpr_), s.px, colors_.overlay_text);
  const QRect r = atlas_->atlas.lookup(GlyphAtlas::Key{comp, colors_.overlay_text, 0, uint16_t(std::min(wpx, 2048))});
  if (!r.isEmpty()) text.quad(QRectF(x, y, r.width() / dpr_, s.ch), r);
}

// The placed images by layer. Eviction first: a picture unused for 2 s goes,
// also one still placed but not rendered for that long (it is decoded again).
void TerminalItem::paint_images(const PaintSetting& s, QSGNode* const (&layers)[3]) {
  for (QSGNode* layer : layers)
    while (QSGNode* n = layer->firstChild()) {
      layer->removeChildNode(n);
      delete n;
    }
  const qint64 now = clock_.elapsed();
  evict_images(now);
  std::vector<ImageKey> placed;
  images_drawn_ = 0;
  for (const auto& pl : frame_.placements) {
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
    n->setRect(QRectF(pl.col * s.cw + pl.x_offset / dpr_, pl.row * s.ch + pl.y_offset / dpr_, pl.pixel_width / dpr_,
                      pl.pixel_height / dpr_));
    n->setSourceRect(QRectF(pl.src_x, pl.src_y, pl.src_w, pl.src_h));
    layers[std::min<int>(pl.layer, 2)]->appendChildNode(n);
    ++images_drawn_;
  }
  schedule_image_expiry(placed, now);
}

void TerminalItem::evict_images(qint64 now) {
  for (auto it = images_.begin(); it != images_.end();) {
    if (now - it->second.last_used >= kImageKeepMs) {
      delete it->second.texture;
      if (it->second.ready) image_bytes_ -= uint64_t(it->second.picture.sizeInBytes());
      it = images_.erase(it);
    } else {
      ++it;
    }
  }
}

// One timer, aimed at the earliest expiry of a picture no longer placed: it
// renders again, so the picture goes even when no frame comes.
void TerminalItem::schedule_image_expiry(const std::vector<ImageKey>& placed, qint64 now) {
  if (image_timer_pending_) return;
  std::optional<qint64> earliest;
  for (const auto& [key, e] : images_)
    if (std::find(placed.begin(), placed.end(), key) == placed.end() && (!earliest || e.last_used < *earliest))
      earliest = e.last_used;
  if (!earliest) return;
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

void TerminalItem::print_frame_metrics(qint64 paint_us) {
  // end_us counts from the first use of the metrics clock in this process.
  static QElapsedTimer process_clock = [] {
    QElapsedTimer t;
    t.start();
    return t;
  }();
  const qint64 publication = frame_pulled_ns_ >= 0 ? (clock_.nsecsElapsed() - frame_pulled_ns_) / 1000 : -1;
  std::fprintf(stderr, "frame_metrics seq=%llu rows=%u end_us=%lld render_us=%lld element_us=%lld publication_us=%lld\n",
               (unsigned long long)frame_.generation, frame_rows_, (long long)(process_clock.nsecsElapsed() / 1000),
               (long long)paint_us, (long long)paint_us, (long long)publication);
  frame_pulled_ns_ = -1;
  frame_rows_ = 0;
}

}  // namespace korvane::desktop::view
