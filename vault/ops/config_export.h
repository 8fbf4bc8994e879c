#pragma once
// ssh_config "Host" blocks written from effective host records.
#include <cstddef>
#include "common/result.h"
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/component_errors/vault_error.h"
#include "vault/params/merge.h"
#include "vault/records/host.h"

namespace korvane::vault::ops::config_export {

using Written = Expected<void, VaultError>;
using AliasTable = std::map<RecordId, std::string>;

struct AliasInput {
  std::string name;
  std::optional<std::string> ssh_config_alias;
  RecordId id;
};

// A host with its effective parameters.
struct EffectiveHost {
  records::Host host;
  params::EffectiveParams params;
};

struct HostConfigEntry {
  std::string destination;
  std::string block;
  std::vector<records::AuthMethod> sign_in_methods;
  std::vector<std::string> jump_destinations;
  std::optional<std::string> first_jump_without_user;
  bool has_user = false;
  bool direct_without_agent = false;
  bool jumps_without_agent = false;
  records::SessionAttach session_attach = records::SessionAttach::ask;
};

// Aliases unique without regard to ASCII case; explicit aliases served first.
AliasTable assign_aliases(const std::vector<AliasInput>& hosts);

// The text with every control character (C0 with tab, DEL, C1) as one space.
std::string comment_text(std::string_view s);

// One "    # korvane-label: line" per line of `value`; control characters
// become spaces, so nothing in it can start a live line.
void write_comment_lines(std::string& out, std::string_view label, std::string_view value);

// A host that could not be read cleanly: its Host line commented out, the
// alias sanitised the way a comment is, and its address as a comment.
void write_damaged_block(std::string& out, std::string_view alias, std::string_view address);

// Backslashes doubled, quotes escaped, wrapped in quotes; any control
// character (tab included) gives `VaultError::Invalid` "ssh_config".
Expected<std::string, VaultError> quote_value(const std::string& value);
// A forward's endpoint as ssh_config writes it, quoted: a socket path as it
// is, "[addr]:port" for an IPv6 address, "host:port" otherwise; a host that is
// none of these but holds "/", ":", "[" or "]" is `VaultError::Invalid`
// "tunnel_host".
Expected<std::string, VaultError> endpoint_text(const records::Endpoint& endpoint);
// "    Keyword value\n"; a control character other than tab is refused.
Written write_directive(std::string& out, const std::string& keyword, const std::string& value);

Written write_host_basics(std::string& out, const EffectiveHost& h, const AliasTable& aliases);
Written write_jump_and_forwards(std::string& out, const EffectiveHost& h, const AliasTable& aliases);
Expected<HostConfigEntry, VaultError> write_host_block(const EffectiveHost& h, const AliasTable& aliases,
                                                            const std::vector<EffectiveHost>& jump_hosts);

// The entry of one host that belongs to no group, from the host alone.
Expected<HostConfigEntry, VaultError> single_host_entry(records::Host host);

}  // namespace korvane::vault::ops::config_export
