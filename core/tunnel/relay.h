#pragma once
// One connection of a tunnel from accept to end: the SOCKS exchange of a
// dynamic tunnel, the channel to the target, and the two-way copy.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "common/cancel.h"
#include "core/tunnel/admission.h"
#include "ssh/hooks.h"
#include "ssh/proto/byte_stream.h"
#include "ssh/proto/connection.h"
#include "vault/records/host.h"

namespace korvane::core::tunnel {

using ssh::proto::ByteStream;
using vault::records::Endpoint;

// One largest channel packet: a local read becomes one whole packet, not
// four small ones the server then decrypts one by one.
inline constexpr std::size_t kRelayBuffer = 32768;
inline constexpr std::chrono::seconds kHandshakeLimit{10};
inline constexpr std::chrono::seconds kLocalConnectLimit{10};

enum class PipeEnd : std::uint8_t { Completed, Failed, Cancelled };
struct PipeOutcome {
  PipeEnd end = PipeEnd::Failed;
  std::uint64_t a_to_b = 0, b_to_a = 0;
};

// Copies both ways with one 32 KiB buffer per direction until both have
// ended; the end of one side's data shuts down writing to the other. The
// first error or the cancel ends it. A channel's side must run on its
// connection's strand: spawn it there. Once both directions have ended
// (a stop unwinds them too), both sides are closed and then `closed` runs,
// once, with the counts and Completed or Failed, before the copy's own end
// is awaited and handed back.
asio::awaitable<PipeOutcome> pipe(ByteStream& a, ByteStream& b, Cancel cancel,
                                  std::function<void(const PipeOutcome&)> closed = {});
// The same for a tunnel: a clean end adds A→B to `bytes_out` and B→A to
// `bytes_in` as both sides close, before `closed` runs; a failed or
// cancelled one adds nothing.
asio::awaitable<PipeEnd> pipe(ByteStream& local, ByteStream& remote, TunnelStats& stats, Cancel cancel,
                              std::function<void()> closed = {});

// A tunnel's fixed target on the server: direct-tcpip or direct-streamlocal.
asio::awaitable<Expected<std::unique_ptr<ByteStream>, ssh::OpenError>> open_target(ssh::TunnelTransport& transport,
                                                                                  const Endpoint& target);

// What one accepted local connection is served with.
struct ServeInputs {
  std::optional<Endpoint> target;  // absent: a dynamic (SOCKS) tunnel
  std::unique_ptr<ByteStream> local;
  std::shared_ptr<ssh::TunnelTransport> transport;
  std::shared_ptr<TunnelStats> stats;
  Cancel cancel;  // the tunnel's, which `transport`'s opens end with too
  std::shared_ptr<Slots> handshakes;
  // A fixed target's open was refused as prohibited: the server no longer forwards.
  std::function<void()> on_denied;
  // The local connection is closed: its slot is free for the next one.
  ConnectionDone done;
};

// The task of one local connection; reports nothing, counts `failed` for a
// connection that ends without a relay.
asio::awaitable<void> serve(ServeInputs in);

// The task of one channel the server opened for a remote forward: connect to
// the local target within 10 s, then relay. A failed connect refuses the
// channel and counts `failed`, as does a channel gone before its answer.
asio::awaitable<void> serve_forwarded(ssh::proto::PendingOpen open, Endpoint target, std::shared_ptr<TunnelStats> stats,
                                      Cancel cancel, ConnectionDone done = {});

// Connects to a local endpoint: every resolved address in turn, or a Unix socket.
// None when it cannot connect.
asio::awaitable<std::unique_ptr<ByteStream>> connect_local(asio::any_io_executor ex, Endpoint target);

}  // namespace korvane::core::tunnel
