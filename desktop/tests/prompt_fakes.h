#pragma once
// The prompt side of tests that dial real servers: new host keys are
// trusted, password questions get the scripted answers while they last, and
// everything else is refused.
#include <atomic>
#include <string>
#include <vector>

#include "core/connect/tests/refusing_ui.h"

namespace korvane::desktop::testing {

class TrustingUi : public core::connect::testing::RefusingUi {
public:
  std::atomic<int> asked{0};          // host-key questions
  std::atomic<int> secrets_asked{0};  // password questions
  std::atomic<int> answers{0};        // passwords still to give
  std::string password;               // set before the dial starts

  void confirm_unknown_host(prompt::GatewayHostPrompt, prompt::Reply<std::uint8_t> reply) override {
    ++asked;
    reply.send(std::uint8_t(0));
  }
  void enter_secret(prompt::SecretEntryPrompt, prompt::Reply<prompt::SecretReply> r) override {
    ++secrets_asked;
    if (answers-- > 0) r.send(prompt::SecretReply{SecretString(password), false});
    else refuse(r);
  }
};

}  // namespace korvane::desktop::testing
