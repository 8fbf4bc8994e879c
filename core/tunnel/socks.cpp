#include "core/tunnel/socks.h"

#include <arpa/inet.h>

#include <array>
#include <vector>

#include <asio/error.hpp>

#include "common/text.h"

namespace korvane::core::tunnel::socks {
namespace {

constexpr std::uint8_t kVersion = 5;
constexpr std::uint8_t kNoAuthentication = 0x00;
constexpr std::uint8_t kNoAcceptableMethod = 0xff;
constexpr std::uint8_t kConnect = 0x01;
constexpr std::uint8_t kIpv4 = 0x01, kDomain = 0x03, kIpv6 = 0x04;

std::unexpected<HandshakeError> refused() { return std::unexpected(HandshakeError{HandshakeError::Kind::Refused, {}}); }
std::unexpected<HandshakeError> io_error(std::error_code ec) {
  return std::unexpected(HandshakeError{HandshakeError::Kind::Io, ec});
}

// Not empty, valid UTF-8, and no C0 or C1 control character.
bool acceptable_name(std::string_view name) {
  if (name.empty()) return false;
  for (std::size_t pos = 0; pos < name.size();) {
    auto c = text::decode_utf8(name, pos);
    if (!c || *c < 0x20 || (*c >= 0x7f && *c <= 0x9f)) return false;
  }
  return true;
}

std::string address_text(int family, const std::uint8_t* bytes) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (!::inet_ntop(family, bytes, buf, sizeof buf)) return {};
  return buf;
}

}  // namespace

asio::awaitable<std::error_code> read_array(ByteStream& s, std::span<std::uint8_t> out) {
  std::size_t got = 0;
  while (got < out.size()) {
    std::error_code ec;
    std::size_t n = co_await s.read_some(out.subspan(got), ec);
    if (n == 0) co_return ec ? ec : std::error_code(asio::error::eof);
    got += n;
  }
  co_return std::error_code{};
}

asio::awaitable<std::error_code> reply(ByteStream& s, std::uint8_t code) {
  const std::array<std::uint8_t, 10> r{kVersion, code, 0x00, kIpv4, 0, 0, 0, 0, 0, 0};
  std::error_code ec;
  co_await s.write_all(r, ec);
  co_return ec;
}

asio::awaitable<Expected<Target, HandshakeError>> handshake(ByteStream& s) {
  std::array<std::uint8_t, 4> head{};
  if (auto ec = co_await read_array(s, std::span(head).first(2))) co_return io_error(ec);
  // SOCKS 4 and 4a clients get no answer.
  if (head[0] != kVersion) co_return refused();
  std::vector<std::uint8_t> methods(head[1]);
  if (auto ec = co_await read_array(s, methods)) co_return io_error(ec);
  const bool open = std::find(methods.begin(), methods.end(), kNoAuthentication) != methods.end();
  const std::array<std::uint8_t, 2> choice{kVersion, open ? kNoAuthentication : kNoAcceptableMethod};
  std::error_code wec;
  co_await s.write_all(choice, wec);
  if (wec) co_return io_error(wec);
  if (!open) co_return refused();

  if (auto ec = co_await read_array(s, head)) co_return io_error(ec);
  if (head[0] != kVersion) co_return refused();
  const std::uint8_t command = head[1];
  Target target;
  switch (head[3]) {
    case kIpv4: {
      std::array<std::uint8_t, 4> a{};
      if (auto ec = co_await read_array(s, a)) co_return io_error(ec);
      target.host = address_text(AF_INET, a.data());
      break;
    }
    case kIpv6: {
      std::array<std::uint8_t, 16> a{};
      if (auto ec = co_await read_array(s, a)) co_return io_error(ec);
      target.host = address_text(AF_INET6, a.data());
      break;
    }
    case kDomain: {
      std::array<std::uint8_t, 1> len{};
      if (auto ec = co_await read_array(s, len)) co_return io_error(ec);
      std::string name(len[0], '\0');
      if (auto ec = co_await read_array(s, std::span(reinterpret_cast<std::uint8_t*>(name.data()), name.size())))
        co_return io_error(ec);
      if (!acceptable_name(name)) {
        (void)co_await reply(s, kGeneralFailure);
        co_return refused();
      }
      target.host = std::move(name);
      break;
    }
    default:
      // The address cannot be skipped without knowing its length: the port is not read.
      (void)co_await reply(s, kAddressTypeNotSupported);
      co_return refused();
  }
  std::array<std::uint8_t, 2> port{};
  if (auto ec = co_await read_array(s, port)) co_return io_error(ec);
  target.port = std::uint16_t(port[0] << 8 | port[1]);
  if (command != kConnect) {
    (void)co_await reply(s, kCommandNotSupported);
    co_return refused();
  }
  co_return target;
}

std::uint8_t reply_code(ssh::OpenError e) noexcept {
  switch (e) {
    case ssh::OpenError::Unreachable: return kConnectionRefused;
    case ssh::OpenError::Denied: return kNotAllowed;
    case ssh::OpenError::TimedOut: return kHostUnreachable;
    case ssh::OpenError::Disconnected: return kNetworkUnreachable;
    case ssh::OpenError::Failed: break;
  }
  return kGeneralFailure;
}

}  // namespace korvane::core::tunnel::socks
