// Reading WebDAV replies: versions from entity tags, status codes as errors,
// percent-decoding and multistatus bodies as real servers write them.
#include <gtest/gtest.h>

#include "sync/storage/dav_reply.h"

namespace korvane::sync::storage {
namespace {

using K = StorageError::Kind;

// Equal tags must compare equal however a server spells them: blanks and the weak mark go, missing
// quotes are added. An empty tag ends as a bare pair of quotes, not as an empty string.
TEST(DavReply, EntityTagsBecomeOneVersion) {
  struct Case { const char* in; const char* out; } cases[] = {
      {"\"abc\"", "\"abc\""}, {"abc", "\"abc\""}, {"W/\"abc\"", "\"abc\""}, {"  \"abc\" \t", "\"abc\""},
      {"", "\"\""}, {"W/", "\"\""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_etag(c.in), c.out) << c.in;

  // etag wins over oc-etag even when it is the weak one of the two.
  EXPECT_EQ(reply_version({{"etag", "W/\"1\""}, {"oc-etag", "\"2\""}}), "\"1\"");
  EXPECT_EQ(reply_version({{"oc-etag", "2"}}), "\"2\"");
  // One control or non-ASCII byte voids the whole version instead of being stripped; a tab inside
  // the quotes is let through.
  EXPECT_EQ(reply_version({{"etag", "\"a\x01\""}}), std::nullopt);
  EXPECT_EQ(reply_version({{"etag", "\"a\xC3\xA9\""}}), std::nullopt);
  EXPECT_EQ(reply_version({{"etag", "\"a\tb\""}}), "\"a\tb\"");
  EXPECT_EQ(reply_version({}), std::nullopt);
}

TEST(DavReply, StatusCodesMapToErrors) {
  // 507 lies inside the 5xx range that otherwise reads as unavailable, so it has to be told apart
  // from it; 500 and 599 probe the ends of that range. A status without a kind of its own, even
  // 200, falls to other.
  struct Case { int status; K kind; } cases[] = {
      {401, K::unauthorized}, {403, K::denied}, {404, K::not_found}, {413, K::too_large}, {507, K::full},
      {423, K::unavailable}, {429, K::unavailable}, {500, K::unavailable}, {599, K::unavailable},
      {301, K::other}, {412, K::other}, {200, K::other},
  };
  for (const auto& c : cases) EXPECT_EQ(status_error(c.status, {}).kind, c.kind) << c.status;
  EXPECT_EQ(status_error(418, {}).message, "HTTP 418");
  // A redirect is said as such, with the origin it names when it names one.
  EXPECT_EQ(status_error(301, {}), StorageError::redirected(""));
  EXPECT_EQ(status_error(307, {{"location", "/other/"}}), StorageError::redirected(""));
  // Scheme, host and port keep their letter case. The me:pw login is cut along with path, query
  // and fragment, so a password in a redirect does not reach the error.
  EXPECT_EQ(status_error(308, {{"location", " HTTPS://me:pw@Cloud.example:444/dav?x#y "}}),
            StorageError::redirected("HTTPS://Cloud.example:444"));
  // A missing or malformed scheme, an empty host, or a control or non-ASCII byte in the host
  // yields an empty origin, not a partial one.
  struct Origin { std::string_view location, origin; } origins[] = {
      {"https://h", "https://h"}, {"//h/x", ""}, {"://h", ""}, {"ht tp://h", ""}, {"https://", ""},
      {"https://h\x01/", ""}, {"https://\xc3\xa9.example/", ""},
  };
  for (const auto& o : origins) EXPECT_EQ(redirect_origin(o.location), o.origin) << o.location;

  // Seconds become milliseconds and saturate instead of wrapping: 18446744073709551 times 1000
  // still fits 64 bits, one second more does not and gives UINT64_MAX. The date form of the header
  // leaves no delay.
  struct Retry { const char* value; std::optional<std::uint64_t> ms; } retries[] = {
      {"120", 120'000}, {" +5 ", 5'000}, {"abc", std::nullopt}, {"-5", std::nullopt}, {"++5", std::nullopt},
      {"5s", std::nullopt}, {"", std::nullopt}, {"99999999999999999999999", UINT64_MAX},
      {"18446744073709551", 18446744073709551000ull}, {"18446744073709552", UINT64_MAX}, {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
  };
  for (const auto& r : retries)
    EXPECT_EQ(status_error(503, {{"retry-after", r.value}}).retry_after_ms, r.ms) << r.value;
  EXPECT_EQ(status_error(404, {{"retry-after", "5"}}).retry_after_ms, std::nullopt);
}

TEST(DavReply, PercentDecoding) {
  EXPECT_EQ(percent_decode("/a%20b/%2f%2F"), "/a b///");
  EXPECT_EQ(percent_decode("/caf%C3%A9"), "/caf\xC3\xA9");
  EXPECT_EQ(percent_decode("plain"), "plain");
  // The first four are cut short or hold a non-hex digit. The last three are well-formed escapes
  // whose bytes are not UTF-8: a lone lead byte, a byte UTF-8 does not use, and an overlong slash.
  for (const char* bad : {"%", "%2", "%zz", "a%g0", "%C3", "%FF", "%C0%AF"})
    EXPECT_EQ(percent_decode(bad), std::nullopt) << bad;
}

// D and lp1 are bound to the same namespace, so elements must match by namespace, not by prefix.
// The first response also carries an empty length under a 404 status.
constexpr const char* kApache = R"(<?xml version="1.0" encoding="utf-8"?>
<D:multistatus xmlns:D="DAV:" xmlns:ns0="DAV:">
<D:response xmlns:lp1="DAV:" xmlns:lp2="http://apache.org/dav/props/">
<D:href>/dav/korvane-vault/v1/</D:href>
<D:propstat>
<D:prop>
<lp1:resourcetype><D:collection/></lp1:resourcetype>
<lp1:getetag>"1000-5f2"</lp1:getetag>
</D:prop>
<D:status>HTTP/1.1 200 OK</D:status>
</D:propstat>
<D:propstat>
<D:prop>
<D:getcontentlength/>
</D:prop>
<D:status>HTTP/1.1 404 Not Found</D:status>
</D:propstat>
</D:response>
<D:response xmlns:lp1="DAV:">
<D:href>/dav/korvane-vault/v1/meta.json</D:href>
<D:propstat>
<D:prop>
<lp1:resourcetype/>
<lp1:getcontentlength>42</lp1:getcontentlength>
<lp1:getetag>W/"2a-5f3"</lp1:getetag>
</D:prop>
<D:status>HTTP/1.1 200 OK</D:status>
</D:propstat>
</D:response>
</D:multistatus>
)";

TEST(DavReply, MultistatusAsServersWriteIt) {
  auto apache = read_multistatus(kApache);
  ASSERT_TRUE(apache) << apache.error().display();
  ASSERT_EQ(apache->size(), 2u);
  // The empty length from the 404 block leaves the size unset; it is not read as zero.
  EXPECT_EQ((*apache)[0], (DavEntry{"/dav/korvane-vault/v1/", true, std::nullopt, "\"1000-5f2\""}));
  EXPECT_EQ((*apache)[1], (DavEntry{"/dav/korvane-vault/v1/meta.json", false, 42, "\"2a-5f3\""}));

  // A propstat without a status still counts, as in the first case. The href comes back undecoded,
  // so %20 survives. A d:collection inside x:resourcetype marks no collection, since its parent
  // must be a DAV element too. A bad entity tag costs the entry its version, not its place in the
  // list.
  struct Case { const char* name; std::string body; DavEntry entry; } cases[] = {
      {"lower-case prefix",
       R"(<d:multistatus xmlns:d="DAV:"><d:response><d:href>/x</d:href><d:propstat><d:prop><d:getetag>"e"</d:getetag><d:getcontentlength>7</d:getcontentlength></d:prop></d:propstat></d:response></d:multistatus>)",
       {"/x", false, 7, "\"e\""}},
      {"default namespace",
       R"(<multistatus xmlns="DAV:"><response><href>/y/</href><propstat><prop><resourcetype><collection/></resourcetype></prop><status>HTTP/1.1 200 OK</status></propstat></response></multistatus>)",
       {"/y/", true, std::nullopt, std::nullopt}},
      {"CDATA and references",
       R"(<d:multistatus xmlns:d="DAV:"><d:response><d:href><![CDATA[/a&b]]>%20c</d:href><d:propstat><d:prop><d:getetag>&quot;q&apos;&#x41;&#66;&quot;</d:getetag></d:prop></d:propstat></d:response></d:multistatus>)",
       {"/a&b%20c", false, std::nullopt, "\"q'AB\""}},
      {"other namespaces are not DAV",
       R"(<d:multistatus xmlns:d="DAV:" xmlns:x="urn:x"><d:response><d:href>/z</d:href><x:href>/no</x:href><d:propstat><d:prop><x:getetag>"no"</x:getetag><x:resourcetype><d:collection/></x:resourcetype></d:prop></d:propstat></d:response></d:multistatus>)",
       {"/z", false, std::nullopt, std::nullopt}},
      {"an entity tag with a line break is no version",
       R"(<d:multistatus xmlns:d="DAV:"><d:response><d:href>/w</d:href><d:propstat><d:prop><d:getetag>"e&#13;&#10;X-Injected: 1"</d:getetag></d:prop></d:propstat></d:response></d:multistatus>)",
       {"/w", false, std::nullopt, std::nullopt}},
  };
  for (const auto& c : cases) {
    auto r = read_multistatus(c.body);
    ASSERT_TRUE(r) << c.name;
    ASSERT_EQ(r->size(), 1u) << c.name;
    EXPECT_EQ((*r)[0], c.entry) << c.name;
  }
}

TEST(DavReply, MalformedBodiesAreRefused) {
  const char* bad[] = {
      "",
      "<d:multistatus xmlns:d=\"DAV:\">",
      "<d:multistatus xmlns:d=\"DAV:\"></d:multistatus><second/>",
      "<d:a xmlns:d=\"DAV:\"></d:b>",
      "<d:a xmlns:d=\"DAV:\">&x;</d:a>",
      "<d:a xmlns:d=\"DAV:\">&#0;</d:a>",
      "<d:a xmlns:d=\"DAV:\">&#xD800;</d:a>",
      "<d:a xmlns:d=\"DAV:\">&amp</d:a>",
      "<!DOCTYPE a [<!ENTITY x \"y\">]><a>&x;</a>",
      "<u:a>undeclared prefix</u:a>",
      "<a b=\"1\" b=\"2\"/>",
      "<a b=1/>",
      "<a><![CDATA[open</a>",
      "text<a/>",
      "<a/>trailing",
  };
  for (const char* body : bad) {
    auto r = read_multistatus(body);
    ASSERT_FALSE(r) << body;
    // Whatever is wrong with the body, the caller sees the same kind and message, with none of the
    // server's text in it.
    EXPECT_EQ(r.error().kind, K::other);
    EXPECT_EQ(r.error().message, "listing");
  }
  // Nesting this deep has to end in an error, not in an exhausted stack.
  std::string deep;
  for (int i = 0; i < 1000; ++i) deep += "<a>";
  EXPECT_FALSE(read_multistatus(deep));
}

}  // namespace
}  // namespace korvane::sync::storage
