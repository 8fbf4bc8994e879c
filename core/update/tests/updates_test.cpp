// The calls behind the update controls, against a loopback feed served over
// HTTP by the scripted server and a package it serves.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "common/crypto/hash.h"
#include "common/text.h"
#include "core/update/updates.h"
#include "update/tests/feed_server.h"
#include "update/tests/token_maker.h"

namespace korvane::core::updates {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs a coroutine on the shared core runtime and blocks the test thread for its result. An
// exception thrown in the coroutine comes out of fut.get() here.
template <class T>
T run(asio::awaitable<T> a) {
  auto rt = *async::core_runtime();
  auto fut = asio::co_spawn(rt->executor(), std::move(a), asio::use_future);
  // Giving up after 60 seconds has to end the process: the coroutine would still be running on the
  // runtime, perhaps with references to locals of a test that had returned.
  if (fut.wait_for(60s) != std::future_status::ready) std::abort();
  return fut.get();
}

// The process id keeps parallel runs apart, and the folder is emptied first in case an earlier run
// had the same id.
fs::path temp(const char* name) {
  auto d = fs::path(::testing::TempDir()) / ("updates-" + std::string(name) + "-" + std::to_string(::getpid()));
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

// The steps share one checker and one state file, so their order matters: each expectation rests
// on the answer or feed accepted before it.
TEST(UpdateCalls, ConsentComesFirstAndAYesChecksTheFeed) {
  update::testing::Server server;
  auto dir = temp("consent");
  // The package and the feed that offers it, both on the loopback server.
  std::string package(4096, 'k');
  // The temporary stream closes at the end of the statement, so the whole package is on disk
  // before it is served.
  std::ofstream(dir / "korvane-1.0.0.AppImage", std::ios::binary) << package;
  auto digest = crypto::sha256(as_bytes(package));
  std::string hex = text::hex_lower(digest.data(), digest.size());
  std::string entry = R"({"version":"1.0.0","released_at":1,"security":false,"url":")" +
                      server.url("/file" + (dir / "korvane-1.0.0.AppImage").string()) + R"(","sha256":")" + hex +
                      R"(","size":4096,"notes_url":{"en":"https://u.example/notes"}})";
  // An AppImage reads the feed's AppImage channel.
  auto feed = [&](std::uint64_t seq) {
    // The replaced name is 12 characters long. If feed_json stopped using it, find would return
    // npos and replace would throw, so the test could not go on with the wrong channel.
    std::string f = update::testing::feed_json(seq, entry);
    f.replace(f.find("linux-x86_64"), 12, "linux-appimage-x86_64");
    return f;
  };
  // Sequence 3 becomes the stored mark that the later feeds, 4 and 2, are measured against.
  std::ofstream(dir / "version") << update::testing::make_token(feed(3));
  fs::path appimage = dir / "app" / "Korvane.AppImage";
  fs::create_directories(appimage.parent_path());
  std::ofstream(appimage) << "running";
  install::InstallKind kind = install::AppImage{appimage};

  auto ctx = run(update::prepare_update_checker(**async::core_runtime(), dir / "data", dir / "cache",
                                                server.url("/file" + (dir / "version").string()), kind));
  ASSERT_TRUE(ctx.checker);
  auto asked = run(start_check(ctx.checker, {}));
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->kind, update::DueCheck::Kind::not_asked);
  EXPECT_FALSE(ctx.checker->state().last_attempt_ms);  // no network before consent

  auto no = run(answer(ctx.checker, false, {}));
  ASSERT_TRUE(no);
  EXPECT_EQ(no->kind, update::DueCheck::Kind::disabled);
  // The refusal is remembered: a later start reports disabled, not not_asked.
  EXPECT_EQ(run(start_check(ctx.checker, {}))->kind, update::DueCheck::Kind::disabled);

  auto yes = run(answer(ctx.checker, true, {}));
  ASSERT_TRUE(yes) << static_cast<int>(yes.error().kind);
  ASSERT_EQ(yes->kind, update::DueCheck::Kind::completed);
  ASSERT_TRUE(yes->update);
  EXPECT_EQ(yes->update->version.text, "1.0.0");
  // The answer and the accepted feed are in the file.
  auto stored = update::FileStateStore::load_now((dir / "data" / "update.json").string());
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->automatic, true);
  EXPECT_EQ((*stored)->last_seq, 3u);
  // The check just completed counts as the last one, so a start right after it does not check
  // again.
  EXPECT_EQ(run(start_check(ctx.checker, {}))->kind, update::DueCheck::Kind::not_due);

  // The offered AppImage comes down beside the running one, executable.
  auto progress = std::make_shared<update::DownloadProgress>();
  auto got = run(download(ctx.checker, *yes->update, kind, progress, {}));
  ASSERT_EQ(got.kind, update::DownloadOutcome::Kind::downloaded) << (got.error ? static_cast<int>(got.error->kind) : -1);
  EXPECT_EQ(got.path, appimage.parent_path() / "korvane-1.0.0.AppImage");
  EXPECT_EQ(progress->received.load(), 4096u);
  EXPECT_EQ(fs::status(got.path).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);

  // A token changed by one byte is refused, and so is an older feed.
  std::string token = update::testing::make_token(feed(4));
  // An 'A' becomes 'B' and any other character becomes 'A', so the byte changes whatever it was.
  // The feed carries sequence 4, above the stored 3, so its age cannot be the reason for the
  // refusal.
  token[20] = token[20] == 'A' ? 'B' : 'A';
  std::ofstream(dir / "version", std::ios::trunc) << token;
  auto forged = run(check_now(ctx.checker, {}));
  ASSERT_FALSE(forged);
  EXPECT_EQ(forged.error().code(), ErrorCode::data_integrity);
  // This token is intact, and only its sequence is wrong: 2 is below the accepted 3, which gives
  // rollback instead of an integrity error.
  std::ofstream(dir / "version", std::ios::trunc) << update::testing::make_token(feed(2));
  auto older = run(check_now(ctx.checker, {}));
  ASSERT_FALSE(older);
  EXPECT_EQ(older.error().kind, update::CheckError::Kind::rollback);
}

}  // namespace
}  // namespace korvane::core::updates
