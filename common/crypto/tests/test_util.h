#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "common/crypto/error.h"
#include "testsupport/testsupport.h"

namespace korvane::crypto::test {

inline Bytes unhex(std::string_view h) {
  Bytes out;
  auto nib = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  int hi = -1;
  for (char c : h) {
    int v = nib(c);
    if (v < 0) continue;  // spaces and line breaks in pasted vectors
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(std::uint8_t(hi << 4 | v));
      hi = -1;
    }
  }
  return out;
}

inline std::string hex(ByteView b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (auto x : b) {
    s.push_back(d[x >> 4]);
    s.push_back(d[x & 15]);
  }
  return s;
}

// The python3 that carries cryptography 48 (the crypto oracle), if any.
inline std::optional<std::string> python_crypto() {
  static const std::optional<std::string> found = []() -> std::optional<std::string> {
    auto p = testsupport::find_python(
        "import cryptography,sys;sys.exit(0 if int(cryptography.__version__.split('.')[0])>=48 else 1)");
    if (!p) return std::nullopt;
    return p->string();
  }();
  return found;
}

// Runs a python script with the oracle; returns its stdout+stderr with trailing white space removed.
inline testsupport::CommandResult python_run(const std::string& script, const std::string& input = "") {
  auto r = testsupport::run({*python_crypto(), "-c", script}, input);
  while (!r.output.empty() && (r.output.back() == '\n' || r.output.back() == ' ')) r.output.pop_back();
  return r;
}

}  // namespace korvane::crypto::test
