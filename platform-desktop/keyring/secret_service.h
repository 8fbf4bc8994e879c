#pragma once
// A Secret Service client of our own over sdbus-c++: an encrypted session
// ("dh-ietf1024-sha256-aes128-cbc-pkcs7"), the default collection, and the
// application's items. Every call here blocks on the bus: run it on the
// blocking pool.
#include <array>
#include <memory>
#include <optional>
#include <string>

#include "common/result.h"
#include "common/bytes.h"
#include "common/secret.h"
#include "platform-desktop/keyring/platform_keyring.h"

namespace sdbus { class IConnection; }

namespace korvane::keyring {

// The session bus address: DBUS_SESSION_BUS_ADDRESS, else
// "unix:path=<XDG_RUNTIME_DIR or /run/user/<euid>>/bus".
std::string session_bus_address();

// Lives for one keyring operation: the connection, the session and its
// transfer key, and the default collection.
class Collection {
public:
  ~Collection();
  Collection(Collection&&) noexcept;
  Collection& operator=(Collection&&) noexcept;

  sdbus::IConnection& connection() const { return *connection_; }
  const std::string& session_path() const { return session_; }
  const std::string& path() const { return path_; }
  const SecretBytes& transfer_key() const { return key_; }

private:
  friend Expected<Collection, KeyringError> open_default_collection();
  Collection() = default;
  std::unique_ptr<sdbus::IConnection> connection_;
  std::string session_;
  std::string path_;
  SecretBytes key_;  // 16 bytes, AES-128
};

struct Item {
  std::string path;
};

// Connects, opens the encrypted session, reads the "default" alias and
// unlocks the collection (through the service's own prompt) when locked.
Expected<Collection, KeyringError> open_default_collection();

// The one item with "application" = "korvane" and "key" = name; none when
// there is no such item; Ambiguous when there are several.
Expected<std::optional<Item>, KeyringError> find_items(const Collection& c, const std::string& name);

Expected<void, KeyringError> create_item(const Collection& c, const std::string& name, const SecretBytes& secret);
Expected<SecretBytes, KeyringError> read_secret(const Collection& c, const Item& item);
Expected<void, KeyringError> delete_item(const Collection& c, const Item& item);

// The value sealing of the session algorithm: AES-128-CBC with PKCS#7.
Expected<std::vector<std::uint8_t>, KeyringError> seal_value(const SecretBytes& key, ByteView iv, ByteView plain);
Expected<SecretBytes, KeyringError> open_value(const SecretBytes& key, ByteView iv, ByteView sealed);

}  // namespace korvane::keyring
