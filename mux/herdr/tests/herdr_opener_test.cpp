// How the herdr link's opener reads the transport's failures. The refusals a
// real sshd gives are tried over one in herdr_link_sshd_test; a busy server
// and a refusal by prohibition are not what a test server can be made to
// answer, so a stand-in transport gives every kind here.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mux/herdr/transport_opener.h"
#include "mux/transport.h"

namespace korvane::mux::herdr::link {
namespace {

using Kind = MuxError::Kind;

class RefusingTransport final : public RemoteTransport {
public:
  TransportFailure failure;
  bool socket_there = false;
  std::vector<std::string> commands;

  asio::awaitable<TransportResult<QueryOutput>> query(QueryRequest request) override {
    commands.push_back(request.command);
    co_return QueryOutput{.status = socket_there ? 0u : 1u};
  }
  asio::awaitable<TransportResult<ExecChannel>> open_exec(std::string, std::size_t) override {
    co_return std::unexpected(failure);
  }
  asio::awaitable<TransportResult<std::unique_ptr<ByteStream>>> open_unix(std::string) override {
    co_return std::unexpected(failure);
  }
};

TEST(HerdrOpener, ARefusedForwardIsToldFromAMissingSocketAndEveryOtherFailure) {
  struct Case {
    const char* name;
    TransportFailure failure;
    bool socket_there;
    Kind kind;
    bool probed;  // the socket looked for on the server
  };
  const Case cases[] = {
      // The server's refusal, busy or prohibited, needs no look.
      {"refused", {TransportError::Denied, false, "GatewayForwardingDenied"}, false, Kind::socket_forward_refused, false},
      {"busy", {TransportError::Denied, false, "GatewayBusy"}, false, Kind::socket_forward_refused, false},
      // Nothing listening: a refusal only while the socket is there.
      {"unreachable, socket there", {TransportError::Denied, true, "GatewayTargetUnreachable"}, true,
       Kind::socket_forward_refused, true},
      {"unreachable, no socket", {TransportError::Denied, true, "GatewayTargetUnreachable"}, false, Kind::transport,
       true},
      {"disconnected", {TransportError::Disconnected, false, "Disconnected"}, true, Kind::transport, false},
      {"timeout", {TransportError::Timeout, false, "Timeout"}, true, Kind::transport, false},
      {"other", {TransportError::Other, false, "Unsupported"}, true, Kind::transport, false},
  };
  asio::io_context io;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto transport = std::make_shared<RefusingTransport>();
    transport->failure = c.failure;
    transport->socket_there = c.socket_there;
    auto opener = transport_opener(transport, io.get_executor());
    auto done = asio::co_spawn(io, opener->open("/tmp/herdr.sock"), asio::use_future);
    io.restart();
    io.run();
    auto r = done.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, c.kind);
    if (c.kind == Kind::transport) {
      EXPECT_EQ(r.error().display(), "transport failed: " + c.failure.detail);
    }
    EXPECT_EQ(transport->commands, c.probed ? std::vector<std::string>{"test -S /tmp/herdr.sock"}
                                            : std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace korvane::mux::herdr::link
