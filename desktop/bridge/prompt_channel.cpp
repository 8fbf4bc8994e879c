/*
 * Carries questions from asking threads to one dialog at a time. Each is paired with a completion
 * event and goes straight into a one-slot channel or, when that is full, into an overflow queue
 * drained by a single feeder coroutine. The prompt task takes a question out, offers it and waits
 * for its event before taking the next. The handler's mutex guards the queue, the feeding flag and
 * the map of open events.
 */
#include "desktop/bridge/prompt_channel.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "common/async/runtime.h"

namespace korvane::desktop::bridge {

const prompt::PromptHeader& PromptRequest::header() const {
  return std::visit(
      [](const auto& q) -> const prompt::PromptHeader& {
        if constexpr (std::is_same_v<std::decay_t<decltype(q)>, prompt::NoticePrompt>)
          return q.header;
        else
          return q.prompt.header;
      },
      question_);
}

PromptRequest::PromptRequest(UiQuestion question, std::shared_ptr<async::Event> done)
    : question_(std::move(question)), done_(std::move(done)) {
  // Reads the stored question through header(), since the parameter has already been moved from.
  const auto& origin = header().origin;
  if (origin && RecordId::parse(*origin)) session_id_ = *origin;
}

PromptRequest& PromptRequest::operator=(PromptRequest&& o) noexcept {
  if (this != &o) {
    // The question being replaced ends here, so its waiter is woken before done_ is overwritten. A
    // moved-from request has a null done_ and signals nothing.
    if (done_) done_->set();
    question_ = std::move(o.question_);
    session_id_ = std::move(o.session_id_);
    done_ = std::move(o.done_);
  }
  return *this;
}

PromptRequest::~PromptRequest() {
  if (done_) done_->set();
}

bool PromptRequest::core_waiting() const {
  return std::visit(
      [this](const auto& q) {
        // A notice has no reply to ask, so its event alone tells whether it is finished.
        if constexpr (std::is_same_v<std::decay_t<decltype(q)>, prompt::NoticePrompt>)
          return !done_->is_set();
        else
          return !q.reply.receiver_gone();
      },
      question_);
}

bool PromptRequest::dismiss() {
  bool sent = false;
  std::visit(
      [&](auto& q) {
        if constexpr (!std::is_same_v<std::decay_t<decltype(q)>, prompt::NoticePrompt>) {
          using A = typename std::decay_t<decltype(q)>::Answer;
          sent = q.reply.send(prompt::UiResult<A>(std::unexpected(prompt::PromptFailure::no_answer)));
        }
      },
      question_);
  // Set even when nothing was sent, so a notice or an abandoned question still frees the prompt
  // task.
  done_->set();
  return sent;
}

void UserPromptHandler::enqueue(UiQuestion q) {
  auto done = async::Event::make();
  // Declared outside the locked block, so a question dropped by the early return is destroyed
  // after the mutex is released.
  PromptRequest request(std::move(q), done);
  {
    std::lock_guard l(m_);
    // The map holds weak references, so finished questions leave expired entries; clearing them
    // here keeps it from growing.
    std::erase_if(open_, [](const auto& kv) { return kv.second.expired(); });
    open_[request.header().id] = done;
    // A direct send is tried only while the overflow is empty, or a newcomer would overtake the
    // queue: with A in the slot and B queued, C goes behind B.
    if ((overflow_.empty() && channel_->try_send(request)) || channel_->is_closed() || !runtime_)
      return;  // closed: the question is released, the UI is gone
    // Full: the question waits its turn on the core runtime, not on the asking thread.
    overflow_.push_back(std::move(request));
    if (feeding_) return;
    feeding_ = true;
  }
  // Outside the lock: spawning may start the feeder on this very thread.
  asio::co_spawn(runtime_->executor(), [self = shared_from_this()] { return self->feed(); }, asio::detached);
}

// The spawned closure owns a reference to the handler, so its destructor cannot close the channel
// while questions are being fed.
asio::awaitable<void> UserPromptHandler::feed() {
  for (;;) {
    std::optional<PromptRequest> next;
    {
      std::lock_guard l(m_);
      // The empty check and the flag change share one lock with enqueue, so a question added
      // meanwhile either is seen here or starts a new feeder.
      if (overflow_.empty()) {
        feeding_ = false;
        co_return;
      }
      // Taken out under the lock but sent after it, because the send may suspend and the mutex
      // must not be held across that.
      next.emplace(std::move(overflow_.front()));
      overflow_.pop_front();
    }
    if (!co_await channel_->send(std::move(*next))) {
      // Closed: everything still waiting goes unanswered.
      std::deque<PromptRequest> dropped;
      // Declared after dropped, so the lock is released before the discarded requests are
      // destroyed and signal their waiters.
      std::lock_guard l(m_);
      dropped.swap(overflow_);
      feeding_ = false;
      co_return;
    }
  }
}

// Ends a question through its event: a dialog on screen is closed, and a question still waiting is
// skipped when taken out. An unknown id does nothing.
void UserPromptHandler::prompt_withdrawn(std::string id) {
  std::shared_ptr<async::Event> done;
  {
    std::lock_guard l(m_);
    auto it = open_.find(id);
    if (it == open_.end()) return;
    done = it->second.lock();
    open_.erase(it);
  }
  if (done) done->set();
}

void UserPromptHandler::confirm_unknown_host(prompt::GatewayHostPrompt p, prompt::Reply<std::uint8_t> reply) {
  enqueue(Asked<prompt::GatewayHostPrompt, std::uint8_t>{std::move(p), std::move(reply)});
}
void UserPromptHandler::confirm_changed_host(prompt::GatewayChoicePrompt p, prompt::Reply<std::uint8_t> reply) {
  enqueue(Asked<prompt::GatewayChoicePrompt, std::uint8_t>{std::move(p), std::move(reply)});
}
void UserPromptHandler::enter_secret(prompt::SecretEntryPrompt p, prompt::Reply<prompt::SecretReply> reply) {
  enqueue(Asked<prompt::SecretEntryPrompt, prompt::SecretReply>{std::move(p), std::move(reply)});
}
void UserPromptHandler::enter_passphrase(prompt::PassphrasePrompt p, prompt::Reply<prompt::SecretReply> reply) {
  enqueue(Asked<prompt::PassphrasePrompt, prompt::SecretReply>{std::move(p), std::move(reply)});
}
void UserPromptHandler::keyboard_interactive(prompt::KeyboardPrompt p,
                                             prompt::Reply<std::vector<SecretString>> reply) {
  enqueue(Asked<prompt::KeyboardPrompt, std::vector<SecretString>>{std::move(p), std::move(reply)});
}
void UserPromptHandler::confirm(prompt::ConfirmPrompt p, prompt::Reply<std::uint8_t> reply) {
  enqueue(Asked<prompt::ConfirmPrompt, std::uint8_t>{std::move(p), std::move(reply)});
}
void UserPromptHandler::enter_pin(prompt::PinPrompt p, prompt::Reply<prompt::PinReply> reply) {
  enqueue(Asked<prompt::PinPrompt, prompt::PinReply>{std::move(p), std::move(reply)});
}
void UserPromptHandler::device_request(prompt::DevicePrompt p, prompt::Reply<std::uint8_t> reply) {
  enqueue(Asked<prompt::DevicePrompt, std::uint8_t>{std::move(p), std::move(reply)});
}
void UserPromptHandler::notice(prompt::NoticePrompt p) { enqueue(std::move(p)); }
void UserPromptHandler::ask_host(prompt::HostPrompt p, prompt::Reply<bool> reply) {
  enqueue(Asked<prompt::HostPrompt, bool>{std::move(p), std::move(reply)});
}

PromptReceiver& PromptReceiver::operator=(PromptReceiver&& o) noexcept {
  if (this != &o) {
    close();
    channel_ = std::move(o.channel_);
  }
  return *this;
}

asio::awaitable<std::optional<PromptRequest>> PromptReceiver::receive() {
  if (!channel_) co_return std::nullopt;
  auto ch = channel_;  // the receiver may be moved while this waits
  co_return co_await ch->receive();
}

namespace {
void close_channel(async::Channel<PromptRequest>& ch) {
  // Closing comes before draining, so no new question can enter behind the loop.
  ch.close();
  // Waiting questions go unanswered: dropping their replies tells the askers.
  while (ch.try_receive()) {
  }
}
}  // namespace

void PromptReceiver::close() {
  // Moving the pointer out makes a second close, or the destructor of a moved-from receiver, do
  // nothing.
  auto ch = std::move(channel_);
  if (ch) close_channel(*ch);
}

std::function<void()> PromptReceiver::closer() const {
  // The weak reference lets the callback outlive the channel without keeping it alive.
  return [w = std::weak_ptr(channel_)] {
    if (auto ch = w.lock()) close_channel(*ch);
  };
}

PromptChannel make_prompt_channel(async::CoreRuntime* runtime) {
  auto ch = std::make_shared<async::Channel<PromptRequest>>(1);
  return {std::make_shared<UserPromptHandler>(ch, runtime), PromptReceiver(ch)};
}

asio::awaitable<void> run_user_prompts(PromptReceiver receiver, PromptPresenter& presenter) {
  for (;;) {
    auto request = co_await receiver.receive();
    if (!request) co_return;
    // A question the core withdrew or gave up on before we took it is not shown.
    if (!request->core_waiting() || request->completion()->is_set()) continue;
    // Copied first, because offer takes the request away and the event is still needed to wait on.
    auto done = request->completion();
    if (!presenter.offer(std::move(*request))) continue;
    if (!co_await done->wait()) co_return;
    presenter.dismiss_dialog();
  }
}

}  // namespace korvane::desktop::bridge
