/*
 * Runs the start-up step that turns an installation kind, a feed address and the stored state into
 * an update checker, or into none. Each test makes its own data and cache folders, may put an
 * update.json in place, and calls prepare, which drives the coroutine to its end on the core
 * runtime. The returned context is then inspected: whether a checker exists, whether the state was
 * unreadable, and which kind was settled on. Several tests call prepare repeatedly on one folder,
 * so the file left by one step is the input of the next.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "update/startup.h"
#include "update/tests/token_maker.h"

namespace korvane::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::entry_json;
using testing::feed_json;
using testing::make_token;

// Folders left under the same name are removed first, so a test that expects a first run does not
// find an old update.json.
fs::path temp(const char* name) {
  auto d = fs::path(::testing::TempDir()) / ("startup-" + std::string(name) + "-" + std::to_string(::getpid()));
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

UpdateContext prepare(const fs::path& data, const fs::path& cache, install::InstallKind kind,
                      std::string url = "https://updates.example/updates/v1/version") {
  auto rt = *async::core_runtime();
  // data, cache and url belong to this call and stay alive while the coroutine runs, because the
  // function returns only once the future is ready.
  auto fut = asio::co_spawn(rt->executor(), prepare_update_checker(*rt, data, cache, url, std::move(kind)),
                            asio::use_future);
  // A hang ends the whole test process after 30 seconds, since there is no context to return and
  // the coroutine may still be running.
  if (fut.wait_for(30s) != std::future_status::ready) std::abort();
  return fut.get();
}

install::InstallKind appimage(const fs::path& dir) { return install::AppImage{dir / "K.AppImage"}; }

TEST(UpdateStartup, AFirstRunBuildsACheckerWithANewState) {
  auto dir = temp("first");
  // Neither folder exists yet: a missing state file is an ordinary first run, not an unreadable
  // state.
  auto ctx = prepare(dir / "data", dir / "cache", appimage(dir));
  ASSERT_TRUE(ctx.checker);
  EXPECT_FALSE(ctx.state_unreadable);
  EXPECT_TRUE(ctx.checker->persistence());
  EXPECT_EQ(ctx.checker->settings().platform, "linux-appimage-x86_64");
  EXPECT_EQ(ctx.checker->settings().current_version.text, "1.0.0-beta.1");
  auto st = ctx.checker->status().get();
  EXPECT_EQ(st.version, 1u);  // published before anyone subscribes
  EXPECT_FALSE(st.value.available);
  // No feed is stored, so this date does not come from one; the feeds made by feed_json carry
  // 2032-06 instead.
  EXPECT_EQ(st.value.support, (SupportState{true, 2031, 12, false}));
  EXPECT_FALSE(fs::exists(dir / "data" / "update.json"));  // nothing written at start
}

TEST(UpdateStartup, TheStoredFeedIsVerifiedAgainWithoutTheNetwork) {
  auto dir = temp("stored");
  StoredUpdate s;
  // feed_json lists its entry under linux-x86_64 only. That is why the first run below uses a
  // Script installation, which maps to that platform, while an AppImage maps to
  // linux-appimage-x86_64.
  s.file = make_token(feed_json(5, entry_json("1.0.0")));
  fs::create_directories(dir / "data");
  ASSERT_TRUE(FileStateStore::save_now((dir / "data" / "update.json").string(), encode_state(s)));
  auto ctx = prepare(dir / "data", dir / "cache", install::Script{dir / "opt", "1.0.0-beta.1"});
  ASSERT_TRUE(ctx.checker);
  EXPECT_EQ(ctx.checker->settings().platform, "linux-x86_64");
  auto st = ctx.checker->status().get().value;
  // The stored entry 1.0.0 is newer than the running 1.0.0-beta.1, so it is offered straight from
  // the file.
  ASSERT_TRUE(st.available);
  EXPECT_EQ(st.available->version.text, "1.0.0");
  // Revoked since, or no longer verifying: no latest feed, nothing changed.
  s.revoked_kids = {"uk-test"};
  ASSERT_TRUE(FileStateStore::save_now((dir / "data" / "update.json").string(), encode_state(s)));
  auto revoked = prepare(dir / "data", dir / "cache", appimage(dir));
  EXPECT_FALSE(revoked.checker->latest_feed());
  s.revoked_kids.clear();
  // The last character becomes A, or B if it was A already, so the token is certain to differ. It
  // belongs to the footer, which the signature covers as well.
  s.file->back() = s.file->back() == 'A' ? 'B' : 'A';
  ASSERT_TRUE(FileStateStore::save_now((dir / "data" / "update.json").string(), encode_state(s)));
  EXPECT_FALSE(prepare(dir / "data", dir / "cache", appimage(dir)).checker->latest_feed());
}

TEST(UpdateStartup, ALaterFormatIsUsedButNeverWrittenAndAnUnreadableOneIsReported) {
  auto dir = temp("formats");
  fs::create_directories(dir / "data");
  std::ofstream(dir / "data" / "update.json") << R"({"v": 2, "automatic": true})";
  auto later = prepare(dir / "data", dir / "cache", appimage(dir));
  ASSERT_TRUE(later.checker);
  // A state with a higher format number is read, but persistence is off, so that a file written by
  // a later format is not overwritten with less than it held.
  EXPECT_FALSE(later.checker->persistence());
  EXPECT_EQ(later.checker->state().automatic, true);

  std::ofstream(dir / "data" / "update.json", std::ios::trunc) << "{not json";
  auto broken = prepare(dir / "data", dir / "cache", appimage(dir));
  // Without a checker, state_unreadable tells this case apart from a kind that takes no checker.
  // The file stays as it was until reset_state is called, after which start-up works again.
  EXPECT_FALSE(broken.checker);
  EXPECT_TRUE(broken.state_unreadable);
  std::ifstream f(dir / "data" / "update.json");
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(f)), {}), "{not json");  // left as it was
  ASSERT_TRUE(reset_state(dir / "data"));
  EXPECT_TRUE(prepare(dir / "data", dir / "cache", appimage(dir)).checker);
}

TEST(UpdateStartup, KindsAndSettingsThatTakeNoChecker) {
  auto dir = temp("kinds");
  for (install::InstallKind k : {install::InstallKind(install::Flatpak{}), install::InstallKind(install::SystemPackage{}),
                                 install::InstallKind(install::Other{})}) {
    // The flag must stay false here, because having no checker is the normal outcome for these
    // kinds.
    auto ctx = prepare(dir / "data", dir / "cache", k);
    EXPECT_FALSE(ctx.checker);
    EXPECT_FALSE(ctx.state_unreadable);
  }
  // Plain http to a host that is not the local machine is refused as a feed address.
  EXPECT_FALSE(prepare(dir / "data", dir / "cache", appimage(dir), "http://updates.example/v").checker);
  // A versioned installation inside the user's own folders is not updated by itself.
  for (fs::path root : {dir / "data", dir / "data" / "sub", dir}) {
    auto ctx = prepare(dir / "data", dir / "cache", install::Script{root, "1.0.0"});
    EXPECT_FALSE(ctx.checker) << root;
    EXPECT_TRUE(std::holds_alternative<install::Other>(ctx.kind)) << root;
  }
  fs::create_directories(dir / "data2");
  // "data2" begins with the same letters as "data" but is a separate folder, so it keeps its
  // checker.
  EXPECT_TRUE(prepare(dir / "data", dir / "cache", install::Script{dir / "data2", "1.0.0"}).checker);
}

}  // namespace
}  // namespace korvane::update
