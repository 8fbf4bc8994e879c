// Opening a browser: what the server's VERSION, limits and home answer make of
// it, against OpenSSH's sftp-server and a scripted server; handles that are
// closed exactly once.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "sftp/browser/tests/fixture.h"

namespace korvane::sftp::browser {
namespace {

using proto::testing::FakeServer;
using proto::testing::Request;
using namespace std::chrono_literals;
using K = BrowserError::Kind;
using Ext = std::vector<std::pair<std::string, std::string>>;

// Runs twice against the real server: first with its extensions, then with them stripped and a
// small pipeline, where each feature must be off and the depth falls from 32 to 4.
TEST(BrowserOpen, OpensshServer) {
  KORVANE_REQUIRE_PEER(proto::testing::sftp_server_available(), "OpenSSH sftp-server");
  testing::with_sftp_server([](std::shared_ptr<Browser> b) -> asio::awaitable<void> {
    EXPECT_TRUE(b->posix_rename && b->statvfs && b->fsync && b->lsetstat && b->expand_path);
    EXPECT_TRUE(b->limits && b->limits->max_read_length && b->limits->max_packet_length);
    EXPECT_EQ(b->home.text(), std::filesystem::current_path().string());
    EXPECT_EQ(b->depth(), 32u);
    co_return;
  });
  testing::with_sftp_server(
      [](std::shared_ptr<Browser> b) -> asio::awaitable<void> {
        EXPECT_FALSE(b->posix_rename || b->statvfs || b->fsync || b->lsetstat || b->expand_path);
        EXPECT_FALSE(b->limits);
        EXPECT_EQ(b->depth(), 4u);
        co_return;
      },
      {.strip_extensions = true, .small_pipeline = true});
}

// A scripted server: VERSION with `ext`, the limits reply `limits`, the home `home`.
struct Script {
  // The defaults describe a plain version 3 server without extensions, so each case sets only what
  // it is about.
  std::uint32_t version = 3;
  Ext ext;
  std::optional<Bytes> limits_reply;  // EXTENDED_REPLY data; none: a STATUS failure
  std::vector<std::string> home{"/home/u"};
  // A pointer because the script is passed by value; a counter inside would count in a copy.
  int* limits_requests = nullptr;
  void operator()(FakeServer& s, const Request& r) const {
    if (r.type == proto::Type::init) return s.send(FakeServer::version(version, ext));
    // The extension's name is not looked at: an extended request of any name is counted and gets
    // the limits answer.
    if (r.type == proto::Type::extended) {
      if (limits_requests) ++*limits_requests;
      if (!limits_reply) return s.send(FakeServer::status(r.id, proto::kFailure));
      return s.send(FakeServer::frame(proto::Type::extended_reply, r.id, [&](wire::Writer& w) { w.raw(*limits_reply); }));
    }
    if (r.type == proto::Type::realpath) {
      std::vector<proto::NameEntry> names;
      for (const auto& h : home) names.push_back({h, h, {}});
      return s.send(FakeServer::names(r.id, names));
    }
    s.send(FakeServer::status(r.id, proto::kOpUnsupported));
  }
};

// Each value takes 8 bytes: four values and an `extra` of 8 make 40 bytes, three values make 24,
// too short for a limits reply.
Bytes limits_bytes(std::vector<std::uint64_t> v, std::size_t extra = 0) {
  Bytes b;
  wire::Writer w(b);
  for (auto x : v) w.u64(x);
  b.resize(b.size() + extra, 0);
  return b;
}

// Opens a browser against the script and returns it after the run. The io_context is local, so the
// result may be used for its values only, not for further requests.
BrowserResult<std::shared_ptr<Browser>> open_with(Script script) {
  asio::io_context io;
  auto server = FakeServer::start(io, script);
  // Starts as a failure, so a run that ends early cannot pass for an opened browser.
  BrowserResult<std::shared_ptr<Browser>> out = fail(K::io);
  testing::run_io(io, [&]() -> asio::awaitable<void> {
    out = co_await Browser::open(server->client_stream(), 5s, false);
    // Keep only the values: the session ends with the run.
    if (out) (*out)->session.reset();
  });
  return out;
}

TEST(BrowserOpen, VersionExtensionsAndLimits) {
  int asked = 0;
  // An extension counts only at the version the browser knows: here just fsync has the right one.
  auto b = open_with({.ext = {{"statvfs@openssh.com", "1"}, {"posix-rename@openssh.com", "2"},
                              {"limits@openssh.com", "2"}, {"fsync@openssh.com", "1"}},
                      .limits_requests = &asked});
  ASSERT_TRUE(b);
  EXPECT_FALSE((*b)->statvfs) << "statvfs needs version 2";
  EXPECT_FALSE((*b)->posix_rename);
  EXPECT_TRUE((*b)->fsync);
  EXPECT_FALSE((*b)->limits);
  EXPECT_EQ(asked, 0) << "limits version 2 is not asked for";

  // The values are the largest packet, read and write, then the open handles.
  auto zero = open_with({.ext = {{"limits@openssh.com", "1"}}, .limits_reply = limits_bytes({34000, 0, 65536, 0}, 8)});
  ASSERT_TRUE(zero) << "bytes past the first 32 are ignored";
  ASSERT_TRUE((*zero)->limits);
  EXPECT_EQ((*zero)->limits->max_packet_length, 34000u);
  EXPECT_FALSE((*zero)->limits->max_read_length) << "0 is absent";
  EXPECT_EQ((*zero)->limits->max_write_length, 65536u);

  struct Refused {
    const char* what;
    Script script;
    K kind;
  };
  // Bad limits are an io error, a bad version or home a protocol error. The long home has 4097
  // bytes, one more than kMaxRemotePath allows. The home with NUL gives its length of 4, since the
  // literal would otherwise end at the NUL.
  const std::vector<Refused> refused{
      {"version 4", {.version = 4}, K::protocol},
      {"short limits", {.ext = {{"limits@openssh.com", "1"}}, .limits_reply = limits_bytes({1, 2, 3})}, K::io},
      {"limits refused", {.ext = {{"limits@openssh.com", "1"}}}, K::io},
      {"relative home", {.home = {"home"}}, K::protocol},
      {"two homes", {.home = {"/a", "/b"}}, K::protocol},
      {"empty home", {.home = {""}}, K::protocol},
      {"long home", {.home = {"/" + std::string(4096, 'h')}}, K::protocol},
      {"home with NUL", {.home = {std::string("/a\0b", 4)}}, K::protocol},
  };
  for (const auto& r : refused) {
    auto got = open_with(r.script);
    EXPECT_FALSE(got) << r.what;
    if (!got) {
      EXPECT_EQ(got.error().kind, r.kind) << r.what;
    }
  }
  // A home of "/" is accepted, although RemotePath::parse() refuses that text.
  auto root = open_with({.home = {"/"}});
  ASSERT_TRUE(root);
  EXPECT_EQ((*root)->home.text(), "/");
}

// The caller of the request step stops waiting while OPEN is in flight: the
// OPEN still completes and its handle is closed; an explicitly closed
// handle is not closed again.
TEST(BrowserRequest, HandlesAreClosedOnceAndNeverLeak) {
  std::vector<std::string> closes;
  // Id of the first OPEN, kept unanswered so that its caller gives up first.
  std::optional<std::uint32_t> held_open;
  int opens = 0;
  auto script = [&](FakeServer& s, const Request& r) {
    if (r.type == proto::Type::open) {
      ++opens;
      if (opens == 1) {
        held_open = r.id;  // answered with the next request
        return;
      }
      return s.send(FakeServer::handle(r.id, "h" + std::to_string(opens)));
    }
    // An OPEN returns above, so the held answer goes out with the first request of another type
    // after the race; closing "h2" is such a request.
    if (held_open) {
      s.send(FakeServer::handle(*held_open, "h1"));
      held_open.reset();
    }
    if (r.type == proto::Type::close) {
      closes.emplace_back(r.reader().text());
      return s.send(FakeServer::status(r.id, proto::kOk));
    }
    // What is left, such as the opening handshake, is answered by a default script.
    Script{}(s, r);
  };
  testing::with_fake_server(script, [&](std::shared_ptr<Browser> b) -> asio::awaitable<void> {
    using namespace asio::experimental::awaitable_operators;
    auto ex = co_await asio::this_coro::executor;
    asio::steady_timer t(ex, 50ms);
    auto path = *RemotePath::parse("/f");
    // The OPEN gets no answer, so the 50 ms timer wins (index 1) and the wait for the request is
    // cancelled while the server still holds it.
    auto raced = co_await (b->request(path, false) || t.async_wait(asio::use_awaitable));
    EXPECT_EQ(raced.index(), 1u);
    auto second = co_await b->request(path, false);  // releases the held OPEN too
    EXPECT_TRUE(second);
    auto closed = co_await second->close();
    EXPECT_TRUE(closed);
    EXPECT_FALSE(second->handle()) << "a taken handle is gone";
    { auto dropped = std::move(*second); }  // closes nothing more
    // The CLOSE of "h1" is sent in the background with nobody to await it; the pause lets it reach
    // the script before the session ends.
    asio::steady_timer settle(ex, 100ms);
    co_await settle.async_wait(asio::use_awaitable);
  });
  // The two closes may arrive in either order. Comparing the whole list also catches a handle
  // closed twice, as in "h1", "h2", "h2".
  std::sort(closes.begin(), closes.end());
  EXPECT_EQ(closes, (std::vector<std::string>{"h1", "h2"}));
}

}  // namespace
}  // namespace korvane::sftp::browser
