// The WebDAV back end against a real Apache mod_dav, over HTTP and HTTPS:
// its traps (a weak ETag just after a write, PUT replies without an ETag,
// 409 under a missing collection, MKCOL 405), one kept connection, and the
// certificate from untrusted to pinned to changed.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include <gtest/gtest.h>

#include "sync/storage/webdav.h"
#include "testsupport/webdav_server.h"

namespace korvane::sync::storage {
namespace {

using K = StorageError::Kind;
using testsupport::WebDavOptions;
using testsupport::WebDavServer;

// Runs the WebDAV back end against an Apache that each test starts for itself, save the setup
// test, which only parses settings and needs no server. A test prepares a target with target_of,
// opens the back end on it, and then checks written keys through read, list and remove, or sends
// raw requests where it needs a limit or header of its own. Control over the server comes through
// its extra configuration, and what really went over the wire is judged by the connection count
// and, in one test, by Apache's access log. The certificate test carries a fingerprint from the
// first refusal to a pin, and then to a server that presents another certificate.
std::vector<std::uint8_t> b(std::string_view s) { return {s.begin(), s.end()}; }

// The configured URL names a collection below the share, as on most servers.
WebDavTarget target_of(const WebDavServer& s) {
  const auto base = s.root_dir() / "dav-base";
  std::filesystem::create_directories(base);
  if (const passwd* pw = ::getpwnam("www-data")) {
    // A fatal assertion cannot be used here, since the function returns a value; the failure is
    // recorded and the test goes on.
    if (::chown(base.c_str(), pw->pw_uid, pw->pw_gid) != 0) ADD_FAILURE() << "chown " << base;
  }
  WebDavTarget t;
  // There is no slash at the end on purpose: client_setup adds it, so the base path still names a
  // collection.
  t.url = s.url() + "dav-base";
  t.user = s.user();
  t.allow_http = true;
  return t;
}

StorageResult<std::shared_ptr<WebDavBackend>> open(const WebDavServer& s, WebDavTarget t) {
  return WebDavBackend::open_now(t, SecretString(s.password()), std::chrono::seconds(60));
}

std::vector<std::string> sorted_keys(const std::vector<ObjectInfo>& v) {
  std::vector<std::string> out;
  for (const auto& i : v) out.push_back(i.key);
  std::sort(out.begin(), out.end());
  return out;
}

// A macro rather than a function, because GTEST_SKIP returns from the function it stands in; it
// has to end the test itself before a server is constructed.
#define NEED_APACHE() \
  if (!WebDavServer::available()) GTEST_SKIP() << "Apache with mod_dav is not installed (or not root)"

TEST(WebDavSetup, UrlsCredentialsAndIntervals) {
  WebDavTarget t;
  t.user = "u";
  // Spaces around the URL and the query are dropped, the host keeps its capitals, and the path
  // gains a closing slash. The pin is brought to lower case, so later comparisons need not care
  // how it was typed.
  t.url = "  https://Example.org:8443/remote.php/dav?x=1 ";
  t.pinned_certificate = "ABCDEF";
  auto s = client_setup(t, SecretString("p"), std::chrono::seconds(5));
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->secure);
  EXPECT_EQ(s->host, "Example.org");
  EXPECT_EQ(s->port, 8443);
  EXPECT_EQ(s->authority, "Example.org:8443");
  EXPECT_EQ(s->base_path, "/remote.php/dav/");
  EXPECT_EQ(s->pinned, "abcdef");
  EXPECT_EQ(s->authorization.view(), "Basic dTpw");
  // The interval is held between 30 and 3600 seconds: 5 becomes 30 here, and 9000 becomes 3600
  // below.
  EXPECT_EQ(s->poll_interval, std::chrono::seconds(30));
  // An IPv6 literal loses its brackets in host; a missing port means 443 for https, and a missing
  // path means the root.
  t.url = "https://[::1]";
  s = client_setup(t, SecretString("p"), std::chrono::seconds(9000));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->host, "::1");
  EXPECT_EQ(s->port, 443);
  EXPECT_EQ(s->base_path, "/");
  EXPECT_EQ(s->poll_interval, std::chrono::seconds(3600));

