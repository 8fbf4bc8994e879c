#pragma once
// What the launch hands the core at boot: the platform's services.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace korvane::prompt { class PromptUi; }
namespace korvane::keyring { class PlatformKeyring; }
namespace korvane::network { class NetworkMonitor; }
namespace korvane::desktop::platform { class NotifierHandle; class TpmService; }

namespace korvane::desktop::bridge {

// The label this platform's devices carry (as the vault records it).
inline constexpr std::string_view kPlatformLabel = "Linux";

struct PlatformServices {
  std::shared_ptr<prompt::PromptUi> prompts;
  std::shared_ptr<platform::NotifierHandle> notifier;
  std::string platform_label;
  // Whether security keys can be offered (the FIDO2 library loads off the UI
  // thread, so this is asked when needed); none: never.
  std::function<bool()> security_keys_available;
  // None without TPM access.
  std::shared_ptr<platform::TpmService> tpm;
  // The one Secret Service keyring, handed to the core as its platform keyring.
  std::shared_ptr<keyring::PlatformKeyring> keyring;
  // Follows the network for the sessions' reconnects; none in tests.
  std::shared_ptr<network::NetworkMonitor> network;
};

}  // namespace korvane::desktop::bridge
