#pragma once
// Signing a delegated key: the connection's question of the subject
// ("user@host:port") and the data to the user's application, answered
// within the question limit.
#include <cstddef>  // before asio

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "core/prompt.h"
#include "ssh/hooks.h"

namespace korvane::core::connect {

// "user@host:port"; a host with a colon (IPv6) goes in square brackets unless it has them.
std::string delegated_subject(const std::string& user, const std::string& host, std::uint16_t port);

class PromptDelegatedSigner final : public ssh::DelegatedSigner {
public:
  PromptDelegatedSigner(std::shared_ptr<prompt::Prompt> prompt, std::optional<prompt::Route> route,
                        std::chrono::steady_clock::duration limit = std::chrono::seconds(300))
      : prompt_(std::move(prompt)), route_(std::move(route)), limit_(limit) {}

  // Refuses (no signature) at once without a person to ask; otherwise blocks
  // until the answer, the limit or a failed question. Never on a runtime worker.
  ssh::SshResult<std::optional<SecretString>> sign(const ssh::DelegatedSignRequest& request,
                                                   bool expects_text) override;

private:
  std::shared_ptr<prompt::Prompt> prompt_;
  std::optional<prompt::Route> route_;
  std::chrono::steady_clock::duration limit_;
};

}  // namespace korvane::core::connect