  // Plain HTTP is allowed in every row but the first, so an invalid_path there comes from the URL
  // itself: wrong or missing scheme, empty host, user info, a port outside 1 to 65535, or a space.
  struct Case { const char* url; bool allow_http; K kind; } bad[] = {
      {"http://host/", false, K::insecure_http}, {"ftp://host/", true, K::invalid_path},
      {"host/dav", true, K::invalid_path}, {"https:///dav", true, K::invalid_path},
      {"https://user@host/", true, K::invalid_path}, {"https://host:0/", true, K::invalid_path},
      {"https://host:99999/", true, K::invalid_path}, {"https://ho st/", true, K::invalid_path},
  };
  for (const auto& c : bad) {
    t.url = c.url;
    t.allow_http = c.allow_http;
    auto r = client_setup(t, SecretString("p"), std::chrono::seconds(60));
    ASSERT_FALSE(r) << c.url;
    EXPECT_EQ(r.error().kind, c.kind) << c.url;
  }
  // The expected times fit 30 s plus one millisecond for each 100 bytes, rounded down: 59,999,999
  // bytes give 599,999 ms on top of 30,000.
  EXPECT_EQ(response_timeout(0), std::chrono::milliseconds(30'000));
  EXPECT_EQ(response_timeout(1'000'000), std::chrono::milliseconds(40'000));
  EXPECT_EQ(response_timeout(59'999'999), std::chrono::milliseconds(629'999));
  EXPECT_EQ(response_timeout(60'000'000), std::chrono::milliseconds(630'000));
}

TEST(WebDavBackend, ApacheHonoursConditionsAndItsTrapsAreHandled) {
  NEED_APACHE();
  testsupport::TempDir log_dir("korvane-davlog");
  WebDavOptions o;
  // In Apache's log format %k is the number of earlier requests on the same connection, so a line
  // ending in 0 marks a new connection. It stands last to make that easy to search for.
  o.extra_config = {"LogFormat \"%m %U %>s %k\" korvane", "CustomLog " + (log_dir.path() / "access").string() + " korvane"};
  WebDavServer server(o);
  auto opened = open(server, target_of(server));
  ASSERT_TRUE(opened) << opened.error().display() << server.log();
  auto dav = *opened;
  EXPECT_TRUE(dav->capabilities().conditional_writes);
  EXPECT_FALSE(dav->capabilities().local_store);
  const auto root = server.root_dir() / "dav-base" / "korvane-vault" / "v1";
  EXPECT_TRUE(std::filesystem::is_directory(root));
  // Opening tries out the server's conditions with an object of its own; nothing of that may
  // remain in the vault's folder.
  for (const auto& e : std::filesystem::directory_iterator(root))
    ADD_FAILURE() << "left behind: " << e.path();

  // A nested key: the PUT meets 409, the collections are made, the PUT goes again.
  auto v1 = dav->write_now("log/dev/1.json", b("one"), CreateOnly{});
  ASSERT_TRUE(v1) << v1.error().display();
  auto read = dav->read_now("log/dev/1.json");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->bytes, b("one"));
  EXPECT_FALSE(read->version->starts_with("W/"));
  auto dup = dav->write_now("log/dev/1.json", b("two"), CreateOnly{});
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().kind, K::already_exists);

  // Right after the write Apache reports a weak tag that fails If-Match; the
  // version is still ours, so the write goes through.
  auto v2 = dav->write_now("log/dev/1.json", b("two"), IfVersion{*v1});
  ASSERT_TRUE(v2) << v2.error().display();
  auto stale = dav->write_now("log/dev/1.json", b("three"), IfVersion{*v1});
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().kind, K::conflict);
  // A condition on a version cannot hold for an object that does not exist, so this is a conflict
  // and not not_found.
  auto absent = dav->write_now("log/dev/none", b("x"), IfVersion{*v1});
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().kind, K::conflict);
  EXPECT_EQ(dav->read_now("log/dev/1.json")->bytes, b("two"));

  ASSERT_TRUE(dav->write_now("meta.json", b("{}"), Overwrite{}));
  ASSERT_TRUE(dav->write_now("log/dev2/a", b("a"), Overwrite{}));
  ASSERT_TRUE(dav->write_now("snap/a/b/deep", b("deep"), Overwrite{}));  // below the listed depth
  auto all = dav->list_now("");
  ASSERT_TRUE(all) << all.error().display();
  // Keys of up to three segments are found, while snap/a/b/deep has four and is left out. The keys
  // are sorted first, so the test does not depend on the listing's order.
  EXPECT_EQ(sorted_keys(*all), (std::vector<std::string>{"log/dev/1.json", "log/dev2/a", "meta.json"}));
  for (const auto& i : *all)
    if (i.key == "log/dev/1.json") {
      EXPECT_EQ(i.size, 3u);
      // The listing and a read must name the same version, or a caller comparing the two would see
      // a change where there is none.
      EXPECT_EQ(i.version, dav->read_now(i.key)->version);
    }
  auto logs = dav->list_now("log/dev/");
  ASSERT_TRUE(logs);
  EXPECT_EQ(sorted_keys(*logs), (std::vector<std::string>{"log/dev/1.json"}));

  auto missing = dav->read_now("log/nothing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, K::not_found);
  EXPECT_TRUE(dav->remove_now("log/dev/1.json"));
  // Removing is repeatable: the second call finds nothing and still succeeds.
  EXPECT_TRUE(dav->remove_now("log/dev/1.json"));
  auto bad = dav->read_now("../etc");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, K::invalid_path);

  // Everything above went over one connection: only the first request had
  // no earlier one on its connection.
  EXPECT_EQ(dav->connections_opened(), 1);
  // Both dav and opened hold a share of the back end, so letting go of one alone would keep it
  // alive while the log is read.
  dav.reset();
  opened->reset();
  const std::string access = testsupport::read_file(log_dir.path() / "access");
  std::size_t fresh = 0;
  for (std::size_t at = access.find(" 0\n"); at != std::string::npos; at = access.find(" 0\n", at + 1)) ++fresh;
  EXPECT_EQ(fresh, 1u) << access;
  // The weak-tag trap was met: a conditional PUT refused with 412.
  EXPECT_NE(access.find("PUT /dav-base/korvane-vault/v1/log/dev/1.json 412"), std::string::npos) << access;
}

TEST(WebDavBackend, CredentialsAndPlainHttp) {
  NEED_APACHE();
  WebDavServer server;
  auto t = target_of(server);
  auto wrong = WebDavBackend::open_now(t, SecretString("not-the-password"), std::chrono::seconds(60));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().kind, K::unauthorized);
  // The same target is used again, so only the switch for plain HTTP differs from the attempt
  // above.
  t.allow_http = false;
  auto plain = open(server, t);
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().kind, K::insecure_http);
}

TEST(WebDavBackend, KeptConnectionClosedByTheServerIsReplaced) {
  NEED_APACHE();
  WebDavOptions o;
  o.extra_config = {"KeepAliveTimeout 1"};
  WebDavServer server(o);
  auto dav = open(server, target_of(server));
  ASSERT_TRUE(dav) << dav.error().display();
  ASSERT_TRUE((*dav)->write_now("k", b("before"), Overwrite{}));
  // Longer than the one second of KeepAliveTimeout, so Apache has closed the idle connection
  // before the next write. That write needs a second connection, which the count at the end
  // confirms.
  std::this_thread::sleep_for(std::chrono::milliseconds(1600));
  auto v = (*dav)->write_now("k", b("after"), CreateOnly{});
  ASSERT_FALSE(v);  // the object exists: not our own first write coming back
  EXPECT_EQ(v.error().kind, K::already_exists);
  EXPECT_EQ((*dav)->read_now("k")->bytes, b("before"));
  EXPECT_EQ((*dav)->connections_opened(), 2);
}

TEST(WebDavBackend, ResponseBodyLimitIsExact) {
  NEED_APACHE();
  WebDavServer server;
  auto dav = open(server, target_of(server));
  ASSERT_TRUE(dav);
  ASSERT_TRUE((*dav)->write_now("blob", std::vector<std::uint8_t>(1000, 'x'), Overwrite{}));
  // The request goes out below the key interface, so the path must carry the root itself. The last
  // field is the body limit, and it is inclusive: 1000 bytes pass at 1000 and fail at 999.
  DavRequest get{"GET", (*dav)->root_path() + "blob", {}, {}, 1000};
  auto exact = (*dav)->send(get);
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->body.size(), 1000u);
  get.limit = 999;
  auto over = (*dav)->send(get);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind, K::too_large);
  // A line break in a header value would start a new header line on the wire, so send refuses the
  // request.
  DavRequest bad_header{"GET", (*dav)->root_path() + "blob", {{"x-a", "line\r\nbreak"}}, {}, 1000};
  auto refused = (*dav)->send(bad_header);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, K::invalid_path);
  // A failed request is not kept: the next one connects anew and works.
  EXPECT_TRUE((*dav)->read_now("blob"));
}

