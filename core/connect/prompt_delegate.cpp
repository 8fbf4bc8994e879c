/*
 * Carries the questions of one hop's sign-in to the user and turns the replies into what the SSH
 * layer and the agent expect. Each question method refuses at once without a prompt; otherwise it
 * builds its own kind of question, hands it to ask(), which adds the route and the time limit, and
 * accepts just the kind of answer that fits. A wish to save a password stays in members until it
 * is taken, so each password question clears the wish left by the one before.
 */
#include "core/connect/prompt_delegate.h"

#include <variant>

#include "common/async/timeout.h"
#include "common/error_code.h"

namespace korvane::core::connect {

// Separates a question that ran out, the user's no and any other broker failure (Cancelled).
// approve_key_use relies on the split: it turns SignCancelled alone into a plain "no".
ssh::SshError refusal(const CodedError& e) {
  // An expired question carries the user's code too: its key tells it apart.
  if (e.key == CodedError::prompt_expired().key) return ssh::SshError::of(ssh::SshErrorKind::PromptExpired);
  if (e.code == ErrorCode::user_cancelled) return ssh::SshError::of(ssh::SshErrorKind::SignCancelled);
  return ssh::SshError::of(ssh::SshErrorKind::Cancelled);
}

PromptDelegate::PromptDelegate(std::shared_ptr<prompt::Prompt> prompt, std::optional<prompt::Route> route,
                               std::optional<std::string> context, std::chrono::steady_clock::duration limit)
    : prompt_(std::move(prompt)), route_(std::move(route)), context_(std::move(context)), limit_(limit) {}

// Callers test prompt_ first, since it is dereferenced here unchecked.
asio::awaitable<Result<prompt::PromptAnswer>> PromptDelegate::ask(prompt::PromptRequest request) {
  auto asking = prompt_->ask_routed(route_, std::move(request));
  // The result has two layers: an empty outer one means the limit ran out, and the inner one is
  // the broker's own result, whose error goes back to the caller unchanged.
  auto answered = co_await async::with_timeout(std::move(asking), limit_);
  if (!answered) co_return fail(CodedError::prompt_expired());
  co_return std::move(*answered);
}

asio::awaitable<ssh::SshResult<bool>> PromptDelegate::approve_key_use(ssh::KeyApprovalQuestion question) {
  if (!prompt_) co_return ssh::fail(ssh::SshErrorKind::NeedsUser);
  prompt::UserQuestion q;
  q.key_login = true;
  // The texts carry no labels, so their order is their meaning: host, user, key name, fingerprint.
  for (auto* t : {&question.host_label, &question.user, &question.key_name, &question.fingerprint})
    q.texts.push_back(std::move(*t));
  prompt::PromptRequest req = std::move(q);
  auto asking = ask(std::move(req));
  auto r = co_await std::move(asking);
  if (!r) {
    auto why = refusal(r.error());
    // The user's no is a valid answer, so it returns false; an expired or otherwise failed
    // question stays an error.
    if (why.kind == ssh::SshErrorKind::SignCancelled) co_return false;
    co_return ssh::fail(std::move(why));
  }
  const auto* dec = std::get_if<prompt::Decision>(&*r);
  co_return dec && dec->value != 0;
}

// The host argument is ignored: context_ already names the hop in the question.
asio::awaitable<ssh::SshResult<SecretString>> PromptDelegate::ask_password(std::string, std::string user,
                                                                           std::uint8_t attempt) {
  if (!prompt_) co_return ssh::fail(ssh::SshErrorKind::NeedsUser);
  prompt::SecretQuestion q;
  q.secret_kind = 1;
  q.context = context_;
  q.attempt = attempt;
  q.max_attempts = ssh::kMaxPasswordAttempts;
  if (!user.empty()) q.user = std::move(user);
  q.save_option = save_option_;
  prompt::PromptRequest req = std::move(q);
  auto asking = ask(std::move(req));
  auto r = co_await std::move(asking);
  // Cleared before the reply is checked. If attempt 1 was ticked "save" and attempt 2 is closed,
  // take_save_request() must not report the tick of attempt 1.
  save_requested_ = false;
  if (!r) co_return ssh::fail(refusal(r.error()));
  auto* s = std::get_if<prompt::SecretAnswer>(&*r);
  if (!s) co_return ssh::fail(ssh::SshErrorKind::SignCancelled);
  // A tick counts only when saving was offered, whatever the UI sends back.
  save_requested_ = s->save && save_option_ != 0;
  co_return std::move(s->secret);
}

asio::awaitable<ssh::SshResult<std::vector<SecretString>>> PromptDelegate::keyboard_interactive(
    ssh::KeyboardRequest request) {
  if (!prompt_) co_return ssh::fail(ssh::SshErrorKind::NeedsUser);
  prompt::KeyboardQuestion q;
  // A round that asks only a password is answered like the password question, saving offered.
  const bool one_password =
      request.prompts.size() == 1 && prompt::is_password_prompt(request.prompts[0].text, request.prompts[0].echo);
  q.save_option = one_password ? save_option_ : 0;
  if (!request.user.empty()) q.user = std::move(request.user);
  q.attempt = request.round;
  q.max_attempts = request.max_rounds;
  q.name = std::move(request.name);
  q.password_context = context_;
  if (!request.instruction.empty()) q.server_texts.push_back(std::move(request.instruction));
  for (auto& p : request.prompts) q.prompts.push_back(prompt::KbdPrompt{std::move(p.text), p.echo});
  // Counted now because q is moved into the request below, and the check of the answers still
  // needs the number.
  const std::size_t wanted = q.prompts.size();
  prompt::PromptRequest req = std::move(q);
  auto asking = ask(std::move(req));
  auto r = co_await std::move(asking);
  keyboard_save_.reset();
  if (!r) co_return ssh::fail(refusal(r.error()));
  auto* k = std::get_if<prompt::KeyboardAnswer>(&*r);
  // One answer per prompt, or the round is not answered at all.
  if (!k || k->responses.size() != wanted) co_return ssh::fail(ssh::SshErrorKind::SignCancelled);
  // Cloned because the responses themselves are moved out to the caller next. Index 0 exists:
  // one_password means one prompt, and the count of answers was just matched to it.
  if (one_password && k->save && save_option_ != 0) keyboard_save_ = k->responses[0].clone();
  co_return std::move(k->responses);
}

// Fails with a CodedError rather than an SshError, so the key file's reader gets an expired
// question under its own key. A missing prompt counts as the user's cancel.
asio::awaitable<Result<SecretString>> PromptDelegate::ask_passphrase(std::string key_name) {
  if (!prompt_) co_return fail(CodedError::core(ErrorCode::user_cancelled));
  prompt::PassphraseQuestion q;
  q.text = std::move(key_name);
  q.number = 1;
  prompt::PromptRequest req = std::move(q);
  auto asking = ask(std::move(req));
  auto r = co_await std::move(asking);
  CO_CHECK(r);
  auto* s = std::get_if<prompt::SecretAnswer>(&*r);
  if (!s) co_return fail(CodedError::core(ErrorCode::user_cancelled));
  co_return std::move(s->secret);
}

asio::awaitable<hostbook::agent::UseAnswer> PromptDelegate::ask_agent_use(hostbook::agent::UseAsk use, bool local) {
  using hostbook::agent::UseAnswer;
  if (!prompt_) co_return UseAnswer::deny;
  // The target starts as unknown and stays so unless the use is a sign-in or a file signature.
  prompt::AgentUse shown{local, use.who, use.key, use.detail, prompt::SignTarget::unknown, use.target_text};
  if (use.target == ssh::AgentUseTarget::sign_in) shown.target = prompt::SignTarget::host;
  else if (use.target == ssh::AgentUseTarget::file) shown.target = prompt::SignTarget::file;
  // The older text form, for a UI that draws only the texts.
  std::vector<std::string> texts{use.who, use.key};
  if (!use.target_text.empty()) texts.push_back(use.target_text);
  prompt::KeyRef ref{prompt::KeySource::named, use.key};
  // A forwarded sign-in may be remembered for a while; any other use is asked each time.
  prompt::PromptRequest req;
  if (!local && shown.target == prompt::SignTarget::host)
    req = prompt::TimedKeyUseQuestion{std::move(ref), std::move(texts), std::move(shown)};
  else
    req = prompt::KeyUseQuestion{std::move(ref), std::move(texts), std::move(shown)};
  auto asking = ask(std::move(req));
  auto r = co_await std::move(asking);
  if (!r) co_return UseAnswer::deny;
  const auto* d = std::get_if<prompt::Decision>(&*r);
  if (!d || d->value == 0) co_return UseAnswer::deny;
  // Any value but 0 allows the signature. 2 asks to remember it, but for a program of this
  // computer 2 still allows a single use.
  co_return d->value == 2 && !local ? UseAnswer::remember : UseAnswer::once;
}

}  // namespace korvane::core::connect
