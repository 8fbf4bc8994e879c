#pragma once
// A keyring that keeps its entries in memory, for tests: it counts the calls
// made of it and can be told to refuse them.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform-desktop/keyring/platform_keyring.h"

namespace korvane::core::hostbook::testing {

class MemoryKeyring final : public keyring::PlatformKeyring {
public:
  asio::awaitable<Expected<void, keyring::KeyringError>> store(std::string name, SecretBytes secret, bool) override {
    std::lock_guard l(m);
    ++calls;
    if (refuse_store) co_return std::unexpected(keyring::KeyringError::Failed);
    entries[name].assign(secret.data(), secret.data() + secret.size());
    co_return Expected<void, keyring::KeyringError>{};
  }
  asio::awaitable<Expected<std::optional<SecretBytes>, keyring::KeyringError>> get(std::string name) override {
    std::lock_guard l(m);
    ++calls;
    ++gets;
    if (refuse_get) co_return std::unexpected(keyring::KeyringError::Failed);
    auto it = entries.find(name);
    if (it == entries.end()) co_return std::optional<SecretBytes>{};
    co_return std::optional<SecretBytes>(SecretBytes(it->second.data(), it->second.size()));
  }
  asio::awaitable<Expected<void, keyring::KeyringError>> remove(std::string name) override {
    std::lock_guard l(m);
    entries.erase(name);
    co_return Expected<void, keyring::KeyringError>{};
  }

  std::mutex m;
  std::map<std::string, std::vector<std::uint8_t>> entries;
  int calls = 0;  // stores and gets
  int gets = 0;
  bool refuse_store = false;
  bool refuse_get = false;
};

}  // namespace korvane::core::hostbook::testing
