// links: korvane_keys
// An authorized_keys text as a server hands it back before a key is added.
// Oracle: a key the text lacks is found after it is added (the text kept in
// front) and gone again after it is removed; a key it holds is gone after
// removal, and no line of the rest carries it.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "keys/authorized_keys.h"

using namespace korvane::keys;
namespace ak = korvane::keys::authorized_keys;

namespace {

void check(std::string_view text, const PublicKey& key) {
  auto present = ak::contains_key(text, key);
  if (!present) return;
  auto without = ak::remove_key(text, key);
  if (!*present) {
    auto added = ak::add_key(text, key, "fuzz");
    if (!added) return;  // too large
    if (!added->starts_with(text) || ak::contains_key(*added, key) != true) std::abort();
    auto removed = ak::remove_key(*added, key);
    if (!removed || ak::contains_key(*removed, key) != false) std::abort();
    return;
  }
  if (!without || ak::contains_key(*without, key) != false) std::abort();
  std::string_view rest = *without;
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    if (ak::line_matches(rest.substr(0, nl), key)) std::abort();
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The key of the seeds (ssh-keygen's), and every key the text's own lines carry.
  static const PublicKey fixed = parse_public_key_line("ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAICCW10sxH+uNcY30BPtJ3WspZQq3mCQ4R9UcC0+sVVB4")->key;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  check(text, fixed);
  std::string_view rest = text;
  for (int lines = 0; !rest.empty() && lines < 8; ++lines) {
    auto nl = rest.find('\n');
    if (auto k = parse_public_key_line(rest.substr(0, nl))) check(text, k->key);
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return 0;
}
