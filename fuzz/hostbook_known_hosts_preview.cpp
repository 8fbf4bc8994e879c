// links: korvane_core
// The preview of pasted or imported known_hosts lines. Oracle: once the new
// entries of a preview are stored, the same text previews with nothing new,
// every entry it named stored and the same unreadable lines; a replacement
// preview never crashes on what the text names.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <type_traits>
#include <variant>

#include "core/hostbook/trust/known_hosts_preview.h"

using namespace korvane;
namespace kh = korvane::core::hostbook::known_hosts;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto first = kh::preview_add(text, {});
  auto* add = std::get_if<kh::AddPreview>(&first);
  if (!add) return 0;
  if (add->stored_total != 0 || add->fresh.size() > kh::kPreviewRows) std::abort();
  for (std::size_t i = 1; i < add->unreadable.size(); ++i)
    if (add->unreadable[i - 1] >= add->unreadable[i]) std::abort();
  for (auto n : add->unreadable_revoked)
    if (!std::binary_search(add->unreadable.begin(), add->unreadable.end(), n)) std::abort();
  if (add->entries.size() != add->fresh_total) return 0;  // more than the store holds
  std::vector<std::decay_t<decltype(add->entries.front().entry)>> stored;
  for (const auto& l : add->entries) {
    stored.push_back(l.entry);
    (void)kh::single_host(l);
  }
  auto second = kh::preview_add(text, stored);
  auto* again = std::get_if<kh::AddPreview>(&second);
  if (!again || again->fresh_total != 0 || !again->entries.empty() || again->stored_total != add->fresh_total ||
      again->unreadable != add->unreadable)
    std::abort();
  return 0;
}