TEST(WebDavBackend, CertificateUntrustedThenPinnedThenChanged) {
  NEED_APACHE();
  WebDavOptions o;
  o.https = true;
  WebDavServer server(o);
  auto t = target_of(server);
  t.allow_http = false;
  auto untrusted = open(server, t);
  ASSERT_FALSE(untrusted);
  ASSERT_EQ(untrusted.error().kind, K::untrusted_certificate) << untrusted.error().display();
  EXPECT_EQ(untrusted.error().fingerprint, server.certificate_sha256());

  // The pin is given in capitals to show that a fingerprint in either case matches.
  std::string upper = server.certificate_sha256();
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  t.pinned_certificate = upper;
  auto pinned = open(server, t);
  ASSERT_TRUE(pinned) << pinned.error().display();
  ASSERT_TRUE((*pinned)->write_now("x", b("over tls"), Overwrite{}));
  EXPECT_EQ((*pinned)->read_now("x")->bytes, b("over tls"));

  WebDavServer other(o);  // a second certificate
  auto t2 = target_of(other);
  // The pin belongs to the first server. With a pin set, a mismatch is certificate_changed and
  // carries both fingerprints; without one, as above, it is untrusted_certificate with only the
  // fingerprint presented.
  t2.pinned_certificate = server.certificate_sha256();
  auto changed = WebDavBackend::open_now(t2, SecretString(other.password()), std::chrono::seconds(60));
  ASSERT_FALSE(changed);
  ASSERT_EQ(changed.error().kind, K::certificate_changed) << changed.error().display();
  EXPECT_EQ(changed.error().pinned, server.certificate_sha256());
  EXPECT_EQ(changed.error().presented, other.certificate_sha256());
}

}  // namespace
}  // namespace korvane::sync::storage
