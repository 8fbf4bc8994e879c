// links: korvane_vault
// Import of arbitrary bytes: refused or applied, never a crash. What imports
// must survive a snapshot round trip unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "vault/crdt/document.h"
#include "vault/crdt/json.h"

using namespace korvane::vault::crdt;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> in(data, size);
  Doc d;
  (void)d.root("hosts").set("seed", 1);
  auto r = d.import(in);
  if (!r) return 0;
  auto names = d.root_names();
  nlohmann::ordered_json before = nlohmann::ordered_json::object();
  for (auto& n : names) before[n] = deep_json(d.root(n));
  auto again = Doc::from_bytes(d.export_snapshot());
  if (!again) std::abort();
  nlohmann::ordered_json after = nlohmann::ordered_json::object();
  for (auto& n : names) after[n] = deep_json(again->root(n));
  if (before.dump() != after.dump()) std::abort();
  if (!(again->version_vector() == d.version_vector())) std::abort();
  // Edits after an arbitrary import still work.
  if (auto t = d.root("hosts").child_text("t")) (void)t->update("abc");
  (void)d.export_updates(VersionVector{});
  return 0;
}
