#pragma once
// How the multiplexer code reaches a server: a command's collected output, a
// long-lived exec stream, a Unix socket on the server. The session implements
// it over its SSH connection; nothing here knows that layer's errors.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "common/result.h"

namespace korvane { class ByteStream; }

namespace korvane::mux {

enum class TransportError : std::uint8_t { Denied, Disconnected, Timeout, Other };

// A failure as the multiplexer code sees it. `target_unreachable` is kept
// beside a Denied kind of a Unix socket: the server found nothing listening
// there, which a caller tells from a forward the server refused by looking
// for the socket itself. `detail` is the transport's own name for the
// failure, for log lines only.
struct TransportFailure {
  TransportError kind = TransportError::Other;
  bool target_unreachable = false;
  std::string detail;
  bool operator==(const TransportFailure&) const = default;
};

template <class T>
using TransportResult = Expected<T, TransportFailure>;

// A command run once: what it may take in time and output passes to the
// transport unchanged.
struct QueryRequest {
  std::string command;
  std::chrono::milliseconds limit{5000};
  std::size_t max_bytes = 64 * 1024;  // standard output and error together
  // Sent on the command's standard input, then its end; what is sent there
  // never shows on the server's process list.
  std::string input;
  // Past max_bytes the rest is dropped but the command still runs to its
  // exit, so its status tells whether it did its work.
  bool read_to_exit = false;
};

struct QueryOutput {
  std::string out, err;
  std::optional<std::uint32_t> status;
  // More than max_bytes came: the channel was closed, or with read_to_exit
  // the rest was dropped.
  bool truncated = false;
};

// A long-lived command: its standard input and output, and what it wrote to
// its standard error so far (the first `keep_error` bytes asked for), read on
// demand from any executor.
struct ExecChannel {
  std::unique_ptr<ByteStream> io;
  std::function<asio::awaitable<std::string>()> error_text;
};

class RemoteTransport {
public:
  virtual ~RemoteTransport() = default;
  virtual asio::awaitable<TransportResult<QueryOutput>> query(QueryRequest request) = 0;
  virtual asio::awaitable<TransportResult<ExecChannel>> open_exec(std::string command, std::size_t keep_error) = 0;
  virtual asio::awaitable<TransportResult<std::unique_ptr<ByteStream>>> open_unix(std::string path) = 0;
};

}  // namespace korvane::mux
