/*
 * Sets up the vault document and the records that import tests start from. ImportDoc owns a new
 * document and writes records into it, while the free functions build a known host record and turn
 * JSON into text.
 */
#pragma once
// A vault document with a few records, and builders of import elements.
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "vault/doc/records_access.h"
#include "vault/known_hosts/known_hosts_import.h"

namespace korvane::vault::import_test {

using doc::Json;

// The type is preceded by its length in four bytes, high byte first. Only the last one is filled,
// so the type must stay below 256 characters: "ssh-ed25519" gives 0, 0, 0, 11 and a blob of 47
// bytes.
inline Json::array_t key_blob(std::string_view type) {
  Json::array_t b = {0, 0, 0, type.size()};
  for (char c : type) b.push_back(static_cast<unsigned char>(c));
  for (int i = 0; i < 32; ++i) b.push_back(7);
  return b;
}

struct ImportDoc {
  doc::VaultDoc vd = *doc::init_meta(RecordId::make(), 1);

  records::Host add_host(std::string name = "web") {
    records::Host h;
    h.id = RecordId::make();
    h.name = std::move(name);
    h.address = "web.example";
    // ASSERT_TRUE needs a function returning void, so this one, which returns the host, uses
    // EXPECT_TRUE.
    EXPECT_TRUE(doc::put(vd, h.id, h));
    return h;
  }
  // Adds the id to the tombstones and leaves any record stored under it in place.
  void tombstone(const RecordId& id) { ASSERT_TRUE(vd.doc.root("tombstones").child_map(id.to_string())); }
  template <class T>
  void put(const T& r) {
    ASSERT_TRUE(doc::put(vd, r.id, r));
  }
};

inline records::KnownRecord known(std::string pattern, records::KnownHostMarker m = records::KnownHostMarker::none) {
  records::KnownRecord r;
  r.id = RecordId::make();
  r.created_at = r.updated_at = 10;
  r.host_patterns = {std::move(pattern)};
  r.marker = m;
  r.key_type = "ssh-ed25519";
  for (const auto& b : key_blob("ssh-ed25519")) r.public_key.push_back(static_cast<std::uint8_t>(b.get<int>()));
  r.source = "tofu";
  return r;
}

inline std::string text_of(const Json& j) { return j.dump(); }

}  // namespace korvane::vault::import_test
