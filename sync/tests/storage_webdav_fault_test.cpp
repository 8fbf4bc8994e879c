// The WebDAV back end against a small python server with the faults real
// servers show: conditions ignored, a close after every reply, error statuses
// with Retry-After, a redirect that must not be followed, a trickled body.
#include <algorithm>
#include <thread>

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "common/async/runtime.h"
#include "sync/storage/webdav.h"
#include "sync/storage/cancellable.h"
#include "sync/tests/fault_server.h"
#include "testsupport/testsupport.h"

namespace korvane::sync::storage {
namespace {

using K = StorageError::Kind;
namespace ts = korvane::testsupport;

std::vector<std::uint8_t> b(std::string_view s) { return {s.begin(), s.end()}; }

using test::FaultServer;

StorageResult<std::shared_ptr<WebDavBackend>> open_at(const std::string& url) {
  WebDavTarget t;
  t.url = url;
  t.user = "u";
  t.allow_http = true;
  return WebDavBackend::open_now(t, SecretString("p"), std::chrono::seconds(60));
}

TEST(WebDavFaults, ServerThatIgnoresConditionsIsCheckedFirst) {
  FaultServer server;
  ASSERT_GT(server.port(), 0);
  auto dav = open_at(server.url("/plain/"));
  ASSERT_TRUE(dav) << dav.error().display();
  EXPECT_FALSE((*dav)->capabilities().conditional_writes);
  auto v1 = (*dav)->write_now("a/b", b("one"), CreateOnly{});  // 201 without an ETag
  ASSERT_TRUE(v1) << v1.error().display();
  auto dup = (*dav)->write_now("a/b", b("two"), CreateOnly{});
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().kind, K::already_exists);
  auto v2 = (*dav)->write_now("a/b", b("two"), IfVersion{*v1});
  ASSERT_TRUE(v2);
  auto stale = (*dav)->write_now("a/b", b("three"), IfVersion{*v1});
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().kind, K::conflict);
  EXPECT_EQ((*dav)->read_now("a/b")->bytes, b("two"));
  // The listing's hrefs are full URLs with a percent-encoded path.
  auto list = (*dav)->list_now("a/");
  ASSERT_TRUE(list) << list.error().display();
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0], (ObjectInfo{"a/b", *v2, 3}));
  const std::string seen = server.requests();
  EXPECT_NE(seen.find("PUT /plain/korvane-vault/v1/.korvane-probe-"), std::string::npos);
  // Only the probe carries a condition; the writes after it rely on the version checks.
  std::size_t conditional = 0;
  for (std::size_t at = seen.find(" if-"); at != std::string::npos; at = seen.find(" if-", at + 1)) ++conditional;
  EXPECT_EQ(conditional, 2u) << seen;
}

TEST(WebDavFaults, CloseAfterEveryReplyStillWorks) {
  FaultServer server;
  auto dav = open_at(server.url("/close/"));
  ASSERT_TRUE(dav) << dav.error().display();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE((*dav)->write_now("k" + std::to_string(i), b("x"), Overwrite{}));
  auto list = (*dav)->list_now("");
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), 3u);
  EXPECT_GT((*dav)->connections_opened(), 5);
}

TEST(WebDavFaults, StatusesBecomeErrors) {
  FaultServer server;
  struct Case { std::string path; K kind; std::optional<std::uint64_t> retry; } cases[] = {
      {"/status/401/", K::unauthorized, {}}, {"/status/403/", K::denied, {}}, {"/status/413/", K::too_large, {}},
      {"/status/423/", K::unavailable, {}}, {"/status/507/", K::full, {}},
      {"/status/503/120/", K::unavailable, 120'000}, {"/status/503/%2B5/", K::unavailable, 5'000},
      {"/status/429/abc/", K::unavailable, {}},
  };
  for (const auto& c : cases) {
    auto dav = open_at(server.url(c.path));
    ASSERT_FALSE(dav) << c.path;
    EXPECT_EQ(dav.error().kind, c.kind) << c.path;
    EXPECT_EQ(dav.error().retry_after_ms, c.retry) << c.path;
  }
  // MKCOL takes a 301 as "exists"; the PUT's 301 is an error, and nobody went to /elsewhere.
  auto moved = open_at(server.url("/redirect/"));
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().display(), "storage failure: redirect");
  EXPECT_EQ(server.requests().find("/elsewhere"), std::string::npos);
  // Sent to another server: said with where it sends (no user info), not followed.
  auto offsite = open_at(server.url("/offsite/"));
  ASSERT_FALSE(offsite);
  EXPECT_EQ(offsite.error(), StorageError::redirected("https://elsewhere.example:8443"));
}

