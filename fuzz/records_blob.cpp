// links: korvane_vault
// The device-local file body reader; a body that reads writes back to one
// that reads the same.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "vault/records/blob.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvane::vault;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto blob = records::Blob::deserialize(text);
  if (!blob) return 0;
  auto again = records::Blob::deserialize(records::Blob::serialize(blob->name, blob->data));
  if (!again || *again != *blob) std::abort();
  return 0;
}
