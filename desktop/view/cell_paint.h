#pragma once
// The geometry of the canvas's cells: background runs, glyph quads from the
// atlas, decorations and the cursor. A row is built on its own, so a row that
// did not change since the last paint keeps what was built for it.
#include <QRectF>
#include <QSGGeometry>

#include <cstdint>
#include <optional>
#include <tuple>
#include <vector>

#include "desktop/view/glyph_atlas.h"
#include "desktop/view/view_colors.h"
#include "term/binding/frame_reader.h"
#include "term/vt/cell.h"

class QSGGeometryNode;
class QSGTexture;

namespace korvane::desktop::view {

struct ColorQuads {
  std::vector<QSGGeometry::ColoredPoint2D> v;
  void rect(float x, float y, float w, float h, uint32_t rgb);
  void append(const ColorQuads& o) { v.insert(v.end(), o.v.begin(), o.v.end()); }
  static QSGGeometryNode* make_node();
  // Into a node of make_node's: its geometry takes these vertices.
  void fill(QSGGeometryNode* n) const;
};

struct TexQuads {
  // Texture coordinates in atlas pixels: the atlas may still grow during the
  // paint, so they are scaled when the node is made.
  std::vector<QSGGeometry::TexturedPoint2D> v;
  void quad(QRectF dst, QRectF src);
  void append(const TexQuads& o) { v.insert(v.end(), o.v.begin(), o.v.end()); }
  static QSGGeometryNode* make_node();
  // Into a node of make_node's, drawing from texture t of size tex.
  void fill(QSGGeometryNode* n, QSGTexture* t, QSizeF tex) const;
};

// One row's part of the paint: backgrounds under the glyphs, lines over them.
struct RowGeometry {
  ColorQuads bg, top;
  TexQuads glyphs;
};

// What every row of one paint shares.
struct PaintSetting {
  float cw = 8, ch = 17, px = 1;  // cell and device pixel, in item units
  int cell_w_px = 8;              // the cell's width in device pixels
  float width = 0;                // glyphs right of it are not drawn
  uint32_t frame_bg = 0;
  bool cursor_shown = false;
  uint8_t cursor_style = 1;  // 0 bar, 1 block, 2 underline, 3 hollow
  int cursor_row = 0, cursor_col = 0;
  uint32_t cursor_rgb = 0;
  std::optional<std::tuple<int, int, int>> hovered_span;  // row, first col, end col
  bool operator==(const PaintSetting&) const = default;
};

class CellPainter {
public:
  CellPainter(const ViewColors& colors, const PaintSetting& s, GlyphAtlas& atlas)
      : colors_(colors), s_(s), atlas_(atlas) {}
  // Row y's cell runs, glyphs and decorations (with a block cursor on it).
  void row(const term::FrameRow& r, int y, RowGeometry& out) const;
  // Bar, underline and hollow cursors, over the text.
  void cursor(ColorQuads& top) const;

private:
  // Selection over search matches over inverse video.
  struct CellColours {
    uint32_t bg = 0, text = 0;
    bool selected = false;
  };
  CellColours colours(const term::FrameRow& r, const term::FrameCell& c, int x) const;
  void cell_runs(const term::FrameRow& r, float top_y, RowGeometry& out) const;
  void glyphs(const term::FrameRow& r, int y, RowGeometry& out) const;
  void decorations(const term::FrameCell& c, int x, int y, float left, float w, uint32_t text_rgb, ColorQuads& top) const;

  const ViewColors& colors_;
  const PaintSetting& s_;
  GlyphAtlas& atlas_;
};

}  // namespace korvane::desktop::view
