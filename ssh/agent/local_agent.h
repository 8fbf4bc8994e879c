#pragma once
// The user's own SSH agent (SSH_AUTH_SOCK), optionally told which session the
// coming requests belong to (session-bind@openssh.com).
#include <cstddef>  // before asio

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "ssh/error.h"
#include "ssh/proto/agent.h"

namespace korvane::ssh::agent {

using SessionBinding = proto::agent::SessionBind;

// A connected agent: the socket and the protocol client over it.
class LocalAgent {
public:
  explicit LocalAgent(std::unique_ptr<proto::ByteStream> s) : stream_(std::move(s)), client_(*stream_) {}
  LocalAgent(const LocalAgent&) = delete;
  LocalAgent& operator=(const LocalAgent&) = delete;
  ~LocalAgent() { stream_->close(); }
  proto::agent::AgentClient& client() { return client_; }

  // Identities, bounded by 5 s; failures give SignFailed.
  asio::awaitable<SshResult<std::vector<proto::agent::Identity>>> list_identities();
  // A sign request bounded by 60 s (Timeout); refusals and broken sockets give SignFailed.
  asio::awaitable<SshResult<Bytes>> sign(ByteView key_blob, ByteView data, std::uint32_t flags);

private:
  std::unique_ptr<proto::ByteStream> stream_;
  proto::agent::AgentClient client_;
};

// Checks an SSH_AUTH_SOCK value: a path (no NUL, under 108 bytes) or, with a
// leading NUL, an abstract name (at most 108 bytes in all). The error text
// never leaves this component.
Expected<void, std::string> check_socket_name(std::string_view value);

// Connects within 5 s and, with a binding, sends session-bind (answer within
// 5 s, must be success). Every failure is SignFailed. `socket` overrides the
// environment (tests); nullopt reads SSH_AUTH_SOCK.
asio::awaitable<SshResult<std::unique_ptr<LocalAgent>>> connect_local(
    std::optional<SessionBinding> binding, std::optional<std::string> socket = std::nullopt);

}  // namespace korvane::ssh::agent
