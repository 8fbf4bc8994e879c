#pragma once
// The client's own SSH agent for the other programs of the user: the private
// socket of the platform layer, each accepted connection served with the
// agent protocol over a key source (the host book's chosen keys), every
// signature approved by the user. One endpoint per process: a second start
// while one serves reports the same path and serves nothing of its own.
#include <cstddef>  // before asio

#include <asio/awaitable.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/cancel.h"
#include "common/coded_error.h"
#include "ssh/agent/forwarded_agent.h"
#include "ssh/hooks.h"

namespace korvane::core::hostbook {
class HostBook;
}

namespace korvane::core::keyring {

struct EndpointReport {
  enum class Kind : std::uint8_t { no_path, bound, failed };
  Kind kind = Kind::no_path;
  std::string text;  // bound: the socket path; failed: the bind error's words
  bool operator==(const EndpointReport&) const = default;
};

struct EndpointOptions {
  std::optional<std::filesystem::path> path;  // none: agent::socket_path()
  ssh::agent::ServeOptions serve;
};

// Reports once (no path, bound, or the bind failure), then serves until
// `cancel`; the open connections end with it.
asio::awaitable<void> run_agent_endpoint(std::shared_ptr<ssh::AgentKeySource> source,
                                         std::function<void(EndpointReport)> report, Cancel cancel,
                                         EndpointOptions options = {});

// The path of the endpoint this process serves now, if any.
std::optional<std::filesystem::path> serving_agent_path();

// The stored agent switch, read and written back in one host-book job.
asio::awaitable<Result<void>> set_agent_enabled(hostbook::HostBook& book, bool enabled);

}  // namespace korvane::core::keyring
