/*
 * Turns a CheckError into its stable ErrorCode, and into a CodedError under "update" that also
 * carries the status of an HTTP failure.
 */
#include "update/errors.h"

#include <string>

namespace korvane::update {

ErrorCode CheckError::code() const noexcept {
  using K = Kind;
  switch (kind) {
    case K::network: return ErrorCode::network_unreachable;
    case K::http_status:
    case K::too_many_redirects:
    case K::remote: return ErrorCode::remote_failed;
    case K::internal:
    case K::invalid_setting: return ErrorCode::internal;
    case K::too_large:
    case K::rollback:
    case K::size_mismatch:
    case K::digest_mismatch: return ErrorCode::data_integrity;
    // A feed in a newer format asks for a program update; other feed failures, such as
    // bad_signature, count as damaged data.
    case K::feed:
      return feed_error.kind == FeedError::Kind::unsupported_version ? ErrorCode::update_required
                                                                    : ErrorCode::data_integrity;
    case K::cancelled: return ErrorCode::cancelled;
    case K::local_io: return ErrorCode::local_io;
  }
  // Reached only when kind holds a value outside the enum.
  return ErrorCode::internal;
}

CodedError to_coded(const CheckError& e) {
  CodedError out("update", e.code());
  if (e.kind == CheckError::Kind::http_status) out = std::move(out).with_detail("status", std::to_string(e.status));
  return out;
}

}  // namespace korvane::update
