// links: korvane_vault
// The strict JSON reader on its own: what reads writes back to a text that
// reads to the same tree, the spanned reader agrees with the plain one, and
// every span is itself a value of the text. nlohmann's own parser is the
// oracle: what the strict reader takes, it takes too, to the same tree.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "vault/records/json/spanned.h"
#include "vault/records/json/strict_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvane::vault;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto tree = records::json::parse(text);
  auto spanned = records::json::parse_spanned(text);
  if (tree.has_value() != spanned.has_value()) std::abort();
  if (!tree) return 0;
  if (spanned->value != *tree) std::abort();
  const std::size_t members = tree->is_object() || tree->is_array() ? tree->size() : 0;
  if (spanned->spans.size() != members) std::abort();
  for (auto span : spanned->spans)
    if (!records::json::parse(span)) std::abort();
  auto oracle = Value::parse(text, nullptr, false);
  if (oracle.is_discarded() || oracle != *tree) std::abort();
  auto written = records::json::dump(*tree);
  if (!written) std::abort();  // the reader only lets UTF-8 through
  auto again = records::json::parse(*written);
  if (!again || *again != *tree) std::abort();
  return 0;
}
