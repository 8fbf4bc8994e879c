/*
 * Bridges a blocking signing call to an asynchronous question put to the user. The request is
 * first checked for someone to ask, then the question runs as a coroutine on the core runtime
 * while the calling thread waits for its reply. An empty optional means refusal throughout.
 */
#include "core/connect/delegated_signer.h"

#include <future>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "common/async/runtime.h"
#include "common/async/timeout.h"

namespace korvane::core::connect {

std::string delegated_subject(const std::string& user, const std::string& host, std::uint16_t port) {
  // User ann, host ::1 and port 22 give ann@[::1]:22; without brackets the port would read as part
  // of the address.
  const bool bracket = host.find(':') != std::string::npos && !host.starts_with("[");
  return user + "@" + (bracket ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

ssh::SshResult<std::optional<SecretString>> PromptDelegatedSigner::sign(const ssh::DelegatedSignRequest& r,
                                                                        bool expects_text) {
  using Out = std::optional<SecretString>;
  if (r.refuse || !r.interactive || !prompt_) return Out{};
  auto rt = async::core_runtime();
  if (!rt) return Out{};
  prompt::SubjectQuestion q{delegated_subject(r.user, r.host, r.port), r.data, expects_text};
  auto ask = [prompt = prompt_, route = route_, q = std::move(q),
              limit = limit_]() mutable -> asio::awaitable<std::optional<Result<prompt::PromptAnswer>>> {
    auto op = prompt->ask_routed(std::move(route), std::move(q));
    co_return co_await async::with_timeout(std::move(op), limit);
  };
  // The calling thread sleeps here until the executor has run the coroutine, so a thread that
  // executor depends on would wait for itself.
  auto answer = asio::co_spawn((*rt)->executor(), std::move(ask), asio::use_future).get();
  if (!answer || !*answer) return Out{};  // expired, declined or failed: a refusal
  auto& a = **answer;
  if (auto* pin = std::get_if<prompt::PinReply>(&a); pin && expects_text) {
    if (!pin->pin) return Out{};
    return Out(std::move(*pin->pin));
  }
  // Consent carries no text, so an empty secret stands for it, distinct from the empty optional of
  // a refusal. A reply of the kind not asked for also ends as a refusal.
  if (auto* d = std::get_if<prompt::Decision>(&a); d && !expects_text && d->value != 0) return Out(SecretString{});
  return Out{};
}

}  // namespace korvane::core::connect
