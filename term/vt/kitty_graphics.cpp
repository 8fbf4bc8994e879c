// The kitty graphics protocol on top of the image store: transmit, place,
// delete and query, with the answers the protocol defines (quiet levels
// honoured).
#include <algorithm>

#include <fmt/format.h>

#include "term/vt/graphics.h"
#include "term/vt/text_util.h"

namespace korvane::term::vt {
namespace {

// Upper bound in pixels for both sides of an image, raw or PNG. It also bounds the size products
// below: 10000 * 10000 * 4 is 400,000,000 bytes, which fits even a 32-bit size_t.
constexpr int kMaxSide = 10000;
constexpr size_t kMaxPlacements = 4096;

}  // namespace

std::optional<Graphics::Covered> Graphics::apc(std::string_view data, int x, int y, std::string& reply) {
  ImageStore& store = this->store();
  auto cmd = parse_graphics(data);
  // A command that does not parse also ends a transfer in progress, so later data is not joined to
  // half an image.
  if (!cmd) {
    store.pending.reset();
    store.pending_data.clear();
    return std::nullopt;
  }
  if (store.pending) {
    // A continuation chunk: only m (and q) matter.
    if (store.pending_data.size() + cmd->payload.size() > (64u << 20)) {
      // The limit is 67,108,864 bytes of payload as sent, counted before base64 decoding. Past it
      // the whole transfer is dropped without an answer.
      store.pending.reset();
      store.pending_data.clear();
      return std::nullopt;
    }
    store.pending_data.append(cmd->payload);
    if (cmd->more) return std::nullopt;
    // Copied before the reset destroys it. The pending state is emptied before command() runs, so
    // the next command starts afresh whatever the outcome.
    GraphicsCommand first = *store.pending;
    store.pending.reset();
    std::string payload = std::move(store.pending_data);
    store.pending_data.clear();
    return command(first, payload, x, y, reply);
  }
  if (cmd->more && (cmd->action == 't' || cmd->action == 'T' || cmd->action == 'q')) {
    store.pending = *cmd;
    // The text is gathered in pending_data and reaches command() as an argument of its own, so the
    // stored command keeps no payload.
    store.pending->payload = {};
    store.pending_data.assign(cmd->payload);
    return std::nullopt;
  }
  return command(*cmd, cmd->payload, x, y, reply);
}

std::optional<Graphics::Covered> Graphics::command(const GraphicsCommand& c, std::string_view payload, int x, int y,
                                                   std::string& reply) {
  ImageStore& store = this->store();
  Grid& grid = screen_.active();
  // A working copy: 't', 'T' and 'p' may fill it in when the program sent no id. The answer lambda
  // captures it by reference and so reports the id in use, while c.id stays as sent.
  uint32_t id = c.id;
  auto answer = [&](bool ok, std::string_view msg) {
    // Without an id or a number the program could not match an answer to its command, so none is
    // sent.
    if (c.id == 0 && c.number == 0) return;
    if ((ok && c.quiet >= 1) || (!ok && c.quiet >= 2)) return;
    // Image 7 with number 3 and placement 2 is answered with the keys "i=7,I=3,p=2".
    std::string keys = fmt::format("i={}", id);
    if (c.number) keys += fmt::format(",I={}", c.number);
    if (c.placement) keys += fmt::format(",p={}", c.placement);
    reply += fmt::format("\x1b_G{};{}\x1b\\", keys, msg);
  };
  // Returns the error text, or nullopt on success, so a result that is set means failure.
  auto decode = [&](Image& img) -> std::optional<std::string> {
    if (c.medium != 'd') return "EINVAL:only direct transmission is accepted";
    if (c.compression) return "EINVAL:compressed data is not supported";
    auto bytes = base64_decode(payload);
    if (!bytes) return "EINVAL:bad base64 data";
    if (c.format == 100) {
      if (!png_decoder_ || !png_decoder_(*bytes, img.width, img.height, img.rgba)) return "EBADPNG:cannot decode the PNG";
      // The decoder's result is checked too: the sides first, so the product is taken of positive,
      // bounded numbers, then the buffer against it.
      if (img.width <= 0 || img.height <= 0 || img.width > kMaxSide || img.height > kMaxSide ||
          img.rgba.size() != size_t(img.width) * size_t(img.height) * 4) {
        return "EBADPNG:bad image size";
      }
      return std::nullopt;
    }
    const int bpp = c.format == 24 ? 3 : c.format == 32 ? 4 : 0;
    if (bpp == 0) return "EINVAL:unknown format";
    if (c.width <= 0 || c.height <= 0 || c.width > kMaxSide || c.height > kMaxSide) return "EINVAL:bad image size";
    // An exact match is required: 2 x 2 pixels at 3 bytes need 12. The expansion loop below relies
    // on it to stay inside the data.
    const size_t need = size_t(c.width) * size_t(c.height) * size_t(bpp);
    if (bytes->size() != need) return "ENODATA:data does not match the image size";
    img.width = c.width;
    img.height = c.height;
    if (bpp == 4) {
      img.rgba.assign(bytes->begin(), bytes->end());
    } else {
      img.rgba.resize(size_t(c.width) * size_t(c.height) * 4);
      for (size_t i = 0, o = 0; i < need; i += 3, o += 4) {
        img.rgba[o] = uint8_t((*bytes)[i]);
        img.rgba[o + 1] = uint8_t((*bytes)[i + 1]);
        img.rgba[o + 2] = uint8_t((*bytes)[i + 2]);
        img.rgba[o + 3] = 0xFF;
      }
    }
    return std::nullopt;
  };

  switch (c.action) {
    case 'q': {
      // A query decodes into a temporary image, so it reports what a transmission would meet
      // without storing anything.
      Image img;
      const auto err = decode(img);
      answer(!err, err ? *err : "OK");
      return std::nullopt;
    }
    case 't':
    case 'T': {
      Image img;
      if (const auto err = decode(img)) {
        answer(false, *err);
        return std::nullopt;
      }
      if (id == 0) id = store.next_free_id();
      img.id = id;
      img.number = c.number;
      if (!store.add(std::move(img), grid)) {
        answer(false, "ENOSPC:image larger than the image budget");
        return std::nullopt;
      }
      std::optional<Covered> covered;
      // The image has been moved into the store, so it is looked up again by its id.
      if (c.action == 'T') covered = place(*store.find(id), c, x, y);
      answer(true, "OK");
      return covered;
    }
    case 'p': {
      if (id == 0 && c.number) id = store.id_for_number(c.number);
      const Image* img = store.find(id);
      if (!img) {
        answer(false, "ENOENT:no such image");
        return std::nullopt;
      }
      const auto covered = place(*img, c, x, y);
      answer(true, "OK");
      return covered;
    }
    case 'd': {
      auto& ps = store.placements();
      const char d = c.del;
      if (d == 'i' || d == 'I') {
        // The pin is released inside the predicate, as the placement is about to go. Without a
        // placement id in the command, all placements of the image match.
        std::erase_if(ps, [&](const Placement& p) {
          if (p.image_id != c.id || (c.placement && p.placement_id != c.placement)) return false;
          grid.unpin(p.pin);
          return true;
        });
        if (d == 'I') store.erase(c.id, grid);
      } else {
        for (auto& p : ps) grid.unpin(p.pin);
        ps.clear();
        if (d == 'A') store.clear(grid);
      }
      return std::nullopt;
    }
    default:
      answer(false, "EINVAL:unsupported action");
      return std::nullopt;
  }
}

std::optional<Graphics::Covered> Graphics::place(const Image& img, const GraphicsCommand& c, int x, int y) {
  ImageStore& store = this->store();
  Grid& grid = screen_.active();
  const int cell_w = screen_.cell_width(), cell_h = screen_.cell_height();
  Placement p;
  p.image_id = img.id;
  p.placement_id = c.placement;
  p.z = c.z;
  // The source rectangle is kept inside the image. With a width of 100, x = 80 and w = 50 give
  // src_w = 20.
  p.src_x = std::clamp(c.x, 0, img.width);
  p.src_y = std::clamp(c.y, 0, img.height);
  p.src_w = c.w > 0 ? std::min(c.w, img.width - p.src_x) : img.width - p.src_x;
  p.src_h = c.h > 0 ? std::min(c.h, img.height - p.src_y) : img.height - p.src_y;
  // The cell size must be at least 1 x 1: clamp() needs an upper bound not below 0, and the
  // divisions below need a divisor.
  p.x_offset = std::clamp(c.x_offset, 0, cell_w - 1);
  p.y_offset = std::clamp(c.y_offset, 0, cell_h - 1);
  // Rounds up to whole cells: 25 pixels at offset 3 with cells 10 wide give (25 + 3 + 9) / 10 = 3
  // columns.
  p.cols = c.cols > 0 ? c.cols : std::max(1, (p.src_w + p.x_offset + cell_w - 1) / cell_w);
  p.rows = c.rows > 0 ? c.rows : std::max(1, (p.src_h + p.y_offset + cell_h - 1) / cell_h);
  p.cols = std::min(p.cols, 1000);
  p.rows = std::min(p.rows, 1000);
  auto& ps = store.placements();
  // The same image and placement id replace the earlier placement. Id 0 names none, so such
  // placements add up.
  if (p.placement_id) {
    std::erase_if(ps, [&](const Placement& o) {
      if (o.image_id != p.image_id || o.placement_id != p.placement_id) return false;
      grid.unpin(o.pin);
      return true;
    });
  }
  if (ps.size() >= kMaxPlacements) {
    // The list is full: the entry at the front makes room, and its pin is released before the
    // entry is lost.
    grid.unpin(ps.front().pin);
    ps.erase(ps.begin());
  }
  // Pins an absolute line, not a screen row; placements() asks the grid where the pin is now.
  p.pin = grid.pin(Point{grid.screen_top() + uint64_t(y), x});
  ps.push_back(p);
  if (c.cursor_policy == 1) return std::nullopt;
  return Covered{p.cols, p.rows};
}

std::vector<ImagePlacement> Graphics::placements() const {
  std::vector<ImagePlacement> out;
  const ImageStore& store = this->store();
  const Grid& grid = screen_.active();
  const int rows = screen_.rows(), cell_w = screen_.cell_width(), cell_h = screen_.cell_height();
  const int64_t top = int64_t(screen_.viewport_top_line());
  for (const Placement& p : store.placements()) {
    const Image* img = store.find(p.image_id);
    auto at = grid.pin_at(p.pin);
    if (!img || !at) continue;
    const int64_t row = int64_t(at->line) - top;
    // The row may be negative for an image that starts above the viewport. Five rows from row -2
    // still reach row 2, but from row -5 they end at -1 and are skipped.
    if (row + p.rows <= 0 || row >= rows) continue;
    if (p.src_w <= 0 || p.src_h <= 0) continue;
    ImagePlacement o;
    o.image_generation = img->generation;
    o.image_id = p.image_id;
    o.placement_id = p.placement_id;
    o.z = p.z;
    o.col = at->col;
    o.row = int(row);
    o.cols = p.cols;
    o.rows = p.rows;
    o.x_offset = p.x_offset;
    o.y_offset = p.y_offset;
    // The offset moves the start inside the first cell but not the far edge: 3 columns of 10
    // pixels at offset 4 leave 26.
    o.pixel_width = p.cols * cell_w - p.x_offset;
    o.pixel_height = p.rows * cell_h - p.y_offset;
    o.src_x = p.src_x;
    o.src_y = p.src_y;
    o.src_w = p.src_w;
    o.src_h = p.src_h;
    o.layer = p.z < -1073741824 ? 0 : p.z < 0 ? 1 : 2;
    out.push_back(o);
  }
  // A stable sort, so placements with equal z stay in the order of the list.
  std::stable_sort(out.begin(), out.end(), [](const ImagePlacement& a, const ImagePlacement& b) {
    return a.layer != b.layer ? a.layer < b.layer : a.z < b.z;
  });
  return out;
}

const Image* Graphics::image(uint32_t id) const { return store().find(id); }

void Graphics::clear() {
  primary_.clear(screen_.primary());
  alt_.clear(screen_.alt());
}

}  // namespace korvane::term::vt
