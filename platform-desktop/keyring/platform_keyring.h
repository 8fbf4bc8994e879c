#pragma once
// Small secrets kept outside the vault, in the desktop's keyring: the vault's
// platform key and the WebDAV sync secret.
#include <cstdint>
#include <ostream>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "common/result.h"
#include "common/secret.h"

namespace korvane::keyring {

// What went wrong, and what the bus or the service said about it (an error
// name and message; never a secret), so a failure can be told apart later.
struct KeyringError {
  enum Kind : std::uint8_t { Failed, Unsupported, Ambiguous };
  KeyringError(Kind k = Failed, std::string why = {}) : kind(k), detail(std::move(why)) {}
  Kind kind;
  std::string detail;  // empty when the failure is our own
  bool operator==(Kind k) const { return kind == k; }
};

std::string_view to_text(KeyringError::Kind e) noexcept;
// The kind, and the detail when there is one: "failed: org.freedesktop.DBus.Error.NoReply: ...".
std::string describe(const KeyringError& e);
inline std::ostream& operator<<(std::ostream& o, const KeyringError& e) { return o << describe(e); }

// Shared by any thread; every operation starts afresh (own connection and
// session), so operations may run at the same time.
class PlatformKeyring {
public:
  virtual ~PlatformKeyring() = default;
  // Replaces the one entry of `name`. `protected_entry` is refused.
  virtual asio::awaitable<Expected<void, KeyringError>> store(std::string name, SecretBytes secret,
                                                              bool protected_entry) = 0;
  // No value: no entry of that name (not a failure). An empty secret is a value.
  virtual asio::awaitable<Expected<std::optional<SecretBytes>, KeyringError>> get(std::string name) = 0;
  // `delete` in the interface's own words; a name without an entry succeeds.
  virtual asio::awaitable<Expected<void, KeyringError>> remove(std::string name) = 0;
};

// "korvane/vault/<vault id>/s": the vault's 32-byte platform key.
std::string vault_key_entry(std::string_view vault_id);
// "korvane/sync/<vault id>/webdav": the WebDAV target's secret.
std::string webdav_entry(std::string_view vault_id);

}  // namespace korvane::keyring
