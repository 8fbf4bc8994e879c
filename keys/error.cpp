#include "keys/error.h"

#include "common/coded_error.h"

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

namespace korvane {

CodedError CodedError::from_keys(const keys::KeysError& e) {
  using K = keys::KeysErrc;
  switch (e.kind) {
    case K::invalid_encoding:
    case K::trailing_bytes:
    case K::too_long:
    case K::invalid_key:
    case K::damaged:
    case K::key_too_small:
    case K::certificate_type:
    case K::certificate_key:
    case K::invalid_argument: return core(ErrorCode::invalid_input);
    case K::unsupported_type:
    case K::unsupported_cipher:
    case K::unsupported_kdf: return core(ErrorCode::unsupported);
    case K::passphrase_required:
    case K::wrong_passphrase:
    case K::no_private_key:
    case K::not_yet_valid: return core(ErrorCode::key_unavailable);
    case K::expired: return core(ErrorCode::key_invalidated);
    case K::verify_failed: return core(ErrorCode::data_integrity);
    case K::host_store: return core(ErrorCode::local_io);
    case K::cancelled: return core(ErrorCode::cancelled);
    case K::backend: break;
  }
  return internal();
}

}  // namespace korvane
