/*
 * Feeds byte strings to the server side of the SOCKS5 handshake over a connected pair of local
 * sockets, with no TCP port and no SSH connection involved. The table test sends its cases through
 * run_handshake, which queues the client's bytes, ends the client's sending side, runs the
 * coroutine to its end and then collects what was written back. Each case pins both the outcome
 * and the exact reply bytes. A second test pins the mapping from failed channel opens to reply
 * codes.
 */
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/local/connect_pair.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/use_future.hpp>
#include <asio/write.hpp>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/tunnel/socks.h"
#include "ssh/proto/socket_stream.h"

namespace korvane::core::tunnel::socks {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Socket = asio::local::stream_protocol::socket;

struct Exchange {
  Expected<Target, HandshakeError> result = std::unexpected(HandshakeError{});
  Bytes replied;
};

// The client's bytes, then its end of sending; what the server side made of them.
Exchange run_handshake(const Bytes& client_bytes) {
  asio::io_context io;
  Socket server(io), client(io);
  asio::local::connect_pair(server, client);
  // Nothing reads yet, so this blocking write relies on the input fitting the socket buffer; the
  // cases are a few dozen bytes at most.
  asio::write(client, asio::buffer(client_bytes));
  // Turns a truncated case into an end of stream; without it the handshake could go on waiting for
  // the missing bytes.
  client.shutdown(Socket::shutdown_send);
  ssh::proto::SocketStream<Socket> stream(std::move(server));
  auto fut = asio::co_spawn(io, handshake(stream), asio::use_future);
  io.run();
  Exchange e{fut.get(), {}};
  // Closing the server's end is what lets the read loop below finish; bytes already written can
  // still be read after it.
  stream.close();
  std::error_code ec;
  std::uint8_t buf[256];
  for (;;) {
    std::size_t n = client.read_some(asio::buffer(buf), ec);
    if (ec || n == 0) break;
    e.replied.insert(e.replied.end(), buf, buf + n);
  }
  return e;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }
// A failure reply in ten bytes: version, code, reserved byte, then address type 1 with a zero
// address and port.
Bytes reply_of(std::uint8_t code) { return {5, code, 0, 1, 0, 0, 0, 0, 0, 0}; }

const Bytes kGreeting{5, 1, 0};
// Successful cases expect just these two bytes: at that point the CONNECT itself has not been
// answered yet.
const Bytes kChosen{5, 0};

struct Case {
  const char* name;
  Bytes sent;
  Bytes expected_reply;
  std::optional<Target> target;  // none: refused or failed
  HandshakeError::Kind failure = HandshakeError::Kind::Refused;
};

TEST(SocksHandshake, BytesToReply) {
  // Ports are big-endian: 0x1f, 0x90 is 31 * 256 + 144 = 8080. A name's length counts bytes, so
  // the nine characters of the UTF-8 name need 10. Its literal is split because a hex escape would
  // take the following "c" as another digit.
  const std::vector<Case> cases = {
      {"socks 4 is answered with nothing", {4, 1, 0, 80, 127, 0, 0, 1, 0}, {}, {}},
      {"username and password only", {5, 1, 2}, {5, 0xff}, {}},
      {"no method offered", {5, 0}, {5, 0xff}, {}},
      {"no authentication among others", cat({{5, 3, 1, 2, 0}, {5, 1, 0, 1, 10, 0, 0, 7, 0x1f, 0x90}}), kChosen,
       Target{"10.0.0.7", 8080}},
      {"connect to IPv4", cat({kGreeting, {5, 1, 0, 1, 127, 0, 0, 1, 0, 80}}), kChosen, Target{"127.0.0.1", 80}},
      {"connect to IPv6 in its short form",
       cat({kGreeting, {5, 1, 0, 4, 0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 22}}), kChosen,
       Target{"2001:db8::1", 22}},
      {"connect to the IPv6 loopback", cat({kGreeting, {5, 1, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 22}}),
       kChosen, Target{"::1", 22}},
      {"connect to a name", cat({kGreeting, {5, 1, 0, 3, 9}, text("localhost"), {0, 22}}), kChosen,
       Target{"localhost", 22}},
      {"a name in UTF-8", cat({kGreeting, {5, 1, 0, 3, 10}, text("b\xc3\xbc" "cher.de"), {1, 0}}), kChosen,
       Target{"b\xc3\xbc" "cher.de", 256}},
      {"reserved byte is ignored", cat({kGreeting, {5, 1, 0x7f, 1, 1, 2, 3, 4, 0, 1}}), kChosen, Target{"1.2.3.4", 1}},
      {"empty name", cat({kGreeting, {5, 1, 0, 3, 0, 0, 22}}), cat({kChosen, reply_of(1)}), {}},
      {"name with a line feed", cat({kGreeting, {5, 1, 0, 3, 4}, text("a\nbc"), {0, 22}}), cat({kChosen, reply_of(1)}), {}},
      {"name with a C1 control", cat({kGreeting, {5, 1, 0, 3, 3}, text("a\xc2\x85"), {0, 22}}), cat({kChosen, reply_of(1)}),
       {}},
      {"name that is not UTF-8", cat({kGreeting, {5, 1, 0, 3, 2, 0xff, 0xfe, 0, 22}}), cat({kChosen, reply_of(1)}), {}},
      // Nothing follows the address type: the port must not be waited for.
      {"address type 2", cat({kGreeting, {5, 1, 0, 2}}), cat({kChosen, reply_of(8)}), {}},
      {"bind after the whole request", cat({kGreeting, {5, 2, 0, 1, 127, 0, 0, 1, 0, 80}}), cat({kChosen, reply_of(7)}),
       {}},
      {"udp associate", cat({kGreeting, {5, 3, 0, 1, 127, 0, 0, 1, 0, 80}}), cat({kChosen, reply_of(7)}), {}},
      {"request of version 4", cat({kGreeting, {4, 1, 0, 1, 127, 0, 0, 1, 0, 80}}), kChosen, {}},
      {"greeting cut short", {5}, {}, {}, HandshakeError::Kind::Io},
      {"methods cut short", {5, 2, 0}, {}, {}, HandshakeError::Kind::Io},
      {"address cut short", cat({kGreeting, {5, 1, 0, 1, 127, 0}}), kChosen, {}, HandshakeError::Kind::Io},
      {"port cut short", cat({kGreeting, {5, 1, 0, 3, 1}, text("h"), {0}}), kChosen, {}, HandshakeError::Kind::Io},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = run_handshake(c.sent);
    EXPECT_EQ(e.replied, c.expected_reply);
    if (c.target) {
      // A failed ASSERT leaves the test body before the empty result is dereferenced, so later
      // cases do not run.
      ASSERT_TRUE(e.result.has_value());
      EXPECT_EQ(*e.result, *c.target);
    } else {
      ASSERT_FALSE(e.result.has_value());
      EXPECT_EQ(e.result.error().kind, c.failure);
    }
  }
}

TEST(SocksHandshake, ReplyCodesOfFailedOpens) {
  EXPECT_EQ(reply_code(ssh::OpenError::Unreachable), 0x05);
  EXPECT_EQ(reply_code(ssh::OpenError::Denied), 0x02);
  EXPECT_EQ(reply_code(ssh::OpenError::TimedOut), 0x04);
  EXPECT_EQ(reply_code(ssh::OpenError::Disconnected), 0x03);
  EXPECT_EQ(reply_code(ssh::OpenError::Failed), 0x01);
}

}  // namespace
}  // namespace korvane::core::tunnel::socks
