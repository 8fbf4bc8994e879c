// How many transfers run at once is the vault's setting, as another device
// of the vault left it: with one, a selection of uploads goes up one file
// after another; every file arrives whole either way.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include "desktop/tests/acceptance/far_side.h"
#include "desktop/tests/acceptance/files_steps.h"
#include "desktop/tests/acceptance/sync_steps.h"

namespace korvane::acceptance {
namespace {

class FilesParallel : public ::testing::Test {
protected:
  void SetUp() override { KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root"); }
};

// The most files being written into `folder` at once by the server's
// processes (upload temporaries held open), sampled until stopped.
class WritersWatch {
public:
  WritersWatch(fs::path folder, uid_t uid) : folder_(std::move(folder)), uid_(uid), thread_([this] { run(); }) {}
  ~WritersWatch() { stop(); }
  int stop() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
    return peak_;
  }

private:
  // Distinct temporaries: one upload may hold its own more than once.
  std::set<std::string> open_now() const {
    std::set<std::string> open;
    std::error_code ec;
    for (const auto& proc : fs::directory_iterator("/proc", ec)) {
      struct stat st {};
      if (::stat(proc.path().c_str(), &st) != 0 || st.st_uid != uid_) continue;
      std::error_code fe;
      for (const auto& fd : fs::directory_iterator(proc.path() / "fd", fe)) {
        std::error_code le;
        const auto target = fs::read_symlink(fd.path(), le).string();
        if (!le && target.starts_with(folder_.string() + "/") && target.ends_with(".korvane-part")) open.insert(target);
      }
    }
    return open;
  }
  // One scan reads the processes one after another, so two temporaries it saw
  // may never have been open together; two seen in each of two scans in a row were.
  void run() {
    std::set<std::string> last;
    while (!done_) {
      auto now = open_now();
      int both = 0;
      for (const auto& t : now) both += int(last.count(t));
      peak_ = std::max(peak_.load(), both);
      last = std::move(now);
      std::this_thread::sleep_for(2ms);
    }
  }
  fs::path folder_;
  uid_t uid_;
  std::atomic<bool> done_ = false;
  std::atomic<int> peak_ = 0;
  std::thread thread_;
};

TEST_F(FilesParallel, OneAtATimeWhenTheVaultSaysOne) {
  KORVANE_REQUIRE_PEER(fs::exists(KORVANE_VAULT_SETTINGS), "the vault's settings writer");
  RemoteUser far;
  const fs::path folder = far.file("marker").parent_path() / "in";
  fs::create_directories(folder);
  give(folder, far.user());
  auto home = std::make_shared<Home>();
  std::string phrase;
  {
    Program p(World::get(), "files-slots-first", {.home = home});
    auto words = confirmed_phrase(p);
    ASSERT_TRUE(words) << p.report();
    phrase = *words;
    ASSERT_EQ(p.quit(), 0) << p.report();
  }
  auto set = ts::run_stdout({KORVANE_VAULT_SETTINGS, data_dir_of(*home).string(), "1"}, phrase + "\n");
  ASSERT_EQ(set.status, 0) << set.errors;

  const std::vector<std::string> names = {"one.bin", "two.bin", "three.bin"};
  for (const auto& n : names) ts::write_file(home->path() / n, random_bytes(24u << 20));
  Program p(World::get(), "files-slots", {.home = home});
  Session s{p, far};
  auto page = s.open("far-slots", folder, "one.bin");
  ASSERT_TRUE(page) << p.report();
  p.click(*row_named(*page, "local", names[0]));
  for (std::size_t i = 1; i < names.size(); ++i) {
    auto l = p.wait([&](const Look& m) { return row_named(m, "local", names[i]) != nullptr; }, names[i]);
    ASSERT_TRUE(l) << p.report();
    p.click_with(*row_named(*l, "local", names[i]), "ctrl");
  }
  auto sel = p.wait([](const Look& l) { return l.text("local-selection").starts_with("3 "); }, "three selected");
  ASSERT_TRUE(sel) << p.report();
  WritersWatch watch(folder, far.user().uid);
  p.click(*sel, "files-upload");
  auto done = p.wait([&](const Look& l) {
    auto t = transfers(l);
    return t.size() == 3 && std::all_of(t.begin(), t.end(), [](const auto& r) { return r.second == "Upload complete"; });
  }, "the three uploads", 180s);
  const int peak = watch.stop();
  ASSERT_TRUE(done) << p.report();
  EXPECT_EQ(peak, 1) << "uploads going at once";
  for (const auto& n : names) EXPECT_EQ(ts::read_file(folder / n), ts::read_file(home->path() / n)) << n;
  EXPECT_EQ(p.qml_warnings(), "");
}

}  // namespace
}  // namespace korvane::acceptance
