#include "core/hostbook/tests/book_fixture.h"
#include "vault/storage/local_files.h"

namespace korvane::core::hostbook {
namespace {

using namespace testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

vault::Bytes bytes(std::string_view s) { return vault::Bytes(s.begin(), s.end()); }

vault::workspace::Workspace one_window(std::string title) {
  vault::records::WorkspaceTab tab{RecordId::make(), std::move(title), std::nullopt, vault::records::LocalTerminalTab{}, std::nullopt};
  return vault::workspace::Workspace{{vault::records::WorkspaceWindow{RecordId::make(), {std::move(tab)}, std::nullopt, std::nullopt}}};
}

struct LocalState : BookFixture {
  // The saved workspace as the loader reads it back.
  std::vector<vault::records::WorkspaceWindow> saved() {
    auto r = on_vault([dir = book->vault_dir()](vault::storage::Storage& s) { return vault::storage::workspace_store::load(s, dir); });
    EXPECT_TRUE(r) << r.error().key;
    return r.value_or(std::vector<vault::records::WorkspaceWindow>{});
  }
  int damaged_files() {
    int n = 0;
    for (auto& name : vault::test_access::names_in(dir)) n += name.starts_with("workspace.json.damaged-");
    return n;
  }
};

TEST_F(LocalState, MultiplexerFiles) {
  // Missing is none, not an error.
  EXPECT_EQ(run(book->load_mux_file(MuxFile::approval_audit)).value(), std::nullopt);
  ASSERT_TRUE(run(book->save_mux_file(MuxFile::state, bytes("{\"sessions\":[]}"))));
  EXPECT_EQ(run(book->load_mux_file(MuxFile::state)).value(), bytes("{\"sessions\":[]}"));
  EXPECT_EQ(run(book->load_mux_file(MuxFile::approval_audit)).value(), std::nullopt);
  // The bytes are not parsed here.
  ASSERT_TRUE(run(book->save_mux_file(MuxFile::approval_audit, bytes("not json"))));
  EXPECT_EQ(run(book->load_mux_file(MuxFile::approval_audit)).value(), bytes("not json"));
  EXPECT_TRUE(fs::is_regular_file(dir / "approval-audit.json"));
  EXPECT_TRUE(fs::is_regular_file(dir / "mux.json"));

  EXPECT_EQ(run(book->save_mux_file(MuxFile::state, vault::Bytes(vault::storage::local_files::kMaxContent + 1, 'x'))).error().key,
            "core.invalid_input");
  fs::remove(dir / "mux.json");
  fs::create_directory(dir / "mux.json");
  EXPECT_EQ(run(book->load_mux_file(MuxFile::state)).error().key, "core.local_io");
}

// A join moves this device's files into the joined vault's folder under its
// keys: the audit too, sealed, whether the old folder held it sealed or still
// in the clear from an older version.
TEST_F(LocalState, AJoinCarriesTheAuditSealedFromAFileInTheClear) {
  const std::string audit = "{\"schema\":1,\"entries\":[]}";
  vault::test_access::write_bytes(dir / "approval-audit.json", audit);
  ASSERT_TRUE(run(book->save_mux_file(MuxFile::state, bytes("{\"v\":1}"))));
  const auto other = tmp.path() / "data" / "vault" / "joined";
  auto step = [&](vault::storage::Storage&) {
    return vault::storage::create(other, vault::test_access::kVaultId, vault::test_access::platform_cred(), 1700000000000,
                                  {"", "linux"});
  };
  auto old = run(book->replace_vault(step));
  ASSERT_TRUE(old) << old.error().key;
  const auto carried = run(book->load_mux_file_any(MuxFile::approval_audit));
  ASSERT_TRUE(carried && *carried);
  EXPECT_EQ((*carried)->bytes, bytes(audit));
  EXPECT_FALSE((*carried)->plain);
  EXPECT_EQ(run(book->load_mux_file(MuxFile::state)).value(), bytes("{\"v\":1}"));
  EXPECT_EQ(testsupport::read_file(other / "approval-audit.json").find("schema"), std::string::npos);
}

TEST_F(LocalState, FirstSaveWritesAtOnceAndSetsADamagedFileAside) {
  vault::test_access::write_bytes(dir / "workspace.json", "not a sealed file");
  auto w = one_window("first");
  auto handle = book->save_workspace(w);
  ASSERT_TRUE(handle);
  ASSERT_TRUE(flushed(std::move(*handle)));
  EXPECT_EQ(clock->sleeps(), 0);
  EXPECT_EQ(saved(), w.windows);
  EXPECT_EQ(damaged_files(), 1);

  // Later writes of the process do not look at the old file again.
  clock->advance(2s);
  auto second = one_window("second");
  ASSERT_TRUE(flushed(std::move(*book->save_workspace(second))));
  EXPECT_EQ(saved(), second.windows);
  EXPECT_EQ(damaged_files(), 1);
}

TEST_F(LocalState, BurstOfSavesEndsWithTheLastState) {
  ASSERT_TRUE(flushed(std::move(*book->save_workspace(one_window("start")))));
  auto start = clock->now();
  // Every flush of the burst starts at once; time stands still until all
  // ten saves are in.
  clock->hold();
  std::vector<async::OneShotReceiver<Result<void>>> handles;
  vault::workspace::Workspace last;
  for (int i = 1; i <= 10; ++i) {
    clock->advance(10ms);
    last = one_window("save " + std::to_string(i));
    auto h = book->save_workspace(last);
    ASSERT_TRUE(h);
    handles.push_back(std::move(*h));
  }
  clock->release();
  for (auto& h : handles) ASSERT_TRUE(flushed(std::move(h)));
  EXPECT_EQ(saved(), last.windows);
  // One further write, one second after the first: a second one would
  // have had to sleep a second more.
  EXPECT_GE(clock->sleeps(), 1);
  EXPECT_EQ(clock->now(), start + 1s);
}

TEST_F(LocalState, RefusedWorkspaceAndFailedCheck) {
  auto bad = one_window("x");
  bad.windows.push_back(bad.windows[0]);  // the same window twice
  auto refused = book->save_workspace(bad);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().key, "core.invalid_input");

