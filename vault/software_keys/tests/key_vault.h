#pragma once
// A created vault whose recovery key is already confirmed, so secrets may be
// stored, with helpers to look at what reached the document.
#include "vault/storage/tests/vault_fixture.h"

namespace korvane::vault::test_access {

inline bool contains(crypto::ByteView hay, crypto::ByteView needle) {
  return !needle.empty() && std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

struct KeyVault : VaultFixture {
  void SetUp() override {
    VaultFixture::SetUp();
    if (s) test_access::inside(*s).device_keys.recovery.reset();
  }
  std::optional<crdt::Map> entry(const RecordId& id) { return s->vdoc().doc.root("keys").get_map(id.to_string()); }
  // The stored byte string of a key entry's field.
  std::optional<crdt::Bytes> stored_bytes(const RecordId& id, std::string_view field) {
    auto m = entry(id);
    if (!m) return std::nullopt;
    auto e = m->get(field);
    if (!e.is_value()) return std::nullopt;
    auto* b = e.value.get_if<crdt::Bytes>();
    return b ? std::optional<crdt::Bytes>(*b) : std::nullopt;
  }
  // No trace of `plain` in the document's encoding, its deep value or the vault's files.
  void expect_never_in_clear(crypto::ByteView plain) {
    auto snap = s->vdoc().doc.export_snapshot();
    EXPECT_FALSE(contains(snap, plain));
    // The deep value shows byte strings as lists of numbers.
    std::string listed;
    for (auto b : plain) listed += (listed.empty() ? "" : ",") + std::to_string(b);
    EXPECT_EQ(deep(*s).find(listed), std::string::npos);
    for (auto& e : std::filesystem::recursive_directory_iterator(dir)) {
      if (!e.is_regular_file()) continue;
      auto bytes = read_bytes(e.path());
      EXPECT_FALSE(contains(crypto::ByteView(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), plain))
          << e.path();
    }
  }
};

}  // namespace korvane::vault::test_access
