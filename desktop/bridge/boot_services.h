#pragma once
// What the launch hands the core at boot: the platform's services.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace korvane::prompt { class PromptUi; }
namespace korvane::desktop::platform { class NotifierHandle; class TpmService; }

namespace korvane::desktop::bridge {

// The label this platform's devices carry (as the vault records it).
inline constexpr std::string_view kPlatformLabel = "Linux";

// Hooks the Secret Service client and the network watcher fill when they come.
class KeyringHandle {
public:
  virtual ~KeyringHandle() = default;
};
class NetworkWatcher {
public:
  virtual ~NetworkWatcher() = default;
};

struct PlatformServices {
  std::shared_ptr<prompt::PromptUi> prompts;
  std::shared_ptr<platform::NotifierHandle> notifier;
  std::string platform_label;
  // Whether security keys can be offered (the FIDO2 library loads off the UI
  // thread, so this is asked when needed); none: never.
  std::function<bool()> security_keys_available;
  // None without TPM access.
  std::shared_ptr<platform::TpmService> tpm;
  // None until their issues bring them.
  std::shared_ptr<KeyringHandle> keyring;
  std::shared_ptr<NetworkWatcher> network;
};

}  // namespace korvane::desktop::bridge
