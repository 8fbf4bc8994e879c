#pragma once
// Hosts of an export file relied on its vault's connection defaults; stored
// here they would take this vault's instead. Every parameter a host inherits
// from the file's defaults is copied into the host, unless this vault's
// defaults give the same value anyway.
#include <map>

#include <nlohmann/json.hpp>  // the sealed password values
#include <optional>
#include <vector>

#include "common/component_errors/vault_error.h"
#include "vault/records/host.h"

namespace korvane::vault::import {

inline constexpr std::size_t kMaxCarriedBytes = 64u << 20;
inline constexpr std::size_t kMaxGroupChain = 16;

struct CarryInput {
  const std::vector<records::Group>* groups = nullptr;
  const records::ConnectionParams* source_defaults = nullptr;
  // Only for a file of this same vault.
  const records::ConnectionParams* local_defaults = nullptr;
  const std::map<RecordId, vault::Value>* group_passwords = nullptr;
  // Only for a file of another vault: its default password.
  const vault::Value* source_default_password = nullptr;
};

// True when a host received a parameter. Hosts without a password of their
// own or of a group get the file's default password in `host_passwords`.
Expected<bool, VaultError> carry_defaults_into_hosts(std::vector<records::Host>& hosts, const CarryInput& in,
                                                     std::map<RecordId, vault::Value>& host_passwords);

}  // namespace korvane::vault::import
