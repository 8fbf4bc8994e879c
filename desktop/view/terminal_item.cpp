#include "desktop/view/terminal_item.h"

#include <QBuffer>
#include <QClipboard>
#include <QCursor>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImageReader>
#include <QInputMethod>
#include <QQuickWindow>
#include <QSGGeometryNode>
#include <QSGImageNode>
#include <QSGTextureMaterial>
#include <QSGVertexColorMaterial>
#include <QThreadPool>
#include <QTimer>
#include <QtQml/qqml.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdio>

#include "desktop/bridge/ui_executor.h"
#include "desktop/view/input_method.h"
#include "term/vt/keys.h"

namespace korvane::desktop::view {
namespace {

const QString kFamily = QStringLiteral("JetBrains Mono");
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
  void quad(QRectF dst, QRectF src, QSizeF tex) {
    const float u0 = float(src.left() / tex.width()), v0 = float(src.top() / tex.height());
    const float u1 = float(src.right() / tex.width()), v1 = float(src.bottom() / tex.height());
    auto p = [&](float x, float y, float u, float w) {
      QSGGeometry::TexturedPoint2D q;
      q.set(x, y, u, w);
      v.push_back(q);
    };
    const float x0 = float(dst.left()), y0 = float(dst.top()), x1 = float(dst.right()), y1 = float(dst.bottom());
    p(x0, y0, u0, v0); p(x1, y0, u1, v0); p(x0, y1, u0, v1);
    p(x1, y0, u1, v0); p(x1, y1, u1, v1); p(x0, y1, u0, v1);
  }
  QSGGeometryNode* node(QSGTexture* t) const {
    auto* n = new QSGGeometryNode;
    auto* g = new QSGGeometry(QSGGeometry::defaultAttributes_TexturedPoint2D(), int(v.size()));
    g->setDrawingMode(QSGGeometry::DrawTriangles);
    std::memcpy(g->vertexDataAsTexturedPoint2D(), v.data(), v.size() * sizeof(v[0]));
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

uint16_t mods_of(Qt::KeyboardModifiers m) {
  return uint16_t(((m & Qt::ShiftModifier) ? 1 : 0) | ((m & Qt::ControlModifier) ? 2 : 0) |
                  ((m & Qt::AltModifier) ? 4 : 0) | ((m & Qt::MetaModifier) ? 8 : 0));
}

std::string key_name(int key, const QString& text) {
  switch (key) {
    case Qt::Key_Up: return "up";
    case Qt::Key_Down: return "down";
    case Qt::Key_Left: return "left";
    case Qt::Key_Right: return "right";
    case Qt::Key_Tab: case Qt::Key_Backtab: return "tab";
    case Qt::Key_Return: case Qt::Key_Enter: return "enter";
    case Qt::Key_Space: return "space";
    case Qt::Key_Backspace: return "backspace";
    case Qt::Key_Escape: return "escape";
    case Qt::Key_Home: return "home";
    case Qt::Key_End: return "end";
    case Qt::Key_Insert: return "insert";
    case Qt::Key_Delete: return "delete";
    case Qt::Key_PageUp: return "pageup";
    case Qt::Key_PageDown: return "pagedown";
    case Qt::Key_AltGr: return "iso_level3_shift";
    default: break;
  }
  if (key >= Qt::Key_F1 && key <= Qt::Key_F24) return "f" + std::to_string(key - Qt::Key_F1 + 1);
  if (key >= 0x20 && key < 0x7F) return std::string(1, char(QChar(key).toLower().unicode()));
  return text.toLower().toStdString();
}

// The window system's keymap, read once: the layout's level-0 code point of
// each key (Ctrl+C needs "c" whatever the modifiers made of the text).
const Level0* display_level0() {
  static const std::unique_ptr<Level0> level0 = [] {
    std::unique_ptr<Level0> made;
    if (auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr)
      made = Level0::from_x11(x11->connection());
    if (!made) made = Level0::from_names("", "");
    return made;
  }();
  return level0.get();
}

bool is_modifier(int key) {
  return key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt || key == Qt::Key_Meta ||
         key == Qt::Key_Super_L || key == Qt::Key_Super_R || key == Qt::Key_CapsLock;
}

bool openable_link(const QString& uri) {
  const int colon = uri.indexOf(QLatin1Char(':'));
  if (colon <= 0) return false;
  const QString scheme = uri.left(colon).toLower();
  if (scheme != QLatin1String("http") && scheme != QLatin1String("https") && scheme != QLatin1String("mailto"))
    return false;
  for (QChar c : uri)
    if (c.unicode() < 0x20 || (c.unicode() >= 0x7F && c.unicode() <= 0x9F) || c.isSpace()) return false;
  return true;
}

}  // namespace

TerminalItem::TerminalItem(QQuickItem* parent) : QQuickItem(parent) {
  setFlag(ItemHasContents);
  setFlag(ItemIsFocusScope);
  setFlag(ItemAcceptsInputMethod);
  setAcceptedMouseButtons(Qt::AllButtons);
  setAcceptHoverEvents(true);
  setActiveFocusOnTab(false);  // Tab belongs to the program in the terminal
  clock_.start();
  frame_timings_ = qgetenv("KORVANE_FRAME_TIMINGS") == "1";
}

namespace {
class DeleteTextures final : public QRunnable {
public:
  explicit DeleteTextures(std::vector<QSGTexture*> t) : textures_(std::move(t)) {}
  void run() override {
    for (auto* t : textures_) delete t;
  }

private:
  std::vector<QSGTexture*> textures_;
};
}  // namespace

void TerminalItem::releaseResources() {
  std::vector<QSGTexture*> textures;
  if (atlas_texture_) textures.push_back(std::exchange(atlas_texture_, nullptr));
  for (auto& [key, e] : images_)
    if (e.texture) textures.push_back(std::exchange(e.texture, nullptr));
  atlas_texture_version_ = 0;
  // The render thread may still draw the nodes that sample them this frame.
  if (!textures.empty() && window())
    window()->scheduleRenderJob(new DeleteTextures(std::move(textures)), QQuickWindow::AfterSynchronizingStage);
  else
    for (auto* t : textures) delete t;
}

TerminalItem::~TerminalItem() {
  *alive_ = 0;
  // Still here only when the item never left a window (its scene graph is gone by now).
  delete atlas_texture_;
  for (auto& [key, e] : images_) delete e.texture;
}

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

template <class Op>
void TerminalItem::perform(Op op) {
  if (!term_) return;
  QElapsedTimer t;
  if (frame_timings_) t.start();
  (void)term_->perform(std::move(op));  // refusals (closed, full) are ignored by the view
  if (frame_timings_) std::fprintf(stderr, "terminal_call_us=%lld\n", (long long)(t.nsecsElapsed() / 1000));
}

template <class Make>
void TerminalItem::perform_all(Make make) {
  perform(make());
  for (auto& t : broadcast_) (void)t.perform(make());
}

void TerminalItem::attach(term::Terminal terminal) {
  term_.emplace(std::move(terminal));
  std::weak_ptr<int> alive = alive_;
  QPointer<TerminalItem> self(this);
  // One pull per burst of frames: the worker posts only while none is queued.
  auto queued = frame_queued_;
  term_->add_frame_listener([alive, self, queued] {
    if (alive.expired() || queued->exchange(true)) return;
    bridge::ui_executor().execute([self, queued] {
      queued->store(false);
      if (self) self->on_frame();
    });
  });
  apply_colors();
  grid_.reset();
  polish();
  on_frame();
}

void TerminalItem::set_resize_handler(ResizeHandler h) {
  resize_ = std::move(h);
  grid_.reset();
  polish();
}

void TerminalItem::on_frame() {
  if (!term_) return;
  if (term_->frame_generation() == frame_.generation) return;
  auto g = term_->read_frame(frame_.generation, frame_buffer_);
  if (!g) return;
  if (frame_.apply(frame_buffer_)) {
    if (frame_timings_) {
      frame_pulled_ns_ = clock_.nsecsElapsed();
      frame_rows_ = frame_.applied_rows;
    }
    emit frameChanged();
    update();
    refresh_accessibility();
  }
}

namespace {
std::optional<bool> g_a11y_override;
}
bool TerminalItem::accessibility_active() { return g_a11y_override.value_or(QAccessible::isActive()); }
void TerminalItem::override_accessibility(std::optional<bool> on) { g_a11y_override = on; }

void TerminalItem::refresh_accessibility() {
  if (!accessibility_active() || a11y_.generation == frame_.generation) return;
  const qint64 now = clock_.elapsed();
  // At most one publication per 250 ms; a burst is folded into one.
  if (a11y_published_ms_ >= 0 && now - a11y_published_ms_ < 250) {
    if (!a11y_timer_) {
      a11y_timer_ = true;
      QPointer<TerminalItem> self(this);
      QTimer::singleShot(int(250 - (now - a11y_published_ms_)), this, [self] {
        if (!self) return;
        self->a11y_timer_ = false;
        self->refresh_accessibility();
      });
    }
    return;
  }
  a11y_.publish(frame_);
  a11y_published_ms_ = now;
  QAccessibleTextUpdateEvent ev(this, 0, QString(), a11y_.all());
  QAccessible::updateAccessibility(&ev);
  QAccessibleTextCursorEvent cur(this, a11y_.caret());
  QAccessible::updateAccessibility(&cur);
}

void TerminalItem::set_roles(const QVariantMap& m) {
  roles_ = m;
  apply_colors();
  emit themeChanged();
}
void TerminalItem::set_terminal_colors(const QVariantMap& m) {
  terminal_colors_ = m;
  apply_colors();
  emit themeChanged();
}
void TerminalItem::set_dark(bool d) {
  dark_ = d;
  apply_colors();
  emit themeChanged();
}

void TerminalItem::apply_colors() {
  colors_ = ViewColors::from_theme(roles_, terminal_colors_, dark_);
  if (!colors_.valid) return;
  if (term_) perform(term::op::SetColors{colors_.foreground, colors_.background, colors_.cursor, colors_.palette});
  update();
}

void TerminalItem::set_font_size(int size) {
  size = std::clamp(size, 8, 72);
  if (size == font_size_) return;
  font_size_ = size;
  grid_.reset();
  polish();
  update();
  emit fontSizeChanged();
}

void TerminalItem::update_metrics() {
  dpr_ = window() ? window()->effectiveDevicePixelRatio() : 1.0;
  QFont f(kFamily);
  f.setPixelSize(font_size_);
  QFontMetricsF fm(f);
  qreal adv = fm.horizontalAdvance(QLatin1Char('M'));
  if (adv <= 0) adv = 0.6 * font_size_;
  cell_w_ = std::max<uint32_t>(1, uint32_t(std::lround(adv * dpr_)));
  cell_h_ = std::max<uint32_t>(1, uint32_t(std::lround(font_size_ * 1.3076923 * dpr_)));
  // Centre the line box in the cell.
  QFont fd(kFamily);
  fd.setPixelSize(std::max(1, int(std::lround(font_size_ * dpr_))));
  QFontMetricsF fmd(fd);
  ascent_ = (cell_h_ - (fmd.ascent() + fmd.descent())) / 2 + fmd.ascent();
  atlas_.configure(kFamily, font_size_ * dpr_, int(cell_w_), int(cell_h_), ascent_);
}

void TerminalItem::geometryChange(const QRectF& n, const QRectF& o) {
  QQuickItem::geometryChange(n, o);
  polish();
}

void TerminalItem::itemChange(ItemChange change, const ItemChangeData& value) {
  if (change == ItemDevicePixelRatioHasChanged || change == ItemSceneChange) {
    grid_.reset();
    polish();
  }
  if (change == ItemSceneChange && value.window) {
    // Each frame re-registers the input method while this canvas has the focus.
    bridge::ui_executor().execute([self = QPointer<TerminalItem>(this)] {
      if (self) follow_frames_for_input_method(self.data());
    });
  }
  QQuickItem::itemChange(change, value);
}

void TerminalItem::updatePolish() {
  update_metrics();
  if (!term_) return;
  const qreal lw = cell_w_ / dpr_, lh = cell_h_ / dpr_;
  term::GridSize g;
  g.cols = uint16_t(std::clamp<qreal>(std::floor(width() / lw), 1, 1000));
  g.rows = uint16_t(std::clamp<qreal>(std::floor(height() / lh), 1, 500));
  g.cell_width = uint16_t(cell_w_);
  g.cell_height = uint16_t(cell_h_);
  if (!grid_ || *grid_ != g) {
    const bool taken = resize_ ? resize_(g) : term_->resize_view(g.packed()) == term::TermStatus::done;
    if (taken) grid_ = g;
    // A full queue is tried again on a later frame (not from inside the
    // polish, which Qt takes for a loop); a closed terminal keeps its size.
    else if (!term_->closed()) QTimer::singleShot(16, this, [this] { polish(); });
  }
}

QSGNode* TerminalItem::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
  QElapsedTimer paint_clock;
  paint_clock.start();
  delete old;
  auto* root = new QSGNode;
  if (!colors_.valid || frame_.row_list.empty() || !window()) return root;
  if (dpr_ != window()->effectiveDevicePixelRatio()) update_metrics();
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
  const QSizeF tex_size(GlyphAtlas::kSize, GlyphAtlas::kSize);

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
      const std::string text = row.text(size_t(x));
      if (!text.empty() && text != " ") {
        GlyphAtlas::Key key{QString::fromStdString(text), text_rgb,
                            uint8_t(((c.style & vt::kBold) ? 1 : 0) | ((c.style & vt::kItalic) ? 2 : 0)),
                            uint16_t(span * int(cell_w_))};
        const QRect r = atlas_.lookup(key);
        if (!r.isEmpty()) glyphs.quad(QRectF(left, top_y, float(span) * cw, ch), r, tex_size);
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
    QFont f(kFamily);
    f.setPixelSize(std::max(1, int(std::lround(font_size_ * dpr_))));
    const int wpx = int(std::ceil(QFontMetricsF(f).horizontalAdvance(comp))) + 2;
    overlay_bg.rect(x, y, float(wpx / dpr_), ch, colors_.overlay);
    overlay_bg.rect(x, y + ch - px, float(wpx / dpr_), px, colors_.overlay_text);
    const QRect r = atlas_.lookup(GlyphAtlas::Key{comp, colors_.overlay_text, 0, uint16_t(std::min(wpx, 2048))});
    if (!r.isEmpty()) overlay_glyphs.quad(QRectF(x, y, r.width() / dpr_, ch), r, tex_size);
  }

