#pragma once
// A channel's output handed on to byte streams (a pipe, a socket, a file):
// the consumer side for callers that pass the bytes along. Each chunk is
// moved out of the channel and written before the next is taken, so a slow
// consumer holds the server back through the channel window (the channel
// never queues more than its window) while the connection goes on reading
// and serving its other channels.
#include <cstdint>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "common/cancel.h"
#include "ssh/proto/byte_stream.h"
#include "ssh/proto/channel.h"

namespace korvane::ssh::proto {

struct PumpOutcome {
  std::uint64_t out_bytes = 0, err_bytes = 0;
  std::optional<std::uint32_t> exit_status;
  std::optional<std::string> exit_signal;
};

// Until the channel closes or the connection ends. Standard error goes to
// `err` (dropped when null). A failed write or `cancel` closes the channel
// and ends with an error.
asio::awaitable<Expected<PumpOutcome>> pump_output(Channel& ch, ByteStream& out, ByteStream* err, Cancel cancel = {});

}  // namespace korvane::ssh::proto
