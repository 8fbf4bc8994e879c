/*
 * Puts a private Apache WebDAV server through plain and conditional writes and a listing, over
 * http and https. curl adds the server's own arguments and splits the reply, strong_etag waits for
 * a tag that If-Match can use, and exercise runs the whole sequence on one note.txt. The order
 * within exercise matters: the tag must belong to the text that the matching write replaces.
 */
#include "testsupport/webdav_server.h"

#include <cctype>

using namespace korvane::testsupport;

namespace {
// curl ARGS..., returning "<body>\n<status>" split apart.
struct Reply {
  // Stays 0 when curl itself fails or its output holds no newline.
  int status = 0;
  // Holds the response headers as well, since "-D -" sends them to stdout.
  std::string body;
  std::string all;
};

Reply curl(const WebDavServer& s, std::vector<std::string> extra) {
  auto argv = s.curl_args();
  argv.insert(argv.end(), {"-D", "-", "-w", "\n%{http_code}"});
  argv.insert(argv.end(), extra.begin(), extra.end());
  auto r = run(argv);
  Reply out;
  out.all = r.output;
  // The last newline is the one that -w adds before the code, so newlines in the body do no harm:
  // "a\nb\n201" gives the body "a\nb" and the status 201.
  auto nl = r.output.rfind('\n');
  if (r.status == 0 && nl != std::string::npos) {
    out.status = std::atoi(r.output.c_str() + nl + 1);
    out.body = r.output.substr(0, nl);
  }
  return out;
}

// Polls with HEAD requests for up to 5 seconds. The result is empty if no tag was seen; a tag that
// stays weak comes back without its W/.
std::string strong_etag(const WebDavServer& s, const std::string& url) {
  // Right after a write Apache hands out a weak ETag for about a second.
  std::string tag;
  wait_until(
      [&] {
        auto h = curl(s, {"-I", url});
        // Header names may come in either case. Lower-casing keeps the length, so positions found
        // in lower also fit h.body, where the tag's own case is kept.
        std::string lower = h.body;
        for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        auto at = lower.find("\netag: ");
        if (at == std::string::npos) return false;
        // "\netag: " is 7 characters long, so the value starts at at + 7 and ends before the line
        // break.
        auto end = h.body.find_first_of("\r\n", at + 7);
        std::string value = h.body.substr(at + 7, end - at - 7);
        bool weak = value.starts_with("W/");
        tag = weak ? value.substr(2) : value;
        return !weak;
      },
      std::chrono::seconds(5), std::chrono::milliseconds(100));
  return tag;
}

void exercise(const WebDavServer& s) {
  std::string url = s.url() + "note.txt";
  auto put = curl(s, {"-X", "PUT", "--data-binary", "first", url});
  EXPECT_EQ(put.status, 201) << put.all << s.log();

  // Bypasses curl() so that the server's own arguments, credentials included, are not sent; -k is
  // needed for the self-signed certificate.
  auto noauth = run({"curl", "-sS", "-k", "-o", "/dev/null", "-w", "%{http_code}", url});
  EXPECT_EQ(noauth.output, "401");

  auto find = curl(s, {"-X", "PROPFIND", "-H", "Depth: 1", "--data",
                       "<?xml version=\"1.0\"?><D:propfind xmlns:D=\"DAV:\"><D:prop><D:getetag/></D:prop></D:propfind>",
                       s.url()});
  EXPECT_EQ(find.status, 207) << find.all;
  EXPECT_NE(find.body.find("note.txt"), std::string::npos) << find.body;
  EXPECT_NE(find.body.find("getetag"), std::string::npos) << find.body;

  std::string tag = strong_etag(s, url);
  ASSERT_FALSE(tag.empty());
  auto stale = curl(s, {"-X", "PUT", "-H", "If-Match: \"not-the-tag\"", "--data-binary", "lost", url});
  EXPECT_EQ(stale.status, 412) << stale.all;
  auto match = curl(s, {"-X", "PUT", "-H", "If-Match: " + tag, "--data-binary", "second", url});
  EXPECT_EQ(match.status, 204) << match.all;
  // "*" matches whatever version exists, and the note does exist, so the write is refused.
  auto none = curl(s, {"-X", "PUT", "-H", "If-None-Match: *", "--data-binary", "x", url});
  EXPECT_EQ(none.status, 412) << none.all;
  EXPECT_EQ(read_file(s.root_dir() / "note.txt"), "second");
}
}  // namespace

TEST(WebDavServer, HttpPutPropfindIfMatch) {
  KORVANE_REQUIRE_PEER(WebDavServer::available() && find_program("curl"), "apache2, htpasswd, openssl, curl (as root)");
  WebDavServer s;
  RecordProperty("startup_ms", static_cast<int>(s.startup_time().count()));
  EXPECT_TRUE(s.url().starts_with("http://127.0.0.1:"));
  exercise(s);
}

TEST(WebDavServer, HttpsWithSelfSignedP256) {
  KORVANE_REQUIRE_PEER(WebDavServer::available() && find_program("curl"), "apache2, htpasswd, openssl, curl (as root)");
  WebDavOptions o;
  o.https = true;
  WebDavServer s(o);
  RecordProperty("startup_ms", static_cast<int>(s.startup_time().count()));
  EXPECT_TRUE(s.url().starts_with("https://127.0.0.1:"));
  EXPECT_EQ(s.certificate_sha256().size(), 64u);
  auto text = run({"openssl", "x509", "-in", s.certificate_pem().string(), "-noout", "-text"});
  EXPECT_NE(text.output.find("prime256v1"), std::string::npos) << text.output;
  EXPECT_NE(text.output.find("IP Address:127.0.0.1"), std::string::npos) << text.output;
  EXPECT_NE(text.output.find("CA:FALSE"), std::string::npos) << text.output;
  exercise(s);
}

TEST(WebDavServer, FailedStartShowsTheLog) {
  KORVANE_REQUIRE_PEER(WebDavServer::available(), "apache2, htpasswd, openssl (as root)");
  WebDavOptions o;
  o.extra_config = {"NoSuchDirective on"};
  try {
    WebDavServer s(o);
    FAIL() << "apache started with a bad config";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("NoSuchDirective"), std::string::npos) << e.what();
  }
}
