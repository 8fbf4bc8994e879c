/*
 * Holds the JSON reader to strict input: one whole value, valid UTF-8, no repeated key within an
 * object and a bounded depth. Text goes through records::json::parse, which yields a tree or an
 * error that err() turns into text; parse_spanned also gives the source text of the outermost
 * members. The number kind chosen while parsing carries over to the rd readers, which then apply
 * an integer width. That kind decides their error: an integer that doesn't fit is an invalid
 * value, while a floating point number is an invalid type.
 */
#include <limits>
#include <string>

#include "vault/records/json/lexer.h"
#include "vault/records/json/reader.h"
#include "vault/records/json/spanned.h"
#include "vault/records/tests/helpers.h"

namespace korvane::vault {
namespace {

using test_access::err;

// The kind follows from the text. Digits alone are unsigned, a leading minus makes them signed,
// and an integer that fits neither 64-bit range becomes floating point: 18446744073709551616 is
// 2^64, one too many. A fraction or exponent gives floating point even for a whole number such as
// 22.0. 1e-400 is too small for a double but is accepted.
TEST(StrictJson, NumberKindsAtTheEdges) {
  struct Case {
    const char* text;
    Value::value_t kind;
  } cases[] = {
      {"0", Value::value_t::number_unsigned},
      {"18446744073709551615", Value::value_t::number_unsigned},
      {"18446744073709551616", Value::value_t::number_float},
      {"-1", Value::value_t::number_integer},
      {"-9223372036854775808", Value::value_t::number_integer},
      {"-9223372036854775809", Value::value_t::number_float},
      {"-0", Value::value_t::number_integer},
      {"22.0", Value::value_t::number_float},
      {"1e2", Value::value_t::number_float},
      {"1.7976931348623157e308", Value::value_t::number_float},
      {"1e-400", Value::value_t::number_float},
  };
  for (const auto& c : cases) {
    auto v = records::json::parse(c.text);
    ASSERT_TRUE(v) << c.text << " " << err(v);
    EXPECT_EQ(v->type(), c.kind) << c.text;
  }
  // The kind alone wouldn't show lost digits, so the two extreme values are compared exactly.
  EXPECT_EQ(records::json::parse("18446744073709551615")->get<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(records::json::parse("-9223372036854775808")->get<std::int64_t>(), std::numeric_limits<std::int64_t>::min());
}

TEST(StrictJson, RefusesWhatIsNotOneStrictValue) {
  // Beside plain syntax errors the list holds numbers too large for a double (1e400), halves of a
  // surrogate pair standing alone, and bytes that are not UTF-8: \xc0\xaf is an overlong form of a
  // slash and \xed\xa0\x80 encodes a surrogate.
  const char* bad[] = {
      "",        "1 2",          "{} x",        "[1,]",      "{\"a\":1,}", "01",     "+1",    "1.",
      ".5",      "1e",           "-",           "1e400",     "-1e400",     "nul",    "[",     "{\"a\" 1}",
      "{1:2}",   "\"\\x\"",      "\"\x01\"",    "\"\\ud800\"", "\"\\udc00\"", "\"\xff\"", "\"\xc0\xaf\"",
      "\"\xed\xa0\x80\"", "'a'", "[1 2]",
  };
  for (const char* t : bad) EXPECT_FALSE(records::json::parse(t)) << t;
  EXPECT_TRUE(records::json::parse(" \t\r\n{}\n "));
  // The two escapes form one character: 0x10000 + 0x3d * 0x400 + 0x200 = 0x1f600, which takes four
  // bytes in UTF-8.
  EXPECT_EQ(records::json::parse("\"\\ud83d\\ude00\"")->get<std::string>(), "\xf0\x9f\x98\x80");
  EXPECT_EQ(records::json::parse("\"\xc3\xa4\\u00e4\"")->get<std::string>(), "\xc3\xa4\xc3\xa4");
  // The column counts the characters before the stray digit, the `1` and the space, so it is 2
  // although the digit is the third character.
  EXPECT_EQ(err(records::json::parse("1 2")), "trailing characters at line 1 column 2");
}

// Long strings are scanned eight bytes at a time: each byte that ends a plain
// run is found at every place in the word, and the text around it kept.
TEST(StrictJson, StringsReadTheSameWhereverTheirSpecialBytesFall) {
  struct Case {
    const char* what;
    std::string raw;      // as written in the file
    const char* decoded;  // none: refused
  } cases[] = {
      {"escape", "\\n", "\n"},
      {"quote", "\\\"", "\""},
      {"unicode escape", "\\u00e9", "\xc3\xa9"},
      {"many-byte character", "\xe2\x9c\x93", "\xe2\x9c\x93"},
      {"control character", "\x01", nullptr},
      {"tab", "\t", nullptr},
      {"bad continuation", "\xc3(", nullptr},
      {"delete is plain", "\x7f", "\x7f"},
  };
  // Lengths 0 to 18 put the special bytes at each of the eight places in a word at least twice.
  // The tails cover nothing, less than a word, exactly one word, and two words plus a byte.
  for (const auto& c : cases)
    for (std::size_t before = 0; before < 19; ++before)
      for (std::size_t after : {0, 3, 8, 17}) {
        const std::string text = "\"" + std::string(before, 'a') + c.raw + std::string(after, 'z') + "\"";
        auto r = records::json::parse(text);
        if (!c.decoded) {
          EXPECT_FALSE(r) << c.what << " after " << before;
          continue;
        }
        ASSERT_TRUE(r) << c.what << " after " << before;
        EXPECT_EQ(r->get<std::string>(), std::string(before, 'a') + c.decoded + std::string(after, 'z'))
            << c.what << " after " << before;
      }
  // A string that ends exactly on a word's edge, and an unterminated one.
  EXPECT_EQ(records::json::parse("\"" + std::string(16, 'q') + "\"")->get<std::string>(), std::string(16, 'q'));
  // Sixteen plain bytes and then the end of the text: the scan has to notice the end instead of
  // waiting for a quote.
  EXPECT_FALSE(records::json::parse("\"" + std::string(16, 'q')));
}

TEST(StrictJson, ExponentsOfAnyLengthSaturate) {
  // After forty leading zeros the exponent is the largest signed 64-bit number, so any further
  // addition to it would overflow. An exponent that wrapped round could make the number look small
  // and acceptable.
  const std::string huge = "1E+" + std::string(40, '0') + "9223372036854775807";
  EXPECT_FALSE(records::json::parse(huge));
  EXPECT_FALSE(records::json::parse("1e99999999999999999999999"));
  // A huge negative exponent is no error; the value goes to zero, as with 1e-400.
  auto tiny = records::json::parse("1e-99999999999999999999999");
  ASSERT_TRUE(tiny);
  EXPECT_EQ(tiny->get<double>(), 0.0);
}

TEST(StrictJson, DuplicateKeysAreRefusedAtAnyDepth) {
  EXPECT_EQ(err(records::json::parse(R"({"a":1,"a":2})")), "duplicate field `a`");
  EXPECT_EQ(err(records::json::parse(R"({"x":[{"b":1,"c":2,"b":3}]})")), "duplicate field `b`");
  // Keys are compared within one object only, so a nested object may use its parent's key again.
  EXPECT_TRUE(records::json::parse(R"({"a":{"a":1}})"));
}

// An object of many keys reads in time linear in its size (it used to scan
// every earlier key for each new one: 50,000 keys took over a minute), and the
// duplicate check holds past the first few keys too.
TEST(StrictJson, LargeObjectsReadAndStillRefuseDuplicates) {
  // Builds {"k0":0,"k1":1,...} with n members and puts extra just before the closing brace, so
  // extra must bring its own comma. object_of(2, ",\"k0\":0") gives {"k0":0,"k1":1,"k0":0}.
  auto object_of = [](std::size_t n, const std::string& extra) {
    std::string t = "{";
    for (std::size_t i = 0; i < n; ++i) t += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
    return t + extra + "}";
  };
  constexpr std::size_t n = 50000;
  auto v = records::json::parse(object_of(n, ""));
  ASSERT_TRUE(v) << err(v);
  ASSERT_EQ(v->size(), n);
  // The members stand in the order they were written, so the one at index 12345 is k12345 with
  // that same value.
  auto& members = v->get_ref<const Value::object_t&>();
  EXPECT_EQ(members.front().first, "k0");
  EXPECT_EQ(members.back().first, "k49999");
  EXPECT_EQ((members.begin() + 12345)->second, 12345u);
  // The repeated key is the first, one on either side of sixteen, and the last, so an early and a
  // late key are both found.
  for (const char* again : {"k0", "k15", "k16", "k49999"})
    EXPECT_EQ(err(records::json::parse(object_of(n, std::string(",\"") + again + "\":0"))),
              std::string("duplicate field `") + again + "`");
  // The same check on objects whose own size lies around sixteen, and on one with a single member.
  for (std::size_t small : {1, 15, 16, 17})
    EXPECT_EQ(err(records::json::parse(object_of(small, ",\"k0\":0"))), "duplicate field `k0`") << small;
}

TEST(StrictJson, KeysKeepTheirOrder) {
  auto v = records::json::parse(R"({"z":1,"a":2,"m":3})");
  ASSERT_TRUE(v);
  EXPECT_EQ(*records::json::dump(*v), R"({"z":1,"a":2,"m":3})");
}

TEST(StrictJson, NestingIsLimited) {
  // kMaxDepth nested arrays are still allowed and one more is refused. Only the first 24
  // characters of the error are compared, the length of the phrase itself.
  std::string deep(records::json::kMaxDepth + 1, '[');
  deep += std::string(records::json::kMaxDepth + 1, ']');
  EXPECT_EQ(err(records::json::parse(deep)).substr(0, 24), "recursion limit exceeded");
  std::string ok(records::json::kMaxDepth, '[');
  ok += std::string(records::json::kMaxDepth, ']');
  EXPECT_TRUE(records::json::parse(ok));
}

TEST(StrictJson, SpansOfTheOutermostMembers) {
  // A span is the member's text as written: the spaces around it are left out, those inside it
  // stay, and escapes are not decoded.
  auto s = records::json::parse_spanned(R"( {"a" : { "b" : 1 } , "c":[1, 2],"d":"x\"y"} )");
  ASSERT_TRUE(s);
  ASSERT_EQ(s->spans.size(), 3u);
  EXPECT_EQ(s->spans[0], R"({ "b" : 1 })");
  EXPECT_EQ(s->spans[1], "[1, 2]");
  EXPECT_EQ(s->spans[2], R"("x\"y")");
  // Array elements get spans too, and 1.50 keeps the final zero that a parsed number would lose.
  auto l = records::json::parse_spanned("[null, 1.50]");
  ASSERT_TRUE(l);
  EXPECT_EQ(l->spans, (std::vector<std::string_view>{"null", "1.50"}));
}

TEST(StrictJson, IntegerWidthsOfTheReaders) {
  using test_access::J;
  EXPECT_EQ(*records::rd::uint<std::uint8_t>(J("255")), 255);
  EXPECT_EQ(err(records::rd::uint<std::uint8_t>(J("256"))), "invalid value: integer `256`, expected u8");
  EXPECT_EQ(err(records::rd::uint<std::uint8_t>(J("-1"))), "invalid value: integer `-1`, expected u8");
  EXPECT_EQ(err(records::rd::uint<std::uint16_t>(J("22.0"))), "invalid type: floating point `22.0`, expected u16");
  EXPECT_EQ(err(records::rd::uint<std::uint32_t>(J("4294967296"))), "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(*records::rd::uint<std::uint64_t>(J("18446744073709551615")), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(*records::rd::i64(J("9223372036854775807")), std::numeric_limits<std::int64_t>::max());
  // 2^63 still fits the unsigned kind, so it is reported as an integer out of range. One below the
  // minimum, in contrast, is already floating point; rounded to a double it is -2^63, which the
  // message prints in its shortest digits.
  EXPECT_EQ(err(records::rd::i64(J("9223372036854775808"))), "invalid value: integer `9223372036854775808`, expected i64");
  EXPECT_EQ(*records::rd::i64(J("-9223372036854775808")), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(err(records::rd::i64(J("-9223372036854775809"))),
            "invalid type: floating point `-9223372036854776000.0`, expected i64");
  EXPECT_EQ(err(records::rd::i64(J("1.5"))), "invalid type: floating point `1.5`, expected i64");
  // Trees built in code hold non-negative values as signed numbers too.
  EXPECT_EQ(*records::rd::uint<std::uint16_t>(Value(std::int64_t{22})), 22);
}

}  // namespace
}  // namespace korvane::vault
