#pragma once
// The agent served on channels the server opens back to us (agent
// forwarding): lists the key source's keys and signs with them here, each
// use approved; adding, removing and locking keys are refused.
#include <cstddef>  // before asio

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "ssh/agent/local_agent.h"
#include "ssh/error.h"
#include "ssh/hooks.h"
#include "ssh/proto/byte_stream.h"

namespace korvane::ssh::agent {

inline constexpr std::size_t kMaxBindings = 16;

struct AgentPeer {
  std::string host;
  std::uint16_t port = 22;
  std::optional<std::string> display;  // a stored display text wins over host and port
  // A program of this computer: the server it is connected to now ("" not
  // known), the destination of a sign-in it asks to sign.
  std::function<std::string()> server;
  std::string label() const;
};

// Approvals of one connection, remembered for a short time so that a burst of
// uses (ssh-keygen -Y sign in a loop) asks once.
class ApprovalMemory {
public:
  explicit ApprovalMemory(std::chrono::seconds validity = std::chrono::seconds(60)) : validity_(validity) {}
  bool fresh(const Bytes& key_blob, const std::string& purpose);
  void remember(const Bytes& key_blob, const std::string& purpose);

private:
  std::mutex m_;
  std::chrono::seconds validity_;
  std::map<std::pair<Bytes, std::string>, std::chrono::steady_clock::time_point> approved_;
};

enum class SignPurposeKind : std::uint8_t { file_signature, user_authentication, other };
struct SignPurpose {
  SignPurposeKind kind = SignPurposeKind::other;
  std::string user;  // user authentication only
};
SignPurpose classify_sign_data(ByteView data);

// Answers an EXTENSION request (body after the message number).
Bytes handle_extension(ByteView body, std::vector<SessionBinding>& bindings);
// The binding in a session-bind body (after the name), when it parses and its signature verifies.
std::optional<SessionBinding> parse_session_bind(ByteView rest);

struct ServeOptions {
  std::chrono::milliseconds approval_limit{60000};
  std::shared_ptr<ApprovalMemory> approvals;  // null: ask every time
};

// Serves until the channel ends (success) or a frame is invalid (Transport).
asio::awaitable<SshResult<void>> serve(proto::ByteStream& channel, std::shared_ptr<AgentKeySource> source,
                                       AgentPeer peer, ServeOptions options = {});

}  // namespace korvane::ssh::agent
