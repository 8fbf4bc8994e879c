// Remote paths, entry names, the upload temporary, keep-both names and the
// listing order: plain byte rules, tables of cases.
#include <gtest/gtest.h>

#include "sftp/browser/conflict.h"
#include "sftp/browser/listing.h"
#include "sftp/browser/local.h"
#include "sftp/browser/remote_path.h"

namespace korvane::sftp::browser {
namespace {

TEST(RemotePaths, ParseTable) {
  // The slash and 4095 letters make 4096 bytes, the longest path the table accepts; max + "a" has
  // 4097 and is refused.
  const std::string max = "/" + std::string(4095, 'a');
  struct Case {
    std::string text;
    bool ok;
  };
  // A segment is refused when it is empty or exactly "." or "..", so "..b", "..." and "b." pass.
  // The NUL case gives its length of 4, because a plain literal would end at the NUL and test the
  // valid "/a" instead.
  const std::vector<Case> cases{
      {"/a", true},     {"/a/.b", true},  {"/a/..b", true},  {"/.../x", true}, {"/a/b.", true},
      {"/.hidden", true}, {max, true},    {max + "a", false}, {"/", false},     {"", false},
      {"a/b", false},   {"/a//b", false}, {"/a/", false},    {"/a/.", false},  {"/a/..", false},
      {"/./x", false},  {std::string("/a\0b", 4), false},
  };
  for (const auto& c : cases) {
    auto p = RemotePath::parse(c.text);
    EXPECT_EQ(p.has_value(), c.ok) << c.text.substr(0, 40);
    if (p) {
      // An accepted path comes back byte for byte; nothing is normalised on the way in.
      EXPECT_EQ(p->text(), c.text);
    } else {
      EXPECT_EQ(p.error().kind, BrowserError::Kind::invalid_path);
    }
  }
}

TEST(RemotePaths, JoinAndNames) {
  auto a = *RemotePath::parse("/a");
  // parse refuses "/", so the default-constructed path stands for the root. Its text is already a
  // slash, and join must not add a second one.
  EXPECT_EQ(RemotePath::join(RemotePath(), "x")->text(), "/x") << "the root serves as a folder";
  EXPECT_EQ(RemotePath::join(a, "b")->text(), "/a/b");
  for (const std::string& bad : std::vector<std::string>{"", ".", "..", "a/b", "/", std::string("a\0b", 3)})
    EXPECT_FALSE(RemotePath::join(a, bad)) << bad;
  // One slash and 4092 letters are 4093 bytes. join adds a slash and the name, so "ab" gives 4093
  // + 1 + 2 = 4096 and "abc" is one byte too many.
  auto long_dir = *RemotePath::parse("/" + std::string(4092, 'd'));
  EXPECT_TRUE(RemotePath::join(long_dir, "ab")) << "4096 bytes";
  EXPECT_FALSE(RemotePath::join(long_dir, "abc")) << "4097 bytes";
  // The 300-byte name passes: this check sets no 255-byte limit, unlike the functions below that
  // make new names.
  for (const std::string& ok : std::vector<std::string>{"...", ".a", "a.", " ", std::string(300, 'n')}) EXPECT_FALSE(FileName::is_invalid(ok)) << ok;
  for (const std::string& bad : std::vector<std::string>{"", ".", "..", "a/b", "/", std::string("\0", 1)}) {
    EXPECT_TRUE(FileName::is_invalid(bad)) << bad;
    EXPECT_FALSE(FileName::parse(bad));
  }
  EXPECT_EQ(RemotePath::parse("/srv/data")->name(), "data");
  EXPECT_EQ(RemotePath().name(), "/");
  EXPECT_EQ(RemotePath::parse("/srv/data")->parent()->text(), "/srv");
  EXPECT_EQ(RemotePath::parse("/x")->parent()->text(), "/");
}

TEST(RemotePaths, TempSibling) {
  std::array<std::uint8_t, 16> id{};
  // The leading zero of 0x0a shows that each byte is written as two lower-case hex digits, which
  // gives the tag 0a1b2c3d.
  id[12] = 0x0a, id[13] = 0x1b, id[14] = 0x2c, id[15] = 0x3d;
  EXPECT_EQ(RemotePath::temp_sibling(*RemotePath::parse("/srv/data/report.pdf"), id)->text(),
            "/srv/data/.report.pdf.0a1b2c3d.korvane-part");
  EXPECT_EQ(RemotePath::temp_sibling(*RemotePath::parse("/x"), id)->text(), "/.x.0a1b2c3d.korvane-part");
  EXPECT_FALSE(RemotePath::temp_sibling(RemotePath(), id));
  auto long_name = RemotePath::temp_sibling(*RemotePath::parse("/d/" + std::string(300, 'n')), id);
  ASSERT_TRUE(long_name);
  // A dot, 232 kept bytes, a dot, 8 hex digits and the 13 bytes of ".korvane-part" are 1 + 232 + 1
  // + 8 + 13 = 255, so only the target's own name is cut and the tag and suffix stay whole.
  EXPECT_EQ(long_name->name().size(), 255u);
  EXPECT_EQ(long_name->name().substr(1, 232), std::string(232, 'n'));
  auto other = id;
  other[0] = 0xff;  // only the last four bytes count
  EXPECT_EQ(RemotePath::temp_sibling(*RemotePath::parse("/a/b"), id)->text(),
            RemotePath::temp_sibling(*RemotePath::parse("/a/b"), other)->text());
}

TEST(KeepBothNames, Table) {
  struct Case {
    std::string name;
    std::uint16_t n;
    std::string want;  // empty: refused
  };
  // The dot and 252 letters are a 253-byte extension. With "-2" that makes 255 and leaves no byte
  // for the stem, so the name is refused and the extension is not cut.
  const std::string tail253 = "." + std::string(252, 't');
  // The number goes before the last extension, or before the last ".tar" with what follows it, in
  // either letter case. A leading dot starts no extension, so ".bashrc" and ".tar.gz" get the
  // number at their end. Only the stem is cut to fit: 255 letters become 253 plus "-2".
  const std::vector<Case> cases{
      {"report.pdf", 2, "report-2.pdf"},
      {"Makefile", 10, "Makefile-10"},
      {"notes.", 2, "notes-2."},
      {"a.b.c", 2, "a.b-2.c"},
      {"archive.tar.gz", 3, "archive-3.tar.gz"},
      {"Backup.TAR.XZ", 2, "Backup-2.TAR.XZ"},
      {"a.tar.gz.part", 2, "a-2.tar.gz.part"},
      {"x.tar.y.tar.z", 2, "x.tar.y-2.tar.z"},
      {"x.tar", 2, "x-2.tar"},
      {".bashrc", 2, ".bashrc-2"},
      {".tar.gz", 2, ".tar.gz-2"},
      {std::string(255, 'a'), 2, std::string(253, 'a') + "-2"},
      {"s" + tail253, 2, ""},
      {"s." + std::string(253, 't'), 2, ""},
      {"", 2, ""},
      // The cut never splits a character: "é" is two bytes at 253-254.
      {std::string(252, 'a') + "\xc3\xa9" + "b", 2, std::string(252, 'a') + "-2"},
  };
  for (const auto& c : cases) {
    auto r = conflict::keep_both_name(c.name, c.n);
    if (c.want.empty()) {
      EXPECT_FALSE(r) << c.name.substr(0, 20);
    } else {
      // Ends the test on a refusal, since the next check reads the value.
      ASSERT_TRUE(r) << c.name.substr(0, 20);
      EXPECT_EQ(*r, c.want) << c.name.substr(0, 20);
    }
  }
}

TEST(PartialNames, LongNamesAreCutBelowTheLimit) {
  EXPECT_EQ(local::partial_name("report.pdf"), "report.pdf.korvane-part");
  // 242 bytes and the 13 of the suffix are exactly 255, so this name is still kept whole.
  const std::string fits(242, 'f');
  EXPECT_EQ(local::partial_name(fits), fits + ".korvane-part");
  // With the suffix both names would reach 263 bytes. They differ only in their last byte, so a
  // plain cut would give both the same partial file.
  const std::string a(250, 'x'), b = std::string(249, 'x') + "y";
  auto pa = local::partial_name(a), pb = local::partial_name(b);
  EXPECT_LE(pa.size(), 255u);
  EXPECT_NE(pa, pb) << "names that share the kept part still get their own partial file";
  EXPECT_EQ(pa, local::partial_name(a)) << "the same name always gives the same partial name";
}

TEST(ListingOrder, NaturalCompare) {
  struct Case {
    std::string a, b;
    int want;
  };
  // Runs of digits compare by value and leading zeros do not count. Forty nines fit no 64-bit
  // integer, so the compare cannot depend on converting the run to one.
  const std::vector<Case> cases{
      {"file9", "file10", -1},
      {"file010", "file10", 0},
      {std::string(40, '9'), std::string(39, '9'), 1},
      {"alpha2", "zeta", -1},
      {"b", "\xc3\xa4", -1},
      {"", "a", -1},
      {"", "", 0},
      {"a01b", "a1b", 0},
      {"x2y", "x2", 1},
  };
  for (const auto& c : cases) {
    int got = natural_compare(c.a, c.b);
    // Only the sign of the result is compared, so natural_compare may return any positive or
    // negative number.
    EXPECT_EQ((got > 0) - (got < 0), c.want) << c.a << " vs " << c.b;
  }
  EXPECT_EQ(sort_key_of("File"), "file");
  EXPECT_EQ(sort_key_of("\xc3\x84rger"), "\xc3\xa4rger");
  EXPECT_EQ(sort_key_of("a\xffz"), "a\xef\xbf\xbdz") << "an invalid byte becomes U+FFFD";
  // The full lower-case map, not one code point for one: a word's last sigma
  // is the final form, and a dotted capital I keeps its dot.
  EXPECT_EQ(sort_key_of("\xce\x9f\xce\x94\xce\x9f\xce\xa3"), "\xce\xbf\xce\xb4\xce\xbf\xcf\x82");
  // The two bytes of the capital become "i" and the combining dot U+0307, three bytes in all, so a
  // key can be longer than its name.
  EXPECT_EQ(sort_key_of("\xc4\xb0stanbul"), "i\xcc\x87stanbul");
}

Entry entry(std::string name, EntryKind kind, std::optional<std::uint64_t> size = {}, std::optional<LinkTarget> link = {}) {
  Entry e;
  // The key must be made before the next line moves the name away.
  e.sort_key = sort_key_of(name);
  e.name = std::move(name);
  e.kind = kind;
  e.size = size;
  e.link = link;
  return e;
}

std::vector<std::string> shown(Listing& l, ListingOptions o) {
  // Fills l.visible with indices into l.entries, so one Listing can be shown again with other
  // options.
  listing::visible(l, o);
  std::vector<std::string> out;
  for (auto i : l.visible) out.push_back(l.entries[i].name);
  return out;
}

TEST(ListingOrder, VisibleIndex) {
  Listing l;
  l.entries = {entry("file10", EntryKind::File, 5),     entry("file9", EntryKind::File, 7),
               entry("zdir", EntryKind::Directory),      entry("link", EntryKind::Symlink, {}, LinkTarget::Directory),
               entry("dangling", EntryKind::Symlink, {}, LinkTarget::Missing),
               entry(".profile", EntryKind::File, 1),   entry("profile.", EntryKind::File),
               entry("File", EntryKind::File, 5),       entry("file", EntryKind::File, 5)};
  // "File" and "file" share one sort key, and the tie falls to the name's bytes, capital first.
  // Only a leading dot hides a name, so "profile." stays. The link to a folder counts as a folder,
  // the dangling one does not.
  EXPECT_EQ(shown(l, {}), (std::vector<std::string>{"link", "zdir", "dangling", "File", "file", "file9", "file10", "profile."}));
  ListingOptions desc;
  desc.descending = true;
  EXPECT_EQ(shown(l, desc), (std::vector<std::string>{"zdir", "link", "profile.", "file10", "file9", "file", "File", "dangling"}))
      << "folders stay first, only the order within each group turns";
  ListingOptions by_size;
  by_size.sort_key = SortKey::Size;
  by_size.directories_first = false;
  by_size.show_hidden = true;
  // Four entries have no size; among them the name decides, which puts "dangling" first. The 7
  // bytes of "file9" are the largest size.
  auto sized = shown(l, by_size);
  EXPECT_EQ(sized.front(), "dangling") << "no size sorts first";
  EXPECT_EQ(sized.back(), "file9");
}

}  // namespace
}  // namespace korvane::sftp::browser