  // Atlas texture.
  if (!atlas_texture_ || atlas_texture_version_ != atlas_.version()) {
    delete atlas_texture_;
    atlas_texture_ = window()->createTextureFromImage(atlas_.image(), QQuickWindow::TextureHasAlphaChannel);
    atlas_texture_version_ = atlas_.version();
  }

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
  if (!glyphs.v.empty()) root->appendChildNode(glyphs.node(atlas_texture_));
  for (auto* n : layers[2]) root->appendChildNode(n);
  if (!top.v.empty()) root->appendChildNode(top.node());
  if (!overlay_bg.v.empty()) root->appendChildNode(overlay_bg.node());
  if (!overlay_glyphs.v.empty()) root->appendChildNode(overlay_glyphs.node(atlas_texture_));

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

// ---- keyboard and input method ----

void TerminalItem::send_key(QKeyEvent* e, vt::KeyAction action) {
  Keystroke k;
  const auto m = e->modifiers();
  k.control = m & Qt::ControlModifier;
  k.alt = m & Qt::AltModifier;
  k.shift = m & Qt::ShiftModifier;
  k.super = m & Qt::MetaModifier;
  k.name = key_name(e->key(), e->text());
  k.text = e->text().toStdString();
  // Control characters in the text come from Ctrl: the encoder makes them.
  if (!k.text.empty() && (uint8_t(k.text[0]) < 0x20 || k.text[0] == 0x7F)) k.text.clear();
  std::optional<DispatchInfo> info;
  if (e->nativeScanCode() >= 8) {
    DispatchInfo d;
    d.evdev = e->nativeScanCode() - 8;
    d.shift = k.shift;
    // The group the layout switch has chosen sits in bits 13-14 of the X key state.
    const uint32_t group = (e->nativeModifiers() >> 13) & 3;
    const Level0* level0 = level0_ ? level0_.get() : display_level0();
    d.unshifted = level0 ? level0->code_point(d.evdev, group) : -1;
    info = d;
  }
  const auto t = translate_key(k, caps_lock_, info);
  perform(term::op::Key{to_key_input(t, action)});
}

void TerminalItem::keyPressEvent(QKeyEvent* e) {
  e->accept();  // Tab and Backtab too: they belong to the terminal
  if (pending_paste_) {
    if (e->key() == Qt::Key_Escape || e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) finishPaste(0);
    return;
  }
  caps_lock_ = false;
  if (e->key() == Qt::Key_Insert && e->modifiers() == Qt::ShiftModifier) {
    paste(QGuiApplication::clipboard()->text(QClipboard::Selection));
    return;
  }
  const auto cs = Qt::ControlModifier | Qt::ShiftModifier;
  if ((e->modifiers() & cs) == cs && e->key() == Qt::Key_C) return copySelection();
  if ((e->modifiers() & cs) == cs && e->key() == Qt::Key_V) return pasteClipboard();
  if (is_modifier(e->key())) return;
  // Shift+PageUp/PageDown page through the scrollback; a full-screen program
  // (the alternate screen has none) gets them as keys.
  if (e->modifiers() == Qt::ShiftModifier && (e->key() == Qt::Key_PageUp || e->key() == Qt::Key_PageDown) &&
      !(frame_.mode_flags & 1)) {
    const int page = std::max(1, int(frame_.rows) - 1);
    perform(term::op::ScrollBy{e->key() == Qt::Key_PageUp ? -page : page});
    return;
  }
  follow_input();
  send_key(e, e->isAutoRepeat() ? vt::KeyAction::repeat : vt::KeyAction::press);
}

void TerminalItem::follow_input() {
  // Typing goes where the cursor is: a view scrolled back comes to the bottom.
  if (frame_.scroll_offset) perform(term::op::ScrollTo{UINT64_MAX});
}

void TerminalItem::keyReleaseEvent(QKeyEvent* e) {
  e->accept();
  if (pending_paste_ || is_modifier(e->key()) || e->isAutoRepeat()) return;
  send_key(e, vt::KeyAction::release);
}

void TerminalItem::inputMethodEvent(QInputMethodEvent* e) {
  e->accept();
  if (!e->commitString().isEmpty()) {
    composition_.clear();
    perform(term::op::SetOverlay{0, term::WipedBytes()});
    if (!pending_paste_) {
      follow_input();
      const std::string text = e->commitString().toStdString();
      perform_all([&] { return term::op::TypeText{term::WipedBytes(text)}; });
    }
  }
  if (e->preeditString() != composition_ && !pending_paste_) {
    composition_ = e->preeditString();
    perform(term::op::SetOverlay{uint32_t(composition_.size()), term::WipedBytes(composition_.toStdString())});
  }
  update();
}

QVariant TerminalItem::inputMethodQuery(Qt::InputMethodQuery q) const {
  const qreal cw = cell_w_ / dpr_, ch = cell_h_ / dpr_;
  switch (q) {
    case Qt::ImEnabled: return true;
    case Qt::ImCursorRectangle: return QRectF(frame_.cursor_col * cw, frame_.cursor_row * ch, cw, ch);
    case Qt::ImCursorPosition: return composition_.size();
    case Qt::ImSurroundingText: return composition_;
    case Qt::ImHints: return int(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    default: return QQuickItem::inputMethodQuery(q);
  }
}

void TerminalItem::set_focus_state(bool on) {
  if (on == focused_) return;
  focused_ = on;
  if (!on && !composition_.isEmpty()) {
    composition_.clear();
    perform(term::op::SetOverlay{0, term::WipedBytes()});
  }
  perform(term::op::Focus{on});
  update();
}
void TerminalItem::focusInEvent(QFocusEvent* e) {
  QQuickItem::focusInEvent(e);
  set_focus_state(true);
}
void TerminalItem::focusOutEvent(QFocusEvent* e) {
  QQuickItem::focusOutEvent(e);
  set_focus_state(false);
}

// ---- mouse ----

QPoint TerminalItem::cell_at(QPointF pos) const {
  const qreal cw = cell_w_ / dpr_, ch = cell_h_ / dpr_;
  const int cols = std::max<int>(1, frame_.cols), rows = std::max<int>(1, frame_.rows);
  return {std::clamp(int(pos.x() / cw), 0, cols - 1), std::clamp(int(pos.y() / ch), 0, rows - 1)};
}

void TerminalItem::send_mouse(uint8_t action, uint8_t button, uint8_t clicks, QPointF pos, Qt::KeyboardModifiers m) {
  const float x = float(pos.x() * dpr_), y = float(pos.y() * dpr_);
  if (!std::isfinite(x) || !std::isfinite(y)) return;
  perform(term::op::Mouse{x, y, mods_of(m), action, button, clicks});
}

namespace {
uint8_t button_number(Qt::MouseButton b) {
  return b == Qt::LeftButton ? 1 : b == Qt::RightButton ? 2 : b == Qt::MiddleButton ? 3 : 0;
}
}  // namespace

void TerminalItem::mousePressEvent(QMouseEvent* e) {
  if (pending_paste_) return;
  forceActiveFocus(Qt::MouseFocusReason);
  emit pressed();
  const uint8_t b = button_number(e->button());
  if (!b) return;
  const bool tracking = frame_.mouse_tracking() && !(e->modifiers() & Qt::ShiftModifier);
  if (tracking) {
    reported_buttons_ |= uint8_t(1u << b);
    send_mouse(0, b, 1, e->position(), e->modifiers());
    return;
  }
  if (b == 1) {
    const QPoint cell = cell_at(e->position());
    const qint64 now = clock_.elapsed();
    clicks_ = (now - last_click_ms_ < 400 && cell == last_click_cell_) ? std::min(clicks_ + 1, 3) : 1;
    last_click_ms_ = now;
    last_click_cell_ = cell;
    if (clicks_ >= 2) {
      perform(term::op::SelectAt{uint8_t(clicks_), uint16_t(cell.x()), uint16_t(cell.y())});
      selecting_ = false;
      dragged_ = true;
      return;
    }
    selecting_ = true;
    dragged_ = false;
    drag_anchor_ = cell;
    perform(term::op::ClearSelection{});
  } else if (b == 3) {
    paste(QGuiApplication::clipboard()->text(QClipboard::Selection));
  } else {
    reported_buttons_ |= uint8_t(1u << b);
    send_mouse(0, b, 1, e->position(), e->modifiers());
  }
}

void TerminalItem::mouseDoubleClickEvent(QMouseEvent* e) { mousePressEvent(e); }

void TerminalItem::mouseMoveEvent(QMouseEvent* e) {
  if (pending_paste_) return;
  update_hover(e->position());
  if (selecting_ && (e->buttons() & Qt::LeftButton)) {
    const QPoint cell = cell_at(e->position());
    if (cell != drag_anchor_) dragged_ = true;
    if (dragged_)
      perform(term::op::SelectRange{uint16_t(drag_anchor_.x()), uint16_t(drag_anchor_.y()), uint16_t(cell.x()),
                                    uint16_t(cell.y())});
    return;
  }
  if (frame_.mouse_tracking()) {
    uint8_t held = 0;
    if (e->buttons() & Qt::LeftButton) held = 1;
    else if (e->buttons() & Qt::RightButton) held = 2;
    else if (e->buttons() & Qt::MiddleButton) held = 3;
    send_mouse(2, held, 0, e->position(), e->modifiers());
  }
}

void TerminalItem::mouseReleaseEvent(QMouseEvent* e) {
  const uint8_t b = button_number(e->button());
  if (b == 1 && selecting_) {
    selecting_ = false;
    const QPoint cell = cell_at(e->position());
    if (!dragged_ && cell == drag_anchor_) {
      // A link opens only on Ctrl+click; a plain click just places nothing.
      if ((e->modifiers() & Qt::ControlModifier) && term_) {
        QPointer<TerminalItem> self(this);
        term_->link_at(uint16_t(cell.x()), uint16_t(cell.y()), [self](term::Terminal::Answer a) {
          if (!a.text) return;
          bridge::ui_executor().execute([self, uri = QString::fromStdString(*a.text)] {
            if (self && openable_link(uri)) emit self->openUrlRequested(uri);
          });
        });
      }
      return;
    }
    // A finished selection goes to the primary selection.
    if (term_) {
      term_->copy_selection([](term::Terminal::Answer a) {
        if (!a.text || a.text->empty()) return;
        bridge::ui_executor().execute([s = QString::fromStdString(*a.text)] {
          QGuiApplication::clipboard()->setText(s, QClipboard::Selection);
        });
      });
    }
    return;
  }
  if (b && (reported_buttons_ & (1u << b))) {
    reported_buttons_ &= uint8_t(~(1u << b));
    send_mouse(1, b, 0, e->position(), e->modifiers());
  }
}

void TerminalItem::hoverMoveEvent(QHoverEvent* e) { update_hover(e->position()); }

void TerminalItem::update_hover(QPointF pos) {
  const QPoint cell = cell_at(pos);
  if (size_t(cell.y()) >= frame_.row_list.size()) return;
  const auto& row = *frame_.row_list[size_t(cell.y())];
  std::optional<std::tuple<int, int, int>> span;
  if (size_t(cell.x()) < row.cells.size() && (row.cells[size_t(cell.x())].flags & 8)) {
    int a = cell.x(), b = cell.x() + 1;
    while (a > 0 && (row.cells[size_t(a - 1)].flags & 8)) --a;
    while (size_t(b) < row.cells.size() && (row.cells[size_t(b)].flags & 8)) ++b;
    span = std::tuple{cell.y(), a, b};
  }
  if (span == hovered_span_) return;
  hovered_span_ = span;
  update();
  if (!span) {
    hovered_uri_.clear();
    emit hoveredUriChanged();
    return;
  }
  if (!term_) return;
  QPointer<TerminalItem> self(this);
  term_->link_at(uint16_t(cell.x()), uint16_t(cell.y()), [self, span](term::Terminal::Answer a) {
    bridge::ui_executor().execute([self, span, uri = a.text ? QString::fromStdString(*a.text) : QString()] {
      if (!self || self->hovered_span_ != span) return;
      self->hovered_uri_ = uri;
      emit self->hoveredUriChanged();
    });
  });
}

void TerminalItem::wheelEvent(QWheelEvent* e) {
  if (pending_paste_) return;
  if (frame_.mouse_tracking()) {
    // A program that reads the mouse gets one wheel report per notch, as from
    // xterm; it picks its own step (a notch scrolls vim three lines).
    wheel_notches_ += float(e->angleDelta().y()) / 120.f;
    if (!std::isfinite(wheel_notches_)) wheel_notches_ = 0;
    const int notches = int(std::trunc(wheel_notches_));
    wheel_notches_ -= float(notches);
    for (int i = 0; i < std::abs(notches); ++i) send_mouse(0, notches > 0 ? 4 : 5, 1, e->position(), e->modifiers());
    return;
  }
  float lines;
  if (!e->pixelDelta().isNull()) lines = float(e->pixelDelta().y() / (cell_h_ / dpr_));
  else lines = float(e->angleDelta().y()) / 120.f * 3.f;
  lines += scroll_remainder_;
  if (!std::isfinite(lines)) lines = 0;
  const int whole = int(std::trunc(lines));
  scroll_remainder_ = lines - float(whole);
  if (!whole) return;
  if (frame_.mode_flags & 1) {
    // The alternate screen has no scrollback: the lines go to the program.
    for (int i = 0; i < std::abs(whole); ++i) send_mouse(0, whole > 0 ? 4 : 5, 1, e->position(), e->modifiers());
  } else {
    perform(term::op::ScrollBy{-whole});
  }
}

// ---- paste, copy and search ----

QString TerminalItem::screen_text() const {
  AccessibleText t;
  t.publish(frame_);
  QString out;
  for (const auto& r : t.rows) {
    QString line = r.text;
    if (line.endsWith(QLatin1Char('\n'))) line.chop(1);
    while (line.endsWith(QLatin1Char(' '))) line.chop(1);
    if (!out.isEmpty() || &r != &t.rows.front()) out += QLatin1Char('\n');
    out += line;
  }
  return out;
}

QString TerminalItem::paste_preview() const {
  return pending_paste_ ? QString::fromStdString(vt::paste_preview(*pending_paste_)) : QString();
}
int TerminalItem::paste_lines() const {
  if (!pending_paste_) return 0;
  int n = int(vt::check_paste(*pending_paste_).lines);
  // The count the user reads: a line break at the very end ends the last line, it adds none.
  const auto& t = *pending_paste_;
  if (n > 1 && !t.empty() && (t.back() == '\n' || t.back() == '\r')) --n;
  return n;
}
bool TerminalItem::paste_has_controls() const { return pending_paste_ && vt::check_paste(*pending_paste_).controls; }

void TerminalItem::paste(const QString& text) {
  if (text.isEmpty() || !term_ || term_->closed()) return;
  std::string bytes = text.toStdString();
  if (!vt::check_paste(bytes).needs_confirmation()) {
    perform_all([&] { return term::op::InputBytes{false, term::WipedBytes(bytes)}; });
    term::WipedBytes wipe(std::move(bytes));
    return;
  }
  // Line breaks as line feeds only, so the preview counts lines right.
  std::string norm;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r') {
      norm += '\n';
      if (i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
    } else {
      norm += bytes[i];
    }
  }
  term::WipedBytes wipe(std::move(bytes));
  if (pending_paste_) term::WipedBytes old(std::move(*pending_paste_));
  pending_paste_ = std::move(norm);
  emit pasteChanged();
}

void TerminalItem::finishPaste(int choice) {
  if (!pending_paste_) return;
  std::string text = std::move(*pending_paste_);
  pending_paste_.reset();
  if (choice == 1) std::replace(text.begin(), text.end(), '\n', ' ');
  if (choice != 0 && term_ && !term_->closed()) perform_all([&] { return term::op::InputBytes{true, term::WipedBytes(text)}; });
  term::WipedBytes wipe(std::move(text));
  forceActiveFocus();
  emit pasteChanged();
  update();
}

void TerminalItem::pasteClipboard() { paste(QGuiApplication::clipboard()->text()); }

void TerminalItem::copySelection() {
  if (!term_) return;
  term_->copy_selection([](term::Terminal::Answer a) {
    if (!a.text || a.text->empty()) return;
    bridge::ui_executor().execute([s = QString::fromStdString(*a.text)] { QGuiApplication::clipboard()->setText(s); });
  });
}

void TerminalItem::search(const QString& text) { perform(term::op::Search{0, text.toStdString()}); }
void TerminalItem::searchStep(bool next) { perform(term::op::Search{uint8_t(next ? 1 : 2), {}}); }
void TerminalItem::endSearch() {
  perform(term::op::Search{3, {}});
  forceActiveFocus();
}

namespace {
// Kitty images sent as PNG, decoded on the terminal's worker. The header's
// size is checked before any pixel is decoded.
bool decode_png(std::string_view png, int& width, int& height, std::vector<uint8_t>& rgba) {
  constexpr int kMaxSide = 10000;
  QByteArray data = QByteArray::fromRawData(png.data(), qsizetype(png.size()));
  QBuffer buffer(&data);
  QImageReader reader(&buffer, "png");
  const QSize size = reader.size();
  if (!size.isValid() || size.width() > kMaxSide || size.height() > kMaxSide) return false;
  QImage img;
  if (!reader.read(&img)) return false;
  img = img.convertToFormat(QImage::Format_RGBA8888);
  if (img.isNull()) return false;
  width = img.width();
  height = img.height();
  rgba.resize(size_t(width) * size_t(height) * 4);
  for (int y = 0; y < height; ++y)
    std::memcpy(rgba.data() + size_t(y) * size_t(width) * 4, img.constScanLine(y), size_t(width) * 4);
  return true;
}
}  // namespace

void register_view_types() {
  term::set_default_png_decoder(decode_png);
  qmlRegisterType<TerminalItem>("Korvane.View", 1, 0, "TerminalItem");
  install_terminal_accessibility();
}

}  // namespace korvane::desktop::view
