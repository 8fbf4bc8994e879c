/*
 * Sends its replies inside the call itself, with no dialog and no later step. The dialogs share
 * one helper that sends the `no_answer` failure; the host question gets a real `false` instead,
 * and a notice carries no reply to send.
 */
#pragma once
// A person who answers no question: each dialog is closed unanswered. Tests
// override the questions they script.
#include "core/prompt.h"

namespace korvane::core::connect::testing {

class RefusingUi : public prompt::PromptUi {
public:
  void confirm_unknown_host(prompt::GatewayHostPrompt, prompt::Reply<std::uint8_t> r) override { refuse(r); }
  void confirm_changed_host(prompt::GatewayChoicePrompt, prompt::Reply<std::uint8_t> r) override { refuse(r); }
  void enter_secret(prompt::SecretEntryPrompt, prompt::Reply<prompt::SecretReply> r) override { refuse(r); }
  void enter_passphrase(prompt::PassphrasePrompt, prompt::Reply<prompt::SecretReply> r) override { refuse(r); }
  void keyboard_interactive(prompt::KeyboardPrompt, prompt::Reply<std::vector<SecretString>> r) override { refuse(r); }
  void confirm(prompt::ConfirmPrompt, prompt::Reply<std::uint8_t> r) override { refuse(r); }
  void enter_pin(prompt::PinPrompt, prompt::Reply<prompt::PinReply> r) override { refuse(r); }
  void device_request(prompt::DevicePrompt, prompt::Reply<std::uint8_t> r) override { refuse(r); }
  void notice(prompt::NoticePrompt) override {}
  void ask_host(prompt::HostPrompt, prompt::Reply<bool> r) override { r.send(false); }

protected:
  // A template because the replies differ in the value they carry (a number, a secret, a PIN, a
  // list): `std::unexpected` converts to whichever result type the reply holds.
  template <class R>
  static void refuse(R& r) {
    r.send(std::unexpected(prompt::PromptFailure::no_answer));
  }
};

}  // namespace korvane::core::connect::testing
