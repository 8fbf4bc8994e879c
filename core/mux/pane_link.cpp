/*
 * Translates a session-layer error code into the multiplexer error a pane link's caller gets; a
 * lost connection carries the error's key and a timeout the word "attach", while codes without a
 * case count as a failed attach.
 */
#include "core/mux/pane_link.h"

namespace korvane::core::multiplexer {

mux::MuxError mux_error_of(const CodedError& e) {
  using K = mux::MuxError::Kind;
  switch (e.code) {
    case ErrorCode::connection_lost: return mux::MuxError::of(K::transport, e.key);
    case ErrorCode::timeout: return mux::MuxError::of(K::timed_out, "attach");
    case ErrorCode::user_cancelled:
    case ErrorCode::cancelled: return mux::MuxError::of(K::cancelled);
    case ErrorCode::not_found: return mux::MuxError::of(K::session_gone);
    case ErrorCode::unsupported: return mux::MuxError::of(K::unsupported_host);
    default: return mux::MuxError::of(K::attach_failed);
  }
}

}  // namespace korvane::core::multiplexer
