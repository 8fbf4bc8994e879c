// links: korvane_sync
// Sealed sync objects from the target: opening never reads past the input,
// and an object that opens re-seals to one that opens to the same content.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/crypto/chacha.h"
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
  // The raw input as an object; then the input as the decrypted payload of an
  // object with a matching header (the first byte picks the kind), so the
  // checks after decryption are reached.
  const ObjectKind kind = size > 0 && (data[0] & 1) ? ObjectKind::snapshot : ObjectKind::log;
  const ObjectExpect expect{kind, 3, writer, 5};
  (void)open_object(key, expect, {data, size});
  {
    Bytes obj(88 + size + 16, 0);
    const std::uint8_t head[16] = {0x89, 'K', 'O', 'R', 'V', 0x0d, 0x0a, 0x1a, 1, static_cast<std::uint8_t>(kind), 0, 0, 3, 0, 0, 0};
    std::memcpy(obj.data(), head, 16);
    std::memcpy(obj.data() + 16, key.key_id.data(), 8);
    std::memcpy(obj.data() + 24, key.vault_id.bytes().data(), 16);
    std::memcpy(obj.data() + 40, writer.bytes().data(), 16);
    obj[56] = 5;
    const ByteView parts[] = {{data, size}};
    if (crypto::xchacha20poly1305_seal_parts(key.key, {obj.data() + 64, 24}, {obj.data(), 64}, parts,
                                             {obj.data() + 88, size}, {obj.data() + 88 + size, 16}))
      (void)open_object(key, expect, obj);
  }

  ObjectContent content;
  content.body = {data, size};
  auto sealed = seal_object(key, kind, writer, 5, content);
  if (!sealed) return 0;
  auto opened = open_object(key, expect, *sealed);
  if (!opened || opened->body().size() != size || (size && std::memcmp(opened->body().data(), data, size) != 0))
    std::abort();
  return 0;
}
