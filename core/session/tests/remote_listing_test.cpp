// The remote pane's listing over OpenSSH's sftp-server: which folder it
// shows for a requested text, a last folder and the home fall-back, and the
// item counts of folders.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/io_context.hpp>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "common/async/cancel_wait.h"
#include "common/async/event.h"
#include "common/wire.h"
#include "core/session/files/remote_listing.h"
#include "sftp/proto/tests/sftp_server.h"
#include "testsupport/testsupport.h"

namespace korvane::core::session::files {
namespace {

namespace fs = std::filesystem;
namespace sb = sftp::browser;

// An exception that leaves the body is rethrown from the completion handler and so comes out of
// io.run() into the test, where gtest reports it; swallowed there, a broken body would pass.
// `body` is held by value until run() returns, so the lambda's captures outlive the coroutine.
void run(std::function<asio::awaitable<void>(asio::io_context&)> body) {
  asio::io_context io;
  asio::co_spawn(io, body(io), [](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
  });
  io.run();
}

// Null stands for a session that could not be opened, so callers must check the pointer before
// they use it.
asio::awaitable<std::shared_ptr<sb::Browser>> browser_on(asio::io_context& io) {
  auto stream = sftp::proto::testing::sftp_server_stream(io.get_executor(), false);
  auto b = co_await sb::Browser::open(std::move(stream), std::chrono::seconds(10), false);
  co_return b ? std::move(*b) : nullptr;
}

void touch(const fs::path& p) { std::ofstream(p) << "x"; }

// `visible` holds indexes into `entries`, so the result has the order the pane shows and leaves
// out entries that are filtered away.
std::vector<std::string> names(const sb::Listing& l) {
  std::vector<std::string> out;
  for (auto i : l.visible) out.push_back(l.entries[i].name);
  return out;
}

class RemoteListing : public ::testing::Test {
protected:
  void SetUp() override {
    KORVANE_REQUIRE_PEER(sftp::proto::testing::sftp_server_available(), "sftp-server");
    // The tree has what the listing rules need: a folder and a file to order, a dot file that must
    // stay out of the shown names, and a plain file that can be asked for as if it were a folder.
    fs::create_directories(tmp / "a folder" / "inner");
    touch(tmp / "a folder" / "f.txt");
    touch(tmp / "a folder" / ".hidden");
    touch(tmp / "plain.txt");
  }
  testsupport::TempDir tmp{"korvane-remote-listing"};
};

TEST_F(RemoteListing, ChoosesTheFolderAndSaysWhenItFellBack) {
  const std::string folder = (tmp / "a folder").string();
  const std::string missing = (tmp / "gone").string();
  struct Case {
    const char* what;
    RemoteListRequest req;
    std::string shown;  // "" for a failure; "~" for the home folder
    bool requested_unavailable, last_unavailable;
  };
  // The space is written as %20 here, so this case matches `folder` only if the request is
  // unescaped before it is looked up.
  std::string url = "file://localhost" + tmp.path().string() + "/a%20folder";
  const Case cases[] = {
      {"a requested folder", {folder, std::nullopt, false}, folder, false, false},
      {"a file URL with an escaped space", {url, std::nullopt, false}, folder, false, false},
      {"a requested folder wins over the last one", {folder, missing, true}, folder, false, false},
      {"a requested file is no folder: the last folder", {(tmp / "plain.txt").string(), folder, false}, folder, true, false},
      {"a URL with a query is refused", {"file://localhost" + folder + "?x", folder, false}, folder, true, false},
      {"a relative text is refused", {std::string("a folder"), folder, false}, folder, true, false},
      {"the last folder", {std::nullopt, folder, false}, folder, false, false},
      {"a last folder gone, with the fall-back: home", {std::nullopt, missing, true}, "~", false, true},
      {"a last folder gone, without it: a failure", {std::nullopt, missing, false}, "", false, false},
      {"a requested folder gone and the last gone: home", {missing, missing, true}, "~", true, true},
      {"nothing asked: home", {std::nullopt, std::nullopt, true}, "~", false, false},
  };
  run([&](asio::io_context& io) -> asio::awaitable<void> {
    auto b = co_await browser_on(io);
    // gtest's ASSERT macros use a plain return, which a coroutine may not contain, so the failure
    // is recorded and the body left by co_return.
    if (!b) {
      ADD_FAILURE() << "no browser";
      co_return;
    }
    for (const auto& c : cases) {
      auto r = co_await list_remote_on(b, c.req);
      if (c.shown.empty()) {
        EXPECT_FALSE(r) << c.what;
        if (!r) EXPECT_EQ(r.error().code, ErrorCode::remote_failed) << c.what;
        continue;
      }
      EXPECT_TRUE(r) << c.what;
      if (!r) continue;
      // Home is whatever the browser found on this server, so it is compared with the browser's
      // own value and not with a path fixed in the test.
      EXPECT_EQ(r->folder, c.shown == "~" ? b->home.text() : c.shown) << c.what;
      EXPECT_EQ(r->requested_unavailable, c.requested_unavailable) << c.what;
      EXPECT_EQ(r->last_folder_unavailable, c.last_unavailable) << c.what;
      EXPECT_EQ(r->browser, b) << c.what;
      // By name alone f.txt would come before inner; the expected order shows folders first, and
      // .hidden is missing from it.
      if (c.shown == folder) EXPECT_EQ(names(r->listing), (std::vector<std::string>{"inner", "f.txt"})) << c.what;
    }
  });
}

TEST_F(RemoteListing, CountsStopAtAThousandAndCountHiddenNames) {
  // Each pair is the number of files made and the count wanted: just under the limit, exactly on
  // it, and well over it, where 2500 files still give 1000.
  const std::pair<std::size_t, std::uint32_t> sizes[] = {{0, 0}, {999, 999}, {1000, 1000}, {2500, 1000}};
  for (const auto& [n, _] : sizes) {
    const auto d = tmp / ("n" + std::to_string(n));
    fs::create_directories(d);
    // Odd numbers get a leading dot. Of 999 files 499 are hidden, so a count that skipped them
    // would give 500 and fail.
    for (std::size_t i = 0; i < n; ++i) touch(d / ((i % 2 ? "." : "") + std::to_string(i)));
  }
  run([&](asio::io_context& io) -> asio::awaitable<void> {
    auto b = co_await browser_on(io);
    if (!b) {
      ADD_FAILURE() << "no browser";
      co_return;
    }
    auto permits = async::Semaphore::make(4);
    for (const auto& [n, want] : sizes) {
      auto path = sb::RemotePath::parse((tmp / ("n" + std::to_string(n))).string());
      auto got = co_await count_remote(b, permits, *path);
      EXPECT_EQ(got, std::optional<std::uint32_t>(want)) << n;
    }
    auto gone = sb::RemotePath::parse((tmp / "gone").string());
    // A folder that cannot be read gives no number, which keeps it apart from an empty one, whose
    // count is 0.
    EXPECT_EQ(co_await count_remote(b, permits, *gone), std::nullopt);
  });
}

// Holds the client's writes once it has sent `reads` READDIR requests, until
// released: a count is caught in the middle of its folder.
class HoldReads final : public ssh::proto::ByteStream {
public:
  HoldReads(std::unique_ptr<ssh::proto::ByteStream> inner, int reads) : inner_(std::move(inner)), left_(reads) {}
  asio::any_io_executor executor() override { return inner_->executor(); }
  asio::awaitable<std::size_t> read_some(std::span<std::uint8_t> buf, std::error_code& ec) override {
    co_return co_await inner_->read_some(buf, ec);
  }
  asio::awaitable<void> write_all(std::span<const std::uint8_t> buf, std::error_code& ec) override {
    // Walks the SFTP packets in the buffer: a four-byte big-endian length, then the type byte, so
    // a length of 9 puts the next packet 13 bytes on. This holds only if the buffer starts at a
    // packet boundary. With `left_` at 2 the first two READDIR requests pass and the third is
    // held; after that the counter is negative and nothing is held again.
    for (std::size_t at = 0; at + 5 <= buf.size(); at += 4 + wire::load_be32(buf.data() + at))
      if (buf[at + 4] == 12 && left_-- == 0) {
        held->set();
        co_await release->wait();
      }
    co_await inner_->write_all(buf, ec);
  }
  void close() override { inner_->close(); }
  // Shared, so that a test can keep both events after the stream itself has been moved into a
  // browser.
  std::shared_ptr<async::Event> held = async::Event::make(), release = async::Event::make();

private:
  std::unique_ptr<ssh::proto::ByteStream> inner_;
  int left_;
};

// The folders under `under` that a process holds open.
int open_folders(int pid, const fs::path& under) {
  int n = 0;
  std::error_code ec;
  // Each entry is a link to what the descriptor refers to. One closed between the listing and the
  // read sets `ec` and is skipped, and a process that is gone gives no entries, hence 0.
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    auto target = fs::read_symlink(e.path(), ec);
    if (!ec && target.string().starts_with(under.string()) && fs::is_directory(target, ec)) ++n;
  }
  return n;
}

// A count given up in the middle of reading its folder (the page moved on)
// leaves no folder open on the server; a count that ends by itself neither.
TEST_F(RemoteListing, ACountGivenUpHalfwayClosesItsFolderOnTheServer) {
  const auto d = tmp / "many";
  fs::create_directories(d);
  for (int i = 0; i < 3000; ++i) touch(d / std::to_string(i));
  run([&](asio::io_context& io) -> asio::awaitable<void> {
    int pid = -1;
    auto gate = std::make_unique<HoldReads>(sftp::proto::testing::sftp_server_stream(io.get_executor(), false, &pid), 2);
    // Copied now, because the next line gives the gate away.
    auto held = gate->held, release = gate->release;
    auto opened = co_await sb::Browser::open(std::move(gate), std::chrono::seconds(10), false);
    if (!opened) {
      ADD_FAILURE() << "no browser";
      co_return;
    }
    auto b = std::move(*opened);
    auto permits = async::Semaphore::make(4);
    auto path = sb::RemotePath::parse(d.string());
    Cancel cancel;
    auto done = async::Event::make();
    // Two levels: the outer one is empty when the wait was cancelled, the inner one when the count
    // itself had no answer.
    std::optional<std::optional<std::uint32_t>> got;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
      got = co_await async::unless_cancelled(count_remote(b, permits, *path), cancel);
      done->set();
    }, asio::detached);
    // Waiting for the event instead of a fixed time makes sure the count is in the middle of its
    // folder when it is cancelled.
    co_await held->wait();
    EXPECT_EQ(open_folders(pid, tmp.path()), 1);  // caught with its folder open
    cancel.cancel();
    // This has to finish while the third request is still held: giving up must not wait for the
    // server.
    co_await done->wait();
    EXPECT_EQ(got, std::nullopt);  // given up, not counted
    release->set();
    // The close goes out on its own; the server ends with nothing open.
    asio::steady_timer t(io);
    // Looks up to 500 times, 10 ms apart, so the close has about five seconds to reach the server.
    for (int i = 0; i < 500 && open_folders(pid, tmp.path()) > 0; ++i) {
      t.expires_after(std::chrono::milliseconds(10));
      co_await t.async_wait(asio::use_awaitable);
    }
    EXPECT_EQ(open_folders(pid, tmp.path()), 0);
    // A count to its end, on the same session: the full thousand, nothing left open.
    EXPECT_EQ(co_await count_remote(b, permits, *path), std::optional<std::uint32_t>(1000));
    EXPECT_EQ(open_folders(pid, tmp.path()), 0);
  });
}

}  // namespace
}  // namespace korvane::core::session::files
