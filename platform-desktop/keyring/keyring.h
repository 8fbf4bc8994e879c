#pragma once
// The Linux keyring: the Secret Service on the session bus.
#include "platform-desktop/keyring/platform_keyring.h"

namespace korvane::keyring {

class Keyring final : public PlatformKeyring {
public:
  Keyring() = default;  // contacts nothing

  asio::awaitable<Expected<void, KeyringError>> store(std::string name, SecretBytes secret,
                                                      bool protected_entry) override;
  asio::awaitable<Expected<std::optional<SecretBytes>, KeyringError>> get(std::string name) override;
  asio::awaitable<Expected<void, KeyringError>> remove(std::string name) override;

  // The same operations, blocking on the calling thread.
  static Expected<void, KeyringError> store_now(const std::string& name, SecretBytes secret, bool protected_entry);
  static Expected<std::optional<SecretBytes>, KeyringError> get_now(const std::string& name);
  static Expected<void, KeyringError> remove_now(const std::string& name);
};

}  // namespace korvane::keyring
