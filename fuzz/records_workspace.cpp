// links: korvane_vault
// The workspace text reader; what reads must write and read back the same.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "vault/records/text_records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvane::vault;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto windows = records::workspace::read_workspace_text(text);
  if (!windows) return 0;
  auto written = records::workspace::to_json(*windows);
  if (!written) std::abort();  // a workspace that read is valid
  auto again = records::workspace::read_workspace_text(*written);
  if (!again || *again != *windows) std::abort();
  return 0;
}
