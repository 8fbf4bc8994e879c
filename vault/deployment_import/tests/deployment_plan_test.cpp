/*
 * Tests planning and applying of imported deployments against a real vault fixture. One table
 * takes single entries through the planner's outcomes. The other tests cover duplicates and the
 * size limit, and the stale checks made when a plan is applied after the vault has changed. The
 * steps of the last test build on each other, so their order matters.
 */
#include <gtest/gtest.h>

#include "vault/deployment_import/deployment_plan.h"
#include "vault/doc/deployments.h"
#include "vault/inventory/tests/key_helpers.h"
#include "vault/records/host_rules.h"
#include "vault/storage/tests/vault_fixture.h"

namespace korvane::vault::deployment_import {
namespace {

using namespace vault::test_access;
using K = VaultError::Kind;

// Keys here need no real key material: the plan reads only the key's kind.
struct DeploymentImport : VaultFixture {
  // Only `device` is initialised here; the other ids come from SetUp, because creating their
  // records needs the open vault.
  RecordId key, gone_key, host, gone_host, device = RecordId::make();
  void SetUp() override {
    VaultFixture::SetUp();
    key = add_key();
    gone_key = add_key();
    // Added first and then tombstoned, so this key is a deleted one, unlike an id that never had a
    // record.
    tombstone(*s, gone_key);
    host = add_host();
    gone_host = add_host();
    tombstone(*s, gone_host);
  }
  RecordId add_key() {
    const RecordId id = RecordId::make();
    put_raw_key(*s, id, {{"id", id.to_string()}, {"name", "k"}, {"kind", "software_public"}, {"public_key", {1}}});
    return id;
  }
  RecordId add_host() {
    auto h = records::hosts::new_host("h.example", 1);
    put_record(*s, h);
    return h.id;
  }
  // Deployments share one device, so two of them differ only by state and time.
  records::KeyDeployment dep(records::DeploymentState st, std::int64_t at) { return {st, at, device}; }
  // Commits through the journal, so a later plan made from `s->vdoc()` sees the entry. A failed
  // ASSERT_TRUE returns from this helper only, and the calling test runs on.
  void store(const RecordId& k, const RecordId& h, const records::KeyDeployment& d) {
    ASSERT_TRUE(storage::journal::commit(*s, [&](doc::VaultDoc& vd) {
      return doc::put_deployment(vd, records::KeyDeployment::entry_text(k, h), d);
    }));
  }
};

TEST_F(DeploymentImport, PlanTable) {
  const auto stored = dep(records::DeploymentState::deployed, 10);
  store(key, host, stored);
  const RecordId new_host = RecordId::make(), new_key = RecordId::make(), unknown = RecordId::make();
  const RecordId mapped_src = RecordId::make(), host2 = add_host(), host3 = add_host(), host4 = add_host();
  DeploymentContext ctx;
  // Neither `new_host` nor `new_key` is written to the vault; being listed in these two sets is
  // all that gets them past the live checks.
  ctx.hosts_added = {new_host};
  ctx.keys_added = {new_key};
  ctx.key_map = {{mapped_src, key}};
  ctx.skipped_hosts = {host4};
  // Both `key` and `host3` are live, so the row using this pair is skipped because of the text
  // alone.
  ctx.skipped_texts = {key.to_string() + ":" + host3.to_string()};

  // `src` is the key id as the export names it, before mapping. The outcome `none` means the entry
  // is in neither the skipped nor the planned list.
  struct Row {
    const char* what;
    RecordId src, host;
    records::KeyDeployment d;
    enum { planned, skipped, none } outcome;
  } rows[] = {
      {"equal to the stored one", key, host, stored, Row::none},
      {"new for a live key and host", key, host2, dep(records::DeploymentState::removed, 1), Row::planned},
      {"host the import adds", key, new_host, dep(records::DeploymentState::deployed, 1), Row::planned},
      {"key the import adds", new_key, host2, dep(records::DeploymentState::deployed, 1), Row::planned},
      {"through the key map, conflicting", mapped_src, host, dep(records::DeploymentState::removed, 11), Row::planned},
      {"unknown host", key, unknown, dep(records::DeploymentState::deployed, 1), Row::skipped},
      {"deleted host", key, gone_host, dep(records::DeploymentState::deployed, 1), Row::skipped},
      {"unknown key", unknown, host2, dep(records::DeploymentState::deployed, 1), Row::skipped},
      {"deleted key", gone_key, host2, dep(records::DeploymentState::deployed, 1), Row::skipped},
      {"skipped text", key, host3, dep(records::DeploymentState::deployed, 1), Row::skipped},
      {"skipped host", key, host4, dep(records::DeploymentState::deployed, 1), Row::skipped},
  };
  // Each row is planned in a call of its own. The first row and the mapped one both come to the
  // pair (key, host), which in a single call would be refused as a duplicate.
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    auto plan = plan_deployments(s->vdoc(), {{r.src, r.host, r.d}}, ctx);
    ASSERT_TRUE(plan) << plan.error().display();
    // The plan names keys by vault id, so `mapped_src` has to come back as `key`.
    const RecordId vault_key = r.src == mapped_src ? key : r.src;
    EXPECT_EQ(plan->skipped.size(), r.outcome == Row::skipped ? 1u : 0u);
    ASSERT_EQ(plan->planned.size(), r.outcome == Row::planned ? 1u : 0u);
    if (r.outcome == Row::planned) {
      const auto& p = plan->planned.begin()->second;
      EXPECT_EQ(plan->planned.begin()->first, (DeploymentPair{vault_key, r.host}));
      EXPECT_EQ(p.imported, r.d);
      EXPECT_FALSE(p.accepted);
      // Only `host` has a stored deployment. For the mapped row `current` is therefore {deployed,
      // 10} beside an imported {removed, 11}; the other planned rows have no current entry.
      EXPECT_EQ(p.current.has_value(), r.host == host);
    }
  }
}

TEST_F(DeploymentImport, DuplicatesAndSizeLimit) {
  const RecordId src = RecordId::make();
  DeploymentContext ctx;
  ctx.key_map = {{src, key}};
  ctx.skipped_hosts = {host};
  // Two source keys that map to one vault key, for a skipped host: still a duplicate.
  auto dup = plan_deployments(s->vdoc(), {{key, host, dep(records::DeploymentState::deployed, 1)},
                                        {src, host, dep(records::DeploymentState::deployed, 2)}},
                              ctx);
  EXPECT_EQ(dup.error(), VaultError::invalid("deployment_id"));

  std::vector<ImportedDeployment> many;
  // Fresh key ids keep the pairs distinct, and the skipped host ends each round before the
  // document is read. The limit itself is still accepted: 20000 entries pass and 20001 do not.
  for (std::size_t i = 0; i < kMaxImportedDeployments; ++i)
    many.push_back({RecordId::make(), host, dep(records::DeploymentState::deployed, 1)});
  DeploymentContext skip_all;
  skip_all.skipped_hosts = {host};
  auto full = plan_deployments(s->vdoc(), many, skip_all);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->skipped.size(), kMaxImportedDeployments);
  many.push_back(many.front());  // a duplicate too, but the size is refused first
  EXPECT_EQ(plan_deployments(s->vdoc(), many, skip_all).error().kind, K::input_too_large);
}

