#pragma once
// The prompt channel: the core's questions travel from core threads to the user
// prompt task on the UI thread, one at a time, and the answers go back through
// the reply each question carries. The channel holds at most one waiting
// question; further askers wait (without holding a core thread) until the UI
// has taken it.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>


#include <asio/awaitable.hpp>

#include "common/async/channel.h"
#include "common/async/event.h"
#include "core/prompt.h"

namespace korvane::async { class CoreRuntime; }

namespace korvane::desktop::bridge {

// A UI prompt with the reply the core waits on.
template <class P, class A>
struct Asked {
  using Answer = A;
  P prompt;
  prompt::Reply<A> reply;
};

using UiQuestion =
    std::variant<Asked<prompt::GatewayHostPrompt, std::uint8_t>, Asked<prompt::GatewayChoicePrompt, std::uint8_t>,
                 Asked<prompt::SecretEntryPrompt, prompt::SecretReply>,
                 Asked<prompt::PassphrasePrompt, prompt::SecretReply>,
                 Asked<prompt::KeyboardPrompt, std::vector<SecretString>>, Asked<prompt::ConfirmPrompt, std::uint8_t>,
                 Asked<prompt::PinPrompt, prompt::PinReply>, Asked<prompt::DevicePrompt, std::uint8_t>,
                 prompt::NoticePrompt, Asked<prompt::HostPrompt, bool>>;

// One question in the channel.
class PromptRequest {
public:
  PromptRequest(UiQuestion question, std::shared_ptr<async::Event> done);
  PromptRequest(PromptRequest&&) noexcept = default;
  PromptRequest& operator=(PromptRequest&& o) noexcept;
  // Released unanswered: the reply goes with it and the asker stops waiting.
  ~PromptRequest();

  const UiQuestion& question() const { return question_; }
  const prompt::PromptHeader& header() const;
  // The session that asks: the header's origin when it is a record id in its
  // canonical text; anything else names no session.
  const std::optional<std::string>& session_id() const { return session_id_; }
  // False once the asker stopped waiting (or the answer was given).
  bool core_waiting() const;
  // Fires when the user answered, the core withdrew the question or the
  // question was released.
  const std::shared_ptr<async::Event>& completion() const { return done_; }

  // Answers through the reply whose answer type is A (false when the question
  // takes another type, was answered already or the asker is gone), then fires
  // the completion signal.
  template <class A>
  bool answer(prompt::UiResult<A> value) {
    bool sent = false;
    std::visit(
        [&](auto& q) {
          if constexpr (requires { typename std::decay_t<decltype(q)>::Answer; }) {
            if constexpr (std::is_same_v<typename std::decay_t<decltype(q)>::Answer, A>)
              sent = q.reply.send(std::move(value));
          }
        },
        question_);
    if (sent) done_->set();
    return sent;
  }
  // The user closed the dialog: the asker gets "cancelled by the user".
  bool dismiss();
  // A notice was seen; it takes no answer.
  void acknowledge() { done_->set(); }

private:
  UiQuestion question_;
  std::optional<std::string> session_id_;
  std::shared_ptr<async::Event> done_;
};

class PromptReceiver;

// The sending side, shared by the core. Safe to call from any thread.
class UserPromptHandler final : public prompt::PromptUi, public std::enable_shared_from_this<UserPromptHandler> {
public:
  UserPromptHandler(std::shared_ptr<async::Channel<PromptRequest>> channel, async::CoreRuntime* runtime)
      : channel_(std::move(channel)), runtime_(runtime) {}
  // The last sender gone closes the channel; the user prompt task then ends.
  ~UserPromptHandler() override { channel_->close(); }

  void confirm_unknown_host(prompt::GatewayHostPrompt p, prompt::Reply<std::uint8_t> reply) override;
  void confirm_changed_host(prompt::GatewayChoicePrompt p, prompt::Reply<std::uint8_t> reply) override;
  void enter_secret(prompt::SecretEntryPrompt p, prompt::Reply<prompt::SecretReply> reply) override;
  void enter_passphrase(prompt::PassphrasePrompt p, prompt::Reply<prompt::SecretReply> reply) override;
  void keyboard_interactive(prompt::KeyboardPrompt p, prompt::Reply<std::vector<SecretString>> reply) override;
  void confirm(prompt::ConfirmPrompt p, prompt::Reply<std::uint8_t> reply) override;
  void enter_pin(prompt::PinPrompt p, prompt::Reply<prompt::PinReply> reply) override;
  void device_request(prompt::DevicePrompt p, prompt::Reply<std::uint8_t> reply) override;
  void notice(prompt::NoticePrompt p) override;
  void ask_host(prompt::HostPrompt p, prompt::Reply<bool> reply) override;
  void prompt_withdrawn(std::string id) override;

private:
  void enqueue(UiQuestion q);
  asio::awaitable<void> feed();

  std::shared_ptr<async::Channel<PromptRequest>> channel_;
  async::CoreRuntime* runtime_;
  std::mutex m_;
  // Questions waiting for room, oldest first, and whether a task feeds them in.
  std::deque<PromptRequest> overflow_;
  bool feeding_ = false;
  // The completion signals of questions not yet finished, by prompt identifier.
  std::unordered_map<std::string, std::weak_ptr<async::Event>> open_;
};

// The desktop's one implementation of the broker's PromptUi.
using UiPrompter = UserPromptHandler;

// The receiving end. Dropping it closes the channel and releases every waiting
// question unanswered, so their askers learn that the UI is gone.
class PromptReceiver {
public:
  explicit PromptReceiver(std::shared_ptr<async::Channel<PromptRequest>> channel) : channel_(std::move(channel)) {}
  PromptReceiver(PromptReceiver&&) noexcept = default;
  PromptReceiver& operator=(PromptReceiver&& o) noexcept;
  ~PromptReceiver() { close(); }

  // The next question; nothing once the channel is closed.
  asio::awaitable<std::optional<PromptRequest>> receive();
  void close();
  // Closes the channel from outside the task that owns the receiver (at quit).
  std::function<void()> closer() const;

private:
  std::shared_ptr<async::Channel<PromptRequest>> channel_;
};

struct PromptChannel {
  std::shared_ptr<UserPromptHandler> handler;
  PromptReceiver receiver;
};
// Askers that find the channel full wait on `runtime`.
PromptChannel make_prompt_channel(async::CoreRuntime* runtime);

// Holds the receiving end until the workspace takes it, at most once.
class PromptInbox {
public:
  explicit PromptInbox(PromptReceiver receiver) : receiver_(std::move(receiver)) {}
  std::optional<PromptReceiver> take() { return std::exchange(receiver_, std::nullopt); }

private:
  std::optional<PromptReceiver> receiver_;
};

// What the user prompt task shows questions on (the workspace).
class PromptPresenter {
public:
  virtual ~PromptPresenter() = default;
  // Shows the question as the dialog and keeps it to answer it; false to refuse
  // it (a refused question is released unanswered). Questions whose asker
  // stopped waiting are not offered.
  virtual bool offer(PromptRequest request) = 0;
  // Closes the dialog of the question that just finished.
  virtual void dismiss_dialog() = 0;
};

// The user prompt task: one question on screen at a time, until the channel
// closes. Runs on the UI thread; `presenter` must outlive it.
asio::awaitable<void> run_user_prompts(PromptReceiver receiver, PromptPresenter& presenter);

}  // namespace korvane::desktop::bridge
