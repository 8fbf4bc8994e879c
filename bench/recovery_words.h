#pragma once
// A new vault takes changes once its recovery words are confirmed: the benches
// that write to a fresh vault answer its challenge with its own words.
#include <string>
#include <vector>

#include "vault/credentials/unlock_settings.h"
#include "vault/storage/storage.h"
#include "vault/unlock/unlock.h"

namespace korvane::bench {

inline bool confirm_recovery(vault::storage::Storage& s) {
  const std::string phrase(vault::unlock::recovery_phrase(s.device_keys())->view());
  std::vector<std::string> words;
  for (std::size_t p = 0, q; p < phrase.size(); p = q + 1) {
    q = phrase.find(' ', p);
    if (q == std::string::npos) q = phrase.size();
    words.push_back(phrase.substr(p, q - p));
  }
  auto c = vault::credentials::recovery_challenge(s);
  return c && vault::credentials::confirm_recovery_key(s, {words[(*c)[0]], words[(*c)[1]], words[(*c)[2]]});
}

}  // namespace korvane::bench
