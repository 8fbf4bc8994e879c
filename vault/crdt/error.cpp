/*
 * Translates document error codes into the application's coded errors; several codes share one
 * result, and the message text is not passed on.
 */
#include "vault/crdt/error.h"

#include "common/coded_error.h"

namespace korvane {

CodedError CodedError::from_crdt(const vault::crdt::CrdtError& e) {
  using K = vault::crdt::CrdtErrc;
  switch (e.code) {
    case K::Malformed:
    case K::KindMismatch:
    case K::Detached: return core(ErrorCode::vault_corrupt);
    case K::UnsupportedVersion: return core(ErrorCode::update_required);
    case K::InvalidValue: return core(ErrorCode::invalid_input);
    case K::UnknownFrontier:
    case K::HistoryCompacted: return core(ErrorCode::sync_state);
    case K::LimitExceeded: return core(ErrorCode::resource_exhausted);
  }
  // Reached only by a value outside the enumerators handled above.
  return internal();
}

}  // namespace korvane
