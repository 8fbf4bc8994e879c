#include "core/deep_link.h"

#include <gtest/gtest.h>

namespace korvane::deep_link {
namespace {

// A lowercase version 7 UUID. The table's variant with 474b in place of 774b differs in the
// version digit alone and is refused.
const std::string H = "01890a5d-ac96-774b-bcce-b302099a8057";

struct Row {
  std::string in;
  std::optional<std::string> canonical;  // nullopt: an error
};

// The scheme matches in either case, but the section name and host ids must be lowercase. Escapes
// are normalised, so %7e becomes ~ and a raw + becomes %2B. Query parameters may come in any order
// and are written as host, key, window, pane, request; a duplicate, an unknown name, a missing "="
// or a trailing "&" refuses the link. An empty value is still a value, so "key=" passes.
TEST(DeepLink, ParseTable) {
  const Row rows[] = {
      {"korvane://settings/sync", "korvane://settings/sync"},
      {"KORVANE://settings/sync", "korvane://settings/sync"},
      {"KorVane://terminal/t1", "korvane://terminal/t1"},
      {"korvane://Settings/sync", std::nullopt},
      {"korvane://settings/sync?", std::nullopt},
      {"korvane://settings/sync/", std::nullopt},
      {"korvane://terminal/abc#x", std::nullopt},
      {"korvane://terminal/", "korvane://terminal/"},
      {"korvane://terminal/a%20b", "korvane://terminal/a%20b"},
      {"korvane://terminal/a+b!c", "korvane://terminal/a%2Bb%21c"},
      {"korvane://terminal/a?x=1", std::nullopt},
      {"korvane://transfer/x%7e", "korvane://transfer/x~"},
      {"korvane://host/", std::nullopt},
      {"korvane://host/" + H, "korvane://host/" + H},
      {"korvane://host/01890A5D-AC96-774B-BCCE-B302099A8057", std::nullopt},
      {"korvane://host/%7B" + H + "%7D", std::nullopt},
      {"korvane://host/01890a5d-ac96-474b-bcce-b302099a8057", std::nullopt},
      {"korvane://", std::nullopt},
      {"korvane:/", std::nullopt},
      {"http://settings/sync", std::nullopt},
      {"korvane://nothing", std::nullopt},
      {"korvane://session/v1", std::nullopt},
      {"korvane://session/v1?", std::nullopt},
      {"korvane://session/v1?host=" + H + "&key=k", "korvane://session/v1?host=" + H + "&key=k"},
      {"korvane://session/v1?key=s%3A1&host=" + H, "korvane://session/v1?host=" + H + "&key=s%3A1"},
      {"korvane://session/v1?request=r&pane=%251&window=%402&key=k&host=" + H,
       "korvane://session/v1?host=" + H + "&key=k&window=%402&pane=%251&request=r"},
      {"korvane://session/v1?host=" + H, std::nullopt},
      {"korvane://session/v1?key=k", std::nullopt},
      {"korvane://session/v1?host=" + H + "&key=k&pane=1&pane=2", std::nullopt},
      {"korvane://session/v1?host=" + H + "&key=k&other=1", std::nullopt},
      {"korvane://session/v1?host=" + H + "&key=k&pane", std::nullopt},
      {"korvane://session/v1?host=" + H + "&key=k&", std::nullopt},
      {"korvane://session/v1?host=01890A5D-AC96-774B-BCCE-B302099A8057&key=k", std::nullopt},
      {"korvane://session/v1?host=" + H + "&key=a=b", std::nullopt},  // "=" is not allowed raw in a value
      {"korvane://session/v1?host=" + H + "&key=", "korvane://session/v1?host=" + H + "&key="},
      {"korvane://session/" + H + "/a/b", "korvane://session/" + H + "/a/b"},
      {"korvane://session/" + H + "/a/b?pane=3", "korvane://session/" + H + "/a/b?pane=3"},
      {"korvane://session/" + H + "/a/b?pane=3&window=1", "korvane://session/" + H + "/a/b?window=1&pane=3"},
      {"korvane://session/" + H + "/a/b?request=1", std::nullopt},
      {"korvane://session/" + H + "/a/b?", std::nullopt},
      {"korvane://session/bad/a/b", std::nullopt},
      {"korvane://session/" + H + "/a", std::nullopt},
      {"korvane://session/" + H + "/a/b/c", std::nullopt},
  };
  for (const auto& r : rows) {
    auto p = parse(r.in);
    if (!r.canonical) {
      ASSERT_FALSE(p) << r.in;
      EXPECT_EQ(p.error().key, "core.invalid_input");
      // Empty details mean that nothing of the refused link is echoed in the error.
      EXPECT_TRUE(p.error().details.empty());
      continue;
    }
    ASSERT_TRUE(p) << r.in;
    EXPECT_EQ(p->text, *r.canonical) << r.in;
    // Parsing the canonical text must give the same text and the same link, or one target could
    // have two spellings.
    auto again = parse(p->text);
    ASSERT_TRUE(again) << p->text;
    EXPECT_EQ(again->text, p->text);
    EXPECT_EQ(again->link, p->link);
  }
  // The link holds the decoded id "x/y". The escaped slash belongs to the id and does not split
  // the path.
  EXPECT_EQ(parse("korvane://terminal/x%2Fy")->link, DeepLink(TerminalLink{"x/y"}));
  auto s = parse("korvane://session/v1?key=k&host=" + H);
  // The three empty members are the optional window, pane and request, which stay unset when the
  // query lacks them.
  EXPECT_EQ(s->link, DeepLink(SessionLink{{}, {}, {}, H, "k"}));
  EXPECT_EQ(parse_url("korvane://settings/sync")->link, DeepLink(SyncSettingsLink{}));
}

TEST(DeepLink, Lengths) {
  std::string base = "korvane://terminal/";
  // The base has 19 bytes, which leaves 2048 - 19 = 2029 for the id.
  std::string at_limit = base + std::string(kMaxLinkBytes - base.size(), 'a');
  // 2048 bytes are allowed by length; the id is too long once decoded (over 256 characters).
  EXPECT_FALSE(parse(at_limit));
  EXPECT_FALSE(parse(at_limit + "a"));
  EXPECT_TRUE(parse(base + std::string(256, 'a')));
  EXPECT_FALSE(parse(base + std::string(257, 'a')));
  // 256 characters, not bytes: two-byte characters count once.
  std::string umlauts;
  // Each round adds six bytes of escapes for one character: 1536 bytes in the link, 512 once
  // decoded, 256 characters. One more "a" makes 257 and fails.
  for (int i = 0; i < 256; ++i) umlauts += "%C3%A4";
  EXPECT_TRUE(parse(base + umlauts));
  EXPECT_FALSE(parse(base + umlauts + "a"));
  // The text before the key's value has 67 bytes, so 1981 bytes of "k" fill the link to exactly
  // 2048. The byte limit holds and the limit on the value's characters refuses it.
  std::string padded = "korvane://session/v1?host=" + H + "&key=";
  padded += std::string(kMaxLinkBytes - padded.size(), 'k');
  EXPECT_EQ(padded.size(), 2048u);
  EXPECT_FALSE(parse(padded)) << "key longer than 256 characters";
}

TEST(DeepLink, CanonicalTextStaysWithinTheLimit) {
  // Raw "!" is one byte in, "%21" out: 1,114 bytes that would write 3,418.
  const std::string bangs(256, '!');
  const std::string grows = "korvane://session/v1?host=" + H + "&key=" + bangs + "&window=" + bangs + "&pane=" + bangs +
                            "&request=" + bangs;
  ASSERT_LT(grows.size(), kMaxLinkBytes);
  // The limit covers the canonical text as well as the input. Four values of 256 characters, at
  // three bytes each, already make 3072 bytes, over the 2048 allowed. Accepting the link would
  // hand out a text that parse itself refuses.
  EXPECT_FALSE(parse(grows));
  // Growing up to the limit is fine, and the text parses again.
  const std::string fits = "korvane://terminal/" + std::string(256, '(');
  auto p = parse(fits);
  ASSERT_TRUE(p);
  // 19 bytes of prefix and 256 escapes of three bytes make 787, well within the limit.
  EXPECT_EQ(p->text.size(), 19u + 3 * 256);
  auto again = parse(p->text);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->link, p->link);
}

// Decoding accepts more than encoding writes: "!" or "+" may arrive raw but goes out escaped,
// while letters, digits and "-._~" stay bare.
TEST(DeepLink, Segments) {
  EXPECT_EQ(encode_segment("a b/c"), "a%20b%2Fc");
  EXPECT_EQ(encode_segment("A-z.0_~"), "A-z.0_~");
  EXPECT_EQ(encode_segment("ä"), "%C3%A4");
  EXPECT_EQ(decode_segment("a%20b%2fc"), "a b/c");
  EXPECT_EQ(decode_segment(""), "");
  EXPECT_EQ(decode_segment("!$'()*+,-.:;@_~"), "!$'()*+,-.:;@_~");
  // Refused in turn: cut or non-hex escapes, raw delimiters and spaces, escaped control characters
  // (U+000A, U+007F, U+0080, U+009F), and bytes that are not UTF-8, such as a lone %C3 or the
  // surrogate %ED%A0%80. The raw "ä" is valid UTF-8 but has to arrive escaped.
  for (const char* bad : {"a%2", "a%", "%zz", "%g1", "a b", "a/b", "a?b", "a#b", "a&b", "a=b", "%0A", "%7F", "%C2%80",
                          "%C2%9F", "%FF", "%C3", "\xC3\xA4", "%ED%A0%80"})
    EXPECT_FALSE(decode_segment(bad)) << bad;
  // U+00A0 is the first character after the control range that ends at U+009F, so it passes.
  EXPECT_EQ(decode_segment("%C2%A0"), "\xC2\xA0");
  EXPECT_TRUE(decode_segment(std::string(256, 'x')));
  EXPECT_FALSE(decode_segment(std::string(257, 'x')));
  EXPECT_EQ(parse_host_id(H), H);
  EXPECT_FALSE(parse_host_id("01890A5D-AC96-774B-BCCE-B302099A8057"));
  // The id is decoded before its form is checked, so %2D counts as the hyphen it stands for.
  EXPECT_EQ(parse_host_id("01890a5d%2Dac96-774b-bcce-b302099a8057"), H);
}

TEST(DeepLink, Format) {
  // An unset window is left out altogether; writing "window=" would parse back as an empty value
  // instead of none.
  EXPECT_EQ(format(SessionPathLink{H, "x", "y", std::nullopt, "p 1"}), "korvane://session/" + H + "/x/y?pane=p%201");
  EXPECT_EQ(format(SessionPathLink{H, "x", "y", "w", "p"}), "korvane://session/" + H + "/x/y?window=w&pane=p");
  // The output order is fixed by format, not by the struct: request is the third member here yet
  // comes after host and key.
  EXPECT_EQ(format(SessionLink{std::nullopt, std::nullopt, "go", H, "main"}),
            "korvane://session/v1?host=" + H + "&key=main&request=go");
  EXPECT_EQ(format(HostLink{H}), "korvane://host/" + H);
  EXPECT_EQ(format(TransferLink{"t/1"}), "korvane://transfer/t%2F1");
}

}  // namespace
}  // namespace korvane::deep_link
