// The batched import of hosts read from an ssh_config: the preview plans
// without writing, the import writes all or nothing.
#include "vault/import/ssh_hosts.h"

#include "vault/doc/list.h"
#include "vault/secrets/tests/host_vault.h"

namespace korvane::vault {
namespace {
using namespace test_access;
using K = VaultError::Kind;
namespace sh = import::ssh_hosts;

struct SshHostsImport : HostVault {
  // Each host gets its own address, h0.example, h1.example and so on. An entry is optional, and an
  // empty one stands for a host to skip.
  std::vector<sh::HostImportEntry> fresh(std::size_t n) {
    std::vector<sh::HostImportEntry> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(host("h" + std::to_string(i) + ".example"));
    return out;
  }
  // The whole document and the journal as they were.
  void expect_untouched(const std::string& before, std::uint64_t seq) {
    // Both checks are needed: undone changes could give back the same content and still leave an
    // entry in the journal.
    EXPECT_EQ(deep(*s), before);
    EXPECT_EQ(s->current_seq(), seq);
  }
};

TEST_F(SshHostsImport, PreviewNeverWrites) {
  auto entries = fresh(3);
  entries.push_back(std::nullopt);
  auto before = deep(*s);
  auto seq = s->current_seq();
  auto rows = sh::plan(s->vdoc(), entries);
  ASSERT_TRUE(rows);
  // Four entries went in, but the skipped one gets no row.
  EXPECT_EQ(rows->size(), 3u);
  expect_untouched(before, seq);
}

TEST_F(SshHostsImport, TenThousandHostsInOneEntry) {
  // This is exactly the limit, which must still pass; one more is refused below.
  auto entries = fresh(sh::kMaxEntries);
  auto rows = sh::plan(s->vdoc(), entries);
  ASSERT_TRUE(rows);
  auto seq = s->current_seq();
  auto stored = sh::apply(*s, entries, *rows);
  ASSERT_TRUE(stored) << stored.error().field;
  // All hosts share one journal entry, so the import counts as a single change.
  EXPECT_EQ(s->current_seq(), seq + 1);
  EXPECT_EQ(doc::list<records::Host>(s->vdoc())->size(), sh::kMaxEntries);

  auto more = fresh(sh::kMaxEntries + 1);
  EXPECT_EQ(sh::plan(s->vdoc(), more).error().kind, K::input_too_large);
  auto before = deep(*s);
  // The empty list of expected rows does not match the entries either, yet the error is about the
  // size, so the size is checked first.
  EXPECT_EQ(sh::apply(*s, more, {}).error().kind, K::input_too_large);
  expect_untouched(before, s->current_seq());
}

// Each failure is found before the vault changes, or undone with it.
TEST_F(SshHostsImport, RefusalsLeaveTheVaultAsItWas) {
  records::Host existing = host("old.example");
  existing.notes = "kept";
  store(existing);
  // `expected` holds the rows shown in the preview. apply refuses when they differ from what the
  // entries give at the time of the import.
  auto check = [&](const char* what, std::vector<sh::HostImportEntry> entries, std::vector<records::Host> expected,
                   VaultError error) {
    auto before = deep(*s);
    auto seq = s->current_seq();
    auto r = sh::apply(*s, entries, expected);
    ASSERT_FALSE(r) << what;
    EXPECT_EQ(r.error(), error) << what;
    expect_untouched(before, seq);
  };
  {
    auto e = fresh(3);
    // Two valid hosts come before the invalid one, so writing hosts as they are checked would show
    // up as a changed vault. The empty preview does not hide the error either: the port is
    // reported, not a stale preview.
    e.back()->params.port = 0;
    check("an invalid host after valid ones", e, {}, VaultError::invalid("port"));
  }
  {
    auto e = fresh(2);
    // The copy has the same id as the first entry. Two entries for one host are refused even
    // though they are equal.
    e.push_back(e.front());
    check("one id twice", e, {}, VaultError::invalid("id"));
  }
  {
    auto e = fresh(2);
    auto rows = *sh::plan(s->vdoc(), e);
    // One field of one row differs, which is enough to refuse the whole import.
    rows.back().address = "changed.example";
    check("stale preview", e, rows, VaultError::of(K::import_preview_stale));
  }
  {
    auto e = fresh(2);
    e.front()->params.jump = records::JumpChain{{RecordId::make()}};
    // The preview itself succeeds with the unknown jump host; the refusal comes from apply.
    check("a jump host that does not exist", e, *sh::plan(s->vdoc(), e), VaultError::invalid("id"));
  }
  {
    auto e = fresh(2);
    // Each host jumps through the other, and both are new in this import. The error is the loop
    // and not an unknown id, so jump hosts may be part of the same import.
    e[0]->params.jump = records::JumpChain{{e[1]->id}};
    e[1]->params.jump = records::JumpChain{{e[0]->id}};
    check("a loop of jump hosts", e, *sh::plan(s->vdoc(), e), VaultError::invalid("jump_loop"));
  }
}

TEST_F(SshHostsImport, UpdatesTheStoredHostOfTheSameId) {
  records::Host stored = host("old.example");
  stored.notes = "kept";
  stored.params.user = "keep";
  stored.params.port = 2200;
  store(stored);
  records::Host imported = host("new.example");
  // The shared id makes this an update of the stored host, although name and address differ.
  imported.id = stored.id;
  imported.params.port = 2222;
  imported.ssh_config_alias = "web";
  std::vector<sh::HostImportEntry> entries{imported};
  auto rows = sh::plan(s->vdoc(), entries);
  ASSERT_TRUE(rows);
  ASSERT_TRUE(sh::apply(*s, entries, *rows));
  auto now = **doc::get<records::Host>(s->vdoc(), stored.id);
  EXPECT_EQ(now.address, "new.example");
  // The import carries no notes and no user, so the stored ones stay. It does carry a port, so
  // 2200 becomes 2222.
  EXPECT_EQ(now.notes, "kept");
  EXPECT_EQ(now.params.user, "keep");
  EXPECT_EQ(now.params.port, 2222);
  EXPECT_EQ(now.ssh_config_alias, "web");
  EXPECT_EQ(doc::list<records::Host>(s->vdoc())->size(), 1u);
}

TEST_F(SshHostsImport, OnlySkipsWritesNothing) {
  std::vector<sh::HostImportEntry> entries{std::nullopt, std::nullopt};
  auto before = deep(*s);
  EXPECT_TRUE(sh::apply(*s, entries, {}));
  EXPECT_EQ(deep(*s), before);
  // With nothing to import, the preview should have no rows; one row too many makes it stale.
  EXPECT_EQ(sh::apply(*s, entries, {host("x.example")}).error().kind, K::import_preview_stale);
}

// A saved password follows its destination: an import that moves a host
// with a saved password (its own or its group's) elsewhere changes nothing.
TEST_F(SshHostsImport, ASavedPasswordKeepsItsDestination) {
  records::Group g = group();
  store(g);
  // The password is saved on the group alone, so the first host depends on it without having one
  // of its own.
  save_password(group_layer(g.id), "group-secret");
  records::Host inherits = host("db.example", g.id);
  records::Host own = host("web.example");
  records::Host plain = host("plain.example");
  store(inherits);
  store(own);
  store(plain);
  save_password(host_layer(own.id), "own-secret");
  struct Case {
    const char* what;
    records::Host moved;
    bool refused;
  };
  // The host is taken by value, so the stored original stays as it is. The copy keeps its id,
  // which makes each case an update.
  auto moved = [](records::Host h, auto change) {
    change(h);
    return h;
  };
  // Address, port and user make up the destination, and changing one of them is enough for a
  // refusal. The alias is not part of it, and a host without a saved password may move freely.
  const std::vector<Case> cases = {
      {"inherited, new address", moved(inherits, [](auto& h) { h.address = "db2.example"; }), true},
      {"own, new port", moved(own, [](auto& h) { h.params.port = 2222; }), true},
      {"own, new user", moved(own, [](auto& h) { h.params.user = "root"; }), true},
      {"own, same destination", moved(own, [](auto& h) { h.ssh_config_alias = "web"; }), false},
      {"no password, new address", moved(plain, [](auto& h) { h.address = "elsewhere.example"; }), false},
  };
  for (const auto& c : cases) {
    std::vector<sh::HostImportEntry> entries{c.moved};
    // The preview succeeds for refused moves too; only apply stops them.
    auto rows = sh::plan(s->vdoc(), entries);
    ASSERT_TRUE(rows) << c.what;
    // Taken anew for each row, since the accepted rows do change the vault.
    auto before = deep(*s);
    auto seq = s->current_seq();
    auto r = sh::apply(*s, entries, *rows);
    if (c.refused) {
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error().kind, K::password_target_changed) << c.what;
      expect_untouched(before, seq);
    } else {
      EXPECT_TRUE(r) << c.what;
    }
  }
}

}  // namespace
}  // namespace korvane::vault
