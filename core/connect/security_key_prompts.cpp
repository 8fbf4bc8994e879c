/*
 * Puts a security key's PIN question and its device notices to the user on the hop's route, and
 * maps broker failures through refusal() as the hop's other questions do. The PIN has a time
 * limit; a notice has none.
 */
#include "core/connect/security_key_prompts.h"

#include "common/async/timeout.h"
#include "core/connect/prompt_delegate.h"

namespace korvane::core::connect {

asio::awaitable<ssh::SshResult<SecretString>> PromptSecurityKeys::ask_secret(ssh::SecurityKeySecretQuestion q) {
  if (!prompt_) co_return ssh::fail(ssh::SshErrorKind::NeedsUser);
  prompt::PinQuestion pq{std::move(q.label), std::move(q.detail), q.number, q.for_sign_in};
  auto op = prompt_->ask_routed(route_, std::move(pq));
  auto r = co_await async::with_timeout(std::move(op), limit_);
  // Three layers are unwrapped in turn: r is empty on a time-out, *r holds the broker's result,
  // and **r is the answer.
  if (!r) co_return ssh::fail(ssh::SshErrorKind::PromptExpired);
  if (!*r) co_return ssh::fail(refusal(r->error()));
  auto* pin = std::get_if<prompt::PinReply>(&**r);
  // A reply without a PIN is a cancel, so no empty PIN is passed on.
  if (!pin || !pin->pin) co_return ssh::fail(ssh::SshErrorKind::SignCancelled);
  co_return std::move(*pin->pin);
}

asio::awaitable<ssh::SshResult<Bytes>> PromptSecurityKeys::device_request(ssh::SecurityKeyDeviceRequest r) {
  if (!prompt_) co_return ssh::fail(ssh::SshErrorKind::NeedsUser);
  prompt::DeviceQuestion dq{std::move(r.data), std::move(r.text), r.for_sign_in, r.plug_in};
  auto op = prompt_->ask_routed(route_, std::move(dq));
  auto answer = co_await std::move(op);
  if (!answer) co_return ssh::fail(refusal(answer.error()));
  const auto* d = std::get_if<prompt::Decision>(&*answer);
  // An answer that is not a Decision is returned as the byte 0.
  co_return Bytes{d ? d->value : std::uint8_t(0)};
}

}  // namespace korvane::core::connect
