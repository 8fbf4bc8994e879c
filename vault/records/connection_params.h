#pragma once
// Connection settings shared by hosts, groups and the host defaults; every
// field may be unset so that the nearer layer can leave it to a farther one.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vault/records/record_id.h"
#include "vault/records/value.h"

namespace korvane::vault::records {

enum class AuthMethod : std::uint8_t { public_key, keyboard_interactive, password };
enum class ConnectProtocol : std::uint8_t { ssh, mosh_preferred };
enum class SessionAttach : std::uint8_t { ask, auto_attach, never };

// Which vault keys to offer: none at all, or these.
struct NoKeys {
  bool operator==(const NoKeys&) const = default;
};
using KeySelection = std::variant<NoKeys, std::vector<RecordId>>;

// Route to the server: direct (decided here), a chain of jump hosts, or a
// proxy command.
struct JumpNone {
  bool operator==(const JumpNone&) const = default;
};
struct JumpChain {
  std::vector<RecordId> hosts;
  bool operator==(const JumpChain&) const = default;
};
struct ProxyCommand {
  std::string command;
  bool operator==(const ProxyCommand&) const = default;
};
using JumpSpec = std::variant<JumpNone, JumpChain, ProxyCommand>;

// The startup snippet has three states: not decided here (inherit), decided
// that none runs, or a snippet.
struct StartupSnippet {
  enum class State : std::uint8_t { inherit, none, snippet };
  State state = State::inherit;
  RecordId id{};
  static StartupSnippet inherit() { return {}; }
  static StartupSnippet none() { return {State::none, {}}; }
  static StartupSnippet snippet(RecordId id) { return {State::snippet, id}; }
  bool operator==(const StartupSnippet& o) const {
    return state == o.state && (state != State::snippet || id == o.id);
  }
};

struct ConnectionParams {
  StartupSnippet startup_snippet_id;
  std::optional<std::string> user;
  std::optional<std::uint16_t> port;
  std::optional<std::vector<AuthMethod>> auth_order;
  std::optional<KeySelection> key_ids;
  std::optional<JumpSpec> jump;
  std::optional<bool> forward_agent;
  std::map<std::string, std::optional<std::string>> env;  // byte order of names
  std::optional<ConnectProtocol> transport;
  std::optional<SessionAttach> session_attach;
  std::optional<std::uint32_t> keepalive_interval_s;
  std::optional<std::uint32_t> connect_timeout_s;
  std::optional<std::string> theme_id;
  std::optional<std::string> tmux_path;
  std::optional<std::string> herdr_path;
  std::optional<std::string> tmux_socket;
  std::optional<std::string> image_upload_dir;

  bool operator==(const ConnectionParams&) const = default;

  Value to_value() const;
  static Read<ConnectionParams> deserialize(const Value& v);
};

}  // namespace korvane::vault::records
