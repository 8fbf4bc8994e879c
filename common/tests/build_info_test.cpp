/*
 * Feeds small key=value texts to the build-info readers and checks what comes back, then does the
 * same for locale tags and support links. The lookup rules come first because the manufacturer and
 * legal-link readers take their values from the same kind of text. The texts are written inline,
 * so the expected values stay fixed, while a few checks read the texts built into the program to
 * prove that their keys exist.
 */
#include "common/build_info.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

TEST(BuildInfo, LookupRules) {
  const std::string_view t =
      "# comment=1\n"
      "  # indented=2\n"
      "\xE2\x80\x83# after an em space=3\n"
      "email = x \r\n"
      "email=y\n"
      "novalue\n"
      "empty=\n"
      "empty=later\n"
      "url=a=b\n"
      "\xC2\xA0spaced\xC2\xA0=\xE3\x80\x80v\xE3\x80\x80\n"
      "last=z";
  // The first "email" line wins over "email=y", and the blanks around the key, the blanks around
  // the value and the carriage return are all trimmed.
  EXPECT_EQ(build_info::lookup(t, "email"), "x");
  EXPECT_EQ(build_info::lookup(t, "# comment"), std::nullopt);
  EXPECT_EQ(build_info::lookup(t, "comment"), std::nullopt);
  EXPECT_EQ(build_info::lookup(t, "indented"), std::nullopt);
  EXPECT_EQ(build_info::lookup(t, "after an em space"), std::nullopt);
  EXPECT_EQ(build_info::lookup(t, "empty"), std::nullopt) << "the first line decides";
  // lookup_raw tells a present but empty key from a missing one, a difference that lookup hides by
  // giving nullopt for both.
  EXPECT_EQ(build_info::lookup_raw(t, "empty"), "");
  // Only the first "=" splits the line, so "url=a=b" keeps "a=b" as its value.
  EXPECT_EQ(build_info::lookup(t, "url"), "a=b");
  EXPECT_EQ(build_info::lookup(t, "spaced"), "v");
  EXPECT_EQ(build_info::lookup(t, "last"), "z");
  EXPECT_EQ(build_info::lookup(t, "novalue"), std::nullopt);
  EXPECT_EQ(build_info::lookup(t, "missing"), std::nullopt);
}

TEST(BuildInfo, SupportUntilAndReaders) {
  // Month plus support months, printed as MM/YYYY: 2030-01 plus 24 gives 01/2032, and 2030-12 plus
  // 1 rolls over into 01/2031. An empty month or month 13 gives an empty text.
  EXPECT_EQ(build_info::support_until_of("2030-01", "24"), "01/2032");
  EXPECT_EQ(build_info::support_until_of("2030-12", "1"), "01/2031");
  EXPECT_EQ(build_info::support_until_of("2030-05", "0"), "05/2030");
  EXPECT_EQ(build_info::support_until_of("", "24"), "");
  EXPECT_EQ(build_info::support_until_of("2030-13", "24"), "");

  // The doubled backslash puts the two characters \n into the value, since a real line break would
  // end the entry; the reader turns them into a line break.
  auto m = build_info::manufacturer_from("postal_address=Street 1\\n12345 Town\nemail=\n", "CompanyName=ACME\n", "01/2032");
  EXPECT_EQ(m.postal_address, "Street 1\n12345 Town");
  EXPECT_EQ(m.email, "") << "empty: shown as not provided";
  EXPECT_EQ(m.security_contact, std::nullopt) << "missing key";
  EXPECT_EQ(m.company, "ACME");
  EXPECT_EQ(m.support_until, "01/2032");
  EXPECT_EQ(build_info::manufacturer_from("postal_address=One line\n", "", "").postal_address, "One line");

  // The shipped texts carry the keys.
  for (auto key : {"postal_address", "email", "security_contact", "release_month", "support_months",
                   "conformity_url", "imprint_url", "privacy_url"})
    EXPECT_TRUE(build_info::lookup_raw(build_info::kManufacturerText, key)) << key;
  EXPECT_TRUE(build_info::lookup_raw(build_info::kPublisherText, "CompanyName"));
  EXPECT_TRUE(build_info::legal_links().placeholder);
}

TEST(BuildInfo, PlaceholderUrls) {
  // A URL counts when the last label of its host is exactly "example", after the port, path and
  // query are cut off. So "a.b.example?x" matches, but "example.com" and "notexample" do not.
  const std::pair<const char*, bool> rows[] = {
      {"https://example", true},
      {"https://example/imprint", true},
      {"https://www.example:8443/x", true},
      {"https://a.b.example?x", true},
      {"https://example.com/imprint", false},
      {"https://www.example.org", false},
      {"http://example", false},  // the scheme becomes part of the host
      {"https://", false},
      {"example", true},
      {"https://notexample", false},
  };
  for (auto [url, want] : rows) EXPECT_EQ(build_info::is_placeholder_url(url), want) << url;
  // One placeholder address among the three is enough to set the flag; an absent conformity_url
  // does not set it.
  auto l = build_info::legal_links_from("imprint_url=https://a.test\nprivacy_url=https://b.test\nconformity_url=https://c.example\n");
  EXPECT_TRUE(l.placeholder);
  l = build_info::legal_links_from("imprint_url=https://a.test\nprivacy_url=https://b.test\n");
  EXPECT_FALSE(l.placeholder);
}

TEST(LocaleTag, Parse) {
  // The language is two or three letters, lower-cased, and must end at "_", "-" or the end of the
  // text. That is why "de.UTF-8" is refused although it starts with a language.
  const std::pair<const char*, const char*> rows[] = {
      {"de_DE.UTF-8", "de"}, {" DE-at", "de"}, {"de", "de"}, {"deu_CH", "deu"}, {"en", "en"},
      {"C", nullptr}, {"POSIX", nullptr}, {"german", nullptr}, {"d3", nullptr}, {"de.UTF-8", nullptr},
      {"", nullptr}, {"_DE", nullptr},
  };
  for (auto [in, want] : rows) {
    auto t = LocaleTag::parse(in);
    if (want) {
      ASSERT_TRUE(t) << in;
      EXPECT_EQ(t->str(), want) << in;
    } else {
      EXPECT_FALSE(t) << in;
    }
  }
}

TEST(Support, LinkText) {
  const std::string page = "https://s.test/request";
  // The first parameter is joined with "?" and the next with "&", language before category. A
  // locale that does not parse, such as "C", is left out as if none were given.
  EXPECT_EQ(support::link_text(page, "de_DE.UTF-8", FeedbackCategory::bug), page + "?lang=de&category=bug");
  EXPECT_EQ(support::link_text(page, std::nullopt, std::nullopt), page);
  EXPECT_EQ(support::link_text(page, std::nullopt, FeedbackCategory::other), page + "?category=other");
  EXPECT_EQ(support::link_text(page, "C", std::nullopt), page);
  EXPECT_EQ(support::link_text(page, "en_US", FeedbackCategory::feature), page + "?lang=en&category=feature");
}

}  // namespace
}  // namespace korvane
