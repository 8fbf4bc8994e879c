#pragma once
// A descriptor handed over by the caller as a byte stream, for tests and the
// probes that pass a channel's output on to a pipe, a terminal or a file.
#include <memory>

#include <asio/any_io_executor.hpp>

#include "ssh/proto/byte_stream.h"

namespace korvane::ssh::proto {

// Takes over `fd`, a pipe, socket, terminal or file, as a stream whose waits
// leave the thread free (a full pipe waits in the reactor). Closing it puts
// the file's blocking mode back: the file may be shared with other programs.
std::unique_ptr<ByteStream> descriptor_stream(asio::any_io_executor ex, int fd);

}  // namespace korvane::ssh::proto
