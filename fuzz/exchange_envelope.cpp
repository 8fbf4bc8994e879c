// links: korvane_vault_ops
// The export file's outer record, read before anything of it is imported.
// Oracle: the reader reads only, so a text reads the same way twice; a text
// it takes has every member the format names; and that tree, written again
// by the JSON writer, is taken again to the same tree (what it accepts does
// not hang on how the text was spelt beyond what it checks).
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "vault/exchange/envelope.h"
#include "vault/records/json/strict_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvane::vault;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto first = exchange::read_envelope(text);
  auto second = exchange::read_envelope(text);
  if (first.has_value() != second.has_value()) std::abort();
  if (!first) {
    if (!(first.error() == second.error())) std::abort();
    return 0;
  }
  if (*first != *second || !first->is_object()) std::abort();
  for (const char* member : {"format", "version", "secrets", "app_version", "vault_id", "exported_at", "settings"})
    if (!first->contains(member)) std::abort();
  if ((*first)["version"] != 1) std::abort();
  auto written = records::json::dump(*first);
  if (!written) std::abort();
  auto again = exchange::read_envelope(*written);
  if (!again || *again != *first) std::abort();
  return 0;
}
