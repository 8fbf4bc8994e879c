/*
 * Checks the HTTPS transport against a local test server: the request it sends, how it treats
 * statuses, redirects and size limits, which addresses it refuses, its time limits and its
 * certificate checks. Most calls go through fetch, which runs the blocking form with a sink in
 * memory and returns the outcome together with whatever the sink received. The last test also runs
 * the coroutine form.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "update/tests/feed_server.h"
#include "update/transport.h"

namespace korvane::update {
namespace {

using namespace std::chrono_literals;
using K = CheckError::Kind;

using testing::Server;

// The body is kept beside the result even on failure, so a test can see what had already reached
// the sink when the error came.
struct Fetch {
  CheckResult<void> result;
  std::string body;
};

// The default limit of 65,536 bytes is the one the size cases are built around.
Fetch fetch(HttpsTransport& t, const std::string& url, std::uint64_t limit = 65536, Cancel c = {}) {
  MemorySink sink;
  auto r = t.fetch_now(url, limit, sink, c);
  return {r, sink.body};
}

std::shared_ptr<HttpsTransport> transport(TransportLimits limits = {}) {
  return std::make_shared<HttpsTransport>("korvane/1.0.0-beta.1", limits);
}

TEST(UpdateTransport, SendsExactlyHostAndUserAgent) {
  Server s;
  auto t = transport();
  auto f = fetch(*t, s.url("/echo?x=1"));
  ASSERT_TRUE(f.result) << static_cast<int>(f.result.error().kind) << " " << f.result.error().status;
  // The whole request is compared, so any further header the transport added would fail the test.
  // The Host line includes the port.
  EXPECT_EQ(f.body, "GET /echo?x=1 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.port()) +
                        "\r\nUser-Agent: korvane/1.0.0-beta.1\r\n\r\n");
}

TEST(UpdateTransport, StatusesRedirectsAndLimits) {
  Server s;
  auto t = transport();
  struct Case { std::string path; std::optional<CheckError> error; std::string body; std::uint64_t limit = 65536; };
  // Sizes run up to the limit and one byte past it, with a plain, a chunked and a declared length.
  // In the chunked case 65,536 is a multiple of 4,096, so 65,536 bytes arrive before the one byte
  // too many is refused. The /loc paths carry the redirect target percent-encoded: a path from the
  // root is followed, while a relative one, one starting with two slashes, or one on another plain
  // http host is an internal error. Five redirects are followed, a sixth is not.
  std::vector<Case> cases = {
      {"/ok/65536", std::nullopt, std::string(65536, 'a')},
      {"/ok/65537", CheckError::of(K::too_large), ""},
      {"/chunked/65537", CheckError::of(K::too_large), std::string(65536 - 65536 % 4096, 'b')},
      {"/chunked/10000", std::nullopt, std::string(10000, 'b')},
      {"/cl/65537", CheckError::of(K::too_large), ""},
      {"/cl/+65537", CheckError::of(K::too_large), ""},
      {"/status/204", CheckError::http(204), ""},
      {"/status/304", CheckError::http(304), ""},
      {"/status/404", CheckError::http(404), ""},
      {"/status/302", CheckError::http(302), ""},
      {"/loc/%2Fredir%2F0", std::nullopt, "done"},
      {"/loc/redir", CheckError::of(K::internal), ""},
      {"/loc/%2F%2F127.0.0.1%2Fredir%2F0", CheckError::of(K::internal), ""},
      {"/loc/http%3A%2F%2Fupdates.example%2Fx", CheckError::of(K::internal), ""},
      {"/redir/5", std::nullopt, "done"},
      {"/redir/6", CheckError::of(K::too_many_redirects), ""},
      {"/broken-chunk", CheckError::of(K::network), "abcde"},
  };
  for (const auto& c : cases) {
    auto f = fetch(*t, s.url(c.path), c.limit);
    if (c.error) {
      ASSERT_FALSE(f.result) << c.path;
      EXPECT_EQ(f.result.error(), *c.error) << c.path << " got " << static_cast<int>(f.result.error().kind);
    } else {
      EXPECT_TRUE(f.result) << c.path << " " << static_cast<int>(f.result.error().kind);
    }
    // The sink never gets more than the limit, nor the chunk that crossed it.
    EXPECT_LE(f.body.size(), c.limit) << c.path;
    // For an error with an empty expected body the contents are not compared; only the limit above
    // applies. The broken chunk shows that a failed fetch can leave bytes in the sink, here
    // "abcde", so a body counts only together with a successful result.
    if (!c.body.empty() || !c.error.has_value()) EXPECT_EQ(f.body, c.body) << c.path;
  }
}

TEST(UpdateTransport, RefusedAddressesNeverConnect) {
  auto t = transport();
  // These addresses fail as internal, not as network errors, which shows that the address itself
  // is the reason. They cover plain http to a host that is not loopback, a trailing dot after
  // localhost, user information, a fragment, a space, a backslash, another scheme, a control
  // character and an empty host.
  for (const char* url : {"http://updates.example/v", "http://localhost./v", "https://u@updates.example/v",
                          "https://updates.example/v#x", "https://updates.example/a b", "https://updates.example/a\\b",
                          "ftp://updates.example/v", "https://updates.example/\x01", "https:///v"})
    EXPECT_EQ(fetch(*t, url).result.error().kind, K::internal) << url;
  // A cancel that fired before the call is reported as cancelled, although the address is valid.
  Cancel fired;
  fired.cancel();
  EXPECT_EQ(fetch(*t, "https://updates.example/v", 10, fired).result.error().kind, K::cancelled);
  // Nothing listens here.
  EXPECT_EQ(fetch(*t, "http://127.0.0.1:1/v").result.error().kind, K::network);
}

TEST(UpdateTransport, AStalledBodyAndAStalledHandshakeAreNetworkFailures) {
  // Both limits are cut to one second, so the test does not have to wait for the defaults. One
  // server stalls within the body, the other never answers the TLS handshake.
  TransportLimits quick;
  quick.frame_s = 1;
  quick.connect_s = 1;
  Server s;
  auto t = transport(quick);
  auto stalled = fetch(*t, s.url("/stall"));
  EXPECT_EQ(stalled.result.error().kind, K::network);
  Server silent({"--silent"});
  EXPECT_EQ(fetch(*t, silent.url("/v", true)).result.error().kind, K::network);
}

TEST(UpdateTransport, HttpsTrustsOnlyWhatTheSystemTrusts) {
  std::string dir = ::testing::TempDir() + "/update-tls-" + std::to_string(::getpid());
  std::string cmd = "mkdir -p " + dir + " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 "
                    "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -addext basicConstraints=critical,CA:FALSE "
                    "-keyout " + dir + "/key.pem -out " + dir + "/cert.pem 2>/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  Server s({"--tls", dir + "/cert.pem", dir + "/key.pem"});
  // The system's roots do not know this certificate.
  auto plain = transport();
  // A certificate that is not trusted counts as a remote error, unlike the stalled handshake
  // above, which is a network error.
  EXPECT_EQ(fetch(*plain, s.url("/ok/5", true)).result.error().kind, K::remote);
  // A test build may trust it, as a loopback feed for tests is served.
  ::setenv("KORVANE_UPDATE_CA", (dir + "/cert.pem").c_str(), 1);
  // The variable has to be set before the transport is constructed. It is removed again before the
  // fetch, which still succeeds, so the choice is made once per transport.
  auto trusting = transport();
  ::unsetenv("KORVANE_UPDATE_CA");
  auto f = fetch(*trusting, s.url("/ok/5", true));
  ASSERT_TRUE(f.result) << static_cast<int>(f.result.error().kind);
  EXPECT_EQ(f.body, "aaaaa");
  // The async form runs on the blocking pool and comes back.
  MemorySink sink;
  // The sink is declared before the coroutine starts and is read only after the future has
  // delivered its result, so the two threads do not use it at the same time.
  auto rt = *async::core_runtime();
  auto fut = asio::co_spawn(rt->executor(), trusting->fetch(s.url("/ok/7", true), 100, sink, {}), asio::use_future);
  ASSERT_EQ(fut.wait_for(20s), std::future_status::ready);
  EXPECT_TRUE(fut.get());
  EXPECT_EQ(sink.body, "aaaaaaa");
}

}  // namespace
}  // namespace korvane::update
