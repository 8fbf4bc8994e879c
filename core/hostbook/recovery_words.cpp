/*
 * Hands out the recovery phrase and the word numbers to ask for, and checks the typed answers,
 * each in one vault job with vault errors turned into coded ones. Nothing is kept here between the
 * calls; the challenge and its check meet only in the vault.
 */
#include "core/hostbook/recovery_words.h"

#include <memory>

#include "core/hostbook/host_book.h"
#include "vault/credentials/unlock_settings.h"
#include "vault/unlock/unlock.h"

namespace korvane::core::hostbook {

asio::awaitable<Result<SecretString>> recovery_words(HostBook& book) {
  using R = Result<SecretString>;
  auto op = [](vault::storage::Storage& s) -> R {
    if (s.closed()) return fail(CodedError::core(ErrorCode::vault_locked));
    auto phrase = vault::unlock::recovery_phrase(s.device_keys());
    if (!phrase) return fail(CodedError::from_vault(phrase.error()));
    return std::move(*phrase);
  };
  co_return co_await book.with_vault(std::move(op));
}

asio::awaitable<Result<std::array<std::uint8_t, 3>>> recovery_challenge(HostBook& book) {
  using R = Result<std::array<std::uint8_t, 3>>;
  auto op = [](vault::storage::Storage& s) -> R {
    auto picks = vault::credentials::recovery_challenge(s);
    if (!picks) return fail(CodedError::from_vault(picks.error()));
    return *picks;
  };
  co_return co_await book.with_vault(std::move(op));
}

asio::awaitable<Result<void>> confirm_recovery_words(HostBook& book, std::array<SecretString, 3> typed) {
  // Shared, so the closure's copies are the same words and zeroing them once is enough.
  auto held = std::make_shared<std::array<SecretString, 3>>();
  for (std::size_t i = 0; i < 3; ++i) {
    // Drops spaces and tabs anywhere and lowers A to Z, so " Ab c" becomes "abc". Other
    // characters, line feeds among them, pass through unchanged.
    for (char c : typed[i].view())
      if (c != ' ' && c != '\t') (*held)[i].push_back(c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c);
    typed[i].clear();
  }
  auto op = [held](vault::storage::Storage& s) -> Result<void> {
    // These views point into held, so the check has to finish before the words are cleared.
    const std::array<std::string_view, 3> words{(*held)[0].view(), (*held)[1].view(), (*held)[2].view()};
    auto r = vault::credentials::confirm_recovery_key(s, words);
    // Cleared before the result is looked at, so a refused check wipes the words too. The closure
    // can therefore do its work only once.
    for (auto& w : *held) w.clear();
    if (!r) return fail(CodedError::from_vault(r.error()));
    return {};
  };
  co_return co_await book.with_vault(std::move(op));
}

}  // namespace korvane::core::hostbook
