#pragma once
// Effective connection parameters: each field from the nearest layer that
// sets it (the host, its groups nearest first, the host defaults), else its
// built-in value; every field keeps where it came from. The saved password
// follows the same walk as a whole.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "vault/records/host.h"

namespace korvane::vault::params {

struct ParamSource {
  enum class Kind : std::uint8_t { host, group, defaults, builtin };
  Kind kind = Kind::builtin;
  RecordId group_id{};  // group only
  bool operator==(const ParamSource&) const = default;
};

// One parameter layer: a host, a group, or the host defaults (id all zero).
struct ParamLayer {
  enum class Kind : std::uint8_t { host = 0, group = 1, defaults = 2 };
  Kind kind = Kind::defaults;
  RecordId id{};
  bool operator==(const ParamLayer&) const = default;
};
using ParamsLayer = ParamLayer;

template <class T>
struct Sourced {
  T value{};
  ParamSource source;
  bool operator==(const Sourced&) const = default;
};

// Constants without a destructor: a vault job still running on the blocking
// pool while the process ends must not read a string already destroyed.
inline constexpr std::string_view kDefaultTheme = "korvane-dark";
inline constexpr std::string_view kDefaultUploadDir = "~/.cache/korvane/images";

struct EffectiveParams {
  RecordId host_id{};
  std::string address;
  Sourced<std::optional<RecordId>> startup_snippet_id;  // none: no snippet runs
  Sourced<std::optional<std::string>> user;
  Sourced<std::uint16_t> port{22, {}};
  Sourced<std::vector<records::AuthMethod>> auth_order{
      {records::AuthMethod::public_key, records::AuthMethod::keyboard_interactive, records::AuthMethod::password}, {}};
  Sourced<records::KeySelection> key_ids{std::vector<RecordId>{}, {}};
  Sourced<records::JumpSpec> jump{records::JumpNone{}, {}};
  Sourced<bool> forward_agent{false, {}};
  std::map<std::string, Sourced<std::string>> env;  // each from the nearest layer that set it
  Sourced<records::ConnectProtocol> transport{records::ConnectProtocol::ssh, {}};
  Sourced<records::SessionAttach> session_attach{records::SessionAttach::ask, {}};
  Sourced<std::uint32_t> keepalive_interval_s{30, {}};
  Sourced<std::uint32_t> connect_timeout_s{15, {}};
  Sourced<std::string> theme_id{std::string(kDefaultTheme), {}};
  Sourced<std::optional<std::string>> tmux_path;
  Sourced<std::optional<std::string>> herdr_path;
  Sourced<std::optional<std::string>> tmux_socket;
  Sourced<std::string> image_upload_dir{std::string(kDefaultUploadDir), {}};
  std::optional<ParamLayer> password_source;
  std::set<RecordId> missing_refs;
  bool operator==(const EffectiveParams&) const = default;

  // The effective key ids: empty for "none".
  std::vector<RecordId> key_list() const;
  // The jump hosts of the effective route, in order.
  std::vector<RecordId> jump_hosts() const;
};


// One layer of the walk: its parameters (null: sets nothing) and whether it
// holds a saved password.
struct Layer {
  ParamLayer layer;
  const records::ConnectionParams* params = nullptr;
  bool has_password = false;
};

// Layers nearest first (host, groups nearest first, defaults). The host's
// identity is not filled in.
EffectiveParams merge_layers(const std::vector<Layer>& layers);

// The host, its group chain nearest first and the host defaults; no layer
// holds a password here.
EffectiveParams merge(const records::Host& host, const std::vector<records::Group>& chain, const records::ConnectionParams& defaults);


namespace hosts {
// "[addr]" when the address holds ":", "user@" before it, ":port" after.
std::string format_destination(std::string_view address, const std::optional<std::string>& user,
                               std::uint16_t port);
}  // namespace hosts

}  // namespace korvane::vault::params
