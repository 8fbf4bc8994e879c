// The multiplexer side's store over a real host book: each operation reaches
// the book's own, and none runs once the book is gone.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <gtest/gtest.h>

#include <asio/thread_pool.hpp>

#include <future>
#include <limits>

#include "common/bytes.h"
#include "common/crypto/base64.h"
#include "core/hostbook/book_read.h"
#include "core/hostbook/group_calls.h"
#include "core/hostbook/host_book.h"
#include "core/hostbook/tests/book_fixture.h"
#include "core/mux/agent_service.h"
#include "core/mux/hub.h"
#include "core/services/mux_store.h"
#include "testsupport/testsupport.h"
#include "vault/doc/records_access.h"
#include "vault/ops/record_ops.h"
#include "vault/records/host_rules.h"
#include "vault/sealed_files/sealed.h"
#include "vault/storage/storage.h"
#include "testsupport/core_mux/audit_file.h"

namespace korvane::core::services {
namespace {

using hostbook::testing::run;
using namespace std::chrono_literals;
using Bytes = multiplexer::MuxStoreAccess::Bytes;

struct MuxStore : hostbook::testing::BookFixture {};

TEST_F(MuxStore, TheManagersRecordsAndStateReachTheHostBookUntilItCloses) {
  auto h = vault::records::hosts::new_host("10.0.0.7", 1);
  ASSERT_TRUE(run(book->save_host(h, std::nullopt, {}, 1)));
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

// A host's names as the host book has them after each change, read without
// waiting for the vault: a rename or a group's new name shows at once, even
// while other vault work holds the lock; nothing once the vault is locked.
TEST_F(MuxStore, AHostsNamesFollowEachChangeWithoutWaitingForTheVault) {
  vault::records::Group g;
  g.id = RecordId::make();
  g.name = "Servers";
  ASSERT_TRUE(on_vault([&](vault::storage::Storage& s) {
    return vault::storage::journal::commit(s, [&](vault::doc::VaultDoc& vd) { return vault::doc::put(vd, g.id, g); });
  }));
  auto h = vault::records::hosts::new_host("10.0.0.7", 1);
  h.name = "build box";
  h.group_id = g.id;
  ASSERT_TRUE(run(book->save_host(h, std::nullopt, {}, 1)));
  auto loose = vault::records::hosts::new_host("10.0.0.8", 1);
  ASSERT_TRUE(run(book->save_host(loose, std::nullopt, {}, 1)));
  std::shared_ptr<hostbook::HostBook> shared(std::move(book));
  auto store = std::make_shared<HostBookMuxStore>(shared);
  using Naming = multiplexer::HostNaming;
  EXPECT_EQ(store->lookup_group(h.id.to_string()), (Naming{"build box", "Servers"}));
  EXPECT_EQ(store->lookup_group(loose.id.to_string()), (Naming{loose.name, std::nullopt}));
  EXPECT_EQ(store->lookup_group(RecordId::make().to_string()), std::nullopt);
  EXPECT_EQ(store->lookup_group("not an id"), std::nullopt);

  const auto before_rename = h;
  h.name = "renamed box";
  auto renamed = run(shared->save_host(h, before_rename, {}, 2));
  ASSERT_TRUE(renamed && renamed->applied);
  EXPECT_EQ(store->lookup_group(h.id.to_string()), (Naming{"renamed box", "Servers"}));
  hostbook::groups::ExpectedGroup before{g.id, g};
  g.name = "Build farm";
  auto regrouped = run(hostbook::groups::save_group(*shared, before, g, 3));
  ASSERT_TRUE(regrouped) << regrouped.error().key;
  EXPECT_EQ(store->lookup_group(h.id.to_string()), (Naming{"renamed box", "Build farm"}));

  // Other work holds the vault: the lookup answers all the same.
  std::promise<void> entered, release;
  auto released = release.get_future().share();
  auto rt = async::core_runtime();
  ASSERT_TRUE(rt);
  auto holding = asio::co_spawn((*rt)->executor(), shared->with_vault([&](vault::storage::Storage&) -> vault::VaultResult<void> {
    entered.set_value();
    released.wait();
    return {};
  }), asio::use_future);
  entered.get_future().wait();
  EXPECT_EQ(store->lookup_group(h.id.to_string()), (Naming{"renamed box", "Build farm"}));
  release.set_value();
  EXPECT_TRUE(holding.get());

  // A deleted host has no names; a locked vault shows none of them.
  ASSERT_TRUE(run(shared->delete_host(loose.id, 4)));
  EXPECT_EQ(store->lookup_group(loose.id.to_string()), std::nullopt);
  run(shared->close_vault());
  EXPECT_EQ(store->lookup_group(h.id.to_string()), std::nullopt);
  shared.reset();
  EXPECT_EQ(store->lookup_group(h.id.to_string()), std::nullopt);
}

// A commit reads again only the hosts it wrote: a host moved into a group
// takes the group's name, a change another copy made and a pull brought in
// shows, and the hosts nobody touched keep theirs.
TEST_F(MuxStore, EachCommitsHostsAndAnotherCopysChangesReachTheNames) {
  vault::records::Group g;
  g.id = RecordId::make();
  g.name = "Servers";
  ASSERT_TRUE(on_vault([&](vault::storage::Storage& s) {
    return vault::storage::journal::commit(s, [&](vault::doc::VaultDoc& vd) { return vault::doc::put(vd, g.id, g); });
  }));
  auto a = vault::records::hosts::new_host("10.0.0.7", 1);
  a.name = "build box";
  a.group_id = g.id;
  auto b = vault::records::hosts::new_host("10.0.0.8", 1);
  b.name = "loose box";
  ASSERT_TRUE(run(book->save_host(a, std::nullopt, {}, 1)));
  ASSERT_TRUE(run(book->save_host(b, std::nullopt, {}, 1)));
  std::shared_ptr<hostbook::HostBook> shared(std::move(book));
  auto store = std::make_shared<HostBookMuxStore>(shared);
  using Naming = multiplexer::HostNaming;

  const auto loose = b;
  b.group_id = g.id;
  ASSERT_TRUE(run(shared->save_host(b, loose, {}, 2)));
  EXPECT_EQ(store->lookup_group(b.id.to_string()), (Naming{"loose box", "Servers"}));
  EXPECT_EQ(store->lookup_group(a.id.to_string()), (Naming{"build box", "Servers"}));

  // Another copy renames a; its changes come in through a commit of their own.
  ASSERT_TRUE(run(shared->with_vault([&](vault::storage::Storage& s) -> vault::VaultResult<void> {
    auto other = s.vdoc().doc.fork();
    const auto since = other.version_vector();
    auto host = other.root(vault::doc::roots::hosts).get_map(a.id.to_string());
    if (!host || !host->set("name", "renamed elsewhere")) return vault::verr(vault::VaultError::Kind::document_invalid);
    const auto updates = other.export_updates(since);
    return vault::storage::journal::commit(s, [&](vault::doc::VaultDoc& vd) -> vault::VaultResult<void> {
      if (!vd.doc.import(updates)) return vault::verr(vault::VaultError::Kind::document_invalid);
      return {};
    });
  })));
  EXPECT_EQ(store->lookup_group(a.id.to_string()), (Naming{"renamed elsewhere", "Servers"}));
  EXPECT_EQ(store->lookup_group(b.id.to_string()), (Naming{"loose box", "Servers"}));
}

// The names an unlock's first read found are there before any change.
TEST_F(MuxStore, TheUnlocksFirstReadNamesTheHosts) {
  auto h = vault::records::hosts::new_host("10.0.0.9", 1);
  h.name = "db";
  ASSERT_TRUE(on_vault([&](vault::storage::Storage& s) { return vault::ops::hosts::save_with_tags(s, h, {}, 1); }));
  std::shared_ptr<hostbook::HostBook> shared(std::move(book));
  HostBookMuxStore store(shared);
  auto read = run(shared->with_vault([](const vault::storage::Storage& s) { return hostbook::read_book(s); }));
  ASSERT_TRUE(read);
  shared->keep_opened_read(std::move(*read), 0);
  EXPECT_EQ(store.lookup_group(h.id.to_string()), (multiplexer::HostNaming{"db", std::nullopt}));
}

// The manager's notices name the host as the host book has it when they
// are told: a host renamed while connected is told by its new name.
TEST_F(MuxStore, NoticeTitlesNameTheHostAsTheHostBookHasItNow) {
  auto h = vault::records::hosts::new_host("10.0.0.7", 1);
  h.name = "build box";
  ASSERT_TRUE(run(book->save_host(h, std::nullopt, {}, 1)));
  std::shared_ptr<hostbook::HostBook> shared(std::move(book));
  auto store = std::make_shared<HostBookMuxStore>(shared);
  testsupport::TempDir dir;
  asio::thread_pool pool(1);
  multiplexer::AgentServiceOptions o;
  o.audit_file = testsupport::plain_audit_file(dir.path() / "approval-audit.json");
  o.device_id = device.to_string();
  o.host_name = multiplexer::host_name_lookup(store);
  auto service = multiplexer::AgentService::start(pool.get_executor(), std::move(o));
  auto hub = std::make_shared<multiplexer::MuxHub>();
  service->tell_through(hub, "en");

  const std::string shell = RecordId::make().to_string();
  // The name the host had when it connected.
  (void)service->state().connect_host(h.id.to_string(), "old name");
  service->plain_opened(multiplexer::PlainShell{shell, h.id.to_string(), "shell"});
  auto ask = [&](const std::string& q) {
    service->track_plain(multiplexer::PlainEvent{shell, 7501, "state=working:app=claude"});
    service->track_plain(multiplexer::PlainEvent{
        shell, 7501, "state=blocked:kind=question:app=claude:msg=" + crypto::base64_encode(as_bytes(q))});
  };
  auto titles = [&] {
    std::vector<std::string> out;
    for (const auto& n : hub->notices()) out.push_back(n.title);
    return out;
  };
  ask("First?");
  ASSERT_TRUE(testsupport::wait_until([&] { return hub->notices().size() == 1; }, 30s, 20ms));
  const auto before_rename = h;
  h.name = "renamed box";
  auto renamed = run(shared->save_host(h, before_rename, {}, 2));
  ASSERT_TRUE(renamed && renamed->applied);
  ask("Second?");
  ASSERT_TRUE(testsupport::wait_until([&] { return hub->notices().size() == 2; }, 30s, 20ms));
  // The place: the host, then the shell's name.
  EXPECT_EQ(titles(), (std::vector<std::string>{"build box \u00b7 shell", "renamed box \u00b7 shell"}));
  // Locked: the name the host connected with.
  run(shared->close_vault());
  ask("Third?");
  ASSERT_TRUE(testsupport::wait_until([&] { return hub->notices().size() == 3; }, 30s, 20ms));
  EXPECT_EQ(titles().back(), "old name \u00b7 shell");
  service->stop();
  pool.join();
}

// The approval audit lies sealed among the device-local files: what the
// agents asked and which host asked it are never on disk in the clear. A file
// an older version left in the clear is read once, its entries kept, and
// written again sealed; one that is no audit this version reads is set aside.
TEST_F(MuxStore, TheApprovalAuditIsSealedOnDiskAndAnOldPlainFileKeepsItsEntries) {
  namespace ap = multiplexer::approval;
  const auto host = RecordId::make().to_string();
  const auto entry = [&](const std::string& id, const std::string& summary) {
    ap::ApprovalAuditEntry e;
    e.id = id;
    e.at = 1700000000000;
    e.device_id = device.to_string();
    e.host_id = host;
    e.session_key = "tmux:1:$1@/tmp/tmux-0/default";
    e.pane = "%1";
    e.agent_app = "claude";
    e.summary = summary;
    e.keys = {"enter"};
    return e;
  };
  const auto file = dir / "approval-audit.json";
  ap::ApprovalAudit old;
  old.push(entry("old-1", "rm -rf old-build"));
  testsupport::write_file(file, old.to_json());

  std::shared_ptr<hostbook::HostBook> shared(std::move(book));
  auto store = std::make_shared<HostBookMuxStore>(shared);
  const auto on_disk = [&] { return testsupport::read_file(file); };
  const auto in_clear = [&](const std::string& text) { return on_disk().find(text) != std::string::npos; };
  {
    ap::AuditLog log(multiplexer::audit_file(store));
    ASSERT_TRUE(run(log.load(5)));
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_EQ(log.entries()[0].summary, "rm -rf old-build");
    // Sealed at once, before any answer.
    EXPECT_EQ(on_disk().rfind(std::string(vault::sealed_files::kSealedMagic.begin(), vault::sealed_files::kSealedMagic.end()), 0), 0u);
    EXPECT_FALSE(in_clear("old-build"));
    EXPECT_FALSE(in_clear(host));
    ASSERT_TRUE(run(log.record(entry("new-1", "make deploy"))));
    ASSERT_TRUE(run(log.set_result("new-1", {ap::AuditOutcome::confirmed, {}})));
    EXPECT_FALSE(in_clear("make deploy"));
    EXPECT_FALSE(in_clear(host));
    EXPECT_FALSE(in_clear("claude"));
  }
  // Read back through the seal by the next start, the old entry first.
  ap::AuditLog again(multiplexer::audit_file(store));
  ASSERT_TRUE(run(again.load(6)));
  const auto back = again.entries();
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].id, "old-1");
  EXPECT_EQ(back[1].id, "new-1");
  EXPECT_EQ(back[1].result.outcome, ap::AuditOutcome::confirmed);
  auto read = run(store->load_audit());
  ASSERT_TRUE(read && *read);
  EXPECT_FALSE((*read)->plain);

  // A file in the clear that is no audit (a newer version's) is kept beside; the log starts afresh, sealed.
  const std::string newer = "{\"schema\":2,\"entries\":[{\"what\":\"newer\"}]}";
  testsupport::write_file(file, newer);
  ap::AuditLog fresh(multiplexer::audit_file(store));
  ASSERT_TRUE(run(fresh.load(77)));
  EXPECT_TRUE(fresh.entries().empty());
  EXPECT_EQ(testsupport::read_file(dir / "approval-audit.json.unreadable-77"), newer);
  ASSERT_TRUE(run(fresh.record(entry("new-2", "make test"))));
  EXPECT_FALSE(in_clear("make test"));
}

}  // namespace
}  // namespace korvane::core::services
