#pragma once
// A whole ssh_config text from the host book: one block per host, in the
// order given (callers pass creation order), every alias assigned over all
// hosts together so that ProxyJump names the same aliases as the Host lines.
#include <map>
#include <set>
#include <string>
#include <vector>

#include "vault/ops/config_export.h"

namespace korvane::vault::ops::config_export {

// A key as the identity export names it: a relative path and its certificates.
struct IdentityEntry {
  // A security key exports its handle as a key file, as a software key does.
  enum class Kind : std::uint8_t { software, hardware, public_only, security_key };
  Kind kind = Kind::software;
  std::string path;
  std::vector<std::string> certificate_paths;
  std::string name;       // hardware keys: shown in their comment
  std::string device_id;  // hardware keys: the device that holds it
};

struct ConfigInput {
  std::vector<EffectiveHost> hosts;
  std::set<RecordId> damaged;  // read with problems: written commented out
  std::map<RecordId, IdentityEntry> identities;
  // Each host's saved forwards, in creation order.
  std::map<RecordId, std::vector<records::Tunnel>> tunnels;
};

// The directive a forward of this kind is written with.
const char* forward_keyword(records::TunnelKind kind);

// The text, or the first refusal (no partial text).
Expected<std::string, VaultError> write_config(const ConfigInput& in);

}  // namespace korvane::vault::ops::config_export
