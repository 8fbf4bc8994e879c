/*
 * Tests the queries that pick records by the id they refer to: hosts by group and certificates by
 * key. Each query walks a whole root, skips entries that do not match or are tombstoned, and
 * parses the rest. The first bad match ends it with an error instead of a partial list. Typed
 * records go in through put, while damaged or mismatched ones go in through write_raw, which lets
 * the key and the form disagree.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <nlohmann/json.hpp>

#include "vault/doc/queries.h"

namespace korvane::vault::doc {
namespace {
using K = VaultError::Kind;

// The id is new on each call, so a host filed under any other key is a mismatch, which the failure
// cases rely on.
records::Host host_in(std::optional<RecordId> group, std::string name) {
  records::Host h;
  h.id = RecordId::make();
  h.name = std::move(name);
  h.address = "example.org";
  h.group_id = group;
  return h;
}

// Writes a record's form straight into the document, the way another device's
// merge could leave it.
void write_raw(doc::VaultDoc& vd, std::string_view root, const std::string& key, const Json& form) {
  auto child = vd.doc.root(root).child_map(key);
  ASSERT_TRUE(child);
  ASSERT_TRUE(write_value(*child, Json::object(), form));
}

// Sorted, so the expectations do not depend on the order in which a query returns its hosts.
std::vector<std::string> names(const std::vector<records::Host>& hosts) {
  std::vector<std::string> out;
  for (const auto& h : hosts) out.push_back(h.name);
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Queries, HostsInGroup) {
  doc::VaultDoc vd = *init_meta(RecordId::make(), 1);
  const RecordId g = RecordId::make(), other = RecordId::make();
  // A root without hosts gives an empty list, not an error.
  EXPECT_TRUE(hosts_in_group(vd, g)->empty());

  records::Host a = host_in(g, "a"), b = host_in(g, "b"), c = host_in(other, "c"), none = host_in(std::nullopt, "none");
  records::Host gone = host_in(g, "gone");
  for (const records::Host* h : {&a, &b, &c, &none, &gone}) ASSERT_TRUE(put(vd, h->id, *h));
  // An empty child map already counts as a tombstone; the host itself stays in "hosts".
  ASSERT_TRUE(vd.doc.root("tombstones").child_map(gone.id.to_string()));
  // The group id in upper case names no group.
  records::Host upper = host_in(std::nullopt, "upper");
  // The group is changed in the JSON form because the record's own field holds a RecordId, not
  // free text.
  Json form = upper.to_value();
  std::string up = g.to_string();
  std::transform(up.begin(), up.end(), up.begin(), ::toupper);
  form["group_id"] = up;
  write_raw(vd, "hosts", upper.id.to_string(), form);
  // A non-matching entry under a malformed key is never parsed or read.
  write_raw(vd, "hosts", "not-an-id", Json{{"group_id", RecordId::make().to_string()}, {"shape", 1}});

  auto r = hosts_in_group(vd, g);
  ASSERT_TRUE(r);
  // Of the seven entries only a and b remain: c is in another group, "none" has no group, "gone"
  // is deleted, "upper" matches no id text, and the malformed key is passed over because its group
  // differs.
  EXPECT_EQ(names(*r), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(names(*hosts_in_group(vd, other)), (std::vector<std::string>{"c"}));
}

TEST(Queries, FailuresEndTheWalk) {
  const RecordId g = RecordId::make();
  struct Case {
    const char* what;
    std::function<void(doc::VaultDoc&)> damage;
    K kind;
  };
  // Apart from the plain value, which has no group to compare, every case uses group g. The same
  // damage in a non-matching entry could go unnoticed.
  const std::vector<Case> cases = {
      {"plain value in place of a record",
       [](doc::VaultDoc& vd) { (void)vd.doc.root("hosts").set(RecordId::make().to_string(), 1); }, K::document_invalid},
      {"matching entry under a malformed key",
       [&](doc::VaultDoc& vd) { write_raw(vd, "hosts", "x", host_in(g, "x").to_value()); }, K::document_invalid},
      {"matching entry under a version 4 id",
       [&](doc::VaultDoc& vd) {
         // The third group of this key starts with 4, the version digit; ids here must be version
         // 7.
         write_raw(vd, "hosts", "01890a5d-ac96-4a3c-8b2e-0c1d2e3f4a5b", host_in(g, "x").to_value());
       },
       K::document_invalid},
      {"matching live entry filed under another id",
       [&](doc::VaultDoc& vd) { write_raw(vd, "hosts", RecordId::make().to_string(), host_in(g, "x").to_value()); },
       K::document_invalid},
      {"matching entry of a newer shape",
       [&](doc::VaultDoc& vd) {
         // Key and "id" agree, so the error comes from the entry's newer shape and not from a
         // mismatch.
         auto id = RecordId::make();
         write_raw(vd, "hosts", id.to_string(),
                   Json{{"id", id.to_string()}, {"group_id", g.to_string()}, {"shape", 2}});
       },
       K::newer_writer_required},
  };
  for (const auto& c : cases) {
    doc::VaultDoc vd = *init_meta(RecordId::make(), 1);
    // Each document also holds one good match, which shows that a readable host does not rescue
    // the query.
    records::Host ok = host_in(g, "ok");
    ASSERT_TRUE(put(vd, ok.id, ok));
    c.damage(vd);
    auto r = hosts_in_group(vd, g);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().kind, c.kind) << c.what;
  }
}

TEST(Queries, CertificatesForKey) {
  doc::VaultDoc vd = *init_meta(RecordId::make(), 1);
  const RecordId key = RecordId::make(), other = RecordId::make();
  auto cert = [](RecordId k, std::string name) {
    records::Certificate c;
    c.id = RecordId::make();
    c.name = std::move(name);
    c.key_id = k;
    // These bytes are no real certificate; the query returns them as stored.
    c.certificate = {1, 2, 3};
    return c;
  };
  records::Certificate mine = cert(key, "mine"), theirs = cert(other, "theirs"), dead = cert(key, "dead");
  for (const auto* c : {&mine, &theirs, &dead}) write_raw(vd, "certificates", c->id.to_string(), c->to_value());
  // The deleted certificate names the right key, so only its tombstone keeps it out of the result.
  ASSERT_TRUE(vd.doc.root("tombstones").child_map(dead.id.to_string()));
  auto r = certificates_for_key(vd, key);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0], mine);

  // A matching certificate whose "id" differs from its key fails the query.
  records::Certificate moved = cert(key, "moved");
  write_raw(vd, "certificates", RecordId::make().to_string(), moved.to_value());
  EXPECT_EQ(certificates_for_key(vd, key).error().kind, K::document_invalid);
  // The misfiled certificate names the first key, so a query for the other key passes over it and
  // still succeeds.
  EXPECT_TRUE(certificates_for_key(vd, other));
}

}  // namespace
}  // namespace korvane::vault::doc
