#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <fnmatch.h>

#include <future>
#include <thread>

#include "core/hostbook/host_book.h"
#include "core/hostbook/host_preview.h"
#include "core/hostbook/tests/run_on_core.h"
#include "vault/doc/records_access.h"
#include "vault/ops/settings_ops.h"
#include "vault/records/host_rules.h"
#include "vault/storage/tests/vault_fixture.h"

namespace korvane::core::hostbook {
namespace {

using namespace std::chrono_literals;

using testing::run;

Expected<bool, vault::VaultError> exact(const std::vector<std::string>& patterns, std::string_view host) {
  for (const auto& p : patterns)
    if (fnmatch(p.c_str(), std::string(host).c_str(), FNM_CASEFOLD) == 0) return true;
  return false;
}

struct HostBookTest : vault::test_access::VaultFixture {};

TEST_F(HostBookTest, OperationsRunThroughTheFrame) {
  RecordId device = s->header().device_id;
  HostBook book(std::move(s), exact);
  auto h = vault::records::hosts::new_host("a.example", 1);
  auto saved = run(book.save_host(h, std::nullopt, {"prod"}, 1));
  ASSERT_TRUE(saved && saved->applied);
  auto listed = run(book.list_hosts());
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);

  auto bad = *saved->current;
  bad.params.port = 0;
  EXPECT_EQ(run(book.save_host(bad, saved->current, {}, 2)).error().key, "core.invalid_input");

  vault::Bytes key = {0, 0, 0, 11, 's', 's', 'h', '-', 'e', 'd', '2', '5', '5', '1', '9', 1};
  trust::HostKeyChange c{{{"a.example"}, vault::records::KnownHostMarker::none, "ssh-ed25519", key}, "a.example", {}, false, 5,
                         device};
  ASSERT_TRUE(run(book.record_host_key(c)));
  EXPECT_EQ(run(book.host_name_for_key(key)).value(), "a.example");
  // The same request again, but the caller saw nothing: a retryable conflict.
  auto raced = run(book.record_host_key(c));
  ASSERT_FALSE(raced);
  EXPECT_EQ(raced.error().key, "core.host_trust_changed");
  EXPECT_TRUE(raced.error().retryable);

  auto local = run(book.load_local_settings());
  ASSERT_TRUE(local);
  local->terminal_font_size = 20;
  ASSERT_TRUE(run(book.with_vault(
      [l = *local](vault::storage::Storage& st) { return vault::ops::settings::update_local(st, l); })));
  EXPECT_EQ(run(book.load_local_settings())->terminal_font_size, 20);
  ASSERT_TRUE(run(book.delete_host(h.id, 9)));
  EXPECT_TRUE(run(book.list_hosts())->empty());
}

// The editor's save expects the host it opened: one changed meanwhile (here
// by another save, as a sync merge would) is neither overwritten nor
// reported as a failure; the answer carries the host as it stands, and a
// save against that goes through. A deleted host answers with none.
TEST_F(HostBookTest, TheEditorsSaveLeavesAHostChangedMeanwhile) {
  HostBook book(std::move(s), exact);
  auto h = vault::records::hosts::new_host("a.example", 1);
  auto first = run(book.save_host(h, std::nullopt, {"prod"}, 1));
  ASSERT_TRUE(first && first->applied && first->current);
  // The stored host has the typed tag's id: what the next save must expect.
  ASSERT_EQ(first->current->tag_ids.size(), 1u);
  const auto opened = *first->current;

  auto theirs = opened;
  theirs.notes = "from the other device";
  auto other = run(book.save_host(theirs, opened, {}, 2));
  ASSERT_TRUE(other && other->applied);
  const auto stored = *other->current;

  auto mine = opened;
  mine.name = "mine";
  const auto seq = run(book.with_vault([](vault::storage::Storage& st) -> vault::VaultResult<std::uint64_t> {
    return st.current_seq();
  }));
  auto refused = run(book.save_host(mine, opened, {}, 3));
  ASSERT_TRUE(refused) << refused.error().key;
  EXPECT_FALSE(refused->applied);
  ASSERT_TRUE(refused->current);
  EXPECT_EQ(*refused->current, stored);
  EXPECT_EQ(run(book.with_vault([](vault::storage::Storage& st) -> vault::VaultResult<std::uint64_t> {
              return st.current_seq();
            })).value(),
            *seq);
  // A new host whose id is taken is refused the same way.
  auto taken = run(book.save_host(mine, std::nullopt, {}, 3));
  ASSERT_TRUE(taken);
  EXPECT_FALSE(taken->applied);

  // Saved over the host as it stands: mine, with what the editor does not show kept.
  mine.notes = stored.notes;
  mine.tag_ids = stored.tag_ids;
  auto over = run(book.save_host(mine, stored, {}, 4));
  ASSERT_TRUE(over && over->applied);
  EXPECT_EQ(over->current->name, "mine");
  EXPECT_EQ(over->current->notes, "from the other device");

  ASSERT_TRUE(run(book.delete_host(h.id, 5)));
  auto gone = run(book.save_host(mine, *over->current, {}, 6));
  ASSERT_TRUE(gone);
  EXPECT_FALSE(gone->applied);
  EXPECT_FALSE(gone->current);

  // A refusal of the save itself stays an error, though it is "stale" too: a
  // tag of the draft deleted meanwhile.
  auto fresh = vault::records::hosts::new_host("b.example", 7);
  const RecordId tag = RecordId::make();
  ASSERT_TRUE(run(book.with_vault([&](vault::storage::Storage& st) {
    return vault::storage::journal::commit(st, [&](vault::doc::VaultDoc& vd) {
      return vault::doc::put_tombstone(vd, vault::doc::roots::tags, "tag", tag, 7, st.header().device_id);
    });
  })));
  fresh.tag_ids[tag] = true;
  auto tagged = run(book.save_host(fresh, std::nullopt, {}, 8));
  ASSERT_FALSE(tagged);
  EXPECT_EQ(tagged.error().key, "core.already_exists");
}

// The delete expects the host the user saw: one changed since (as a sync from
// another device leaves it) is kept, and one already gone is no success.
TEST_F(HostBookTest, TheDeleteLeavesAHostChangedOrGoneMeanwhile) {
  HostBook book(std::move(s), exact);
  auto first = run(book.save_host(vault::records::hosts::new_host("a.example", 1), std::nullopt, {}, 1));
  ASSERT_TRUE(first && first->applied && first->current);
  const auto shown = *first->current;
  auto theirs = shown;
  theirs.notes = "edited elsewhere";
  auto other = run(book.save_host(theirs, shown, {}, 2));
  ASSERT_TRUE(other && other->applied && other->current);
  const auto stored = *other->current;

  auto refused = run(book.delete_host(shown.id, 3, shown));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().key, "core.already_exists");
  ASSERT_EQ(run(book.list_hosts())->size(), 1u) << "the changed host went";

