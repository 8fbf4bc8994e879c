// links: korvane_sync
// Wrap files from the target: the reader never crashes, and a file it accepts
// writes back to a file it reads the same.
#include <cstdint>
#include <cstdlib>

#include "sync/membership/wrap_file.h"

using namespace korvane;
using namespace korvane::sync::membership;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto file = parse_wrap_file({data, size});
  if (!file) return 0;
  if (file->wraps.size() > kMaxWraps) std::abort();
  auto again = parse_wrap_file(encode_wrap_file(file->wraps, file->vault_id, file->device_id, file->identity));
  if (!again || again->vault_id != file->vault_id || again->device_id != file->device_id ||
      again->identity.created_at != file->identity.created_at ||
      again->identity.signature != file->identity.signature || again->wraps.size() != file->wraps.size())
    std::abort();
  return 0;
}
