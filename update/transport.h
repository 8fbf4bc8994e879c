#pragma once
// Fetching one resource over HTTPS (or plain HTTP from this machine) into a
// sink, with our own redirect handling, time limits and size limit.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "common/async/runtime.h"
#include "common/bytes.h"
#include "common/cancel.h"
#include "update/errors.h"
#include "update/url.h"

namespace korvane::update {

// Receives the body chunk by chunk, on the thread that runs the fetch (the
// blocking pool); the next chunk is read only after this one was taken.
class BodySink {
public:
  virtual ~BodySink() = default;
  virtual CheckResult<void> write(ByteView chunk) = 0;
};

class MemorySink final : public BodySink {
public:
  CheckResult<void> write(ByteView chunk) override {
    body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
    return {};
  }
  std::string body;
};

class Transport {
public:
  virtual ~Transport() = default;
  virtual asio::awaitable<CheckResult<void>> fetch(std::string url, std::uint64_t limit, BodySink& sink,
                                                   Cancel cancel) = 0;
};

struct TransportLimits {
  long connect_s = 15;      // resolution, connection and TLS handshake
  long frame_s = 30;        // the response head, then each stretch without body bytes
  int max_requests = 6;     // the first and five redirects
  // Roots to trust instead of the system's (tests and the probe tool).
  std::string ca_file;
};

class HttpsTransport final : public Transport, public std::enable_shared_from_this<HttpsTransport> {
public:
  // The fetch runs on the process's core runtime, built on first use.
  explicit HttpsTransport(std::string user_agent, TransportLimits limits = {});
  asio::awaitable<CheckResult<void>> fetch(std::string url, std::uint64_t limit, BodySink& sink,
                                           Cancel cancel) override;
  // The blocking fetch, on the calling thread.
  CheckResult<void> fetch_now(const std::string& url, std::uint64_t limit, BodySink& sink, const Cancel& cancel);

private:
  // Whether HTTPS can be used at all: trusted roots to load. Decided once.
  bool tls_available();

  std::string user_agent_;
  TransportLimits limits_;
  std::once_flag tls_once_;
  bool tls_ok_ = false;
  std::string ca_file_;  // empty: the library's default
};

}  // namespace korvane::update
