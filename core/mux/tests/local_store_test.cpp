// The manager's load and save of the device-local state, over a file store on
// disk that can be made to fail.
#include "core/mux/local_store.h"
#include "core/mux/session_records.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace korvane::core::multiplexer {
namespace {

namespace fs = std::filesystem;

constexpr const char* kHost = "01890a5d-ac96-774b-bcce-b302099a8057";
constexpr std::int64_t kNow = 1'800'000'000'000;

template <class T>
T run(asio::awaitable<T> op) {
  asio::io_context io;
  std::optional<T> out;
  asio::co_spawn(io, std::move(op), [&](std::exception_ptr e, T v) {
    if (e) std::rethrow_exception(e);
    out.emplace(std::move(v));
  });
  io.run();
  return std::move(*out);
}

// "mux.json" in a directory of its own, written whole through a rename.
struct DiskFile {
  fs::path dir = fs::temp_directory_path() / ("korvane-mux-local-" + std::to_string(::getpid()));
  bool fail_load = false, fail_save = false;
  int loads = 0, saves = 0;

  DiskFile() { fs::create_directories(dir); }
  ~DiskFile() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  fs::path path() const { return dir / "mux.json"; }
  std::string text() const {
    std::ifstream in(path(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  void write(const std::string& text) const {
    std::ofstream(dir / "mux.json.tmp", std::ios::binary) << text;
    fs::rename(dir / "mux.json.tmp", path());
  }
  LocalStateFile file() {
    LocalStateFile f;
    f.load = [this]() -> asio::awaitable<Result<std::optional<LocalStateFile::Bytes>>> {
      ++loads;
      if (fail_load) co_return fail_core(ErrorCode::local_io);
      if (!fs::exists(path())) co_return std::nullopt;
      const auto t = text();
      co_return LocalStateFile::Bytes(t.begin(), t.end());
    };
    f.save = [this](LocalStateFile::Bytes bytes) -> asio::awaitable<Result<void>> {
      ++saves;
      if (fail_save) co_return fail_core(ErrorCode::local_io);
      write(std::string(bytes.begin(), bytes.end()));
      co_return Result<void>{};
    };
    return f;
  }
};

ManagerState fresh_state() {
  return ManagerState{[] { return kNow; }, [] { return std::string("req"); }};
}

TEST(LocalStoreTest, LoadedOncePrunedAndEveryClientRecordedThroughTheManager) {
  DiskFile disk;
  // On disk: a discovery a day past 30 days old and one client of today.
  mux::LocalState before;
  mux::MuxDiscovery old;
  old.host_id = kHost;
  old.at = kNow - mux::kLocalStateMaxAgeMs - 86'400'000;
  before.hosts[kHost].discovery = old;
  EXPECT_TRUE(before.add_own_client(kHost, mux::OwnClient{"client-1", 10, 7, 0}, kNow - 1000));
  disk.write(before.to_json());

  auto state = fresh_state();
  auto file = disk.file();
  EXPECT_TRUE(run(ensure_local_loaded(state, file, kNow)));
  EXPECT_TRUE(run(ensure_local_loaded(state, file, kNow)));
  EXPECT_EQ(disk.loads, 1);
  // Attaching with the same client again keeps one entry of it; a new client
  // is added. Each attach is saved, with the session it attached.
  EXPECT_TRUE(run(mark_attached(state, file, {}, kHost, "tmux:1:$1", mux::OwnClient{"client-1", 10, 7, 0})));
  EXPECT_TRUE(run(mark_attached(state, file, {}, kHost, "tmux:1:$1", mux::OwnClient{"client-2", 11, 7, 0})));
  EXPECT_EQ(disk.loads, 1);
  EXPECT_EQ(disk.saves, 2);
  const auto after = mux::LocalState::from_json(disk.text());
  ASSERT_EQ(after.hosts.count(kHost), 1u);
  const auto& host = after.hosts.at(kHost);
  EXPECT_FALSE(host.discovery);  // pruned at load
  ASSERT_EQ(host.own_clients.size(), 2u);
  EXPECT_EQ(host.own_clients[0].name, "client-1");
  EXPECT_EQ(host.own_clients[1].name, "client-2");
  EXPECT_EQ(host.last_attached_key, "tmux:1:$1");
}

TEST(LocalStoreTest, NoFileOrAnUnusableOneIsTheEmptyState) {
  for (const std::optional<std::string> text : {std::optional<std::string>{}, std::optional<std::string>{"not json"},
                                                std::optional<std::string>{R"({"schema":2,"hosts":{}})"}}) {
    DiskFile disk;
    if (text) disk.write(*text);
    auto state = fresh_state();
    auto file = disk.file();
    EXPECT_TRUE(run(ensure_local_loaded(state, file, kNow)));
    EXPECT_TRUE(state.local_loaded());
    EXPECT_EQ(state.local_text(), mux::LocalState{}.to_json()) << text.value_or("(none)");
  }
}

TEST(LocalStoreTest, FailuresAreReturnedAndTheNextNeedTriesAgain) {
  DiskFile disk;
  mux::LocalState before;
  EXPECT_TRUE(before.add_own_client(kHost, mux::OwnClient{"kept", 1, 2, 0}, kNow));
  disk.write(before.to_json());
  auto state = fresh_state();
  auto file = disk.file();
  // Before any load a change is refused and a save writes nothing over the file.
  EXPECT_FALSE(state.update_local(
      [](mux::LocalState& s) { return s.add_own_client(kHost, mux::OwnClient{"early", 9, 2, 0}, kNow); }));
  EXPECT_TRUE(run(save_local_state(state, file)));
  EXPECT_EQ(disk.saves, 0);
  EXPECT_EQ(disk.text(), before.to_json());
  // A read failure leaves the state unloaded: nothing is recorded over the file's content.
  disk.fail_load = true;
  auto r = run(mark_attached(state, file, {}, kHost, "tmux:1:$1", mux::OwnClient{"new", 3, 2, 0}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().key, "core.local_io");
  EXPECT_FALSE(state.local_loaded());
  EXPECT_EQ(disk.saves, 0);
  // Then a save failure: the change stays in memory and the next save writes it.
  disk.fail_load = false;
  disk.fail_save = true;
  r = run(mark_attached(state, file, {}, kHost, "tmux:1:$1", mux::OwnClient{"new", 3, 2, 0}));
  ASSERT_FALSE(r);
  EXPECT_EQ(mux::LocalState::from_json(disk.text()).hosts.at(kHost).own_clients.size(), 1u);
  disk.fail_save = false;
  EXPECT_TRUE(run(save_local_state(state, file)));
  const auto after = mux::LocalState::from_json(disk.text()).hosts.at(kHost).own_clients;
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0].name, "kept");
  EXPECT_EQ(after[1].name, "new");
}

}  // namespace
}  // namespace korvane::core::multiplexer
