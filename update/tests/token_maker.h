/*
 * Builds signed feed tokens for the tests without a server or a stored sample. entry_json makes
 * one package entry, feed_json wraps it in a complete feed, and make_token signs that text with
 * the key derived from the test seed. The JSON is put together as plain text, so callers can also
 * create feeds with additional members.
 */
#pragma once
// Feed tokens signed with the test key, for the tests only.
#include <string>
#include <string_view>

#include "common/crypto/base64.h"
#include "common/crypto/curve25519.h"
#include "common/bytes.h"
#include "update/feed.h"

namespace korvane::update::testing {

// The seed behind the build's test key "uk-test".
inline constexpr std::string_view kTestSeedHex = "cf0486aa8dbbf2add06f73c87d8a7f1e3a82f0cf01f845298d973f609caf3fb7";

// Two hex digits make one byte, so the 64 digits give the 32 bytes that an Ed25519 seed needs.
inline Bytes test_seed() {
  Bytes out;
  for (std::size_t i = 0; i < kTestSeedHex.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(kTestSeedHex.substr(i, 2)), nullptr, 16)));
  return out;
}

inline std::string make_token(std::string_view message, std::string_view footer = R"({"kid":"uk-test"})") {
  // The signature covers header, message, footer and the implicit assertion. The assertion is not
  // carried in the token, so whoever verifies it has to supply the same value.
  std::string signed_bytes = pae({"v4.public.", message, footer, kImplicitAssertion});
  auto seed = test_seed();
  auto sig = crypto::ed25519_sign(seed, as_bytes(signed_bytes));
  std::string payload(message);
  // The signature follows the message directly, and both are encoded together as the middle part
  // of the token.
  payload.append(reinterpret_cast<const char*>(sig->data()), sig->size());
  return "v4.public." + crypto::base64url_encode(as_bytes(payload)) + "." + crypto::base64url_encode(as_bytes(footer));
}

inline std::string entry_json(std::string_view version = "1.0.0", std::string_view extra = "") {
  std::string e = R"({"version":")" + std::string(version) +
                  R"(","released_at":1767225600000,"security":false,"url":"https://updates.example/pkg-)" +
                  std::string(version) +
                  R"(.tar.gz","sha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","size":1048576,"notes_url":{"en":"https://updates.example/notes"})";
  // extra is inserted after the last member without a separator, so it has to begin with a comma.
  e += extra;
  e += "}";
  return e;
}

inline std::string feed_json(std::uint64_t seq = 5, std::string_view entry = {}, std::string_view extra = "") {
  // An empty entry selects the default one. The entry goes under linux-x86_64, while extra lands
  // after the channels object at the top level and again needs its own leading comma.
  std::string e = entry.empty() ? entry_json() : std::string(entry);
  return R"({"v":1,"typ":"update","seq":)" + std::to_string(seq) +
         R"(,"issued_at":1767225600000,"support_until":"2032-06","channels":{"linux-x86_64":)" + e + "}" +
         std::string(extra) + "}";
}

}  // namespace korvane::update::testing
