/*
 * Turns an ErrorKind into a constant string spelled like the enumerator, so callers may keep the
 * pointer and must not free it. A value outside the enumeration ends up as "Other" too.
 */
#include "ssh/proto/error.h"

namespace korvane::ssh::proto {

const char* kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Disconnected: return "Disconnected";
    case ErrorKind::HangUp: return "HangUp";
    case ErrorKind::Timeout: return "Timeout";
    case ErrorKind::NoCommonAlgorithm: return "NoCommonAlgorithm";
    case ErrorKind::HostKeyRejected: return "HostKeyRejected";
    case ErrorKind::Protocol: return "Protocol";
    case ErrorKind::Closed: return "Closed";
    case ErrorKind::Refused: return "Refused";
    case ErrorKind::AuthFailed: return "AuthFailed";
    case ErrorKind::Other: return "Other";
  }
  return "Other";
}

}  // namespace korvane::ssh::proto
