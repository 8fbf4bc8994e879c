#pragma once
// Before a saved host is dialled: whether the user should pick which key of
// their own SSH agent the host is offered. A host that signs in by public key
// with no key of its own would otherwise be offered every agent key in turn,
// and a server counts each against its few tries.
#include <cstddef>  // before asio

#include <asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/coded_error.h"
#include "common/record_id.h"
#include "common/bytes.h"

namespace korvane::core::hostbook {
class HostBook;
}

namespace korvane::core::connect {

struct AgentKeyOption {
  Bytes blob;
  std::string fingerprint;  // "SHA256:..."
  std::string comment;
};

struct AgentKeyCheck {
  // The host signs in with the agent alone, and the agent holds several keys.
  bool choose = false;
  std::vector<AgentKeyOption> keys;
};

// The host's own sign-in read from the vault, then the agent's identities
// (`socket` overrides SSH_AUTH_SOCK). An agent that cannot be reached asks
// for no choice: the dial then finds no agent keys as it always does.
asio::awaitable<Result<AgentKeyCheck>> check_agent_keys(hostbook::HostBook& book, RecordId host,
                                                        std::optional<std::string> socket = std::nullopt);

}  // namespace korvane::core::connect
