/*
 * Turns bytes into hex and back, makes fixed ids and keys from a one-byte seed, and puts JSON
 * questions to a Python script whose answers the tests compare with their own results.
 */
#include "sync/tests/oracle.h"

#include "testsupport/testsupport.h"

namespace korvane::sync::test {

std::string hex(ByteView b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (auto x : b) {
    s += d[x >> 4];
    s += d[x & 15];
  }
  return s;
}

Bytes unhex(std::string_view s) {
  Bytes out;
  // An odd last digit is left out, since the loop needs two characters.
  for (std::size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(s.substr(i, 2)), nullptr, 16)));
  return out;
}

std::optional<nlohmann::json> ask(const nlohmann::json& question) {
  static const auto python =
      testsupport::find_python("from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305");
  if (!python) return std::nullopt;
  auto r = testsupport::run_stdout({python->string(), KORVANE_SYNC_ORACLES "/oracle.py"}, question.dump());
  if (r.status != 0) {
    ADD_FAILURE() << "oracle failed: " << r.errors;
    // Still an answer, so ORACLE does not skip the test as if Python were missing.
    return nlohmann::json::object();
  }
  return nlohmann::json::parse(r.output);
}

vault::key_tree::Key32 key_of(std::uint8_t fill) {
  std::array<std::uint8_t, 32> b{};
  for (std::size_t i = 0; i < 32; ++i) b[i] = static_cast<std::uint8_t>(fill + i);
  return vault::key_tree::Key32(b);
}

RecordId id_from(std::uint8_t seed) {
  RecordId::Bytes b{};
  // Seed 3 gives 51, 52, 53 and so on; larger products wrap at 256.
  for (std::size_t i = 0; i < 16; ++i) b[i] = static_cast<std::uint8_t>(seed * 17 + i);
  b[6] = static_cast<std::uint8_t>(0x70 | (b[6] & 0x0f));  // version 7
  b[8] = static_cast<std::uint8_t>(0x80 | (b[8] & 0x3f));  // RFC 4122 variant
  return RecordId::from_bytes(b);
}

}  // namespace korvane::sync::test
