// links: korvane_sync
// Sealed sync objects from the target: opening never reads past the input,
// and an object that opens re-seals to one that opens to the same content.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "sync/membership/sync_object.h"

using namespace korvane;
using namespace korvane::sync::membership;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const SyncKey key = [] {
    std::array<std::uint8_t, 32> vk{};
    vk.fill(7);
    RecordId::Bytes v{};
    v.fill(0x11);
    return sync_key_of(RecordId::from_bytes(v), 3, Key32(vk));
  }();
  RecordId::Bytes w{};
  w.fill(0x22);
  const RecordId writer = RecordId::from_bytes(w);
  // The input is the object's plaintext payload under a header that matches
  // (the first byte picks the kind), so the checks after decryption are
  // reached; and the raw input is opened as an object too.
  const ObjectKind kind = size > 0 && (data[0] & 1) ? ObjectKind::snapshot : ObjectKind::log;
  const ObjectExpect expect{kind, 3, writer, 5};
  (void)open_object(key, expect, {data, size});

  ObjectContent content;
  content.body = {data, size};
  auto sealed = seal_object(key, kind, writer, 5, content);
  if (!sealed) return 0;
  auto opened = open_object(key, expect, *sealed);
  if (!opened || opened->body().size() != size || (size && std::memcmp(opened->body().data(), data, size) != 0))
    std::abort();
  return 0;
}