TEST(WebDavFaults, TrickledBodyArrivesAndTheLimitHolds) {
  FaultServer server;
  auto dav = open_at(server.url("/plain/"));
  ASSERT_TRUE(dav);
  DavRequest get{"GET", "/trickle/3000", {}, {}, 3000};
  auto whole = (*dav)->send(get);
  ASSERT_TRUE(whole) << whole.error().display();
  EXPECT_EQ(whole->body.size(), 3000u);
  get.limit = 2999;
  auto over = (*dav)->send(get);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), StorageError::answer_too_large()) << "an answer beyond the limit, not a full storage";
}

// A server that never answers a GET: the caller's cancel token ends the
// request within about a second, not after the head's 30 s, and the back end
// stays usable for the next run.
TEST(WebDavFaults, HungServerIsLeftWhenTheRunStops) {
  FaultServer server;
  auto opened = open_at(server.url("/hang/"));
  ASSERT_TRUE(opened) << opened.error().display();
  std::shared_ptr<StorageBackend> dav = *opened;
  auto rt = async::core_runtime();
  ASSERT_TRUE(rt);
  const auto start = std::chrono::steady_clock::now();
  Cancel cancel;
  std::thread canceller([cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cancel.cancel();
  });
  auto cancelled = asio::co_spawn((*rt)->executor(), cancellable(dav, dav->read("k"), cancel), asio::use_future).get();
  canceller.join();
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().kind, K::cancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  // A token cancelled before the call: the request is never sent.
  const auto gets = [&] {
    const std::string seen = server.requests();
    std::size_t n = 0;
    for (auto at = seen.find("GET "); at != std::string::npos; at = seen.find("GET ", at + 1)) ++n;
    return n;
  };
  const auto sent = gets();
  auto early = asio::co_spawn((*rt)->executor(), cancellable(dav, dav->read("k"), cancel), asio::use_future).get();
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().kind, K::cancelled);
  EXPECT_EQ(gets(), sent);
  auto fine = asio::co_spawn((*rt)->executor(), cancellable(dav, dav->write("k", b("x"), Overwrite{}), Cancel()),
                             asio::use_future).get();
  EXPECT_TRUE(fine) << (fine ? "" : fine.error().display());
}

// A server that goes quiet after the head: the back end's own limit ends the
// request (30 s without a frame) and says it ran out of time, never that it
// was cancelled.
TEST(WebDavFaults, AQuietServerIsOutOfTimeNotCancelled) {
  FaultServer server;
  auto opened = open_at(server.url("/plain/"));
  ASSERT_TRUE(opened) << opened.error().display();
  DavRequest get{"GET", "/quiet/", {}, {}, 100};
  auto r = (*opened)->send(get);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), StorageError::timed_out());
}

// Nothing listens: a refused connection is Unreachable, not retried.
TEST(WebDavFaults, UnreachableServerFailsFast) {
  auto dav = open_at("http://127.0.0.1:1/");
  ASSERT_FALSE(dav);
  EXPECT_EQ(dav.error().kind, K::unavailable);
}

// A listing naming entries that decode to ".." segments or a query: none is
// listed as a key, and no request goes anywhere but below the vault's folder.
TEST(WebDavFaults, ListedNamesThatLeaveTheFolderAreNeitherListedNorFollowed) {
  FaultServer server;
  ASSERT_GT(server.port(), 0);
  auto dav = open_at(server.url("/escape/"));
  ASSERT_TRUE(dav) << dav.error().display();
  ASSERT_TRUE((*dav)->write_now("a/b", b("one"), CreateOnly{}));
  auto list = (*dav)->list_now("");
  ASSERT_TRUE(list) << list.error().display();
  std::vector<std::string> keys;
  for (const auto& o : *list) keys.push_back(o.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"a/b"}));
  const std::string seen = server.requests();
  for (std::size_t at = 0; at < seen.size();) {
    const auto end = std::min(seen.find('\n', at), seen.size());
    const std::string line = seen.substr(at, end - at);
    at = end + 1;
    if (!line.starts_with("PROPFIND ")) continue;
    EXPECT_TRUE(line.starts_with("PROPFIND /escape/korvane-vault/v1/")) << line;
    EXPECT_EQ(line.find("/.."), std::string::npos) << line;
    EXPECT_EQ(line.find('?'), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace korvane::sync::storage
