// links: korvane_vault
// unlock.json from arbitrary bytes: refused or read; what reads writes back
// to a text that reads equal.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "vault/unlock/header.h"

using namespace korvane::vault;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto h = unlock::UnlockHeader::deserialize(std::span<const std::uint8_t>(data, size));
  if (!h) return 0;
  auto text = h->serialize();
  if (!text) std::abort();
  auto again = unlock::UnlockHeader::deserialize(*text);
  if (!again || !(*again == *h)) std::abort();
  return 0;
}
