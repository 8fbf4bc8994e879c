// The file panes' row rules: the click selection, permission letters, dates,
// sizes and item counts, and the rows a pane shows from a listing.
#include <gtest/gtest.h>

#include "desktop/workspace/files/pane_model.h"
#include "desktop/workspace/files/pane_rows.h"

namespace korvane::desktop::workspace::files {
namespace {

using Rows = std::set<std::size_t>;

struct Click {
  std::size_t row;
  std::uint64_t mods;
};

struct SelectionCase {
  const char* what;
  std::vector<Click> clicks;
  std::size_t visible;
  Rows rows;
  std::optional<std::size_t> anchor;
};

TEST(FilesSelection, ClicksWithModifiers) {
  const SelectionCase cases[] = {
      {"plain click selects one", {{3, 0}, {5, 0}}, 10, {5}, 5},
      {"shift extends from the anchor back", {{5, 0}, {2, kShift}}, 10, {2, 3, 4, 5}, 5},
      {"a second shift-click re-spans from the same anchor", {{5, 0}, {2, kShift}, {7, kShift}}, 10, {5, 6, 7}, 5},
      {"ctrl toggles a selected row off and anchors there", {{5, 0}, {2, kShift}, {3, kCtrl}}, 10, {2, 4, 5}, 3},
      {"ctrl+shift adds a range to what is kept", {{5, 0}, {2, kShift}, {3, kCtrl}, {8, kCtrl | kShift}}, 10,
       {2, 3, 4, 5, 6, 7, 8}, 3},
      {"super toggles like ctrl", {{1, 0}, {4, kSuper}}, 10, {1, 4}, 4},
      {"shift without an anchor selects the row alone", {{6, kShift}}, 10, {6}, 6},
      {"alt changes nothing", {{6, kAlt}}, 10, {6}, 6},
      {"a range past the shorter listing is clamped", {{2, 0}, {9, kShift}}, 5, {2, 3, 4}, 2},
      {"an anchor beyond the listing adds nothing", {{8, 0}, {9, kShift}}, 5, {}, 8},
  };
  for (const auto& c : cases) {
    Selection s;
    for (const auto& k : c.clicks) s.click(k.row, k.mods, c.visible);
    EXPECT_EQ(s.rows, c.rows) << c.what;
    EXPECT_EQ(s.anchor, c.anchor) << c.what;
  }
}

TEST(FilesSelection, ShiftOverAHundredThousandRows) {
  Selection s;
  s.click(0, 0, 100000);
  s.click(99999, kShift, 100000);
  EXPECT_EQ(s.rows.size(), 100000u);
  EXPECT_EQ(*s.rows.rbegin(), 99999u);
}

TEST(FilesRows, PermissionText) {
  const std::pair<std::uint32_t, const char*> cases[] = {
      {0104755, "-rwsr-xr-x"}, {041777, "drwxrwxrwt"}, {0100644, "-rw-r--r--"}, {0120777, "lrwxrwxrwx"},
      {0102644, "-rw-r-Sr--"}, {041776, "drwxrwxrwT"}, {0140755, "srwxr-xr-x"}, {010600, "prw-------"},
      {020620, "crw--w----"},  {060660, "brw-rw----"},
      // No type bits, and the type values that name nothing: "?" (the letter is never read out of range).
      {0644, "?rw-r--r--"},    {0170644, "?rw-r--r--"}, {0130644, "?rw-r--r--"}, {0030000, "?---------"},
  };
  for (const auto& [mode, text] : cases) EXPECT_EQ(permission_text(mode), text) << std::oct << mode;
}

TEST(FilesRows, DatesTimesAndSizes) {
  EXPECT_EQ(date_text(0), "1970-01-01");
  EXPECT_EQ(date_text(-1), "1969-12-31");
  EXPECT_EQ(date_text(951782400), "2000-02-29");
  EXPECT_EQ(date_text(253402300799), "9999-12-31");
  EXPECT_EQ(date_text(253402300800), "");  // year 10000
  EXPECT_EQ(date_text(-377705116800), "-9999-01-01");
  EXPECT_EQ(date_text(-377705116801), "");
  EXPECT_EQ(date_text(INT64_MIN), "");
  EXPECT_EQ(date_text(INT64_MAX), "");
  EXPECT_EQ(time_text(0), "1970-01-01 00:00:00 UTC");
  EXPECT_EQ(time_text(1700000000), "2023-11-14 22:13:20 UTC");
  EXPECT_EQ(time_text(std::nullopt), "\u2014");
  EXPECT_EQ(time_text(253402300800), "\u2014");
  const std::pair<std::uint64_t, const char*> sizes[] = {
      {0, "0 B"}, {1023, "1023 B"}, {1024, "1.0 KB"}, {1536, "1.5 KB"}, {52428800, "50.0 MB"},
      {UINT64_MAX, "16.0 EB"}};
  for (const auto& [n, t] : sizes) EXPECT_EQ(size_text(n), t) << n;
}

TEST(FilesRows, ItemCounts) {
  EXPECT_EQ(count_text(i18n::Language::English, 0), "0 items");
  EXPECT_EQ(count_text(i18n::Language::English, 1), "1 item");
  EXPECT_EQ(count_text(i18n::Language::English, 999), "999 items");
  EXPECT_EQ(count_text(i18n::Language::English, 1000), "1000+ items");
  EXPECT_NE(count_text(i18n::Language::German, 1), count_text(i18n::Language::English, 1));
}

sftp::browser::Entry entry(std::string name, sftp::browser::EntryKind kind,
                           std::optional<sftp::browser::LinkTarget> link = std::nullopt) {
  sftp::browser::Entry e;
  e.name = std::move(name);
  e.sort_key = sftp::browser::sort_key_of(e.name);
  e.kind = kind;
  e.link = link;
  e.size = 10;
  return e;
}

TEST(FilesPane, RowsShowFoldersLinksTemporariesAndHiddenEntries) {
  using K = sftp::browser::EntryKind;
  using L = sftp::browser::LinkTarget;
  sftp::browser::Listing l;
  l.entries = {entry("b.txt", K::File), entry("dir", K::Directory), entry(".hidden", K::File),
               entry("to-dir", K::Symlink, L::Directory), entry("to-file", K::Symlink, L::File),
               entry("x.korvane-part", K::File), entry("evil\x1b[31m\u202e", K::File)};
  sftp::browser::listing::visible(l, {});
  PaneModel m(i18n::Language::English, true);
  m.set_listing(l);
  auto names = [&] {
    std::vector<std::string> out;
    for (int r = 0; r < m.rowCount(); ++r) out.push_back(m.data(m.index(r), PaneModel::NameRole).toString().toStdString());
    return out;
  };
  // Folders (and links to folders) first with a slash; control and bidi characters shown as escapes.
  EXPECT_EQ(names(), (std::vector<std::string>{"dir/", "to-dir/", "b.txt", "evil\\u{1b}[31m\\u{202e}", "to-file",
                                               "x.korvane-part"}));
  EXPECT_TRUE(m.data(m.index(5), PaneModel::DimmedRole).toBool());
  EXPECT_FALSE(m.data(m.index(2), PaneModel::DimmedRole).toBool());
  // A folder shows its count once known, never a size.
  EXPECT_EQ(m.data(m.index(0), PaneModel::SizeRole).toString(), "");
  EXPECT_EQ(m.uncounted(0, 6, 4), (std::vector<std::string>{"dir", "to-dir"}));
  EXPECT_TRUE(m.uncounted(0, 6, 4).empty());  // asked once only
  m.set_count("dir", 1000);
  EXPECT_EQ(m.data(m.index(0), PaneModel::SizeRole).toString(), "1000+ items");
  EXPECT_EQ(m.data(m.index(2), PaneModel::SizeRole).toString(), "10 B");
  // Showing hidden entries rebuilds the rows and drops the selection.
  m.click(2, 0);
  ASSERT_EQ(m.selected().size(), 1u);
  EXPECT_EQ(m.selected()[0]->name, "b.txt");
  m.set_show_hidden(true);
  EXPECT_TRUE(m.selected().empty());
  EXPECT_EQ(m.rowCount(), 7);
  EXPECT_EQ(names()[2], ".hidden");
}

}  // namespace
}  // namespace korvane::desktop::workspace::files
