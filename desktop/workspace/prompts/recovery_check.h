#pragma once
// The vault's recovery words, shown and checked from a password question whose
// saving waits for them; answers come on the UI thread. The host book's
// backend serves it.
#include <array>
#include <cstdint>
#include <algorithm>
#include <functional>
#include <string_view>

#include <QStringList>

#include "common/coded_error.h"
#include "common/secret.h"

namespace korvane::desktop::workspace {

class RecoveryCheck {
public:
  virtual ~RecoveryCheck() = default;
  // The 24 words, as one text.
  virtual void words(std::function<void(Result<SecretString>)> done) = 0;
  // Three word positions (from 0) to ask for.
  virtual void challenge(std::function<void(Result<std::array<std::uint8_t, 3>>)> done) = 0;
  // The words at those positions; a wrong answer uses the challenge up.
  virtual void confirm(std::array<SecretString, 3> words, std::function<void(Result<void>)> done) = 0;
};

// The phrase's words as the screen lists them; runs of spaces give no empty word.
inline QStringList recovery_word_list(std::string_view phrase) {
  QStringList words;
  while (!phrase.empty()) {
    const auto sp = phrase.find(' ');
    if (sp) words << QString::fromUtf8(phrase.data(), int(std::min(sp, phrase.size())));
    phrase = sp == std::string_view::npos ? std::string_view{} : phrase.substr(sp + 1);
  }
  return words;
}

}  // namespace korvane::desktop::workspace
