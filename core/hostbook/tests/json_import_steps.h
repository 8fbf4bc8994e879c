#pragma once
// The two steps of a JSON import as the tests take them: the analysis of a
// text, and its commit at a fixed time, each expected to succeed.
#include <gtest/gtest.h>

#include "core/hostbook/json_import.h"
#include "keys/public_key.h"
#include "vault/inventory/tests/key_helpers.h"
#include "vault/storage/tests/vault_fixture.h"

namespace korvane::core::hostbook::json_import::testing {

inline Analysis analysed_by(const vault::storage::Storage& s, std::string_view text) {
  auto a = analyse(s, text);
  EXPECT_TRUE(a) << a.error().display();
  return a ? std::move(*a) : Analysis{};
}

inline std::size_t committed_to(vault::storage::Storage& s, const Analysis& a) {
  auto n = commit_import_changes(s, a, 1700000009000);
  EXPECT_TRUE(n) << n.error().display();
  return n ? *n : 0;
}

// The vault an export comes from, beside the one it goes into.
inline std::unique_ptr<vault::storage::Storage> source_vault(const testsupport::TempDir& dir, const RecordId& id) {
  auto made = vault::storage::create(dir.path() / id.to_string(), id, vault::test_access::platform_cred(2),
                                     1700000000000, {"", "linux"});
  EXPECT_TRUE(made) << made.error().display();
  return made ? std::move(*made) : nullptr;
}

// A security key's public key over a P-256 point ssh-keygen made.
inline vault::Bytes security_key_blob(const testsupport::TempDir& keydir) {
  namespace kl = ::korvane::keys;
  auto point = kl::decode_public_key(vault::test_access::make_key(keydir, "sk", "ecdsa").blob);
  EXPECT_TRUE(point);
  if (!point) return {};
  auto sk = kl::security_key_public(kl::KeyType::sk_ecdsa, point->ec_point, "ssh:");
  EXPECT_TRUE(sk);
  return sk ? kl::encode_public_key(*sk) : vault::Bytes{};
}

}  // namespace korvane::core::hostbook::json_import::testing
