#pragma once
// The session transport over the connection layer: a signed-in
// `ssh::connection::Connection`, dialled with the sign-in sequence as its step.
#include "core/session/transport.h"
#include "ssh/auth/sign_in.h"
#include "ssh/connection/connection.h"

namespace korvane::core::session {

std::shared_ptr<SessionTransport> connection_transport(std::shared_ptr<ssh::connection::Connection> connection);
// The connection behind a transport made above; none for any other transport.
std::shared_ptr<ssh::connection::Connection> connection_of(const std::shared_ptr<SessionTransport>& transport);

// How a hop's sign-in reaches the user's agent.
struct AgentUse {
  bool use_agent = true;
  std::optional<std::string> socket;  // overrides SSH_AUTH_SOCK
  bool forwarding = false;
  std::optional<Bytes> only_key;  // the one agent key to offer
};

// The sign-in step running `ssh::auth::run` with parameters that may take a
// wait to gather (a key file's passphrase); their error ends the sign-in. The
// parameters hold secrets that cannot be copied, so every dial makes its own.
// `signed_in` sees the outcome (with the secrets used when the parameters
// asked to keep them).
using GatherAuthParams =
    std::function<asio::awaitable<ssh::SshResult<ssh::auth::AuthParams>>(const ssh::connection::SignInContext&)>;
ssh::connection::SignIn gathered_sign_in(GatherAuthParams params, ssh::auth::SignInUser user, bool non_interactive,
                                         AgentUse agent = {},
                                         std::function<void(ssh::auth::AuthOutcome&)> signed_in = {});

// Dials `hops` (jump hosts first, the target last) and signs in, each time called.
Dialer connection_dialer(std::vector<ssh::connection::HopTarget> hops, ssh::connection::ConnectServices services);

// One hop with services of its own: every host of a chain has its own keys,
// questions and host-key lookups.
using DialHop = ssh::connection::ChainHop;
// As above, each hop signed in with its own services; the session's key slot,
// forwards and agent belong to the target only.
Dialer connection_dialer(std::vector<DialHop> hops);
// The signed-in target connection of such a chain, for callers that need the
// connection itself (exec, queries) rather than a session transport. The chain
// runs on the caller's strand (a new one when it has none): use its channels
// from that strand only.
asio::awaitable<ssh::SshResult<std::shared_ptr<ssh::connection::Connection>>> connect_hops(std::vector<DialHop> hops,
                                                                                           Cancel cancel);

}  // namespace korvane::core::session
