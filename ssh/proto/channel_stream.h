#pragma once
// A channel as a duplex ByteStream: for the transport of a jump host, the
// agent protocol on a forwarded-agent channel, a tunnel or SFTP. Reads take
// what the channel has queued and hand the window back as they do, so a slow
// reader holds back the server on this channel only; the connection goes on
// reading.
#include <memory>

#include "ssh/proto/byte_stream.h"
#include "ssh/proto/channel.h"

namespace korvane::ssh::proto {

std::unique_ptr<ByteStream> channel_stream(std::shared_ptr<Channel> ch, asio::any_io_executor ex);

}  // namespace korvane::ssh::proto