  // An unreadable "workspace.json": the first write's check fails, and the
  // file stays as it was.
  fs::create_directory(dir / "workspace.json");
  auto failed = flushed(std::move(*book->save_workspace(one_window("y"))));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().key, "core.local_io");
  EXPECT_TRUE(fs::is_directory(dir / "workspace.json"));

  // The next save writes once the way is clear; it is still the first write.
  fs::remove(dir / "workspace.json");
  auto w = one_window("z");
  ASSERT_TRUE(flushed(std::move(*book->save_workspace(w))));
  EXPECT_EQ(saved(), w.windows);
}

TEST_F(LocalState, ClosingTheHostBookEndsASleepingFlush) {
  auto first = one_window("first");
  ASSERT_TRUE(flushed(std::move(*book->save_workspace(first))));
  // The next flush sleeps for the spacing; the host book goes meanwhile.
  clock->on_next_sleep([&] { book.reset(); });
  auto handle = book->save_workspace(one_window("never written"));
  ASSERT_TRUE(handle);
  ASSERT_TRUE(flushed(std::move(*handle)));
  EXPECT_EQ(book, nullptr);
  // Read the file back with the vault opened again.
  auto again = vault::storage::open(dir, vault::test_access::kVaultId, vault::test_access::platform_cred());
  ASSERT_TRUE(again) << again.error().display();
  auto windows = vault::storage::workspace_store::load(**again, dir);
  ASSERT_TRUE(windows);
  EXPECT_EQ(*windows, first.windows);
}

// Two local shells in a split, a host's terminal and a files tab; the host tab is active.
vault::workspace::Workspace full_window() {
  using namespace vault;
  const RecordId host = RecordId::make();
  records::WorkspaceTab a{RecordId::make(), "Local 1", Bytes{'/', 't', 'm', 'p'}, records::LocalTerminalTab{}, records::TabSplit{0, records::SplitAxis::down}};
  records::WorkspaceTab b{RecordId::make(), "Local 2", std::nullopt, records::LocalTerminalTab{}, records::TabSplit{0, records::SplitAxis::down}};
  records::WorkspaceTab c{RecordId::make(), "web", std::nullopt, records::TerminalTab{host, std::nullopt}, std::nullopt};
  records::WorkspaceTab d{RecordId::make(), "files", std::nullopt, records::FilesTab{host, "/home", Bytes{'/', 'v'}}, std::nullopt};
  const RecordId active = c.tab_id;
  return workspace::Workspace{{records::WorkspaceWindow{RecordId::make(), {a, b, c, d}, active, std::nullopt}}};
}

