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

TEST(ConfirmPolicyOptions, AKeysPolicyIsMarkedAmongTheChoices) {
  using P = vault::records::ConfirmPolicy;
  const auto lang = i18n::Language::English;
  auto shown = [&](const P& current) {
    std::vector<std::string> out;
    for (const auto& c : policy_choices(current)) {
      const auto o = confirm_policy_option(lang, c, current);
      out.push_back(o.id + (o.selected ? " *" : ""));
    }
    return out;
  };
  struct Case {
    P current;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases{
      {P::every_use(), {"key-policy-every-use *", "key-policy-once", "key-policy-on-unlock"}},
      {P::timed(kConfirmOnceSeconds), {"key-policy-every-use", "key-policy-once *", "key-policy-on-unlock"}},
      // Other seconds are not "confirm once": the key's own policy joins the list, marked.
      {P::timed(300), {"key-policy-every-use", "key-policy-once", "key-policy-seconds-300 *", "key-policy-on-unlock"}},
      // Seconds mean nothing to the other kinds.
      {P{P::Kind::device_unlock, 42}, {"key-policy-every-use", "key-policy-once", "key-policy-on-unlock *"}},
  };
  for (const auto& c : cases) EXPECT_EQ(shown(c.current), c.expected);
  EXPECT_EQ(confirm_policy_option(lang, P::timed(300), P::timed(300)).label, "Again after 300 seconds");
}

}  // namespace
}  // namespace korvane::desktop::workspace::keys
