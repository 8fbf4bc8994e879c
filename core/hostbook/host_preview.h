#pragma once
// What a host editor's summary words, computed from a draft host the way a
// dial would see it: its destination, the route's jump hosts, the sign-in
// order and the host's block of an SSH config. The draft is not saved.
#include <cstddef>  // before asio

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "common/component_errors/vault_error.h"
#include "common/coded_error.h"
#include "vault/records/host.h"

namespace korvane::vault::storage {
class Storage;
}

namespace korvane::core::hostbook {

class HostBook;

struct ConnectionPreview {
  std::string target;
  std::string ssh_config;
  std::vector<vault::records::AuthMethod> auth_methods;
  std::vector<std::string> jump_hosts;
  // The command a proxy-command route runs instead of a jump chain.
  std::optional<std::string> proxy_command;
  std::optional<std::string> gateway_missing_user;
  bool user_known = false;
  bool ready_primary = false, ready_secondary = false;
  std::uint8_t start_mode = 0;
};

// Under the host book's lock. A draft that a save would refuse has no preview.
Expected<ConnectionPreview, vault::VaultError> compute_preview(const vault::storage::Storage& s, const vault::records::Host& draft);
// On the blocking pool, under the lock.
asio::awaitable<Result<ConnectionPreview>> preview_host(HostBook& book, vault::records::Host draft);

}  // namespace korvane::core::hostbook
