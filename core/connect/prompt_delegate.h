#pragma once
// The connection's questions to the user (passwords, keyboard-interactive
// rounds, a signer's approval) through the prompt broker, for one hop.
#include <cstddef>  // before asio

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "core/connect/delegated_signer.h"
#include "core/connect/security_key_prompts.h"
#include "core/host_key_store.h"
#include "core/hostbook/agent/forwarding_keys.h"
#include "core/prompt.h"
#include "ssh/hooks.h"

namespace korvane::core::connect {

class PromptDelegate final : public ssh::ConnectDelegate {
public:
  // `context` names the hop in a password question (its destination); a
  // question not answered within `limit` is withdrawn and the sign-in ends
  // with PromptExpired.
  PromptDelegate(std::shared_ptr<prompt::Prompt> prompt, std::optional<prompt::Route> route,
                 std::optional<std::string> context,
                 std::chrono::steady_clock::duration limit = kHostKeyQuestionLimit);

  std::shared_ptr<ssh::DelegatedSigner> delegated_signer() override {
    return prompt_ ? std::make_shared<PromptDelegatedSigner>(prompt_, route_) : nullptr;
  }
  std::shared_ptr<ssh::SecurityKeyBackend> security_key_backend() override {
    return prompt_ ? std::make_shared<PromptSecurityKeys>(prompt_, route_) : nullptr;
  }
  asio::awaitable<ssh::SshResult<bool>> approve_key_use(ssh::KeyApprovalQuestion question) override;
  asio::awaitable<Expected<void, CodedError>> refresh_deployments() override { co_return Expected<void, CodedError>{}; }
  asio::awaitable<Expected<void, CodedError>> save_deployments() override { co_return Expected<void, CodedError>{}; }
  void forward_event(ssh::ForwardedEvent) override {}
  void key_invalidated(const ssh::KeyId& id) override {
    if (invalidated_) invalidated_(id);
  }
  asio::awaitable<Expected<void, CodedError>> refresh_deployment(ssh::KeyId) override {
    co_return Expected<void, CodedError>{};
  }
  asio::awaitable<ssh::SshResult<SecretString>> ask_password(std::string host, std::string user,
                                                             std::uint8_t attempt) override;
  asio::awaitable<ssh::SshResult<std::vector<SecretString>>> keyboard_interactive(ssh::KeyboardRequest request) override;

  // Password questions, and keyboard-interactive rounds that ask one password,
  // offer saving the answer (the prompt's save option: 0 no, 1 offered);
  // whether the user asked to save the last password answer, taken once.
  void offer_saving(std::uint8_t option) { save_option_ = option; }
  bool take_save_request() { return std::exchange(save_requested_, false); }
  // The last keyboard-interactive password the user asked to save, taken once.
  std::optional<SecretString> take_keyboard_save() { return std::exchange(keyboard_save_, std::nullopt); }

  // Who records a key the sign-in found can never sign again.
  void on_key_invalidated(std::function<void(const ssh::KeyId&)> record) { invalidated_ = std::move(record); }

  // The passphrase of a key file, asked as the hop's other questions are.
  asio::awaitable<Result<SecretString>> ask_passphrase(std::string key_name);
  // Whether an agent may sign with a key: a program of this computer
  // (`local`) is asked each time; a forwarded sign-in may be allowed for a
  // while (the question offers remembering). Refusals and expiry are a no.
  asio::awaitable<hostbook::agent::UseAnswer> ask_agent_use(hostbook::agent::UseAsk ask, bool local);

private:
  asio::awaitable<Result<prompt::PromptAnswer>> ask(prompt::PromptRequest request);

  std::shared_ptr<prompt::Prompt> prompt_;
  std::optional<prompt::Route> route_;
  std::optional<std::string> context_;
  std::chrono::steady_clock::duration limit_;
  // Both on the hop's strand: its sign-in asks and then reports.
  std::uint8_t save_option_ = 0;
  bool save_requested_ = false;
  std::optional<SecretString> keyboard_save_;
  std::function<void(const ssh::KeyId&)> invalidated_;
};

// A broker failure as the sign-in sees it: the user's no ends the sign-in as
// a refusal, never as an empty answer sent to the server.
ssh::SshError refusal(const CodedError& e);

}  // namespace korvane::core::connect
