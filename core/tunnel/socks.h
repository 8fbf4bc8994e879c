#pragma once
// The server side of a SOCKS5 exchange (RFC 1928) as a dynamic tunnel speaks
// it: no authentication, CONNECT only, IPv4, IPv6 and domain names.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/awaitable.hpp>

#include <cstdint>
#include <span>
#include <string>
#include <system_error>

#include "common/result.h"
#include "ssh/hooks.h"
#include "ssh/proto/byte_stream.h"

namespace korvane::core::tunnel::socks {

using ssh::proto::ByteStream;

inline constexpr std::uint8_t kSucceeded = 0x00;
inline constexpr std::uint8_t kGeneralFailure = 0x01;
inline constexpr std::uint8_t kNotAllowed = 0x02;
inline constexpr std::uint8_t kNetworkUnreachable = 0x03;
inline constexpr std::uint8_t kHostUnreachable = 0x04;
inline constexpr std::uint8_t kConnectionRefused = 0x05;
inline constexpr std::uint8_t kCommandNotSupported = 0x07;
inline constexpr std::uint8_t kAddressTypeNotSupported = 0x08;

// Where the client wants to go: dotted IPv4, RFC 5952 IPv6 (no brackets) or
// the domain name as received.
struct Target {
  std::string host;
  std::uint16_t port = 0;
  bool operator==(const Target&) const = default;
};

struct HandshakeError {
  enum class Kind : std::uint8_t {
    Refused,  // the client broke the protocol or asked for something we do not do; any reply due is written
    Io,       // reading or writing failed, or the stream ended inside a field
  };
  Kind kind = Kind::Refused;
  std::error_code io;
};

// Exactly out.size() bytes; an end of stream before that is an error.
asio::awaitable<std::error_code> read_array(ByteStream& s, std::span<std::uint8_t> out);
// Greeting, method choice and request, up to (not including) the final reply.
asio::awaitable<Expected<Target, HandshakeError>> handshake(ByteStream& s);
// The 10-byte reply: 05, code, 00, 01, bound address 0.0.0.0, port 0.
asio::awaitable<std::error_code> reply(ByteStream& s, std::uint8_t code);
// The reply code for a channel that did not open.
std::uint8_t reply_code(ssh::OpenError e) noexcept;

}  // namespace korvane::core::tunnel::socks
