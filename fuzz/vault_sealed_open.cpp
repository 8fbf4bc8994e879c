// links: korvane_vault
// Opening arbitrary bytes as a sealed file never crashes and never succeeds
// without the key; what seals must open to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "vault/sealed_files/sealed.h"


using namespace korvane::vault;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const key_tree::LocalKeys k = [] {
    std::array<std::uint8_t, 32> lmk{};
    lmk.fill(3);
    auto v = *korvane::RecordId::parse("01890a5d-ac96-7a3c-8b2e-0c1d2e3f4a5b");
    return key_tree::derive_local_keys(lmk, v, v);
  }();
  std::span<const std::uint8_t> in(data, size);
  std::uint8_t kind = size ? static_cast<std::uint8_t>(3 + data[0] % 4) : 3;
  auto r = sealed_files::open_sealed(k, kind, sealed_files::binding_of(in), in);
  if (r) std::abort();  // forging a tag is not expected of a fuzzer
  if (size <= 4096) {
    auto sealed = sealed_files::seal(k, kind, size, in);
    if (!sealed) std::abort();
    auto back = sealed_files::open_sealed(k, kind, size, *sealed);
    if (!back || !back->equals(in) || back->size() != size) std::abort();
  }
  return 0;
}
