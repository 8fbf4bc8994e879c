/*
 * Checks two pure steps of the host book: turning the text of an entry form into a host record,
 * and turning a flat list of groups into rows with paths, ancestors and heights. The form cases
 * run from a table that pairs each input with its expected result, then look at how an existing
 * host is carried over. The group cases build small parent graphs from fixed ids and look rows up
 * by name. No vault or file is involved, so the tests share no state.
 */
#include <gtest/gtest.h>

#include "core/hostbook/entry_fields.h"
#include "core/hostbook/groups.h"

namespace korvane::core::hostbook {
namespace {

using hosts::AuthInherit;
using hosts::from_entry_fields;

TEST(EntryFields, Table) {
  struct Case {
    const char* what;
    std::string name, address, port;
    std::optional<std::string> user;
    bool ok;
    // The two expected outputs default to nullopt, so a row that sets neither says that an
    // accepted host has no port and no user.
    std::optional<std::uint16_t> port_out = std::nullopt;
    std::optional<std::string> user_out = std::nullopt;
  };
  // 0 and 65536 sit just outside 1 to 65535 and are refused. An empty port is accepted and leaves
  // the port unset, but one made only of spaces is an error. The same split holds for the user:
  // nullopt is accepted, a blank string is not.
  const std::vector<Case> cases = {
      {"trimmed address as name", "", " example-host ", "", std::nullopt, true},
      {"+22", "n", "h", "+22", std::nullopt, true, 22},
      {"spaced port", "n", "h", " 2222 ", std::nullopt, true, 2222},
      {"0", "n", "h", "0", std::nullopt, false},
      {"65536", "n", "h", "65536", std::nullopt, false},
      {"22a", "n", "h", "22a", std::nullopt, false},
      {"spaces", "n", "h", "   ", std::nullopt, false},
      {"++22", "n", "h", "++22", std::nullopt, false},
      {"address with space", "n", "my host", "", std::nullopt, false},
      {"address with nbsp", "n", "my\xc2\xa0host", "", std::nullopt, false},
      {"empty address", "n", "  ", "", std::nullopt, false},
      {"blank user", "n", "h", "", std::string("  "), false},
      {"trimmed user", "n", "h", "", std::string(" admin "), true, std::nullopt, std::string("admin")},
  };
  for (const auto& c : cases) {
    // The view points into the string held by c, which outlives the call.
    std::optional<std::string_view> user;
    if (c.user) user = *c.user;
    auto r = from_entry_fields(std::nullopt, c.name, c.address, c.port, user, AuthInherit{}, 1234);
    ASSERT_EQ(r.has_value(), c.ok) << c.what;
    if (!r) {
      EXPECT_EQ(r.error().key, "core.invalid_input") << c.what;
      continue;
    }
    EXPECT_EQ(r->params.port, c.port_out) << c.what;
    EXPECT_EQ(r->params.user, c.user_out) << c.what;
    EXPECT_EQ(r->updated_at, 1234);
  }
  auto h = from_entry_fields(std::nullopt, "", " example-host ", "", std::nullopt, AuthInherit{}, 5).value();
  EXPECT_EQ(h.name, "example-host");
  EXPECT_EQ(h.address, "example-host");
  EXPECT_EQ(h.created_at, 5);
}

TEST(EntryFields, ExistingHostKeepsOtherFieldsAndLosesItsPort) {
  vault::records::Host old;
  old.id = RecordId::make();
  old.created_at = 1;
  old.notes = "keep me";
  old.params.port = 2222;
  old.params.theme_id = "light";
  // The empty port text clears the stored 2222 rather than keeping it, while fields the form does
  // not carry, such as notes and theme_id, come through from the old record.
  auto h = from_entry_fields(old, "db", "db.example", "", std::nullopt, hosts::AuthPasswordFirst{}, 9).value();
  EXPECT_EQ(h.id, old.id);
  EXPECT_EQ(h.created_at, 1);
  EXPECT_EQ(h.updated_at, 9);
  EXPECT_EQ(h.notes, "keep me");
  EXPECT_FALSE(h.params.port);
  EXPECT_EQ(h.params.theme_id, "light");
  EXPECT_EQ(h.params.auth_order,
            (std::vector{vault::records::AuthMethod::password, vault::records::AuthMethod::keyboard_interactive}));
  auto k = from_entry_fields(old, "db", "db.example", "", std::nullopt, hosts::AuthKeyFirst{}, 9).value();
  EXPECT_EQ(k.params.auth_order,
            (std::vector{vault::records::AuthMethod::public_key, vault::records::AuthMethod::keyboard_interactive}));
}

// Ids differ only in their last byte, so for n from 0 to 255 a smaller n is a smaller id byte by
// byte. The cast would make 256 the same id as 0.
RecordId id_n(int n) {
  RecordId::Bytes b{};
  b[6] = 0x70;
  b[8] = 0x80;
  b[15] = static_cast<std::uint8_t>(n);
  return RecordId::from_bytes(b);
}

// Two rows with one name would collapse into the later one, so this suits only lists with distinct
// names. The map is returned mutable because the tests read it with operator[], which yields an
// empty row for a missing name.
std::map<std::string, groups::GroupRow> by_name(const std::vector<groups::GroupRow>& rows) {
  std::map<std::string, groups::GroupRow> m;
  for (const auto& r : rows) m[r.entry.name] = r;
  return m;
}

TEST(GroupRows, PathsAndHeights) {
  auto rows = groups::list_rows({{id_n(1), "Servers", std::nullopt, {}},
                                 {id_n(2), "Berlin", id_n(1), {}},
                                 {id_n(3), "orphan", id_n(99), {}}});
  auto m = by_name(rows);
  EXPECT_EQ(m["Servers"].path, "Servers");
  // Height counts the row itself plus the levels below it: Servers has Berlin under it and gets 2,
  // Berlin gets 1.
  EXPECT_EQ(m["Servers"].height, 2u);
  EXPECT_EQ(m["Berlin"].path, "Servers / Berlin");
  // The ancestor list starts with the row's own id and walks upwards. The orphan's parent 99 is
  // not in the list, so its path is its name alone.
  EXPECT_EQ(m["Berlin"].ancestors, (std::vector{id_n(2), id_n(1)}));
  EXPECT_EQ(m["Berlin"].height, 1u);
  EXPECT_EQ(m["orphan"].path, "orphan");
}

TEST(GroupRows, EqualPathsGetTheirIds) {
  auto rows = groups::list_rows({{id_n(5), "Lab", std::nullopt, {}}, {id_n(4), "Lab", std::nullopt, {}}});
  ASSERT_EQ(rows.size(), 2u);
  // The input has id 5 before id 4, so this order shows that equal paths are sorted by id.
  EXPECT_EQ(rows[0].path, "Lab \u00b7 " + id_n(4).to_string());
  EXPECT_EQ(rows[1].path, "Lab \u00b7 " + id_n(5).to_string());
}

TEST(GroupRows, CycleTopIsTheSmallest) {
  // A -> B -> C -> A, B smallest.
  RecordId a = id_n(3), b = id_n(1), c = id_n(2);
  // The loop is cut at B, which has the smallest id (1) and so becomes the top. A hangs under B
  // and C under A, giving "B / A / C".
  auto m = by_name(groups::list_rows({{a, "A", b, {}}, {b, "B", c, {}}, {c, "C", a, {}}}));
  EXPECT_EQ(m["A"].path, "B / A");
  EXPECT_EQ(m["B"].path, "B");
  EXPECT_EQ(m["C"].path, "B / A / C");
}

TEST(GroupRows, LongChainAndCaseInsensitiveOrder) {
  std::vector<groups::GroupEntry> chain;
  for (int i = 1; i <= 20; ++i)
    chain.push_back({id_n(i), "g" + std::to_string(i), i > 1 ? std::optional(id_n(i - 1)) : std::nullopt, {}});
  auto m = by_name(groups::list_rows(chain));
  // The walk stops after 16 entries counting g20 itself, so the topmost one is 20 - 16 + 1 = g5.
  // Height is capped at the same 16, though g1 has 20 levels.
  EXPECT_EQ(m["g20"].ancestors.size(), 16u);
  EXPECT_TRUE(m["g20"].path.starts_with("g5 / "));
  EXPECT_EQ(m["g1"].height, 16u);

  auto rows = groups::list_rows({{id_n(1), "gamma", std::nullopt, {}},
                                 {id_n(2), "Beta", std::nullopt, {}},
                                 {id_n(3), "alpha", std::nullopt, {}}});
  // A plain byte comparison would put "Beta" first, since capital letters sort before small ones
  // in ASCII.
  EXPECT_EQ(rows[0].entry.name, "alpha");
  EXPECT_EQ(rows[1].entry.name, "Beta");
  EXPECT_EQ(rows[2].entry.name, "gamma");
}

}  // namespace
}  // namespace korvane::core::hostbook
