#include "keys/error.h"

namespace korvane::keys {

KeysStatus check_read(const wire::Reader& r) {
  switch (r.error()) {
    case wire::WireErrc::none: return {};
    case wire::WireErrc::too_long: return keys_fail(KeysErrc::too_long, "SSH string too long");
    case wire::WireErrc::bad_mpint: return keys_fail(KeysErrc::invalid_encoding, "negative or non-canonical mpint");
    case wire::WireErrc::short_read: break;
  }
  return keys_fail(KeysErrc::invalid_encoding, "truncated SSH encoding");
}

KeysStatus check_done(const wire::Reader& r) {
  TRY(check_read(r));
  if (!r.done()) return keys_fail(KeysErrc::trailing_bytes, "bytes left over after the value");
  return {};
}

}  // namespace korvane::keys
