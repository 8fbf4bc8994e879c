// links: korvane_keys
// The public-key readers: a blob that decodes encodes back to the same
// bytes; a text line that parses formats back to a line that parses the same.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "keys/public_key.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvane::keys;
  ByteView blob(data, size);
  if (auto k = decode_public_key(blob)) {
    if (encode_public_key(*k) != Bytes(blob.begin(), blob.end())) std::abort();
    (void)fingerprint(*k);
  }
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto line = parse_public_key_line(text)) {
    auto again = parse_public_key_line(format_public_key_line(*line));
    if (!again || again->key != line->key) std::abort();
  }
  return 0;
}
