#pragma once
// A security key's questions during sign-in (its PIN, the touch and plug-in
// notices) through the prompt broker, for one hop.
#include <cstddef>  // before asio

#include <chrono>
#include <memory>
#include <optional>

#include "core/prompt.h"
#include "ssh/hooks.h"

namespace korvane::core::connect {

class PromptSecurityKeys final : public ssh::SecurityKeyBackend {
public:
  PromptSecurityKeys(std::shared_ptr<prompt::Prompt> prompt, std::optional<prompt::Route> route,
                     std::chrono::steady_clock::duration limit = std::chrono::seconds(300))
      : prompt_(std::move(prompt)), route_(std::move(route)), limit_(limit) {}

  // The PIN; a closed dialog is SignCancelled, the limit PromptExpired.
  asio::awaitable<ssh::SshResult<SecretString>> ask_secret(ssh::SecurityKeySecretQuestion q) override;
  // A notice shown until the user closes it (the answer's byte) or the caller drops it.
  asio::awaitable<ssh::SshResult<Bytes>> device_request(ssh::SecurityKeyDeviceRequest r) override;

private:
  std::shared_ptr<prompt::Prompt> prompt_;
  std::optional<prompt::Route> route_;
  std::chrono::steady_clock::duration limit_;
};

}  // namespace korvane::core::connect
