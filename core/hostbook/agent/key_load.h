#pragma once
// Loading one vault key into the agent: a software key's private key, a
// reference to a key this computer's hardware holds, or a security key's
// handle, each with the certificates the vault holds for it.
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/hostbook/agent/agent_key_store.h"
#include "core/hostbook/agent/inventory.h"
#include "keys/certificate.h"

namespace korvane::core::hostbook {

struct HardwareLoaded {
  std::shared_ptr<AgentIdentity> identity;  // shared with the hardware cache
};
struct SecurityKeyLoaded {
  std::shared_ptr<AgentIdentity> identity;  // built anew every time
};

struct LoadedIdentity {
  using Identity = std::variant<SoftwareCached, SoftwareUncached, SoftwareBare, HardwareLoaded, SecurityKeyLoaded>;
  Identity identity;
  std::vector<::korvane::keys::Certificate> certificates;  // in the vault's order
};

// None: the key exists but is not to be loaded here (public only, another
// device's, invalidated, declined, or without a reference on this device).
using AgentKeyLoad = std::optional<LoadedIdentity>;

// Runs under the host book's lock; changes no vault data. Every failure is
// a "core.*" error: "local_io" for a vault marked failed, "key_unavailable"
// for a key that is none of the three kinds or does not decode,
// "vault_corrupt" for stored data that does not fit together.
Result<AgentKeyLoad> load_agent_key(vault::storage::Storage& s, AgentKeyStore& store, const RecordId& key_id);

namespace agent {
asio::awaitable<Result<AgentKeyLoad>> load_key_task(std::shared_ptr<StorageCell> cell,
                                                    std::shared_ptr<AgentKeyStore> store, RecordId key_id);
}  // namespace agent

}  // namespace korvane::core::hostbook
