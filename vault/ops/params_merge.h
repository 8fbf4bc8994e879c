#pragma once
// Inheritance of connection parameters: host, its groups nearest first, then
// the host defaults, then the built-in values. Every effective field keeps
// where it came from; the saved password follows the same walk as a whole.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/component_errors/vault_error.h"
#include "vault/params/merge.h"
#include "vault/records/host.h"

namespace korvane::vault::params {

struct ParamsLayer {
  enum class Kind : std::uint8_t { host, group, defaults };
  Kind kind = Kind::defaults;
  RecordId id{};  // all zero for the defaults
  bool operator==(const ParamsLayer&) const = default;
};

struct Source {
  enum class Kind : std::uint8_t { host, group, defaults, builtin };
  Kind kind = Kind::builtin;
  RecordId group_id{};  // group only
  bool operator==(const Source&) const = default;
};

template <class T>
struct Sourced {
  T value{};
  Source source;
  bool operator==(const Sourced&) const = default;
};

inline const std::string kDefaultTheme = "korvane-dark";
inline const std::string kDefaultUploadDir = "~/.cache/korvane/images";

struct Effective {
  Sourced<std::optional<RecordId>> startup_snippet_id;  // none: no snippet runs
  Sourced<std::optional<std::string>> user;
  Sourced<std::uint16_t> port{22, {}};
  Sourced<std::vector<AuthMethod>> auth_order{
      {AuthMethod::public_key, AuthMethod::keyboard_interactive, AuthMethod::password}, {}};
  Sourced<KeySelection> key_ids{std::vector<RecordId>{}, {}};
  Sourced<JumpSpec> jump{JumpNone{}, {}};
  Sourced<bool> forward_agent{false, {}};
  std::map<std::string, std::string> env;
  Sourced<ConnectProtocol> transport{ConnectProtocol::ssh, {}};
  Sourced<SessionAttach> session_attach{SessionAttach::ask, {}};
  Sourced<std::uint32_t> keepalive_interval_s{30, {}};
  Sourced<std::uint32_t> connect_timeout_s{15, {}};
  Sourced<std::string> theme_id{kDefaultTheme, {}};
  Sourced<std::optional<std::string>> tmux_path;
  Sourced<std::optional<std::string>> herdr_path;
  Sourced<std::optional<std::string>> tmux_socket;
  Sourced<std::string> image_upload_dir{kDefaultUploadDir, {}};
  std::optional<ParamsLayer> password_source;
  bool operator==(const Effective&) const = default;
};

// One layer of the walk: its parameters and whether it holds a saved password.
struct Layer {
  ParamsLayer layer;
  const ConnectionParams* params = nullptr;
  bool has_password = false;
};

// Layers nearest first (host, groups nearest first, defaults).
Effective merge_layers(const std::vector<Layer>& layers);

// The host, its group chain nearest first and the defaults (null: all unset).
Effective merge(const Host& host, const std::vector<const Group*>& groups, const ConnectionParams* defaults);

// The group chain above a host, nearest first; stops at a missing group or
// at the first group seen twice.
std::vector<const Group*> group_chain(const std::optional<RecordId>& first,
                                      const std::function<const Group*(const RecordId&)>& lookup);

}  // namespace korvane::vault::params

namespace korvane::vault::hosts {

struct Destination {
  std::string address;
  std::optional<std::string> user;
  std::uint16_t port = 22;
  JumpSpec jump = JumpNone{};
  std::optional<params::ParamsLayer> password_source;
  bool operator==(const Destination&) const = default;
};

Destination destination_of(const std::string& address, const params::Effective& e);
// `VaultError::PasswordTargetChanged` when the same saved password would now
// go to another address, user, port or route.
std::expected<void, VaultError> destination_changed(const Destination& recorded, const Destination& current);
// format_destination: vault/params/merge.h.

}  // namespace korvane::vault::hosts
