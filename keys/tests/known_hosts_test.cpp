#include <gtest/gtest.h>

#include <ctime>

#include "common/crypto/base64.h"
#include "keys/known_hosts.h"
#include "testsupport/keys/hashed_host.h"
#include "keys/private_key.h"
#include "keys/tests/keygen.h"

namespace korvane::keys {
namespace {

using namespace test;

struct MatchCase {
  std::string field;
  std::string host;
  bool matches;
};

// Cases that ssh-keygen -F can be asked too (lower-case hosts: ssh lowers
// host names before it looks them up).
const std::vector<MatchCase> kOracleCases{
    {"*.example.org,!bad.example.org", "host.example.org", true},
    {"*.example.org,!bad.example.org", "bad.example.org", false},
    {"!bad.example.org,*", "bad.example.org", false},
    {"!bad.example.org,*", "good.example.org", true},
    {"web?", "web1", true},
    {"web?", "web", false},
    {"web?", "web10", false},
    {"[host]:2222", "[host]:2222", true},
    {"host", "[host]:2222", false},
    {"[host]:*", "[host]:2222", true},
    {"10.0.0.*,!10.0.0.7", "10.0.0.5", true},
    {"10.0.0.*,!10.0.0.7", "10.0.0.7", false},
    {"!*,alpha", "alpha", false},  // "!*" negates every host
    {"alpha,!*", "alpha", false},
    {"*a*a*a*b", "aaaaaaaaaaaaaaab", true},
    {"*a*a*a*b", "aaaaaaaaaaaaaaaa", false},
    {"a,,b", "b", true},
    {"exact", "exactly", false},
};

TEST(KnownHosts, MatcherAgreesWithSshKeygenFind) {
  REQUIRE_KEYGEN();
  testsupport::TempDir dir;
  auto key = generate_private_key(KeyType::ed25519);
  ASSERT_TRUE(key);
  std::string key_text = format_public_key_line(key->public_key);
  for (const auto& c : kOracleCases) {
    SCOPED_TRACE(c.field + " vs " + c.host);
    auto field = parse_host_field(c.field);
    ASSERT_TRUE(field);
    EXPECT_EQ(field->matches(c.host), c.matches);
    fs::path file = dir / "kh";
    write_file(file, c.field + " " + key_text + "\n");
    auto r = keygen({"-F", c.host, "-f", file.string()}, false);
    EXPECT_EQ(r.output.find("found: line 1") != std::string::npos, c.matches) << r.output;
  }
}

TEST(KnownHosts, GlobRules) {
  EXPECT_TRUE(glob_match("*", ""));
  EXPECT_TRUE(glob_match("", ""));
  EXPECT_FALSE(glob_match("", "a"));
  EXPECT_TRUE(glob_match("*.EXAMPLE.org", "Host.example.ORG"));
  EXPECT_FALSE(glob_match("\xc3\xa4", "\xc3\x84"));  // no case folding outside ASCII
  EXPECT_TRUE(glob_match("a*b?c", "aXXbYc"));
  // "!" alone negates only the empty host; "!*" negates every host.
  EXPECT_TRUE(match_pattern_list({"*", "!"}, "x"));
  EXPECT_FALSE(match_pattern_list({"*", "!"}, ""));
  EXPECT_FALSE(match_pattern_list({"*", "!*"}, "x"));
  EXPECT_FALSE(match_pattern_list({}, "x"));
  EXPECT_FALSE(match_pattern_list({"!x"}, "y"));  // a negation alone never matches
  // Pathological for a backtracking matcher; quick here.
  std::string as(64, 'a');
  EXPECT_FALSE(glob_match("*a*a*a*a*a*a*b", as));
  EXPECT_TRUE(glob_match("*a*a*a*a*a*a*b", as + "b"));
  EXPECT_EQ(known_host_name("h", 22), "h");
  EXPECT_EQ(known_host_name("h", 2222), "[h]:2222");
}

TEST(KnownHosts, HashingAgreesWithSshKeygen) {
  REQUIRE_KEYGEN();
  testsupport::TempDir dir;
  auto key = generate_private_key(KeyType::ecdsa_p256);
  ASSERT_TRUE(key);
  std::string key_text = format_public_key_line(key->public_key);
  fs::path file = dir / "kh";
  write_file(file, "alpha,beta.example.org,[gamma]:2200 " + key_text + "\n");
  keygen({"-H", "-f", file.string()});
  auto hashed = KnownHostsFile::parse(read_file(file));
  EXPECT_TRUE(hashed.bad_lines().empty());
  ASSERT_EQ(hashed.entries().size(), 3u);
  for (const auto& e : hashed.entries()) ASSERT_TRUE(e.hosts.hashed);
  for (std::string host : {"alpha", "beta.example.org", "[gamma]:2200"}) {
    auto found = hashed.find(host);
    ASSERT_EQ(found.size(), 1u) << host;
    EXPECT_EQ(found[0]->key().value(), key->public_key);
    // Our hashing with its salt gives its hash.
    EXPECT_EQ(hash_host_name(found[0]->hosts.hashed->salt, host), found[0]->hosts.hashed->hash);
  }
  EXPECT_TRUE(hashed.find("gamma").empty());
  // It finds the names we hash.
  write_file(file, hashed_host_text("delta.example.org") + " " + key_text + " note\n");
  auto r = keygen({"-F", "delta.example.org", "-f", file.string()});
  EXPECT_NE(r.output.find("found: line 1"), std::string::npos) << r.output;
  r = keygen({"-F", "delta.example.com", "-f", file.string()}, false);
  EXPECT_EQ(r.output.find("found"), std::string::npos) << r.output;
}

TEST(KnownHosts, LinesRoundTripAndBadLinesAreReported) {
  auto ed = generate_private_key(KeyType::ed25519);
  auto ec = generate_private_key(KeyType::ecdsa_p384);
  ASSERT_TRUE(ed && ec);
  std::string ed_text = format_public_key_line(ed->public_key), ec_text = format_public_key_line(ec->public_key);
  std::string file = "# comment line\n"
                     "\n"
                     "@cert-authority *.corp " + ed_text + " corp CA\n"
                     "@revoked * " + ec_text + "\n"
                     "host1,[host1]:2222 " + ed_text + "\n"
                     "@bogus host " + ed_text + "\n"
                     "host2 ssh-ed25519\n"
                     "|1|notbase64|x " + ed_text + "\n"
                     "host3 " + ec_text + "\r\n";
  auto f = KnownHostsFile::parse(file);
  ASSERT_EQ(f.entries().size(), 4u);
  ASSERT_EQ(f.bad_lines().size(), 3u);
  EXPECT_EQ(f.bad_lines()[0].line_number, 6u);
  EXPECT_EQ(f.entries()[0].marker, KnownHostMarker::cert_authority);
  EXPECT_EQ(f.entries()[0].comment, "corp CA");
  EXPECT_EQ(f.entries()[1].marker, KnownHostMarker::revoked);

  EXPECT_EQ(f.check("host1", ed->public_key), KnownHostsFile::Status::known);
  EXPECT_EQ(f.check("[host1]:2222", ed->public_key), KnownHostsFile::Status::known);
  EXPECT_EQ(f.check("host3", ec->public_key), KnownHostsFile::Status::revoked);
  EXPECT_EQ(f.check("nowhere", ed->public_key), KnownHostsFile::Status::unknown);
  auto other = generate_private_key(KeyType::ed25519);
  EXPECT_EQ(f.check("host1", other->public_key), KnownHostsFile::Status::changed);
  auto rsa = generate_private_key(KeyType::rsa, 2048);
  EXPECT_EQ(f.check("host1", rsa->public_key), KnownHostsFile::Status::other_type);

  for (std::string line : {"@cert-authority *.corp " + ed_text + " corp CA", "host1,[host1]:2222 " + ed_text,
                           hashed_host_text("x") + " " + ec_text}) {
    auto parsed = parse_known_hosts_line(line);
    ASSERT_TRUE(parsed && *parsed) << line;
    EXPECT_EQ(format_known_hosts_line(**parsed), line);
  }
  EXPECT_FALSE(parse_known_hosts_line("host1\x01 " + ed_text));
  auto blank = parse_known_hosts_line("   # x");
  ASSERT_TRUE(blank);
  EXPECT_FALSE(*blank);
}

}  // namespace
}  // namespace korvane::keys
