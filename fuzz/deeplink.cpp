// Parsing a link and writing it again gives its canonical text back, and that text
// parses to the same link. Decoding an encoded part gives the part back.
// links: korvane_core
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/deep_link.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvane::deep_link;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  if (auto p = parse(in)) {
    if (format(p->link) != p->text) std::abort();
    auto again = parse(p->text);
    if (!again || again->text != p->text || !(again->link == p->link)) std::abort();
  }
  if (auto d = decode_segment(in)) {
    auto back = decode_segment(encode_segment(*d));
    if (!back || *back != *d) std::abort();
  }
  return 0;
}
