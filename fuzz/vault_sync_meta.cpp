// links: korvane_sync
// enters: sync_meta::decode sync_meta::encode engine::decode_target_meta key_tree::Head::deserialize
// meta.json of a sync target from arbitrary bytes: its format head, the
// record, and the engine's reading of the target's copy.
// Oracles: a record that reads writes back to a text that reads equal and
// signs the same payload; the engine takes exactly what the record reader
// takes; a record reads only under a head that reads.
#include <cstdint>
#include <vector>

#include "fuzz/oracles.h"
#include "sync/engine/run_storage.h"
#include "vault/key_tree/wrap.h"
#include "vault/sync_meta/sync_meta.h"

using namespace korvane;
using korvane::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const crypto::ByteView bytes(data, size);
  auto head = vault::key_tree::Head::deserialize(bytes);
  auto meta = vault::sync_meta::decode(bytes);
  auto target = sync::engine::decode_target_meta(std::vector<std::uint8_t>(data, data + size));
  require(meta.has_value() == target.has_value());
  if (!meta) return 0;
  require(head.has_value() && size <= vault::sync_meta::kMaxMetaBytes);
  require(*target == *meta);
  auto text = vault::sync_meta::encode(*meta);
  require(text.has_value());
  auto again = vault::sync_meta::decode(crypto::ByteView(reinterpret_cast<const std::uint8_t*>(text->data()), text->size()));
  require(again && *again == *meta);
  require(vault::sync_meta::signing_payload(*again) == vault::sync_meta::signing_payload(*meta));
  return 0;
}
