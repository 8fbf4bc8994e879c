#pragma once
// The vault's recovery words, shown and checked from a password question whose
// saving waits for them; answers come on the UI thread. The host book's
// backend serves it.
#include <array>
#include <cstdint>
#include <functional>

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

}  // namespace korvane::desktop::workspace
