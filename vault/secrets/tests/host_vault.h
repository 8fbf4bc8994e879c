/*
 * Extends the storage fixture for password tests. SetUp confirms recovery, after which the helpers
 * write records, tombstones and passwords through real commits, so each change they make can move
 * the sequence number. The host and group builders only fill in structs; nothing is stored until
 * store is called.
 */
#pragma once
// A created vault with its recovery key confirmed (so passwords can be
// saved), and small builders of valid hosts and groups.
#include "vault/doc/records_access.h"
#include "vault/secrets/passwords.h"
#include "vault/storage/tests/vault_fixture.h"
#include "vault/credentials/unlock_settings.h"

namespace korvane::vault::test_access {

// Returns a view without copying, so the text must outlive the use. A temporary string is fine
// inside a single call expression.
inline crypto::ByteView bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
inline std::string text_of(const SecretBytes& b) { return std::string(b.span().begin(), b.span().end()); }

struct HostVault : VaultFixture {
  void SetUp() override {
    VaultFixture::SetUp();
    // A fatal assertion in the base SetUp returns only from that function, so s may still be empty
    // here.
    if (!s) return;
    ASSERT_TRUE(confirm_recovery(*s));
  }

  // Static, so that tests on the plain fixture can build hosts too. Each call makes a new id.
  static records::Host host(std::string address, std::optional<RecordId> group = std::nullopt) {
    records::Host h;
    h.id = RecordId::make();
    h.created_at = h.updated_at = 1700000000000;
    h.name = "host " + address;
    h.address = std::move(address);
    h.group_id = group;
    return h;
  }
  static records::Group group(std::optional<RecordId> parent = std::nullopt, std::string name = "group") {
    records::Group g;
    g.id = RecordId::make();
    g.created_at = g.updated_at = 1700000000000;
    g.name = std::move(name);
    g.parent_id = parent;
    return g;
  }
  // Writes under the record's own id, so storing a changed copy updates the same entry.
  template <class T>
  void store(const T& record) {
    ASSERT_TRUE(storage::journal::commit(*s, [&](doc::VaultDoc& vd) { return doc::put(vd, record.id, record); }));
  }
  // Marks the id as deleted but leaves the record's entry in place, a state that lookups must
  // treat as gone.
  void tombstone(const RecordId& id) {
    ASSERT_TRUE(storage::journal::commit(*s, [&](doc::VaultDoc& vd) -> VaultResult<void> {
      if (!vd.doc.root("tombstones").set(id.to_string(), true)) return verr(VaultError::Kind::document_invalid);
      return {};
    }));
  }
  void save_password(const params::ParamLayer& layer, std::string_view pw) {
    auto r = secrets::set_password(*s, layer, bytes_of(pw));
    ASSERT_TRUE(r) << r.error().display();
  }
  static params::ParamLayer host_layer(const RecordId& id) { return {params::ParamLayer::Kind::host, id}; }
  static params::ParamLayer group_layer(const RecordId& id) { return {params::ParamLayer::Kind::group, id}; }
  static params::ParamLayer defaults_layer() { return {params::ParamLayer::Kind::defaults, {}}; }
};

}  // namespace korvane::vault::test_access
