#pragma once
// The protocol layer's error value. The classes are the ones callers map:
// the peer disconnected (with its reason), the stream hung up, a time limit,
// no common algorithm, a refused host key, everything else.
#include <cstdint>
#include "common/result.h"
#include <string>

#include "common/result.h"

namespace korvane::ssh::proto {

enum class ErrorKind : std::uint8_t {
  Disconnected,       // the peer sent SSH_MSG_DISCONNECT (reason in `reason`)
  HangUp,             // the byte stream ended or failed
  Timeout,            // a time limit or keep-alive passed
  NoCommonAlgorithm,  // negotiation found nothing in common
  HostKeyRejected,    // the host-key check said no, or the signature was bad
  Protocol,           // the peer broke the protocol (bad MAC, bad message, ...)
  Closed,             // the connection was closed on our side
  Refused,            // a channel open or request was refused
  AuthFailed,         // authentication ended without success
  Other,
};

struct Error {
  ErrorKind kind = ErrorKind::Other;
  std::uint32_t reason = 0;  // disconnect or channel-open reason code
  std::string message;
};

template <class T>
using Expected = ::korvane::Expected<T, Error>;

inline std::unexpected<Error> fail(ErrorKind kind, std::string message, std::uint32_t reason = 0) {
  return std::unexpected(Error{kind, reason, std::move(message)});
}

const char* kind_name(ErrorKind kind);

// SSH disconnect reason codes (RFC 4253 §11.1).
enum DisconnectReason : std::uint32_t {
  kDisconnectProtocolError = 2,
  kDisconnectKeyExchangeFailed = 3,
  kDisconnectMacError = 5,
  kDisconnectServiceNotAvailable = 7,
  kDisconnectHostKeyNotVerifiable = 9,
  kDisconnectConnectionLost = 10,
  kDisconnectByApplication = 11,
  kDisconnectAuthCancelledByUser = 13,
  kDisconnectNoMoreAuthMethods = 14,
};

}  // namespace korvane::ssh::proto
