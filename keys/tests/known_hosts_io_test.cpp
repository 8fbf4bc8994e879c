#include <gtest/gtest.h>

#include "common/crypto/base64.h"
#include "keys/known_hosts_io.h"
#include "testsupport/keys/hashed_host.h"
#include "keys/private_key.h"

namespace korvane::keys {
namespace {

using known_hosts_io::ExportRecord;
using known_hosts_io::KnownEntry;

KnownEntry entry_for(const PublicKey& key, std::vector<std::string> patterns,
                     KnownHostMarker marker = KnownHostMarker::none) {
  return KnownEntry{std::move(patterns), marker, std::string(key.algorithm()), encode_public_key(key)};
}

TEST(KnownHostsIo, ExportLineFormAndOrder) {
  auto ed = generate_private_key(KeyType::ed25519);
  ASSERT_TRUE(ed);
  std::string b64 = crypto::base64_encode(encode_public_key(ed->public_key));
  std::vector<ExportRecord> records{
      {entry_for(ed->public_key, {"zeta"}), std::nullopt},
      {entry_for(ed->public_key, {"example-a", "[10.0.0.5]:2222"}, KnownHostMarker::revoked), "laptop"},
      {entry_for(ed->public_key, {"10.1.1.1"}), ""},
      {entry_for(ed->public_key, {"[h]:22"}), std::nullopt},
  };
  auto text = known_hosts_io::export_text(records);
  ASSERT_TRUE(text);
  // Digits < "@" < "[" and letters; an empty comment still adds its space.
  EXPECT_EQ(*text, "10.1.1.1 ssh-ed25519 " + b64 + " \n" +
                       "@revoked example-a,[10.0.0.5]:2222 ssh-ed25519 " + b64 + " laptop\n" +
                       "[h]:22 ssh-ed25519 " + b64 + "\n" +
                       "zeta ssh-ed25519 " + b64 + "\n");
  EXPECT_EQ(known_hosts_io::export_text({}).value(), "");
}

TEST(KnownHostsIo, DamagedRecordsFailTheExport) {
  auto ed = generate_private_key(KeyType::ed25519);
  auto ec = generate_private_key(KeyType::ecdsa_p256);
  ASSERT_TRUE(ed && ec);
  // Key type says Ed25519, bytes hold ECDSA.
  KnownEntry wrong_type = entry_for(ec->public_key, {"h"});
  wrong_type.key_type = "ssh-ed25519";
  EXPECT_EQ(known_hosts_io::record_to_entry(wrong_type).error().kind, KeysErrc::host_store);
  KnownEntry trailing = entry_for(ed->public_key, {"h"});
  trailing.public_key.push_back(0);
  EXPECT_EQ(known_hosts_io::record_to_entry(trailing).error().kind, KeysErrc::host_store);
  auto e = known_hosts_io::export_text({{trailing, std::nullopt}});
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().key, "core.local_io");
  // rsa-sha2-256 is never a stored key type.
  auto rsa = generate_private_key(KeyType::rsa, 2048);
  KnownEntry rsa_entry = entry_for(rsa->public_key, {"h"});
  rsa_entry.key_type = "rsa-sha2-256";
  EXPECT_FALSE(known_hosts_io::record_to_entry(rsa_entry));

  // Comments and patterns that could smuggle lines into the file.
  for (std::string comment : {"tab\there", "nl\nx", "c1\xc2\x85"}) {
    auto r = known_hosts_io::export_text({{entry_for(ed->public_key, {"h"}), comment}});
    ASSERT_FALSE(r) << comment;
    EXPECT_EQ(r.error().key, "core.vault_corrupt");
  }
  for (std::string pattern : {"a b", "a\nssh-ed25519", "x\ty", "z\x7f"}) {
    auto r = known_hosts_io::export_text({{entry_for(ed->public_key, {pattern}), std::nullopt}});
    ASSERT_FALSE(r) << pattern;
    EXPECT_EQ(r.error().key, "core.vault_corrupt");
  }
  EXPECT_TRUE(known_hosts_io::export_text({{entry_for(ed->public_key, {"h"}), "ünïcode ok"}}));
}

TEST(KnownHostsIo, LinesToRecordsAndBack) {
  auto ed = generate_private_key(KeyType::ed25519);
  ASSERT_TRUE(ed);
  std::string line = "@cert-authority a.example,*.b " + format_public_key_line(ed->public_key) + " ca";
  auto parsed = parse_known_hosts_line(line);
  ASSERT_TRUE(parsed && *parsed);
  auto rec = known_hosts_io::entry_to_record(**parsed);
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->host_patterns, (std::vector<std::string>{"a.example", "*.b"}));
  EXPECT_EQ(rec->marker, KnownHostMarker::cert_authority);
  EXPECT_EQ(rec->key_type, "ssh-ed25519");
  auto back = known_hosts_io::record_to_entry(*rec);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->key, ed->public_key);
  EXPECT_EQ(back->hosts, (**parsed).hosts);
  EXPECT_TRUE(back->comment.empty());

  auto hashed = parse_known_hosts_line(hashed_host_text("secret.host") + " " + format_public_key_line(ed->public_key));
  ASSERT_TRUE(hashed && *hashed);
  auto hrec = known_hosts_io::entry_to_record(**hashed);
  ASSERT_TRUE(hrec);
  ASSERT_EQ(hrec->host_patterns.size(), 1u);
  EXPECT_TRUE(hrec->host_patterns[0].starts_with("|1|"));
  EXPECT_TRUE(trust::record_matches_host(hrec->host_patterns, "secret.host").value());
  EXPECT_FALSE(trust::record_matches_host(hrec->host_patterns, "other.host").value());
}

TEST(KnownHostsIo, RecordMatchesHost) {
  using trust::record_matches_host;
  EXPECT_TRUE(record_matches_host({"*.example.org", "!bad.example.org"}, "Host.EXAMPLE.org").value());
  EXPECT_FALSE(record_matches_host({"*.example.org", "!bad.example.org"}, "bad.example.org").value());
  EXPECT_FALSE(record_matches_host({"!bad.example.org", "*"}, "bad.example.org").value());
  EXPECT_TRUE(record_matches_host({"*"}, "").value());
  // An empty piece matches only the empty host; an empty field is refused.
  EXPECT_TRUE(record_matches_host({"a", ""}, "").value());
  EXPECT_FALSE(record_matches_host({"a", ""}, "x").value());
  EXPECT_FALSE(record_matches_host({""}, ""));
  EXPECT_FALSE(record_matches_host({"host"}, "[host]:2222").value());
  EXPECT_FALSE(record_matches_host({"!*", "x"}, "x").value());
  EXPECT_FALSE(record_matches_host({}, "x"));
  EXPECT_FALSE(record_matches_host({"|1|AAAA|short"}, "x"));
  // Anything starting "|1|" is read as a hashed name, so this is malformed.
  EXPECT_FALSE(record_matches_host({"|1|x", "y"}, "x"));
}

}  // namespace
}  // namespace korvane::keys
