// The multiplexer side's store over a real host book: each operation reaches
// the book's own, and none runs once the book is gone.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <gtest/gtest.h>

#include <limits>

#include "core/hostbook/host_book.h"
#include "core/hostbook/tests/book_fixture.h"
#include "core/services/mux_store.h"
#include "vault/records/host_rules.h"

namespace korvane::core::services {
namespace {

using hostbook::testing::run;
using Bytes = multiplexer::MuxStoreAccess::Bytes;

struct MuxStore : hostbook::testing::BookFixture {};

TEST_F(MuxStore, TheManagersRecordsAndStateReachTheHostBookUntilItCloses) {
  auto h = vault::records::hosts::new_host("10.0.0.7", 1);
  ASSERT_TRUE(run(book->save_host(h, {}, 1)));
  std::shared_ptr<hostbook::HostBook> shared(std::move(book));
  auto store = std::make_shared<HostBookMuxStore>(shared);
  // Through the manager's views of it, as the program uses them.
  auto file = multiplexer::local_state_file(store);
  auto records = multiplexer::session_record_store(store);
  EXPECT_TRUE(store->open());

  auto none = run(file.load());
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  const Bytes state = {'{', '"', 'v', '"', ':', '1', '}'};
  ASSERT_TRUE(run(file.save(state)));
  auto loaded = run(file.load());
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ(**loaded, state);

  vault::records::SessionRecord r;
  r.key = "tmux:1:$1";
  r.host_id = h.id;
  r.name = "main";
  r.last_seen = 1000;
  r.last_seen_device = device;
  ASSERT_TRUE(run(records.put(r, true)));
  auto listed = run(store->list_sessions());
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().key, "tmux:1:$1");
  EXPECT_EQ(listed->front().name, "main");
  ASSERT_TRUE(run(records.remove(h.id.to_string(), r.key)));
  EXPECT_TRUE(run(store->list_sessions())->empty());
  // A host id that is none reaches nothing.
  auto bad = run(records.remove("not an id", r.key));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().key, "core.invalid_input");
  ASSERT_TRUE(run(records.put(r, true)));
  ASSERT_TRUE(run(store->prune_sessions(std::numeric_limits<std::int64_t>::max())));
  EXPECT_TRUE(run(store->list_sessions())->empty());

  // The store never keeps the book: once it is gone every operation fails at once.
  shared.reset();
  EXPECT_FALSE(store->open());
  const auto error_of = [](const auto& r) -> Result<void> {
    if (r) return {};
    return std::unexpected(r.error());
  };
  std::vector<std::pair<std::string, Result<void>>> after;
  after.emplace_back("load", error_of(run(file.load())));
  after.emplace_back("save", run(file.save(state)));
  after.emplace_back("put", run(records.put(r, true)));
  after.emplace_back("remove", run(records.remove(h.id.to_string(), r.key)));
  after.emplace_back("prune", run(store->prune_sessions(0)));
  after.emplace_back("list", error_of(run(store->list_sessions())));
  for (const auto& [what, result] : after) {
    SCOPED_TRACE(what);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().key, "core.cancelled");
  }
}

}  // namespace
}  // namespace korvane::core::services
