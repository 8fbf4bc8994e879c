/*
 * Checks what read_book takes from a storage: the hosts it lists, the endpoint text of each, and
 * the order of the keys. The fixture commits records straight into the vault document through the
 * journal, so no host book and no lock take part, and each test then reads the same storage back
 * in one call.
 */
#include <gtest/gtest.h>

#include "core/hostbook/book_read.h"
#include "vault/doc/records_access.h"
#include "vault/storage/tests/vault_fixture.h"

namespace korvane::core::hostbook {
namespace {

namespace records = vault::records;

// The asserts inside store and tombstone return from the helper alone: a failed commit marks the
// test as failed, but the test body goes on.
struct BookReadTest : vault::test_access::VaultFixture {
  static records::Host host(std::string address, std::optional<RecordId> group = std::nullopt) {
    records::Host h;
    h.id = RecordId::make();
    h.created_at = h.updated_at = 1700000000000;
    // Built before the next line moves the address away; the other order would read a moved-from
    // string.
    h.name = "host " + address;
    h.address = std::move(address);
    h.group_id = group;
    return h;
  }
  template <class T>
  void store(const T& record) {
    ASSERT_TRUE(vault::storage::journal::commit(*s, [&](vault::doc::VaultDoc& vd) { return vault::doc::put(vd, record.id, record); }));
  }
  void tombstone(const RecordId& id) {
    ASSERT_TRUE(vault::storage::journal::commit(*s, [&](vault::doc::VaultDoc& vd) -> vault::VaultResult<void> {
      // Only the mark is set, under the id's text. This commit leaves the host's own record in
      // place, so the mark alone has to hide it.
      if (!vd.doc.root("tombstones").set(id.to_string(), true))
        return std::unexpected(vault::VaultError::of(vault::VaultError::Kind::document_invalid));
      return {};
    }));
  }
};

// The list's endpoints are those of the hosts it lists, with what each inherits
// from its group chain; a deleted host has none.
TEST_F(BookReadTest, EndpointsOfTheListedHostsWithTheirGroupChain) {
  records::Group top;
  top.id = RecordId::make();
  top.created_at = top.updated_at = 1700000000000;
  top.name = "top";
  top.params.user = "ops";
  store(top);
  // The copy keeps the times of "top". Its params are cleared below, so "ops" can reach a host
  // only through parent_id.
  records::Group inner = top;
  inner.id = RecordId::make();
  inner.name = "inner";
  inner.parent_id = top.id;
  inner.params = {};
  inner.params.port = 2200;
  store(inner);

  records::Host deep = host("a.example", inner.id);
  records::Host own = host("2001:db8::5", inner.id);
  own.params.user = "me";
  records::Host plain = host("b.example");
  records::Host gone = host("c.example", top.id);
  for (const auto* h : {&deep, &own, &plain, &gone}) store(*h);
  tombstone(gone.id);

  auto read = read_book(*s);
  ASSERT_TRUE(read) << read.error().key;
  EXPECT_EQ(read->hosts.size(), 3u);
  // deep sets neither user nor port: 2200 comes from "inner" and "ops" from "top" above it. own's
  // "me" wins over "ops", and its IPv6 address gets brackets to keep its colons apart from the
  // port's. plain has no group, so it shows no user and port 22.
  EXPECT_EQ(read->endpoints, (std::map<RecordId, std::string>{{deep.id, "ops@a.example:2200"},
                                                              {own.id, "me@[2001:db8::5]:2200"},
                                                              {plain.id, "b.example:22"}}));

  // A closed storage makes the read fail instead of giving an empty book. The flag is put back
  // afterwards.
  s->set_closed(true);
  EXPECT_FALSE(read_book(*s));
  s->set_closed(false);
}

// The key choosers offer the keys this device signs with first, each kind
// oldest first (ties by id): security keys, then software keys; a key of
// which only the public part is here comes after them.
TEST_F(BookReadTest, KeysSecurityThenSoftwareEachOldestFirst) {
  auto software = [&](std::string name, std::int64_t at, records::SoftwareKeyKind kind = records::SoftwareKeyKind::software) {
    records::SoftwareKey k;
    k.id = RecordId::make();
    k.created_at = k.updated_at = at;
    k.name = std::move(name);
    k.kind = kind;
    k.algorithm = "ssh-ed25519";
    k.public_key = {1, 2, 3};
    store(k);
    return k.id;
  };
  // The smallest time of all, 1, and still expected last: the kind decides before the time. The
  // security key below has the latest time, 500, and is expected first.
  const auto public_part = software("public part", 1, records::SoftwareKeyKind::software_public);
  const auto newer = software("newer", 300);
  const auto older = software("older", 100);
  const auto same_a = software("same a", 200), same_b = software("same b", 200);
  records::FidoRecord fido;
  fido.id = RecordId::make();
  fido.created_at = fido.updated_at = 500;
  fido.name = "yubi";
  fido.algorithm = "sk-ssh-ed25519@openssh.com";
  fido.public_key = {4, 5, 6};
  fido.application = "ssh:";
  store(fido);
  auto read = read_book(*s);
  ASSERT_TRUE(read) << read.error().key;
  std::vector<RecordId> order;
  for (const auto& k : read->keys) order.push_back(k.id);
  // Both "same" keys carry time 200, and the test cannot know which made id is smaller, so min and
  // max spell out the tie rule.
  EXPECT_EQ(order, (std::vector<RecordId>{fido.id, older, std::min(same_a, same_b), std::max(same_a, same_b), newer,
                                          public_part}));
}

}  // namespace
}  // namespace korvane::core::hostbook
