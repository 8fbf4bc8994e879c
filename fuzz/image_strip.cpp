// links: korvane_core_image
// Images from anywhere: stripping never crashes, never grows an image (a
// WebP gains at most its rewritten header), and a stripped image strips to
// itself. The shell quoting either refuses or gives a word that unquotes to
// the path, with nothing the terminal would act on.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/image/image_file.h"

namespace {
using namespace korvane;
using namespace korvane::core::image;

// The shell's reading of a word made of plain characters and '...' runs.
std::string unquote(const std::string& word) {
  std::string out;
  bool quoted = false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (word[i] == '\'') quoted = !quoted;
    else if (!quoted && word[i] == '\\' && i + 1 < word.size()) out += word[++i];
    else out += word[i];
  }
  if (quoted) std::abort();
  return out;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const ByteView in(data + 1, size - 1);
  const auto kind = image_kind(in).value_or(ImageKind(data[0] % 4));
  if (auto once = strip_metadata(kind, in)) {
    if (once->size() > in.size() + (kind == ImageKind::webp ? 12 : 0)) std::abort();
    auto twice = strip_metadata(kind, *once);
    if (!twice || *twice != *once) std::abort();
  }
  Bytes block(in.begin(), in.end());
  if (scrub_exif_gps(block)) {
    const Bytes cleaned = block;
    if (!scrub_exif_gps(block) || block != cleaned) std::abort();
  }
  const std::string path(reinterpret_cast<const char*>(in.data()), in.size());
  if (auto word = shell_quote_path(path, data[0] & 0x80)) {
    if (data[0] & 0x80) std::abort();
    for (unsigned char c : *word)
      if (c < 0x20 || c == 0x7F) std::abort();
    if (unquote(*word) != path) std::abort();
  }
  return 0;
}
