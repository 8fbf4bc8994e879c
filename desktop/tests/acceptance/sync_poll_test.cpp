// A device looks at its sync target again by itself, on the target's poll
// interval, right after its target was first set or it joined the vault: the
// shared folder is read again with no input in the window.
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "desktop/tests/acceptance/desk.h"
#include "desktop/tests/acceptance/sync_steps.h"

namespace korvane::acceptance {
namespace {

using namespace std::chrono_literals;

// Opens of the shared folder's directories and files, as the storage side sees them.
class FolderReads {
public:
  explicit FolderReads(const fs::path& root) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ < 0) return;
    inotify_add_watch(fd_, root.c_str(), IN_OPEN);
    for (const auto& e : fs::recursive_directory_iterator(root))
      if (e.is_directory()) inotify_add_watch(fd_, e.path().c_str(), IN_OPEN);
  }
  ~FolderReads() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  void drain() { (void)read_some(0ms); }
  // True when anything under the folder is opened within `limit`.
  bool opened_within(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (read_some(std::max(left, 1ms))) return true;
    }
    return false;
  }

private:
  bool read_some(std::chrono::milliseconds wait) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
    alignas(inotify_event) char buf[8192];
    bool any = false;
    while (read(fd_, buf, sizeof buf) > 0) any = true;
    return any;
  }
  int fd_;
};

class SyncPoll : public ::testing::Test {
protected:
  void SetUp() override { KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root"); }
};

// The folder's poll interval is 15 s; 45 s allows a loaded machine.
constexpr auto kPollSeen = 45s;

TEST_F(SyncPoll, AFirstTargetAndAJoinedDeviceBothPollTheFolderWithoutInput) {
  ts::TempDir share("korvane-sync-poll");
  auto home_a = std::make_shared<Home>(), home_b = std::make_shared<Home>();
  std::string phrase;
  {
    Program a(World::get(), "poll-a", {.home = home_a});
    auto words = confirmed_phrase(a);
    ASSERT_TRUE(words) << a.report();
    phrase = *words;
    ASSERT_TRUE(open_sync(a) && send_folder(a, share.path())) << a.report();
    ASSERT_TRUE(a.wait([&](const Look& l) {
      return l.text("sync-message") == "Sync is set up." && holds(files_in(share.path()), "meta.json") &&
             !l.shown("wait-layer");
    }, "the first vault in the folder", 60s))
        << a.report();
    std::this_thread::sleep_for(3s);
    FolderReads reads(share.path());
    ASSERT_TRUE(reads.ok());
    reads.drain();
    EXPECT_TRUE(reads.opened_within(kPollSeen)) << "the first device never looked at its new target again";
    EXPECT_EQ(a.quit(), 0);
  }
  {
    Program b(World::get(), "poll-b", {.home = home_b});
    ASSERT_TRUE(open_settings_sync(b)) << b.report();
    ASSERT_TRUE(send_folder(b, share.path())) << b.report();
    ASSERT_TRUE(join_by_words(b, phrase)) << b.report();
    ASSERT_TRUE(b.wait([](const Look& l) {
      return l.text("sync-message") == "This device has joined your vault." && l.shown("sync-device-1") &&
             !l.shown("wait-layer");
    }, "joined", 90s))
        << b.report();
    std::this_thread::sleep_for(3s);
    FolderReads reads(share.path());
    ASSERT_TRUE(reads.ok());
    reads.drain();
    EXPECT_TRUE(reads.opened_within(kPollSeen)) << "the joined device never looked at the folder again";
    EXPECT_EQ(b.quit(), 0);
  }
}

}  // namespace
}  // namespace korvane::acceptance
