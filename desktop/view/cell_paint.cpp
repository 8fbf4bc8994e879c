/*
 * Turns terminal rows into coloured and textured triangles and loads them into scene graph nodes.
 * For each row, cell_runs() lays down merged backgrounds, then glyphs() adds atlas quads and has
 * decorations() put lines in the top layer; cursor() adds the cursor shapes other than the block.
 * colours() settles a cell's colours for both passes, so they agree. Vertices collect in plain
 * vectors first, and fill() copies them to a node later, when the atlas's size is known.
 */
#include "desktop/view/cell_paint.h"

#include <QSGGeometryNode>
#include <QSGTextureMaterial>
#include <QSGVertexColorMaterial>

#include <algorithm>
#include <cstring>

namespace korvane::desktop::view {
namespace vt = term::vt;
namespace {

uint32_t rgb24(uint32_t c) { return c & 0xFFFFFF; }

// Half way from a colour to the background: how faint text is drawn.
uint32_t faint(uint32_t fg, uint32_t bg) {
  // Each channel is masked before the sum, so no carry reaches its neighbour: 0xFF over 0x00 gives
  // 0x7F.
  auto mix = [&](int shift) { return ((((fg >> shift) & 0xFF) + ((bg >> shift) & 0xFF)) / 2) << shift; };
  return mix(16) | mix(8) | mix(0);
}

}  // namespace

void ColorQuads::rect(float x, float y, float w, float h, uint32_t rgb) {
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

QSGGeometryNode* ColorQuads::make_node() {
  auto* n = new QSGGeometryNode;
  auto* g = new QSGGeometry(QSGGeometry::defaultAttributes_ColoredPoint2D(), 0);
  g->setDrawingMode(QSGGeometry::DrawTriangles);
  n->setGeometry(g);
  n->setFlag(QSGNode::OwnsGeometry);
  n->setMaterial(new QSGVertexColorMaterial);
  n->setFlag(QSGNode::OwnsMaterial);
  return n;
}

void ColorQuads::fill(QSGGeometryNode* n) const {
  QSGGeometry* g = n->geometry();
  // Storage is reallocated only when the vertex count changes; the copy is skipped for an empty
  // vector, whose data() may be null.
  if (g->vertexCount() != int(v.size())) g->allocate(int(v.size()));
  if (!v.empty()) std::memcpy(g->vertexDataAsColoredPoint2D(), v.data(), v.size() * sizeof(v[0]));
  n->markDirty(QSGNode::DirtyGeometry);
}

void TexQuads::quad(QRectF dst, QRectF src) {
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

QSGGeometryNode* TexQuads::make_node() {
  auto* n = new QSGGeometryNode;
  auto* g = new QSGGeometry(QSGGeometry::defaultAttributes_TexturedPoint2D(), 0);
  g->setDrawingMode(QSGGeometry::DrawTriangles);
  n->setGeometry(g);
  n->setFlag(QSGNode::OwnsGeometry);
  auto* m = new QSGTextureMaterial;
  // Atlas boxes are already in device pixels, so nearest sampling keeps them sharp, and blending
  // lets the background show through their transparent parts.
  m->setFiltering(QSGTexture::Nearest);
  m->setFlag(QSGMaterial::Blending);
  n->setMaterial(m);
  n->setFlag(QSGNode::OwnsMaterial);
  return n;
}

void TexQuads::fill(QSGGeometryNode* n, QSGTexture* t, QSizeF tex) const {
  QSGGeometry* g = n->geometry();
  if (g->vertexCount() != int(v.size())) g->allocate(int(v.size()));
  auto* out = g->vertexDataAsTexturedPoint2D();
  // Atlas pixels become 0 to 1 coordinates here: pixel 128 is 0.5 in a 256 wide atlas but 0.25
  // after it doubles. tex has to be the size of the image behind t.
  const float sx = float(1.0 / tex.width()), sy = float(1.0 / tex.height());
  for (size_t i = 0; i < v.size(); ++i) out[i].set(v[i].x, v[i].y, v[i].tx * sx, v[i].ty * sy);
  n->markDirty(QSGNode::DirtyGeometry);
  auto* m = static_cast<QSGTextureMaterial*>(n->material());
  if (m->texture() != t) {
    m->setTexture(t);
    n->markDirty(QSGNode::DirtyMaterial);
  }
}

CellPainter::CellColours CellPainter::colours(const term::FrameRow& r, const term::FrameCell& c, int x) const {
  CellColours out;
  // Both ends are inclusive, so 2 to 4 selects three columns; a negative sel_first means no
  // selection.
  out.selected = r.sel_first >= 0 && x >= r.sel_first && x <= r.sel_last;
  if (out.selected) {
    out.bg = colors_.selection;
    out.text = colors_.selection_text;
    return out;
  }
  // 48 is 16 | 32: either bit marks a match, and 32 picks the current one's colour.
  if (c.flags & 48) {
    out.bg = (c.flags & 32) ? colors_.current_match : colors_.match;
    out.text = colors_.match_text;
    return out;
  }
  const bool inverse = c.style & vt::kInverse;
  out.bg = rgb24(inverse ? c.fg : c.bg);
  out.text = rgb24(inverse ? c.bg : c.fg);
  return out;
}

void CellPainter::row(const term::FrameRow& r, int y, RowGeometry& out) const {
  // The order matters: a block cursor is added to the same bg list by glyphs() and has to come
  // after the run it covers.
  cell_runs(r, float(y) * s_.ch, out);
  glyphs(r, y, out);
}

void CellPainter::cell_runs(const term::FrameRow& r, float top_y, RowGeometry& out) const {
  const float cw = s_.cw, ch = s_.ch, px = s_.px;
  int run_start = -1;
  uint32_t run_rgb = 0;
  bool run_current = false;
  auto flush = [&](int end) {
    if (run_start < 0) return;
    const float x = float(run_start) * cw, w = float(end - run_start) * cw;
    if (run_rgb != s_.frame_bg) out.bg.rect(x, top_y, w, ch, run_rgb);
    if (run_current && colors_.current_match_border) {
      // The current match framed (the light theme's rule).
      const uint32_t b = *colors_.current_match_border;
      out.top.rect(x, top_y, w, px, b);
      out.top.rect(x, top_y + ch - px, w, px, b);
      out.top.rect(x, top_y, px, ch, b);
      out.top.rect(x + w - px, top_y, px, ch, b);
    }
  };
  for (int x = 0; x < int(r.cells.size()); ++x) {
    const auto& c = r.cells[size_t(x)];
    const CellColours k = colours(r, c, x);
    const bool current = (c.flags & 32) && !k.selected;
    // A colour change closes the run: backgrounds A A B flush columns 0 and 1 at x = 2, and the
    // call after the loop closes the last run. With no cells, run_start stays -1 and nothing is
    // drawn.
    if (run_start < 0 || k.bg != run_rgb) {
      flush(x);
      run_start = x;
      run_rgb = k.bg;
      run_current = current;
    }
  }
  flush(int(r.cells.size()));
}

void CellPainter::glyphs(const term::FrameRow& r, int y, RowGeometry& out) const {
  const float cw = s_.cw, ch = s_.ch, top_y = float(y) * ch;
  for (int x = 0; x < int(r.cells.size()); ++x) {
    const auto& c = r.cells[size_t(x)];
    const float left = float(x) * cw;
    if (left >= s_.width) break;
    if (c.flags & 2) continue;  // the tail of a wide character
    const int span = (c.flags & 1) ? 2 : 1;
    const CellColours k = colours(r, c, x);
    uint32_t text_rgb = k.text;
    // The cursor's colour fills the box and the cell's background becomes the text colour. This
    // branch comes before the faint one, so text under a block cursor is not dimmed.
    if (s_.cursor_shown && s_.cursor_style == 1 && s_.cursor_row == y && s_.cursor_col == x) {
      out.bg.rect(left, top_y, float(span) * cw, ch, s_.cursor_rgb);
      text_rgb = k.bg;
    } else if (c.style & vt::kFaint) {
      text_rgb = faint(text_rgb, k.bg);
    }
    if (c.style & vt::kInvisible) continue;  // concealed: neither glyph nor decoration
    // Empty cells and bare spaces have no ink and take no atlas entry, but still go on to
    // decorations(), so underlined spaces keep their line.
    if (c.cp && !(c.cp == ' ' && c.extra == 0)) {
      // A lone code point is looked up as itself: no text is built per cell and frame.
      GlyphAtlas::Key key{c.extra ? QString::fromStdString(r.text(size_t(x))) : QString(), text_rgb,
                          uint8_t(((c.style & vt::kBold) ? 1 : 0) | ((c.style & vt::kItalic) ? 2 : 0)),
                          uint16_t(span * s_.cell_w_px), c.extra ? 0 : c.cp};
      // This can empty a full atlas, leaving quads made earlier pointing at dropped entries; the
      // atlas's resets() count changes when that happens.
      const QRect a = atlas_.lookup(key);
      if (!a.isEmpty()) out.glyphs.quad(QRectF(left, top_y, float(span) * cw, ch), a);
    }
    decorations(c, x, y, left, float(span) * cw, text_rgb, out.top);
  }
}

void CellPainter::decorations(const term::FrameCell& c, int x, int y, float left, float w, uint32_t text_rgb,
                              ColorQuads& top) const {
  const float cw = s_.cw, ch = s_.ch, px = s_.px, top_y = float(y) * ch;
  // A non-zero top byte says the underline has its own colour; otherwise it follows the text,
  // faint or under the cursor included.
  const uint32_t ul_rgb = (c.ul >> 24) ? rgb24(c.ul) : text_rgb;
  const auto ul = vt::underline_of(c.style);
  const float base = top_y + ch - px;
  bool hovered = false;
  // The end column is excluded: {3, 5, 9} covers columns 5 to 8 of row 3, and only cells with flag
  // 8 among them.
  if (s_.hovered_span && (c.flags & 8)) {
    auto [hr, h0, h1] = *s_.hovered_span;
    hovered = hr == y && x >= h0 && x < h1;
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
      // Steps alternate between the base line and two pixels above. With cw 8 and px 1 a step is
      // 2, so a narrow cell gets four; the last is cut at the cell's edge.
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

void CellPainter::cursor(ColorQuads& top) const {
  // A block is left out because glyphs() draws it beneath the text, along with the recoloured
  // character.
  if (!s_.cursor_shown || s_.cursor_style == 1) return;
  const float cw = s_.cw, ch = s_.ch, px = s_.px;
  const float x = float(s_.cursor_col) * cw, y = float(s_.cursor_row) * ch;
  const uint32_t rgb = s_.cursor_rgb;
  if (s_.cursor_style == 0) {
    top.rect(x, y, std::max(px, 2 * px), ch, rgb);
  } else if (s_.cursor_style == 2) {
    top.rect(x, y + ch - 2 * px, cw, 2 * px, rgb);
  } else {
    top.rect(x, y, cw, px, rgb);
    top.rect(x, y + ch - px, cw, px, rgb);
    top.rect(x, y, px, ch, rgb);
    top.rect(x + cw - px, y, px, ch, rgb);
  }
}

}  // namespace korvane::desktop::view
