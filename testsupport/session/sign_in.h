#pragma once
// A sign-in step from parameters at hand, for tests: the program gathers its
// parameters with waits (a key file's passphrase), through gathered_sign_in.
#include "core/session/connection_transport.h"

namespace korvane::core::session {

// The sign-in step running `ssh::auth::run`. The parameters hold secrets that
// cannot be copied, so every dial makes its own. `signed_in` sees the outcome
// (with the secrets used when the parameters asked to keep them).
inline ssh::connection::SignIn auth_sign_in(std::function<ssh::auth::AuthParams()> params, ssh::auth::SignInUser user,
                                            bool non_interactive, AgentUse agent = {},
                                            std::function<void(ssh::auth::AuthOutcome&)> signed_in = {}) {
  GatherAuthParams gather = [params = std::move(params)](const ssh::connection::SignInContext&)
      -> asio::awaitable<ssh::SshResult<ssh::auth::AuthParams>> { co_return params(); };
  return gathered_sign_in(std::move(gather), std::move(user), non_interactive, std::move(agent), std::move(signed_in));
}

}  // namespace korvane::core::session
