#pragma once
// Images of the kitty graphics protocol: transmitted in base64 chunks over
// APC G, kept under a byte budget, placed at cells. Only direct transmission
// is taken: a program may not make us read files or shared memory by name.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "term/vt/screen.h"

namespace korvane::term::vt {

struct Image {
  uint32_t id = 0;
  uint32_t number = 0;  // I=, 0 when none
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;  // width * height * 4
  uint64_t generation = 0;
};

struct Placement {
  uint32_t image_id = 0;
  uint32_t placement_id = 0;
  int32_t z = 0;
  Grid::PinId pin = 0;  // top-left cell
  int cols = 0, rows = 0;
  int x_offset = 0, y_offset = 0;  // pixels within the first cell
  int src_x = 0, src_y = 0, src_w = 0, src_h = 0;
};

// Decodes PNG bytes to RGBA; set by the owner (the emulator has no PNG code).
using PngDecoder = std::function<bool(std::string_view png, int& width, int& height, std::vector<uint8_t>& rgba)>;

// The parsed control part of one APC G command.
struct GraphicsCommand {
  char action = 't';
  int format = 32;
  char medium = 'd';
  char compression = 0;
  int width = 0, height = 0;  // s, v
  uint32_t id = 0, number = 0, placement = 0;
  bool more = false;
  int quiet = 0;
  int x = 0, y = 0, w = 0, h = 0;  // source rectangle
  int x_offset = 0, y_offset = 0;
  int cols = 0, rows = 0;
  int32_t z = 0;
  int cursor_policy = 0;  // C=1: do not move the cursor
  char del = 'a';
  std::string_view payload;
};

std::optional<GraphicsCommand> parse_graphics(std::string_view apc_body);

class ImageStore {
public:
  static constexpr size_t kMaxImages = 4096;
  explicit ImageStore(uint64_t byte_limit) : limit_(byte_limit) {}
  uint64_t bytes() const { return bytes_; }
  const Image* find(uint32_t id) const;
  const std::map<uint32_t, Image>& images() const { return images_; }
  std::vector<Placement>& placements() { return placements_; }
  const std::vector<Placement>& placements() const { return placements_; }

  // Chunked transmission: the first chunk carries the control keys.
  std::optional<GraphicsCommand> pending;
  std::string pending_data;

  // Adds an image; older ones go when the budget demands. False when it can
  // never fit.
  bool add(Image img, Grid& grid);
  void erase(uint32_t id, Grid& grid);
  void clear(Grid& grid);
  uint32_t id_for_number(uint32_t number) const;
  uint32_t next_free_id();

private:
  uint64_t limit_;
  uint64_t bytes_ = 0;
  uint64_t generation_ = 0;
  uint32_t next_id_ = 0x7F000000;
  std::map<uint32_t, Image> images_;
  std::vector<Placement> placements_;
};

// A placement that touches the viewport, for drawing.
struct ImagePlacement {
  uint64_t image_generation = 0;
  uint32_t image_id = 0, placement_id = 0;
  int32_t z = 0;
  int col = 0, row = 0;  // viewport cell of the top-left corner (row may be negative)
  int cols = 0, rows = 0;
  int x_offset = 0, y_offset = 0;
  int pixel_width = 0, pixel_height = 0;
  int src_x = 0, src_y = 0, src_w = 0, src_h = 0;
  uint8_t layer = 2;
};

// The kitty graphics protocol over one image store per grid of the screen.
class Graphics {
public:
  Graphics(Screen& screen, uint64_t byte_limit) : screen_(screen), primary_(byte_limit), alt_(byte_limit) {}
  Graphics(const Graphics&) = delete;
  Graphics& operator=(const Graphics&) = delete;

  // The cells an image placed at the cursor covers, when the cursor is to
  // move past it (to its last row, after its last column).
  struct Covered {
    int cols = 0, rows = 0;
  };
  // One APC G command with the cursor at (x, y) of the active grid. The
  // answer, if the command wants one, is appended to reply.
  std::optional<Covered> apc(std::string_view data, int x, int y, std::string& reply);

  // Placements of the active grid that touch the viewport, sorted by layer
  // (0 below the background, 1 below the text, 2 above) and z.
  std::vector<ImagePlacement> placements() const;
  const Image* image(uint32_t id) const;
  void set_png_decoder(PngDecoder d) { png_decoder_ = std::move(d); }
  uint64_t bytes() const { return primary_.bytes() + alt_.bytes(); }
  // Drops every image and placement of both grids.
  void clear();

private:
  ImageStore& store() { return screen_.on_alt() ? alt_ : primary_; }
  const ImageStore& store() const { return screen_.on_alt() ? alt_ : primary_; }
  std::optional<Covered> command(const GraphicsCommand& c, std::string_view payload, int x, int y, std::string& reply);
  std::optional<Covered> place(const Image& img, const GraphicsCommand& c, int x, int y);

  Screen& screen_;
  ImageStore primary_, alt_;
  PngDecoder png_decoder_;
};

}  // namespace korvane::term::vt
