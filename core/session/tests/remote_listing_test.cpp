// The remote pane's listing over OpenSSH's sftp-server: which folder it
// shows for a requested text, a last folder and the home fall-back, and the
// item counts of folders.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "core/session/files/remote_listing.h"
#include "sftp/proto/tests/sftp_server.h"
#include "testsupport/testsupport.h"

namespace korvane::core::session::files {
namespace {

namespace fs = std::filesystem;
namespace sb = sftp::browser;

void run(std::function<asio::awaitable<void>(asio::io_context&)> body) {
  asio::io_context io;
  asio::co_spawn(io, body(io), [](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
  });
  io.run();
}

asio::awaitable<std::shared_ptr<sb::Browser>> browser_on(asio::io_context& io) {
  auto stream = sftp::proto::testing::sftp_server_stream(io.get_executor(), false);
  auto b = co_await sb::Browser::open(std::move(stream), std::chrono::seconds(10), false);
  co_return b ? std::move(*b) : nullptr;
}

void touch(const fs::path& p) { std::ofstream(p) << "x"; }

std::vector<std::string> names(const sb::Listing& l) {
  std::vector<std::string> out;
  for (auto i : l.visible) out.push_back(l.entries[i].name);
  return out;
}

class RemoteListing : public ::testing::Test {
protected:
  void SetUp() override {
    KORVANE_REQUIRE_PEER(sftp::proto::testing::sftp_server_available(), "sftp-server");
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
      EXPECT_EQ(r->folder, c.shown == "~" ? b->home.text() : c.shown) << c.what;
      EXPECT_EQ(r->requested_unavailable, c.requested_unavailable) << c.what;
      EXPECT_EQ(r->last_folder_unavailable, c.last_unavailable) << c.what;
      EXPECT_EQ(r->browser, b) << c.what;
      if (c.shown == folder) EXPECT_EQ(names(r->listing), (std::vector<std::string>{"inner", "f.txt"})) << c.what;
    }
  });
}

TEST_F(RemoteListing, CountsStopAtAThousandAndCountHiddenNames) {
  const std::pair<std::size_t, std::uint32_t> sizes[] = {{0, 0}, {999, 999}, {1000, 1000}, {2500, 1000}};
  for (const auto& [n, _] : sizes) {
    const auto d = tmp / ("n" + std::to_string(n));
    fs::create_directories(d);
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
    EXPECT_EQ(co_await count_remote(b, permits, *gone), std::nullopt);
  });
}

}  // namespace
}  // namespace korvane::core::session::files
