// The known hosts list's search and paging, and what its add, replace and
// remove questions show.
#include <gtest/gtest.h>

#include "desktop/workspace/trust/known_hosts_rules.h"

namespace korvane::desktop::workspace::trust {
namespace {

using vault::records::KnownHostMarker;
// The expected strings below are the English wording, so each text under test is asked for in this
// language.
constexpr auto EN = i18n::Language::English;

// The algorithm comes last here because few tests change it, though it is the second field of the
// row. With only a host given, the row is an unmarked ssh-ed25519 key with fingerprint SHA256:x.
kh::KnownHostRow row(std::string host, std::string fp = "SHA256:x", KnownHostMarker m = KnownHostMarker::none,
                     std::string alg = "ssh-ed25519") {
  return {std::move(host), std::move(alg), std::move(fp), m};
}

// Keeps the items' order, so comparing the result with a full list also catches an extra, missing
// or moved item, which a lookup by name would not.
std::vector<std::string> names(const DialogView& v) {
  std::vector<std::string> out;
  for (const auto& i : v.items) out.push_back(i.name);
  return out;
}

// Gives the first item of that name, or null if there is none. The pointer leads into the view's
// own items, so it holds only while that view lives and is unchanged; on a temporary view it may
// be used only within the same expression.
const DialogItem* item(const DialogView& v, const std::string& name) {
  for (const auto& i : v.items)
    if (i.name == name) return &i;
  return nullptr;
}

TEST(KnownHostsRules, SearchLooksAtHostsAndFingerprintsOnly) {
  // Row 0 has the searched letters in its host, row 1 in its fingerprint and row 2 only in its
  // algorithm, so a result of {0, 1} shows which fields count.
  const std::vector<kh::KnownHostRow> rows{row("db.ABC.example"), row("web", "SHA256:abcdef"),
                                           row("other", "SHA256:zzz", KnownHostMarker::none, "ssh-abc"),
                                           row("\u00c4rger.example")};
  struct Case {
    const char* query;
    // Indexes into rows, not copies of them, in the order of the list.
    std::vector<std::size_t> matches;
  };
  const Case cases[] = {
      {"", {0, 1, 2, 3}},
      {"   \t", {0, 1, 2, 3}},  // only white space: no filter
      {"ABC", {0, 1}},          // case folded both ways; the algorithm is not searched
      {" abc ", {0, 1}},
      {"\u00e4rger", {3}},       // beyond ASCII
      {"nothing", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(matching_rows(rows, c.query), c.matches) << c.query;
}

TEST(KnownHostsRules, PagesOfTenWithTheStoredPageClamped) {
  struct Case {
    std::size_t matches, stored_page;
    bool pager, previous, next;
    // Zero-based with the end left out, while the range text counts from one and includes its last
    // row: page 1 of 25 matches is start 10, end 20, shown as 11–20.
    std::size_t start, end;
    std::string range;
  };
  // Ten matches still fit one page, so the pager begins at eleven. For eleven, the last page is 1,
  // so a stored page of 7 gives rows 10 to 11, just as page 1 does.
  const Case cases[] = {
      {0, 0, false, false, false, 0, 0, ""},
      {10, 0, false, false, false, 0, 10, ""},
      {11, 0, true, false, true, 0, 10, "1–10 of 11"},
      {11, 1, true, true, false, 10, 11, "11–11 of 11"},
      {11, 7, true, true, false, 10, 11, "11–11 of 11"},  // beyond the last page: the last one
      {25, 1, true, true, true, 10, 20, "11–20 of 25"},
  };
  for (const auto& c : cases) {
    const auto p = paging(EN, c.matches, c.stored_page);
    SCOPED_TRACE(std::to_string(c.matches) + " matches, page " + std::to_string(c.stored_page));
    EXPECT_EQ(p.pager, c.pager);
    EXPECT_EQ(p.can_previous, c.previous);
    EXPECT_EQ(p.can_next, c.next);
    EXPECT_EQ(p.start, c.start);
    EXPECT_EQ(p.end, c.end);
    EXPECT_EQ(p.range, c.range);
  }
  // The first number is the records that can be displayed, the second those that need a newer
  // version. The no-match text is for when there are displayable records but the search leaves
  // none.
  EXPECT_EQ(empty_text(EN, 0, 0), "No stored host keys");
  EXPECT_EQ(empty_text(EN, 0, 2), "This version cannot display these records.");
  EXPECT_EQ(empty_text(EN, 3, 0), "No matching host keys");
  // Every stored record counts, those for a newer version too, which get a line of their own.
  EXPECT_EQ(entries_text(EN, 0, 0), "Stored key records · 0");
  // 3 displayable and 2 for a newer version make 5.
  EXPECT_EQ(entries_text(EN, 3, 2), "Stored key records · 5");
  EXPECT_EQ(unsupported_text(EN, 0), "");
  EXPECT_EQ(unsupported_text(EN, 2), "Records requiring a newer app version · 2");
}

TEST(KnownHostsRules, AddQuestion) {
  // The core lists a hundred rows and counts the rest.
  kh::AddPreview p;
  for (int i = 0; i < 100; ++i) p.fresh.push_back(row("h" + std::to_string(i)));
  // One more than the rows given, which is what brings up the range line checked below.
  p.fresh_total = 101;
  p.entries.resize(101);  // what the add would write
  // U+202E reverses the direction of the text after it, so a host holding it could read as another
  // name. The caption must show it as a visible escape.
  p.fresh[0] = row("bad\u202ename", "SHA256:first", KnownHostMarker::revoked);
  p.stored.push_back(row("kept"));
  p.unreadable = {3, 7, 12};
  p.unreadable_revoked = {7};
  const auto v = add_dialog(EN, p);
  EXPECT_EQ(v.title, "Add these host keys?");
  EXPECT_EQ(v.confirm, "Add 101 keys");
  // An ASSERT, not an EXPECT, since the next checks dereference the pointer and a null must end
  // the test first.
  ASSERT_TRUE(item(v, "preview-new-0"));
  EXPECT_EQ(item(v, "preview-new-0")->caption, "bad\\u{202e}name \u00b7 ssh-ed25519 \u00b7 Revoked");
  EXPECT_EQ(item(v, "preview-new-0")->fingerprint, "SHA256:first");
  // Names count from zero, so 99 is the hundredth and last row.
  EXPECT_TRUE(item(v, "preview-new-99"));
  EXPECT_FALSE(item(v, "preview-new-100"));  // a hundred rows, then the count
  ASSERT_TRUE(item(v, "preview-new-range"));
  EXPECT_EQ(item(v, "preview-new-range")->text, "1–100 of 101");
  EXPECT_FALSE(item(v, "preview-stored-range"));
  ASSERT_TRUE(item(v, "preview-unreadable"));
  EXPECT_EQ(item(v, "preview-unreadable")->text, "These lines cannot be read and are left out: 3, 7, 12");
  ASSERT_TRUE(item(v, "preview-unreadable-revoked"));
  EXPECT_NE(item(v, "preview-unreadable-revoked")->text.find(": 7"), std::string::npos);
  EXPECT_EQ(item(v, "preview-unreadable-revoked")->kind, DialogItem::Kind::danger);

  // Past what the store keeps, with the keys it holds: said with the
  // numbers, and nothing to confirm.
  auto full = p;
  // 19900 held and 101 new make 20001, one over the limit. The whole add is then refused, not cut
  // down to the 100 that would fit.
  full.held = kh::kKeptEntries - 100;
  const auto refused = add_dialog(EN, full);
  EXPECT_EQ(refused.confirm, "");
  ASSERT_TRUE(item(refused, "add-host-keys-too-many"));
  EXPECT_EQ(item(refused, "add-host-keys-too-many")->text,
            "Korvane keeps at most 20000 server keys. These lines hold 101 new ones and 19900 are stored already, so "
            "nothing is added.");
  EXPECT_EQ(item(refused, "add-host-keys-too-many")->kind, DialogItem::Kind::danger);
  // 19899 held and 101 new make exactly 20000, which is still allowed.
  full.held = kh::kKeptEntries - 101;
  EXPECT_EQ(add_dialog(EN, full).confirm, "Add 101 keys") << "exactly to the limit";

  // Only the row is filled in, with no total or entries set, and the button still counts one key,
  // in the singular.
  kh::AddPreview one;
  one.fresh.push_back(row("a"));
  EXPECT_EQ(add_dialog(EN, one).confirm, "Add 1 key");
  EXPECT_FALSE(item(add_dialog(EN, one), "preview-unreadable"));

  // Everything stored already: no confirm, only the stored list.
  kh::AddPreview stored;
  stored.stored.push_back(row("a"));
  const auto s = add_dialog(EN, stored);
  EXPECT_EQ(s.confirm, "");
  EXPECT_EQ(names(s), (std::vector<std::string>{"add-host-keys-none-new", "security.known_hosts.preview_stored",
                                                "preview-stored-0"}));
}

TEST(KnownHostsRules, ReplaceAndRemoveQuestions) {
  kh::ReplacePreview r;
  r.host = "db\u202e.example";
  // The caption is escaped like the host: U+200F, an invisible right-to-left mark, must come out
  // as text.
  r.caption = "ssh-ed25519 new\u200fkey";
  r.fingerprint = "SHA256:new";
  auto v = replace_dialog(EN, r);
  EXPECT_EQ(v.title, "Replace the trusted key for db\\u{202e}.example?");
  EXPECT_EQ(v.confirm, "Accept new key");
  // With no previous key, a note that none is stored stands first, in place of the previous rows.
  EXPECT_EQ(names(v), (std::vector<std::string>{"security.known_hosts.none_stored", "replace-host-key-body",
                                                "replace-new"}));
  EXPECT_EQ(item(v, "replace-new")->caption, "New fingerprint \u00b7 ssh-ed25519 new\\u{200f}key");
  // The second row's host field names two hosts, and its caption must show the field whole.
  r.previous = {row("db.example", "SHA256:old"), row("db.example,web", "SHA256:old2")};
  v = replace_dialog(EN, r);
  ASSERT_TRUE(item(v, "replace-previous-1"));
  EXPECT_EQ(item(v, "replace-previous-1")->caption, "Previous fingerprint \u00b7 db.example,web");
  EXPECT_EQ(item(v, "replace-previous-1")->fingerprint, "SHA256:old2");
  EXPECT_FALSE(item(v, "security.known_hosts.none_stored"));

  const auto gone = row("db\u202e.example", "SHA256:gone");
  const auto ask = remove_dialog(EN, gone, 0);
  EXPECT_EQ(ask.title, "Remove the stored key for db\\u{202e}.example?");
  EXPECT_NE(item(ask, "remove-host-key-body")->text.find("asks again"), std::string::npos);
  // Both nonzero settings must give the strict wording; 0, above, gives the one that says the app
  // asks again.
  for (std::uint8_t strict : {1, 2}) {
    // The view needs a name because body refers to text inside it; with a temporary, that text
    // would be gone by the next line.
    const auto v2 = remove_dialog(EN, gone, strict);
    const auto& body = item(v2, "remove-host-key-body")->text;
    // The cast prints the setting as a number; a std::uint8_t would be streamed as a character.
    EXPECT_NE(body.find("Strict host key checking is on"), std::string::npos) << int(strict);
    EXPECT_NE(body.find("db\\u{202e}.example"), std::string::npos);
    EXPECT_NE(body.find("SHA256:gone"), std::string::npos);
  }
}

}  // namespace
}  // namespace korvane::desktop::workspace::trust
