/*
 * Stores, reads and deletes named secrets in the Secret Service's default collection. The blocking
 * functions open the collection, look the name up and act on the item found. The coroutines wrap
 * them in a job for the blocking pool and wait for its result, so a slow bus call does not hold up
 * the thread they were started on.
 */
#include "platform-desktop/keyring/keyring.h"

#include "common/async/hop.h"
#include "common/async/runtime.h"
#include "platform-desktop/keyring/secret_service.h"

namespace korvane::keyring {
namespace {

// The bus calls block: they run on the core runtime's blocking pool.
template <class F>
asio::awaitable<std::invoke_result_t<F&>> off_the_workers(F f) {
  // F must return an Expected with KeyringError, because a missing runtime is reported through
  // that same type.
  auto rt = async::core_runtime();
  if (!rt) co_return std::unexpected(KeyringError(KeyringError::Failed, "no core runtime"));
  co_return co_await async::run_blocking(**rt, std::move(f));
}

}  // namespace

Expected<void, KeyringError> Keyring::store_now(const std::string& name, SecretBytes secret, bool protected_entry) {
  if (protected_entry) return std::unexpected(KeyringError::Unsupported);
  auto c = TRY(open_default_collection());
  // Several entries of one name: refuse rather than pick one.
  TRY(find_items(c, name));
  return create_item(c, name, secret);
}

Expected<std::optional<SecretBytes>, KeyringError> Keyring::get_now(const std::string& name) {
  auto c = TRY(open_default_collection());
  auto item = TRY(find_items(c, name));
  // An unknown name is a success without a value, not an error.
  if (!item) return std::optional<SecretBytes>();
  auto secret = TRY(read_secret(c, *item));
  return std::optional<SecretBytes>(std::move(secret));
}

Expected<void, KeyringError> Keyring::remove_now(const std::string& name) {
  auto c = TRY(open_default_collection());
  auto item = TRY(find_items(c, name));
  // Removing a name that is not there succeeds, so a removal can be repeated.
  if (!item) return {};
  return delete_item(c, *item);
}

asio::awaitable<Expected<void, KeyringError>> Keyring::store(std::string name, SecretBytes secret, bool protected_entry) {
  if (protected_entry) co_return std::unexpected(KeyringError::Unsupported);
  // The job's lambda is not mutable, so it could not move from a secret captured by value; through
  // the shared pointer it can. The move empties the secret, so the job is good for one run.
  auto shared = std::make_shared<SecretBytes>(std::move(secret));
  auto job = [name = std::move(name), shared]() { return store_now(name, std::move(*shared), false); };
  auto r = co_await off_the_workers(std::move(job));
  co_return r;
}

asio::awaitable<Expected<std::optional<SecretBytes>, KeyringError>> Keyring::get(std::string name) {
  auto job = [name = std::move(name)]() { return get_now(name); };
  auto r = co_await off_the_workers(std::move(job));
  co_return r;
}

asio::awaitable<Expected<void, KeyringError>> Keyring::remove(std::string name) {
  auto job = [name = std::move(name)]() { return remove_now(name); };
  auto r = co_await off_the_workers(std::move(job));
  co_return r;
}

}  // namespace korvane::keyring
