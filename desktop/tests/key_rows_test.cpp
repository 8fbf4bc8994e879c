// What the keys page draws of its rows: labels that keep keys of one name
// apart, and the hosts that name a key.
#include <gtest/gtest.h>

#include "desktop/workspace/keys/key_rows.h"

namespace korvane::desktop::workspace::keys {
namespace {

core::keyring::KeyRow key(std::string name, std::string fingerprint) {
  core::keyring::KeyRow r;
  r.id = RecordId::make();
  r.name = std::move(name);
  r.fingerprint = std::move(fingerprint);
  return r;
}

TEST(KeyLabels, SameNamesAreToldApartByFingerprintThenId) {
  const auto a = key("laptop", "SHA256:aaa");
  const auto b = key("laptop", "SHA256:bbb");
  const auto c = key("laptop", "SHA256:bbb");
  const auto plain = key("server", "SHA256:ccc");
  const auto rtl = key("evil\u202Etxt.exe", "SHA256:ddd");
  const auto labels = key_labels({a, b, c, plain, rtl});
  EXPECT_EQ(labels.at(a.id), "laptop · SHA256:aaa");
  EXPECT_EQ(labels.at(b.id), "laptop · SHA256:bbb · " + b.id.to_string());
  EXPECT_EQ(labels.at(c.id), "laptop · SHA256:bbb · " + c.id.to_string());
  // A unique name shown as it is needs no label; one with a bidi override is escaped.
  EXPECT_FALSE(labels.contains(plain.id));
  EXPECT_EQ(labels.at(rtl.id), "evil\\u{202e}txt.exe");
}

TEST(KeyLabels, NamesThatOnlyLookAlikeAfterEscapingShareAGroup) {
  // "x\u0007" is shown "x\u{7}": the same as a key literally named so.
  const auto raw = key("x\u0007", "SHA256:one");
  const auto typed = key("x\\u{7}", "SHA256:two");
  const auto labels = key_labels({raw, typed});
  EXPECT_EQ(labels.at(raw.id), "x\\u{7} · SHA256:one");
  EXPECT_EQ(labels.at(typed.id), "x\\u{7} · SHA256:two");
}

TEST(AssignedHosts, OnlyHostsWhoseOwnListNamesTheKey) {
  const auto wanted = RecordId::make(), other = RecordId::make();
  auto host = [](std::string name, std::optional<vault::records::KeySelection> keys) {
    vault::records::Host h;
    h.id = RecordId::make();
    h.name = std::move(name);
    h.params.key_ids = std::move(keys);
    return HostEntry{h};
  };
  const std::vector<HostEntry> hosts = {
      host("names it", std::vector<RecordId>{other, wanted}),
      host("names another", std::vector<RecordId>{other}),
      host("no keys", vault::records::KeySelection{vault::records::NoKeys{}}),
      host("inherits", std::nullopt),
      host("bell\u0007", std::vector<RecordId>{wanted}),
      HostEntry{UnsupportedEntry{RecordId::make(), "newer"}},
  };
  const auto got = assigned_hosts(hosts, wanted);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].label, "names it");
  EXPECT_EQ(got[1].label, "bell\\u{7}");
}

}  // namespace
}  // namespace korvane::desktop::workspace::keys
