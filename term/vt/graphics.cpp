/*
 * Parses the control keys of a graphics command and keeps images together with their placements.
 * The images share a byte budget and a count limit, and adding one evicts those with the lowest
 * generation until it fits. An image takes its placements with it when it goes, and each placement
 * holds a pin that must be released, which is why adding, erasing and clearing need the Grid.
 */
#include "term/vt/graphics.h"

#include <charconv>

namespace korvane::term::vt {
namespace {

// The whole value must be a number that fits the type: 12x or an out-of-range value fails.
template <class T>
bool number(std::string_view s, T& out) {
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

}  // namespace

// Splits Ga=T,f=100;QUJD into the keys a=T and f=100 and the payload QUJD. Keys not given keep
// their defaults, and a malformed pair or number rejects the whole command. The payload is a view
// into body, so the bytes behind body must outlive the result.
std::optional<GraphicsCommand> parse_graphics(std::string_view body) {
  if (body.empty() || body[0] != 'G') return std::nullopt;
  body.remove_prefix(1);
  const size_t semi = body.find(';');
  std::string_view ctrl = body.substr(0, semi);
  GraphicsCommand c;
  c.payload = semi == std::string_view::npos ? std::string_view() : body.substr(semi + 1);
  while (!ctrl.empty()) {
    const size_t comma = ctrl.find(',');
    const std::string_view kv = ctrl.substr(0, comma);
    ctrl = comma == std::string_view::npos ? std::string_view() : ctrl.substr(comma + 1);
    // Three characters at least, so v is never empty and v[0] below can be read.
    if (kv.size() < 3 || kv[1] != '=') return std::nullopt;
    const char k = kv[0];
    const std::string_view v = kv.substr(2);
    bool ok = true;
    switch (k) {
      case 'a': c.action = v[0]; break;
      case 'f': ok = number(v, c.format); break;
      case 't': c.medium = v[0]; break;
      case 'o': c.compression = v[0]; break;
      case 's': ok = number(v, c.width); break;
      case 'v': ok = number(v, c.height); break;
      case 'i': ok = number(v, c.id); break;
      case 'I': ok = number(v, c.number); break;
      case 'p': ok = number(v, c.placement); break;
      case 'm': c.more = v == "1"; break;
      case 'q': ok = number(v, c.quiet); break;
      case 'x': ok = number(v, c.x); break;
      case 'y': ok = number(v, c.y); break;
      case 'w': ok = number(v, c.w); break;
      case 'h': ok = number(v, c.h); break;
      case 'X': ok = number(v, c.x_offset); break;
      case 'Y': ok = number(v, c.y_offset); break;
      case 'c': ok = number(v, c.cols); break;
      case 'r': ok = number(v, c.rows); break;
      case 'z': ok = number(v, c.z); break;
      case 'C': ok = number(v, c.cursor_policy); break;
      case 'd': c.del = v[0]; break;
      default: break;  // keys we do not use
    }
    if (!ok) return std::nullopt;
  }
  return c;
}


const Image* ImageStore::find(uint32_t id) const {
  auto it = images_.find(id);
  return it == images_.end() ? nullptr : &it->second;
}

// Several images may share a number; the most recently added one wins. The result is 0 when none
// matches.
uint32_t ImageStore::id_for_number(uint32_t number) const {
  uint32_t best = 0;
  uint64_t gen = 0;
  for (const auto& [id, img] : images_)
    if (img.number == number && img.generation >= gen) {
      best = id;
      gen = img.generation;
    }
  return best;
}

uint32_t ImageStore::next_free_id() {
  while (images_.count(next_id_) || next_id_ == 0) ++next_id_;
  return next_id_++;
}

bool ImageStore::add(Image img, Grid& grid) {
  const uint64_t size = img.rgba.size();
  // Tested before the erase, so an image that is too big leaves the one already stored under its
  // id in place.
  if (size > limit_) return false;
  erase(img.id, grid);
  // Evict the oldest images until the new one fits (in bytes and in count).
  while ((bytes_ + size > limit_ || images_.size() >= kMaxImages) && !images_.empty()) {
    auto oldest = images_.begin();
    for (auto it = images_.begin(); it != images_.end(); ++it)
      if (it->second.generation < oldest->second.generation) oldest = it;
    erase(oldest->first, grid);
  }
  img.generation = ++generation_;
  bytes_ += size;
  images_[img.id] = std::move(img);
  return true;
}

// id has to stay a copy: eviction passes the key of the very entry destroyed here, and the
// placements are matched against it afterwards.
void ImageStore::erase(uint32_t id, Grid& grid) {
  auto it = images_.find(id);
  if (it == images_.end()) return;
  bytes_ -= it->second.rgba.size();
  images_.erase(it);
  std::erase_if(placements_, [&](const Placement& p) {
    if (p.image_id != id) return false;
    grid.unpin(p.pin);
    return true;
  });
}

void ImageStore::clear(Grid& grid) {
  for (auto& p : placements_) grid.unpin(p.pin);
  placements_.clear();
  images_.clear();
  bytes_ = 0;
  pending.reset();
  pending_data.clear();
}

}  // namespace korvane::term::vt