TEST_F(DeploymentImport, ApplyWritesAcceptedAndRefusesStale) {
  const RecordId host2 = add_host(), new_host = RecordId::make();
  DeploymentContext ctx;
  ctx.hosts_added = {new_host};
  auto plan = plan_deployments(s->vdoc(),
                               {{key, host, dep(records::DeploymentState::deployed, 1)},
                                {key, host2, dep(records::DeploymentState::removed, 2)}},
                               ctx)
                  .value();
  ASSERT_EQ(plan.planned.size(), 2u);

  // Unaccepted entries are passed over.
  EXPECT_EQ(apply_deployments(plan.planned, test_access::inside(*s).vdoc).value(), 0u);

  // Accepts the entry for `host` and leaves the one for `host2`, so one of the two planned entries
  // gets written.
  for (auto& [pair, p] : plan.planned) p.accepted = pair.second == host;
  std::size_t written = 0;
  // The commit callback returns no value of its own, so the count leaves through `written`.
  ASSERT_TRUE(storage::journal::commit(*s, [&](doc::VaultDoc& vd) -> VaultResult<void> {
    auto n = TRY(apply_deployments(plan.planned, vd));
    written = n;
    return {};
  }));
  EXPECT_EQ(written, 1u);
  EXPECT_EQ(doc::read_deployment(s->vdoc(), records::KeyDeployment::entry_text(key, host)).value(),
            dep(records::DeploymentState::deployed, 1));
  // The read succeeds and yields an empty optional: the entry for `host2` was planned but not
  // accepted.
  EXPECT_FALSE(doc::read_deployment(s->vdoc(), records::KeyDeployment::entry_text(key, host2)).value());

  // A deployment written after the plan (whose recorded state was none): stale.
  auto later = plan_deployments(s->vdoc(), {{key, host2, dep(records::DeploymentState::removed, 2)}}, ctx).value();
  later.planned.begin()->second.accepted = true;
  // Planning saw no entry for this pair, and now {unknown, 3} is stored. The two optionals differ,
  // which is enough to refuse the write although key and host are both live.
  store(key, host2, dep(records::DeploymentState::unknown, 3));
  EXPECT_EQ(apply_deployments(later.planned, test_access::inside(*s).vdoc).error().kind, K::import_preview_stale);

  // A host that the import adds is planned, but applying before it exists is stale.
  auto added = plan_deployments(s->vdoc(), {{key, new_host, dep(records::DeploymentState::deployed, 4)}}, ctx).value();
  ASSERT_EQ(added.planned.size(), 1u);
  added.planned.begin()->second.accepted = true;
  // No entry is stored for this pair, as at planning time, and the key is live, so the error comes
  // from the host check.
  EXPECT_EQ(apply_deployments(added.planned, test_access::inside(*s).vdoc).error().kind, K::import_preview_stale);

  // The key deleted after the plan: stale.
  const RecordId host3 = add_host();
  // Needs a new host because `host` and `host2` hold entries by now. With the stored state
  // unchanged and the host live, only the key can make this plan stale.
  auto keyed = plan_deployments(s->vdoc(), {{key, host3, dep(records::DeploymentState::deployed, 4)}}, ctx).value();
  keyed.planned.begin()->second.accepted = true;
  // Done last, since the steps above need `key` to be live.
  tombstone(*s, key);
  EXPECT_EQ(apply_deployments(keyed.planned, test_access::inside(*s).vdoc).error().kind, K::import_preview_stale);
}

}  // namespace
}  // namespace korvane::vault::deployment_import
