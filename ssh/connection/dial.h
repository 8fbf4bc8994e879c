#pragma once
// Reaching one SSH server: a direct TCP connection under the resolver, per
// address and overall time limits, a direct-tcpip channel of the previous
// signed-in hop, or a proxy program run by /bin/sh.
#include <cstddef>

#include <asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "ssh/error.h"
#include "ssh/proto/byte_stream.h"

namespace korvane::ssh::proto { class Client; }

namespace korvane::ssh::connection {

inline constexpr std::chrono::seconds kResolveLimit{5};
inline constexpr std::chrono::seconds kPerAddressLimit{10};
inline constexpr std::size_t kStderrTail = 4096;

// Every substituted value is single-quoted, so a host or user name that came
// from an import or another device cannot run commands in /bin/sh -c.
SshResult<std::string> expand_tokens(std::string_view command, std::string_view host, std::string_view given_name,
                                     std::uint16_t port, std::string_view user);
std::string shell_quote(std::string_view value);

// IPv4 10/8, 172.16/12, 192.168/16, 169.254/16; IPv6 fc00::/7, fe80::/10.
bool is_private_or_link_local(std::string_view address);
// What a failed TCP attempt to `address` means.
SshError classify_connect_error(std::error_code ec, std::string_view address);

// The running proxy program: its exit outcome and the last bytes of its stderr.
struct ProxyChild {
  int pid = -1;
  std::mutex m;
  std::string tail;
  bool stderr_done = false;
  std::optional<int> wait_status;  // set once the program is reaped
  void append(std::string_view bytes);
  std::string tail_text();
};

struct OpenedStream {
  std::unique_ptr<proto::ByteStream> stream;
  std::shared_ptr<ProxyChild> proxy;  // set for the proxy route
};

// Direct TCP: resolver (5 s), each address in the resolver's order (10 s), all
// of it under `connect_timeout` (nullopt: none). TCP_NODELAY on.
asio::awaitable<SshResult<OpenedStream>> dial_direct(std::string host, std::uint16_t port,
                                                     std::optional<std::chrono::seconds> connect_timeout);
// Starts {"/bin/sh", "-c", command} with a pump of its standard error. The
// shell and what it starts are one process group, ended together.
SshResult<OpenedStream> spawn_proxy(const asio::any_io_executor& ex, const std::string& command);
// After a failed handshake: waits up to 1 s for the program's exit and gives
// ProxyCommandFailed with its code and stderr tail.
asio::awaitable<SshError> proxy_failure(std::shared_ptr<ProxyChild> child);
// Open failures of a channel on a gateway: codes 1 to 4 have kinds of their own.
SshError gateway_error(const proto::Error& e);

}  // namespace korvane::ssh::connection