TEST_F(LocalState, SavedWorkspaceReadsBackAsSaved) {
  // Nothing saved yet: an empty workspace, not an error.
  auto none = run(book->load_workspace());
  ASSERT_TRUE(none) << none.error().key;
  EXPECT_TRUE(none->windows.empty());

  const auto w = full_window();
  ASSERT_TRUE(flushed(std::move(*book->save_workspace(w))));
  auto back = run(book->load_workspace());
  ASSERT_TRUE(back) << back.error().key;
  EXPECT_EQ(*back, w);
  EXPECT_EQ(damaged_files(), 0);
}

TEST_F(LocalState, DamagedWorkspaceLoadsEmptyAndIsSetAside) {
  // Cases: not sealed at all, sealed but not JSON, sealed JSON of the wrong form.
  const std::string_view sealed_texts[] = {"{not json", R"({"schema":1,"windows":"x"})",
                                           R"({"schema":0,"windows":[]})"};
  vault::test_access::write_bytes(dir / "workspace.json", "not a sealed file");
  auto r = run(book->load_workspace());
  ASSERT_TRUE(r) << r.error().key;
  EXPECT_TRUE(r->windows.empty());
  EXPECT_EQ(damaged_files(), 1);
  EXPECT_FALSE(fs::exists(dir / "workspace.json"));
  int expected = 1;
  for (auto text : sealed_texts) {
    ASSERT_TRUE(on_vault([d = book->vault_dir(), text](vault::storage::Storage& st) {
      return vault::storage::local_files::write(st, d, "workspace.json", bytes(text));
    }));
    auto again = run(book->load_workspace());
    ASSERT_TRUE(again) << text << ": " << again.error().key;
    EXPECT_TRUE(again->windows.empty()) << text;
    EXPECT_EQ(damaged_files(), ++expected) << text;
  }
  // A newer writer's file is not damaged: it is refused and left alone.
  ASSERT_TRUE(on_vault([d = book->vault_dir()](vault::storage::Storage& st) {
    return vault::storage::local_files::write(st, d, "workspace.json", bytes(R"({"schema":2,"windows":[]})"));
  }));
  EXPECT_FALSE(run(book->load_workspace()));
  EXPECT_TRUE(fs::exists(dir / "workspace.json"));
}

TEST_F(LocalState, PendingWorkspaceIsWrittenWithinTheQuitBound) {
  ASSERT_TRUE(flushed(std::move(*book->save_workspace(one_window("first")))));
  // A save within the spacing: its flush sleeps; the quit's flush waits for it.
  const auto last = full_window();
  auto handle = book->save_workspace(last);
  ASSERT_TRUE(handle);
  EXPECT_TRUE(run(book->flush_pending_workspace(std::chrono::milliseconds(2000))));
  EXPECT_EQ(saved(), last.windows);
  ASSERT_TRUE(flushed(std::move(*handle)));
  // Nothing pending: it ends at once without a write.
  const int sleeps = clock->sleeps();
  EXPECT_TRUE(run(book->flush_pending_workspace(std::chrono::milliseconds(2000))));
  EXPECT_EQ(clock->sleeps(), sleeps);

  // A flush stuck behind a long vault operation: the bound ends the wait, without an error.
  std::promise<void> gate, inside;
  auto opened = gate.get_future().share();
  auto rt = async::core_runtime();
  ASSERT_TRUE(rt);
  auto busy = asio::co_spawn((*rt)->executor(), book->with_vault([opened, &inside](vault::storage::Storage&) -> vault::VaultResult<void> {
    inside.set_value();
    opened.wait();
    return {};
  }), asio::use_future);
  // The vault is held before the save, or its flush could write first.
  inside.get_future().wait();
  auto stuck = book->save_workspace(one_window("late"));
  ASSERT_TRUE(stuck);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(run(book->flush_pending_workspace(std::chrono::milliseconds(300))));
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
  gate.set_value();
  EXPECT_TRUE(busy.get());
  ASSERT_TRUE(flushed(std::move(*stuck)));
}

}  // namespace
}  // namespace korvane::core::hostbook
