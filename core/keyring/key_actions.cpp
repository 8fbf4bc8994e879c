// Creating and importing keys and certificates, and renaming keys.
#include "core/keyring/key_actions.h"

#include <algorithm>

#include "common/async/hop.h"
#include "common/async/timeout.h"
#include "common/log.h"
#include "core/connect/key_file.h"
#include "vault/certificates/certificate_import.h"
#include "vault/inventory/hardware_keys.h"
#include "vault/inventory/key_changes.h"
#include "vault/records/text_rules.h"
#include "vault/security_keys/security_keys.h"
#include "vault/software_keys/software_keys.h"

namespace korvane::core::keyring {
using hostbook::to_coded;
namespace {
namespace sk = vault::software_keys;
using vault::records::ConfirmPolicy;

CodedError invalid_input() { return CodedError::core(ErrorCode::invalid_input); }

// Puts the vault's rule for names and confirm policies into a coded error without opening the
// vault, so creation and import can refuse a bad request before a slow or interactive step.
Result<void> checked(const std::string& name, const ConfirmPolicy& policy) {
  if (auto r = sk::check_name_and_policy(name, policy); !r) return fail(to_coded(r.error()));
  return {};
}

Result<keys::PrivateKey> generate(const NewKey& request) {
  using T = keys::KeyType;
  T type = T::ed25519;
  switch (request.type) {
    case NewKeyType::ed25519: type = T::ed25519; break;
    case NewKeyType::ecdsa_p256: type = T::ecdsa_p256; break;
    case NewKeyType::ecdsa_p384: type = T::ecdsa_p384; break;
    case NewKeyType::ecdsa_p521: type = T::ecdsa_p521; break;
    case NewKeyType::rsa: type = T::rsa; break;
  }
  // Only RSA looks at the size: ed25519 with rsa_bits at 0 passes here, while RSA accepts 16384
  // and refuses 16385 before generation starts.
  if (type == T::rsa && (request.rsa_bits < keys::min_rsa_generate_bits || request.rsa_bits > 16384))
    return fail(invalid_input());
  // A key the library cannot make, or cannot write out as a key file, is no
  // key to keep: said as an unavailable key, never as a fault of the program.
  auto key = keys::generate_private_key(type, request.rsa_bits);
  if (!key || !keys::encode_private_key(*key)) return fail(CodedError::core(ErrorCode::key_unavailable));
  key->comment = request.comment;
  return std::move(*key);
}

// The vault job shared by creation and import.
Result<RecordId> store(vault::storage::Storage& s, const std::string& name, const ConfirmPolicy& policy,
                       const keys::PrivateKey& key, std::int64_t now_ms) {
  auto added = sk::add_private_key(s, name, policy, key, now_ms);
  if (!added) return fail(to_coded(added.error()));
  // A duplicate is no error to add_private_key: it shows as a non-empty `existing`, which must be
  // tested before the id is used.
  if (!added->existing.empty()) {
    // Named, so the page can show the key the vault already holds.
    auto known = CodedError::core(ErrorCode::already_exists);
    known.details["key_id"] = added->existing.front().id.to_string();
    return fail(std::move(known));
  }
  return added->id;
}

}  // namespace

Result<void> private_keys_stored(const vault::storage::Storage& s) {
  if (sk::recovery_pending(s)) return fail(to_coded(vault::VaultError::of(vault::VaultError::Kind::recovery_unconfirmed)));
  return {};
}

// The ways to end without a secret are kept apart by code: no prompt is key_unavailable, no answer
// in time is prompt_expired, the prompt's own error is passed on, and an answer that is not a
// secret is user_cancelled.
asio::awaitable<Result<SecretString>> ask_key_passphrase(std::shared_ptr<prompt::Prompt> prompt, std::string name,
                                                     std::chrono::steady_clock::duration wait, std::uint32_t number) {
  if (!prompt) co_return fail(CodedError::core(ErrorCode::key_unavailable));
  prompt::PassphraseQuestion q;
  q.text = std::move(name);
  q.number = number;
  auto asking = prompt->ask(prompt::PromptRequest(std::move(q)));
  auto answer = co_await async::with_timeout(std::move(asking), wait);
  if (!answer) co_return fail(CodedError::prompt_expired());
  CO_CHECK(*answer);
  auto* s = std::get_if<prompt::SecretAnswer>(&**answer);
  if (!s) co_return fail(CodedError::core(ErrorCode::user_cancelled));
  co_return std::move(s->secret);
}

asio::awaitable<Result<keys::PrivateKey>> decode_asking(SecretString text, std::string name,
                                                        std::shared_ptr<prompt::Prompt> prompt,
                                                        std::chrono::steady_clock::duration wait) {
  // Shared by the loop and each pass's callback and never reset, so it counts questions over the
  // whole import and numbers them 1, 2, 3.
  auto asked = std::make_shared<std::uint32_t>(0);
  for (;;) {
    connect::PassphraseAsk ask = [prompt, wait, asked](std::string n) {
      return ask_key_passphrase(prompt, std::move(n), wait, ++*asked);
    };
    // Each pass gets a clone, since the text is needed again after a wrong passphrase.
    auto decoding = connect::decode_key_with_prompt(text.clone(), name, std::move(ask), Cancel{});
    auto key = co_await std::move(decoding);
    // Only a passphrase that opened nothing is asked again; a cancel or a bad file ends it.
    if (key || key.error().code != ErrorCode::key_unavailable || *asked == 0 || *asked >= kPassphraseAttempts)
      co_return key;
  }
}

// Checks, generates on the blocking pool, then stores through keep. The vault is not consulted
// before that, so a refusal by it shows only after the key was made.
asio::awaitable<Result<KeyRow>> KeyActions::create_key(NewKey request, std::int64_t now_ms) {
  // Boundary values never reach the lock or the generator.
  CO_CHECK(checked(request.name, request.policy));
  auto rt = async::core_runtime();
  if (!rt) co_return fail(CodedError::internal());
  // RSA takes long: generate without holding the vault.
  auto gen = [request]() { return generate(request); };
  CO_TRY(key, co_await async::run_blocking(**rt, std::move(gen)));
  co_return co_await keep(std::move(request.name), request.policy, std::move(key), now_ms);
}

// The order matters to the user: request, size and recovery state are checked before decode_asking
// can put up a question, so nobody types a passphrase for an import already known to fail. The
// recovery check is a vault step of its own, so the state may have changed by the time keep stores
// the key.
asio::awaitable<Result<KeyRow>> KeyActions::import_key(KeyImport request, std::shared_ptr<prompt::Prompt> prompt,
                                                       std::int64_t now_ms,
                                                       std::chrono::steady_clock::duration wait) {
  CO_CHECK(checked(request.name, request.policy));
  if (request.text.size() > connect::kMaxKeyFileBytes) co_return fail(invalid_input());
  auto checking = book_.with_vault([](const vault::storage::Storage& s) { return private_keys_stored(s); });
  CO_CHECK(co_await std::move(checking));
  auto decoding = decode_asking(std::move(request.text), request.name, std::move(prompt), wait);
  CO_TRY(key, co_await std::move(decoding));
  co_return co_await keep(std::move(request.name), request.policy, std::move(key), now_ms);
}

asio::awaitable<Result<KeyRow>> KeyActions::keep(std::string name, ConfirmPolicy policy, keys::PrivateKey key,
                                                 std::int64_t now_ms) {
  // The shared_ptr lets the closure be copied without a second copy of the private key.
  auto op = [name = std::move(name), policy, key = std::make_shared<keys::PrivateKey>(std::move(key)),
             now_ms](vault::storage::Storage& s) { return store(s, name, policy, *key, now_ms); };
  CO_TRY(id, co_await book_.with_vault(std::move(op)));
  // The key is stored by now: an error from reading its row does not undo that, and importing it
  // again would meet already_exists.
  co_return co_await row_of(id);
}

asio::awaitable<Result<RecordId>> KeyActions::import_certificate(std::string name, std::string line,
                                                                 std::int64_t now_ms) {
  auto op = [name = std::move(name), line = std::move(line), now_ms](vault::storage::Storage& s) -> Result<RecordId> {
    auto added = vault::certificates::add_certificate(s, name, line, now_ms);
    if (!added) return fail(to_coded(added.error()));
    // As with keys, a duplicate is reported through `existing` and not as an error, but here the
    // caller is not told its id.
    if (added->existing) return fail(CodedError::core(ErrorCode::already_exists));
    return added->id;
  };
  co_return co_await book_.with_vault(std::move(op));
}

asio::awaitable<Result<void>> KeyActions::rename_key(RecordId key_id, std::string name, std::int64_t now_ms) {
  // The vault checks it too; refusing here keeps a bad name off the lock.
  if (!vault::records::text::is_valid_name(name)) co_return fail(invalid_input());
  auto op = [key_id, name = std::move(name), now_ms](vault::storage::Storage& s) {
    return vault::inventory::rename_key(s, key_id, name, now_ms);
  };
  co_return co_await book_.with_vault(std::move(op));
}

// Removes the key first and clears the agent's list after, in separate steps. If a later step
// fails, the call fails with the key already gone; since removing a missing key succeeds, calling
// again finishes the cleanup.
asio::awaitable<Result<void>> KeyActions::remove_key(RecordId key_id, std::int64_t now_ms) {
  auto op = [key_id, now_ms](vault::storage::Storage& s) { return vault::inventory::remove_key(s, key_id, now_ms); };
  auto removing = book_.with_vault(std::move(op));
  CO_CHECK(co_await std::move(removing));
  auto loading = book_.load_local_settings();
  CO_TRY(settings, co_await std::move(loading));
  const auto& offered = settings.agent_key_ids;
  if (std::find(offered.begin(), offered.end(), key_id) == offered.end()) co_return Result<void>{};
  // Goes through switch_agent_key rather than editing the settings read above, so the change takes
  // its place in order among other switches of the agent's list.
  auto switching = switch_agent_key(key_id, false);
  CO_CHECK(co_await std::move(switching));
  co_return Result<void>{};
}

}  // namespace korvane::core::keyring