  ASSERT_TRUE(run(book.delete_host(shown.id, 5, stored)));
  EXPECT_TRUE(run(book.list_hosts())->empty());
  auto again = run(book.delete_host(shown.id, 6, stored));
  ASSERT_FALSE(again) << "a host already gone was reported deleted";
  EXPECT_EQ(again.error().key, "core.already_exists");
}

// The host editor's preview can still be queued on the blocking pool when its
// book goes (a closed window, the end of a test): the job keeps the vault it
// reads, finishes on it, and the vault goes with the job.
TEST_F(HostBookTest, APreviewQueuedWhenTheBookGoesFinishesOnTheVaultItHolds) {
  auto book = std::make_unique<HostBook>(std::move(s), exact);
  auto db = vault::records::hosts::new_host("db.example", 1);
  db.params.user = "ops";
  ASSERT_TRUE(run(book->save_host(db, std::nullopt, {}, 1)));
  const std::weak_ptr<HostBook::Cell> cell = book->cell();
  auto rt = async::core_runtime();
  ASSERT_TRUE(rt);

  // Holds the vault's lock, so the preview waits behind it on the pool.
  std::promise<void> release, holding;
  auto released = release.get_future().share();
  auto hold = asio::co_spawn((*rt)->executor(),
                             book->with_vault([released, &holding](vault::storage::Storage&) -> vault::VaultResult<int> {
                               holding.set_value();
                               released.wait();
                               return 0;
                             }),
                             asio::use_future);
  holding.get_future().wait();
  auto draft = db;
  draft.address = "db2.example";
  auto preview = asio::co_spawn((*rt)->executor(), preview_host(*book, draft), asio::use_future);
  // The book, the holder and the queued preview each keep the cell.
  for (int i = 0; i < 3000 && cell.use_count() < 3; ++i) std::this_thread::sleep_for(1ms);
  ASSERT_GE(cell.use_count(), 3);
  book.reset();
  EXPECT_FALSE(cell.expired());
  release.set_value();

  ASSERT_EQ(preview.wait_for(30s), std::future_status::ready);
  auto p = preview.get();
  ASSERT_TRUE(p) << p.error().key;
  EXPECT_EQ(p->target, "ops@db2.example:22");
  EXPECT_TRUE(hold.get());
  for (int i = 0; i < 3000 && !cell.expired(); ++i) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(cell.expired());
}

}  // namespace
}  // namespace korvane::core::hostbook
