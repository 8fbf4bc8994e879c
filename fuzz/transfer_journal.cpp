// links: korvane_common nlohmann_json::nlohmann_json
// sources: core/session/transfer_journal/records.cpp
// (its library needs the file browser, whose diff header clang refuses)
// A line of a transfer journal as a restart reads it back from disk, after
// a crash or from an older or damaged file. Oracle: a line that reads
// writes back to a line that reads as the same record and writes the same.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/session/transfer_journal/records.h"

using namespace korvane::core::session::transfer_journal;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  while (!text.empty()) {
    auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    if (auto r = parse_line(line)) {
      auto once = to_json(*r);
      auto again = parse_line(once);
      if (!again || !(*again == *r) || to_json(*again) != once) std::abort();
    }
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return 0;
}
