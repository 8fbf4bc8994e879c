#pragma once
// The host book's keys as an agent offers them: to a server through agent
// forwarding (ForwardingKeySource, approvals remembered 900 s per key and
// target) and on the client's own socket (LocalAgentKeySource, asked every
// use, the host book looked up at each call).
#include <cstddef>  // before asio

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/hostbook/agent/agent_key_store.h"
#include "core/hostbook/agent/inventory.h"
#include "ssh/hooks.h"

namespace korvane::core::hostbook::agent {

enum class UseAnswer : std::uint8_t { deny, once, remember };
// One use the user is asked about.
struct UseAsk {
  std::string who;     // the forwarding host's label, or the local program ("" not known)
  std::string key;     // the key's name
  std::string detail;  // the key's fingerprint
  ssh::AgentUseTarget target = ssh::AgentUseTarget::unknown;
  std::string target_text;  // a sign-in: user@host, or the user alone when the host is not known
};
using UseQuestion = std::function<asio::awaitable<UseAnswer>(UseAsk ask)>;

struct KeySourceConfig {
  bool agent_keys_only = false;  // the device-local "agent.key_ids" selection
  bool security_keys = false;    // offered only where something can have them sign
};

// The user name and the host joined by "@"; the user alone without a host; empty without a user.
std::string agent_target_text(const std::string& user, const std::string& host);

// Host names under which the vault trusts a host key: plain patterns of
// unmarked records; hashed, negated and wildcard patterns name no host.
vault::VaultResult<std::vector<std::string>> hosts_for_host_key(const vault::storage::Storage& s, const vault::Bytes& host_key);

struct KeyBook {
  std::weak_ptr<StorageCell> cell;
  std::shared_ptr<AgentKeyStore> store;
  std::shared_ptr<KeySourceConfig> config;
};

class ForwardingKeySource : public ssh::AgentKeySource {
public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  ForwardingKeySource(KeyBook book, std::string host_label, UseQuestion ask, Clock clock = {});

  asio::awaitable<ssh::SshResult<std::vector<ssh::AgentIdentity>>> list_keys() override;
  asio::awaitable<ssh::SshResult<std::vector<std::string>>> trusted_host_names(Bytes host_key) override;
  asio::awaitable<ssh::SshResult<bool>> approve_use(ssh::AgentUseRequest request) override;
  asio::awaitable<ssh::SshResult<std::optional<Bytes>>> credential(ssh::AgentSignRequest request) override;
  asio::awaitable<ssh::SshResult<std::vector<ssh::AgentIdentity>>> list_extra() override;
  std::shared_ptr<ssh::SecurityKeyBackend> security_key_backend() override { return nullptr; }

  // The shared operations over one host book (the local agent reuses them).
  static asio::awaitable<std::vector<InventoryEntry>> candidates(const KeyBook& book);
  static asio::awaitable<std::vector<ssh::AgentIdentity>> identities(const KeyBook& book);
  static asio::awaitable<std::vector<std::string>> hosts(const KeyBook& book, Bytes host_key);
  static asio::awaitable<std::optional<Bytes>> sign(const KeyBook& book, ssh::AgentSignRequest request);
  static asio::awaitable<std::vector<ssh::AgentIdentity>> certificates(const KeyBook& book);

private:
  struct Remembered {
    std::string key, target;
    std::chrono::steady_clock::time_point at;
  };
  KeyBook book_;
  std::string label_;
  UseQuestion ask_;
  Clock clock_;
  std::mutex m_;
  std::vector<Remembered> remembered_;
};

// The client's own agent: whatever host book is open at the moment of the call.
class LocalAgentKeySource : public ssh::AgentKeySource {
public:
  using CurrentBook = std::function<asio::awaitable<std::optional<KeyBook>>()>;
  LocalAgentKeySource(CurrentBook current, std::string agent_label, UseQuestion ask)
      : current_(std::move(current)), label_(std::move(agent_label)), ask_(std::move(ask)) {}

  asio::awaitable<ssh::SshResult<std::vector<ssh::AgentIdentity>>> list_keys() override;
  asio::awaitable<ssh::SshResult<std::vector<std::string>>> trusted_host_names(Bytes host_key) override;
  asio::awaitable<ssh::SshResult<bool>> approve_use(ssh::AgentUseRequest request) override;
  asio::awaitable<ssh::SshResult<std::optional<Bytes>>> credential(ssh::AgentSignRequest request) override;
  asio::awaitable<ssh::SshResult<std::vector<ssh::AgentIdentity>>> list_extra() override;
  std::shared_ptr<ssh::SecurityKeyBackend> security_key_backend() override { return nullptr; }

private:
  CurrentBook current_;
  std::string label_;
  UseQuestion ask_;
};

}  // namespace korvane::core::hostbook::agent
