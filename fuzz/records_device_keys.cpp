// links: korvane_vault
// The device key file reader.
#include <cstdint>
#include <string_view>

#include "vault/records/text_records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto keys = korvane::vault::records::read_device_keys(text);
  if (keys && keys->vk.size() != 32) __builtin_trap();
  return 0;
}
