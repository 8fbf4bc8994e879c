// A key taking over from another: placed beside it first, then in its place,
// on hosts, groups, the host defaults and the agent list alike.
#include <gtest/gtest.h>

#include "vault/doc/settings.h"
#include "vault/inventory/key_refs.h"
#include "vault/inventory/tests/key_helpers.h"
#include "vault/ops/settings_ops.h"
#include "vault/records/host_rules.h"
#include "vault/storage/tests/vault_fixture.h"

namespace korvane::vault::inventory {
namespace {

using namespace vault::test_access;
using K = VaultError::Kind;
using Ids = std::vector<RecordId>;

const RecordId O = RecordId::make(), N = RecordId::make(), A = RecordId::make(), B = RecordId::make();

// The old key is at index 0 and the list is filled to kMaxKeyList, so there is no room for
// another. Callers rely on that index to swap the first entry.
Ids sixteen_with_old() {
  Ids l{O};
  while (l.size() < kMaxKeyList) l.push_back(RecordId::make());
  return l;
}

// Placing beside inserts the new key right after the first old one only: {O, A, O} becomes {O, N,
// A, O}. It leaves the list alone when the new key is already there or the list is full.
// Substitution puts the new key where the old one first stood and drops repeats, giving {N, A}. If
// the new key is already listed, the old one just goes. The length never grows, so this works on a
// full list too.
TEST(KeyListRules, BesideAndInPlace) {
  const auto full = sixteen_with_old();
  struct Case {
    const char* what;
    Ids list, beside, substituted;
  } cases[] = {
      {"not listed", {A, B}, {A, B}, {A, B}},
      {"listed once", {A, O, B}, {A, O, N, B}, {A, N, B}},
      {"listed twice", {O, A, O}, {O, N, A, O}, {N, A}},
      {"both listed", {N, A, O}, {N, A, O}, {N, A}},
      {"empty", {}, {}, {}},
      {"sixteen with the old one", full, full, [&] { Ids l = full; l[0] = N; return l; }()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(with_key_beside(c.list, O, N), c.beside) << c.what;
    EXPECT_EQ(with_key_substituted(c.list, O, N), c.substituted) << c.what;
  }
}

// Puts the old key in each kind of place that can refer to it: hosts, a group, the settings
// defaults and the agent list. One host never lists it and serves as the control.
struct KeyRefs : VaultFixture {
  kts::TempDir keydir;
  RecordId old_key, new_key;
  RecordId once, twice, full_host, other, group;
  Ids full = sixteen_with_old();

  void SetUp() override {
    VaultFixture::SetUp();
    KORVANE_REQUIRE_PEER(keygen().has_value(), "ssh-keygen");
    auto o = software_record(make_key(keydir, "old"), "old");
    auto n = software_record(make_key(keydir, "new"), "new");
    put_record(*s, o);
    put_record(*s, n);
    old_key = o.id, new_key = n.id;
    // The list was built around the constant O, which is not a stored key, so its first entry is
    // exchanged here, before the list is given to a host.
    full[0] = old_key;
    once = host("a.example", Ids{A, old_key});
    twice = host("b.example", Ids{old_key, B, old_key});
    full_host = host("c.example", full);
    other = host("d.example", Ids{A});
    auto g = records::Group{};
    g.id = RecordId::make();
    g.name = "team";
    g.params.key_ids = records::KeySelection(Ids{old_key});
    put_record(*s, g);
    group = g.id;
    ASSERT_TRUE(storage::journal::commit(*s, [&](doc::VaultDoc& vd) -> VaultResult<void> {
      records::ConnectionParams d;
      d.key_ids = records::KeySelection(Ids{B, old_key});
      return doc::put_settings_defaults(vd, d);
    }));
    // The agent list is kept in the local settings and not in the document, so it is loaded,
    // changed and written back separately from the commit above.
    auto local = ops::settings::load_local(*s);
    ASSERT_TRUE(local);
    local->agent_key_ids = {old_key};
    ASSERT_TRUE(ops::settings::update_local(*s, *local));
  }
  // The host starts with time 1, which lets a test see whether a later call touched it.
  RecordId host(const std::string& address, Ids keys) {
    auto h = records::hosts::new_host(address, 1);
    h.params.key_ids = records::KeySelection(std::move(keys));
    put_record(*s, h);
    return h.id;
  }
  // An entry without a key selection and one whose selection is not a list both give an empty
  // result. EXPECT_TRUE does not stop the function, so the guard after it keeps a failed read from
  // being dereferenced.
  template <class T>
  Ids keys_of(const RecordId& id) {
    auto r = doc::get<T>(s->vdoc(), id);
    EXPECT_TRUE(r && *r);
    if (!r || !*r || !(*r)->params.key_ids) return {};
    auto* ids = std::get_if<Ids>(&*(*r)->params.key_ids);
    return ids ? *ids : Ids{};
  }
  Ids defaults() {
    auto d = doc::read_settings_defaults(s->vdoc());
    EXPECT_TRUE(d);
    auto* ids = d && d->key_ids ? std::get_if<Ids>(&*d->key_ids) : nullptr;
    return ids ? *ids : Ids{};
  }
  Ids agent() {
    auto l = ops::settings::load_local(*s);
    EXPECT_TRUE(l);
    return l ? l->agent_key_ids : Ids{};
  }
};

TEST_F(KeyRefs, TheNewKeyGoesBesideTheOldThenInItsPlaceEverywhere) {
  // The 50 becomes updated_at on hosts that change. A host without the old key keeps its 1.
  ASSERT_TRUE(add_key_beside(*s, old_key, new_key, 50));
  EXPECT_EQ(keys_of<records::Host>(once), (Ids{A, old_key, new_key}));
  EXPECT_EQ(keys_of<records::Host>(twice), (Ids{old_key, new_key, B, old_key}));
  EXPECT_EQ(keys_of<records::Host>(full_host), full) << "a full list takes no more";
  EXPECT_EQ(keys_of<records::Host>(other), (Ids{A}));
  EXPECT_EQ(keys_of<records::Group>(group), (Ids{old_key, new_key}));
  EXPECT_EQ(defaults(), (Ids{B, old_key, new_key}));
  EXPECT_EQ(agent(), (Ids{old_key, new_key}));
  auto h = doc::get<records::Host>(s->vdoc(), once);
  EXPECT_EQ((*h)->updated_at, 50);
  EXPECT_EQ((*doc::get<records::Host>(s->vdoc(), other))->updated_at, 1) << "an untouched host keeps its time";

  // The lists now mostly hold both keys, so the old one is dropped: {old, new, B, old} becomes
  // {new, B}. The full host could not take the new key earlier and gets it here, at index 0.
  ASSERT_TRUE(replace_key_refs(*s, old_key, new_key, 60));
  EXPECT_EQ(keys_of<records::Host>(once), (Ids{A, new_key}));
  EXPECT_EQ(keys_of<records::Host>(twice), (Ids{new_key, B}));
  auto replaced = full;
  replaced[0] = new_key;
  EXPECT_EQ(keys_of<records::Host>(full_host), replaced);
  EXPECT_EQ(keys_of<records::Group>(group), (Ids{new_key}));
  EXPECT_EQ(defaults(), (Ids{B, new_key}));
  EXPECT_EQ(agent(), (Ids{new_key}));

  // Again: nothing left to change, nothing written.
  const auto seq = s->current_seq();
  ASSERT_TRUE(replace_key_refs(*s, old_key, new_key, 70));
  ASSERT_TRUE(add_key_beside(*s, old_key, new_key, 70));
  EXPECT_EQ(s->current_seq(), seq);
}

TEST_F(KeyRefs, OnlyALiveKeyTakesThePlace) {
  const auto seq = s->current_seq();
  // The first candidate was never stored and the second is the old key itself. Both are refused as
  // invalid on key_id.
  for (const auto& fresh : {RecordId::make(), old_key}) {
    auto r = replace_key_refs(*s, old_key, fresh, 60);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, K::invalid);
    EXPECT_EQ(r.error().field, "key_id");
  }
  // A refusal must come before any write, so the document, the host's list and the agent list are
  // all checked for being unchanged.
  EXPECT_EQ(s->current_seq(), seq);
  EXPECT_EQ(keys_of<records::Host>(once), (Ids{A, old_key}));
  EXPECT_EQ(agent(), (Ids{old_key}));
}

}  // namespace
}  // namespace korvane::vault::inventory
