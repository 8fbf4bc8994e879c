// links: korvane_vault
// The export key row reader; a captured private key text lies inside the input.
#include <cstdint>
#include <string_view>

#include "vault/records/text_records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto row = korvane::vault::records::read_key_row(text);
  if (row && row->private_key) {
    auto raw = row->private_key->view();
    if (raw.empty() || text.find(raw) == std::string_view::npos) __builtin_trap();
  }
  return 0;
}
