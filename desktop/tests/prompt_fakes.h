#pragma once
// The prompt side of tests that dial real servers: new host keys are
// trusted, password questions get the scripted answers while they last, and
// everything else is refused.
#include <atomic>
#include <string>
#include <vector>

#include "core/prompt.h"

namespace korvane::desktop::testing {

class TrustingUi : public prompt::PromptUi {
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
  void confirm_changed_host(prompt::GatewayChoicePrompt, prompt::Reply<std::uint8_t> r) override { refuse(r); }
  void enter_passphrase(prompt::PassphrasePrompt, prompt::Reply<prompt::SecretReply> r) override { refuse(r); }
  void keyboard_interactive(prompt::KeyboardPrompt, prompt::Reply<std::vector<SecretString>> r) override { refuse(r); }
  void confirm(prompt::ConfirmPrompt, prompt::Reply<std::uint8_t> r) override { refuse(r); }
  void enter_pin(prompt::PinPrompt, prompt::Reply<prompt::PinReply> r) override { refuse(r); }
  void device_request(prompt::DevicePrompt, prompt::Reply<std::uint8_t> r) override { refuse(r); }
  void notice(prompt::NoticePrompt) override {}
  void ask_host(prompt::HostPrompt, prompt::Reply<bool> r) override { r.send(false); }

private:
  template <class T>
  static void refuse(prompt::Reply<T>& r) {
    r.send(std::unexpected(prompt::PromptFailure::no_answer));
  }
};

}  // namespace korvane::desktop::testing
