// The file panes' row rules: the click selection, permission letters, dates,
// sizes and item counts, and the rows a pane shows from a listing.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QPersistentModelIndex>

#include "desktop/workspace/files/pane_model.h"
#include "desktop/workspace/files/pane_rows.h"
#include "desktop/workspace/files/files_page.h"
#include "desktop/workspace/files/transfer_rate.h"

namespace korvane::desktop::workspace::files {
namespace {

using Rows = std::set<std::size_t>;

// A click as Selection::click takes it. `mods` is a bit mask: 0 stands for a plain click, and
// modifiers are joined with |, as in kCtrl | kShift.
struct Click {
  std::size_t row;
  std::uint64_t mods;
};

// The clicks run in order on one Selection, each with the same `visible` row count. `rows` and
// `anchor` describe the state after the last click, so a wrong state halfway shows only if it
// carries through to the end.
struct SelectionCase {
  const char* what;
  std::vector<Click> clicks;
  std::size_t visible;
  Rows rows;
  std::optional<std::size_t> anchor;
};

// How the longest case runs: 5 selects {5}; Shift on 2 spans back to {2,3,4,5} and leaves the
// anchor at 5; Ctrl on 3 takes 3 out and moves the anchor there, leaving {2,4,5}; Ctrl+Shift on 8
// adds 3 to 8 to what was kept. In the clamped case, anchor 2 and a click on 9 in a listing of 5
// rows give 2 to 4.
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
    // A new Selection per case, because the anchor outlives a click and would otherwise turn the
    // next case's first Shift-click into a range.
    Selection s;
    for (const auto& k : c.clicks) s.click(k.row, k.mods, c.visible);
    EXPECT_EQ(s.rows, c.rows) << c.what;
    EXPECT_EQ(s.anchor, c.anchor) << c.what;
  }
}

// Row numbers count from 0, so the last of 100000 rows is 99999. The set is sorted and holds no
// duplicates: 100000 members with 99999 as the largest can only be the full run without a gap.
TEST(FilesSelection, ShiftOverAHundredThousandRows) {
  Selection s;
  s.click(0, 0, 100000);
  s.click(99999, kShift, 100000);
  EXPECT_EQ(s.rows.size(), 100000u);
  EXPECT_EQ(*s.rows.rbegin(), 99999u);
}

// Modes are octal: the leading digits give the file type, the next digit the special bits, the
// last three the permissions. 0104755 is a regular file with set-user-ID and 755, so the owner's x
// turns into s. Where the execute bit under a special bit is missing, the letter is a capital:
// 0102644 gives S for the group and 041776 gives T for the others.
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

// Dates are UTC days counted from 1970 and have to round down, not towards zero: second -1 belongs
// to 1969-12-31. The range runs from year -9999 to 9999, and one second past either end gives an
// empty text. The two INT64 limits check that extreme values end in that same empty text.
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
  // A time that is missing or out of range is shown as a dash, while date_text gives an empty text
  // for the same out-of-range second.
  EXPECT_EQ(time_text(std::nullopt), "\u2014");
  EXPECT_EQ(time_text(253402300800), "\u2014");
  // Units step by 1000 and show one decimal. Rounding can carry into the next unit: 999949 is
  // 999.949 KB and shows as 999.9 KB, but 999950 would round to 1000.0 KB and so becomes 1.0 MB.
  // The step from MB to GB has the same edge at 999950000.
  const std::pair<std::uint64_t, const char*> sizes[] = {
      {0, "0 B"},           {999, "999 B"},          {1000, "1.0 KB"},          {1536, "1.5 KB"},
      {999949, "999.9 KB"}, {999950, "1.0 MB"},     {999999, "1.0 MB"},        {1000000, "1.0 MB"},
      {999949999, "999.9 MB"}, {999950000, "1.0 GB"},     {209715200, "209.7 MB"},   {52428800, "52.4 MB"},
      {UINT64_MAX, "18.4 EB"}};
  for (const auto& [n, t] : sizes) EXPECT_EQ(size_text(n, i18n::Language::English), t) << n;
  // German: the same figures with a decimal comma; whole bytes have none.
  const std::pair<std::uint64_t, const char*> german[] = {
      {999, "999 B"}, {1536, "1,5 KB"}, {1100000000, "1,1 GB"}, {UINT64_MAX, "18,4 EB"}};
  for (const auto& [n, t] : german) EXPECT_EQ(size_text(n, i18n::Language::German), t) << n;
}

// 999 is the last exact count here; 1000 is shown as open-ended, with a plus. The German text is
// compared only for being different, which is enough to notice if the language were ignored.
TEST(FilesRows, ItemCounts) {
  EXPECT_EQ(count_text(i18n::Language::English, 0), "0 items");
  EXPECT_EQ(count_text(i18n::Language::English, 1), "1 item");
  EXPECT_EQ(count_text(i18n::Language::English, 999), "999 items");
  EXPECT_EQ(count_text(i18n::Language::English, 1000), "1000+ items");
  EXPECT_NE(count_text(i18n::Language::German, 1), count_text(i18n::Language::English, 1));
}

// Builds an entry the way the panes need it. The sort key is taken from e.name after the move,
// since the parameter no longer holds the text by then. The size is 10 for all of them, which is
// where the later "10 B" comes from.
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
  // Fills the listing's visible rows with default options, which leave out names with a leading
  // dot. Seven entries give six rows.
  sftp::browser::listing::visible(l, {});
  PaneModel m(i18n::Language::English, true);
  m.set_listing(l);
  // Reads the names through NameRole, so it gets the text as shown, with slash and escapes.
  // m.entry(r)->name and uncounted() give the raw name instead.
  auto names = [&] {
    std::vector<std::string> out;
    for (int r = 0; r < m.rowCount(); ++r) out.push_back(m.data(m.index(r), PaneModel::NameRole).toString().toStdString());
    return out;
  };
  // Folders (and links to folders) first with a slash; control and bidi characters shown as escapes.
  EXPECT_EQ(names(), (std::vector<std::string>{"dir/", "to-dir/", "b.txt", "evil\\u{1b}[31m\\u{202e}", "to-file",
                                               "x.korvane-part"}));
  // Row 5 is the partial file and row 2 is b.txt, by the order checked just above.
  EXPECT_TRUE(m.data(m.index(5), PaneModel::DimmedRole).toBool());
  EXPECT_FALSE(m.data(m.index(2), PaneModel::DimmedRole).toBool());
  // A folder shows its count once known, never a size.
  EXPECT_EQ(m.data(m.index(0), PaneModel::SizeRole).toString(), "");
  // Takes the first row, the row after the last, and the most folders to hand out. Names come back
  // raw, without the slash, because set_count looks a folder up by that raw name. The link to a
  // folder counts as a folder here.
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
  // The two folders keep rows 0 and 1, and the dot file comes first among the files, pushing b.txt
  // from row 2 to row 3.
  EXPECT_EQ(names()[2], ".hidden");
}

// The model's order when hidden entries are switched on or off is held against a full visible()
// run on the listing, so both ways of building the rows have to agree. The names are picked for
// awkward sorting: numbers of different length, upper and lower case, dot files, an empty name and
// a lone dot.
TEST(FilesPane, ShowingHiddenEntriesKeepsTheListingsOrderBothWays) {
  using K = sftp::browser::EntryKind;
  sftp::browser::Listing l;
  // The suffix test makes both "dir" and ".dir" folders, so there is a hidden folder as well as
  // hidden files.
  for (const char* n : {"b10", ".b2", "B1", ".a", "dir", ".dir", "a", "", ".", "b2"})
    l.entries.push_back(entry(n, std::string_view(n).ends_with("dir") ? K::Directory : K::File));
  PaneModel m(i18n::Language::English, true);
  m.show(l, false, false);
  auto names = [&] {
    std::vector<std::string> out;
    for (std::size_t r = 0; r < m.rows(); ++r) out.push_back(m.entry(r)->name);
    return out;
  };
  // Works on a copy because visible() writes its result into the listing it is given, and `l` has
  // to stay as it was for the next call. `copy.visible` holds indexes into `entries`, not entries.
  auto expected = [&](bool hidden) {
    auto copy = l;
    sftp::browser::ListingOptions o;
    o.show_hidden = hidden;
    sftp::browser::listing::visible(copy, o);
    std::vector<std::string> out;
    for (auto i : copy.visible) out.push_back(copy.entries[i].name);
    return out;
  };
  EXPECT_EQ(names(), expected(false));
  // The model starts with hidden entries off, so true, false, true makes each step a real change,
  // and the last one shows that going back and forth loses nothing.
  for (bool hidden : {true, false, true}) {
    m.set_show_hidden(hidden);
    EXPECT_EQ(names(), expected(hidden)) << hidden;
  }
}

// The server's hidden upload temporaries (ours, from this run or another)
// with hidden entries shown: dimmed and their names escaped; a name that only
// holds the suffix inside is an ordinary file.
TEST(FilesPane, RemoteUploadTemporariesShownAmongHiddenEntriesAreDimmedAndSafe) {
  using K = sftp::browser::EntryKind;
  // `name` is the raw name, `shown` the text after escaping. The dimming must follow the raw name:
  // it is decided by the suffix at the very end, so "notes.korvane-part.txt" stays ordinary.
  struct Case {
    const char* name;
    const char* shown;
    bool dimmed;
  };
  const Case cases[] = {
      {".up.bin.0a1b2c3d.korvane-part", ".up.bin.0a1b2c3d.korvane-part", true},
      {".\x1b]0;x\x07.0a1b2c3d.korvane-part", ".\\u{1b}]0;x\\u{7}.0a1b2c3d.korvane-part", true},
      {".\u202etxt.exe.0a1b2c3d.korvane-part", ".\\u{202e}txt.exe.0a1b2c3d.korvane-part", true},
      {"notes.korvane-part.txt", "notes.korvane-part.txt", false},
      {".profile", ".profile", false},
  };
  sftp::browser::Listing l;
  for (const auto& c : cases) l.entries.push_back(entry(c.name, K::File));
  PaneModel m(i18n::Language::English, true);
  m.show(l, true, false);
  // With hidden entries on, no case may be missing, otherwise the loop below would pass without
  // having looked at it.
  ASSERT_EQ(m.rows(), std::size(cases));
  for (std::size_t r = 0; r < m.rows(); ++r) {
    const auto name = m.entry(r)->name;
    // Rows come in the model's sort order and not in the table's, so each row finds its case by
    // the raw name. The assert after it has to come before `c` is dereferenced.
    const auto c = std::find_if(std::begin(cases), std::end(cases), [&](const Case& x) { return name == x.name; });
    ASSERT_NE(c, std::end(cases));
    EXPECT_EQ(m.data(m.index(int(r)), PaneModel::NameRole).toString().toStdString(), c->shown) << c->shown;
    EXPECT_EQ(m.data(m.index(int(r)), PaneModel::DimmedRole).toBool(), c->dimmed) << c->shown;
    // The free function and the model's DimmedRole must give the same answer for the same raw
    // name.
    EXPECT_EQ(own_temporary(name), c->dimmed) << c->shown;
  }
  // Hidden entries off: the temporaries go with them.
  m.set_show_hidden(false);
  for (std::size_t r = 0; r < m.rows(); ++r) EXPECT_FALSE(m.entry(r)->name.starts_with(".")) << m.entry(r)->name;
}

// The bound of a count batch is spent only on folders handed out: files,
// folders counted already and folders asked for before are passed over
// without using it up.
TEST(FilesPane, ACountBatchIsBoundByTheFoldersItHandsOutOnly) {
  using K = sftp::browser::EntryKind;
  sftp::browser::Listing l;
  for (const char* n : {"a-dir", "b-dir", "c-dir", "d-dir", "e-dir", "f-dir"}) l.entries.push_back(entry(n, K::Directory));
  for (const char* n : {"a.txt", "b.txt", "c.txt"}) l.entries.push_back(entry(n, K::File));
  sftp::browser::listing::visible(l, {});
  PaneModel m(i18n::Language::English, true);
  m.set_listing(l);
  // The range ends after row 0, so a single folder comes back although the bound would allow four.
  EXPECT_EQ(m.uncounted(0, 1, 4), (std::vector<std::string>{"a-dir"}));  // asked for: passed over from now on
  m.set_count("b-dir", 3);                                              // counted: passed over
  EXPECT_EQ(m.uncounted(0, m.rows(), 2), (std::vector<std::string>{"c-dir", "d-dir"}));
  EXPECT_EQ(m.uncounted(0, m.rows(), 2), (std::vector<std::string>{"e-dir", "f-dir"}));
  EXPECT_TRUE(m.uncounted(0, m.rows(), 2).empty());  // files never use it
  EXPECT_TRUE(m.uncounted(0, m.rows(), 0).empty());
}

// What a view holds of a pane: rows as named by the model's signals, read the
// moment each signal comes, as a view reads them.
struct ViewMirror {
  // Copies the rows first and connects afterwards, so the copy starts equal to the model and then
  // moves on by signals alone. The handlers hold `this` and have no context object to cut them
  // off: the mirror must stay where it is, and the model must not change after the mirror is gone.
  explicit ViewMirror(PaneModel& m) : model(m) {
    rows = looks();
    QObject::connect(&m, &QAbstractItemModel::rowsInserted, [this](const QModelIndex&, int first, int last) {
      // Inserting in ascending order matters: each new row goes in at its final index, with those
      // before it already in place.
      for (int r = first; r <= last; ++r) rows.insert(rows.begin() + r, look(r));
    });
    QObject::connect(&m, &QAbstractItemModel::rowsRemoved, [this](const QModelIndex&, int first, int last) {
      // Qt's `last` is inclusive, while erase wants the position after the end, hence the + 1.
      rows.erase(rows.begin() + first, rows.begin() + last + 1);
    });
    // `changed` counts rows, not signals: one signal covering three rows adds three.
    QObject::connect(&m, &QAbstractItemModel::dataChanged, [this](const QModelIndex& a, const QModelIndex& b) {
      for (int r = a.row(); r <= b.row(); ++r) {
        rows[std::size_t(r)] = look(r);
        ++changed;
      }
    });
    // A reset is counted but the rows are not read again, so a model that resets instead of
    // changing in place fails on both the count and the rows.
    QObject::connect(&m, &QAbstractItemModel::modelReset, [this] { ++resets; });
  }
  std::string name(int r) const { return model.data(model.index(r), PaneModel::NameRole).toString().toStdString(); }
  // The row as drawn: its name and size.
  std::string look(int r) const { return name(r) + " " + model.data(model.index(r), PaneModel::SizeRole).toString().toStdString(); }
  std::vector<std::string> looks() const {
    std::vector<std::string> out;
    for (int r = 0; r < model.rowCount(); ++r) out.push_back(look(r));
    return out;
  }
  PaneModel& model;
  std::vector<std::string> rows;
  int resets = 0, changed = 0;
};

// Warnings of Qt's model checker, gathered while it lives.
struct ModelCheckWarnings {
  // A Qt message handler is a plain function pointer, so the lambda below cannot capture anything
  // and reaches the list through this static pointer. That allows one live object at a time: a
  // second one would take over the pointer and clear it when it ends.
  static inline std::vector<std::string>* seen = nullptr;
  std::vector<std::string> list;
  QtMessageHandler before;
  ModelCheckWarnings() {
    seen = &list;
    // Keeps the messages of the model checker's category and drops the others, which therefore do
    // not reach the test output while this object lives. The category may be null and is checked
    // before it is read.
    before = qInstallMessageHandler([](QtMsgType, const QMessageLogContext& ctx, const QString& msg) {
      if (seen && ctx.category && std::string_view(ctx.category).starts_with("qt.modeltest")) seen->push_back(msg.toStdString());
    });
  }
  // The old handler goes back in before the pointer is cleared, so later messages take their usual
  // way again.
  ~ModelCheckWarnings() {
    qInstallMessageHandler(before);
    seen = nullptr;
  }
};

TEST(FilesPane, TheSameFolderListedAgainChangesRowsInPlace) {
  using K = sftp::browser::EntryKind;
  struct E {
    const char* name;
    K kind = K::File;
    std::uint64_t size = 10;
  };
  using Names = std::vector<std::string>;
  // `shown` and `kept` hold names as displayed, with a folder's slash; `selected` and
  // `still_selected` hold raw names. `kept` is about identity: a row that was removed and inserted
  // again looks right on screen but does not count as kept.
  struct Case {
    const char* what;
    std::vector<E> before, after;
    Names selected;  // clicked in this order, Ctrl after the first
    Names shown, still_selected, kept;  // kept: rows whose view items stay
    int changed;                        // rows redrawn in place
  };
  // Two cases to follow: "a file grew" changes b from 10 to 99 bytes, so its row stays and is
  // redrawn once. In "a file became a folder", b moves from row 1 to row 0 as "b/"; that is a
  // removal and an insertion, so b is missing from `kept`, a and c stay, and nothing counts as
  // redrawn.
  const Case cases[] = {
      {"nothing new", {{"a"}, {"b"}, {"d", K::Directory}}, {{"a"}, {"b"}, {"d", K::Directory}}, {"b"},
       {"d/", "a", "b"}, {"b"}, {"d/", "a", "b"}, 0},
      {"a file came between", {{"a"}, {"c"}}, {{"a"}, {"b"}, {"c"}}, {"a", "c"}, {"a", "b", "c"}, {"a", "c"},
       {"a", "c"}, 0},
      {"the selected file went", {{"a"}, {"b"}, {"c"}}, {{"a"}, {"c"}}, {"b", "c"}, {"a", "c"}, {"c"}, {"a", "c"}, 0},
      {"a file grew", {{"a"}, {"b"}}, {{"a"}, {"b", K::File, 99}}, {"b"}, {"a", "b"}, {"b"}, {"a", "b"}, 1},
      {"a file became a folder and moved to the top", {{"a"}, {"b"}, {"c"}}, {{"a"}, {"b", K::Directory}, {"c"}},
       {"c"}, {"b/", "a", "c"}, {"c"}, {"a", "c"}, 0},
      {"everything new", {{"a"}, {"b"}}, {{"x"}, {"y"}, {"z"}}, {"a"}, {"x", "y", "z"}, {}, {}, 0},
      {"the folder emptied", {{"a"}, {"b"}}, {}, {"a"}, {}, {}, {}, 0},
      {"the empty folder filled", {}, {{"a"}, {"b"}}, {}, {"a", "b"}, {}, {}, 0},
  };
  // Leaves `visible` unfilled: show() is given the bare entries and works out the rows and their
  // order itself.
  auto listing = [](const std::vector<E>& es) {
    sftp::browser::Listing l;
    for (const auto& e : es) {
      auto x = entry(e.name, e.kind);
      x.size = e.size;
      l.entries.push_back(std::move(x));
    }
    return l;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PaneModel m(i18n::Language::English, true);
    ModelCheckWarnings warnings;
    // In Warning mode the checker reports a broken model rule as a message instead of ending the
    // test, and the handler above gathers it. The tester is declared after `warnings` and is thus
    // destroyed before it, so the handler is in place for the tester's whole life.
    QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::Warning);
    m.show(listing(c.before), false, false);
    for (std::size_t i = 0; i < c.selected.size(); ++i)
      for (int r = 0; r < m.rowCount(); ++r)
        if (m.entry(std::size_t(r))->name == c.selected[i]) m.click(std::size_t(r), i == 0 ? 0 : kCtrl);
    // Qt moves a persistent index along when rows are inserted or removed around it, and makes it
    // invalid when its own row is removed. That tells rows that stayed from rows that were taken
    // out and put back.
    std::vector<std::pair<QPersistentModelIndex, std::string>> held;
    for (int r = 0; r < m.rowCount(); ++r) held.emplace_back(QPersistentModelIndex(m.index(r)), m.entry(std::size_t(r))->name);
    // Made after the first show(), so its counters cover the second one alone.
    ViewMirror view(m);
    // The last argument is what asks for a change in place. With it the selection and the
    // persistent indexes have to survive for entries that are still there.
    m.show(listing(c.after), false, true);
    EXPECT_EQ(view.resets, 0);
    // Catches signals that come too early, name the wrong rows or are missing: any of these leaves
    // the mirror different from the model, even if the model itself ends up right.
    EXPECT_EQ(view.rows, view.looks());  // what the view drew from the signals is what the model holds
    Names now;
    for (int r = 0; r < m.rowCount(); ++r) now.push_back(view.name(r));
    EXPECT_EQ(now, c.shown);
    Names sel;
    for (const auto* e : m.selected()) sel.push_back(e->name);
    EXPECT_EQ(sel, c.still_selected);
    for (int r = 0; r < m.rowCount(); ++r)
      EXPECT_EQ(m.data(m.index(r), PaneModel::SelectedRole).toBool(),
                std::find(sel.begin(), sel.end(), m.entry(std::size_t(r))->name) != sel.end())
          << r;
    Names kept;
    for (const auto& [index, name] : held) {
      if (!index.isValid()) continue;
      EXPECT_EQ(m.entry(std::size_t(index.row()))->name, name);  // a kept item still shows its own entry
      kept.push_back(name);
    }
    // The names were gathered in the old row order and the table lists them in the new one, so
    // both sides are sorted. The slash comes off the wanted names because `held` keeps raw ones.
    std::sort(kept.begin(), kept.end());
    Names want = c.kept;
    for (auto& w : want)
      if (w.ends_with('/')) w.pop_back();
    std::sort(want.begin(), want.end());
    EXPECT_EQ(kept, want);
    EXPECT_EQ(view.changed, c.changed);
    EXPECT_TRUE(warnings.list.empty()) << ::testing::PrintToString(warnings.list);
  }
}

// The rows are d, b, c and the click sets the anchor to 1. With "a" added they become d, a, b, c,
// and the anchor has to be 2. Shift on row 3 then takes rows 2 and 3. An anchor left at 1 would
// have taken in "a" as well.
TEST(FilesPane, ASelectionKeptInPlaceExtendsFromItsAnchorAndCountsComeAgain) {
  using K = sftp::browser::EntryKind;
  sftp::browser::Listing l;
  l.entries = {entry("d", K::Directory), entry("b", K::File), entry("c", K::File)};
  PaneModel m(i18n::Language::English, true);
  m.show(l, false, false);
  EXPECT_EQ(m.uncounted(0, 3, 4), (std::vector<std::string>{"d"}));
  m.set_count("d", 3);
  m.click(1, 0);  // "b"
  // A file comes before "b": the anchor moves with its name.
  l.entries.push_back(entry("a", K::File));
  m.show(l, false, true);
  ASSERT_EQ(m.selection().anchor, std::optional<std::size_t>(2));
  m.click(3, kShift);
  std::vector<std::string> sel;
  for (const auto* e : m.selected()) sel.push_back(e->name);
  EXPECT_EQ(sel, (std::vector<std::string>{"b", "c"}));
  // The folder's count still shows, and it is counted again.
  EXPECT_EQ(m.data(m.index(0), PaneModel::SizeRole).toString(), "3 items");
  // Within one listing a folder is handed out once; a new listing makes it due again. The old
  // count stays visible until set_count replaces it, so the row does not go blank in between.
  EXPECT_EQ(m.uncounted(0, 4, 4), (std::vector<std::string>{"d"}));
  // Shown hidden or not as the listing already is: nothing is rebuilt.
  int resets = 0;
  // Connected only now, so the count covers just the call below. Hidden entries are already off,
  // and a rebuild would drop the two selected rows for nothing.
  QObject::connect(&m, &QAbstractItemModel::modelReset, [&] { ++resets; });
  m.set_show_hidden(false);
  EXPECT_EQ(resets, 0);
  EXPECT_EQ(m.selected().size(), 2u);
}

}  // namespace
}  // namespace korvane::desktop::workspace::files

namespace korvane::desktop::workspace::files {
namespace {

using namespace std::chrono_literals;

// Each new sample counts 30 % and the old estimate 70 %: with 0 bytes moved, 1000 becomes 700,
// then 490, then 343. The very first sample has nothing to be mixed with and is taken as it is.
TEST(FilesTransferRate, SmoothsStallsAndStartsAgainWhenTheCountGoesBack) {
  // Times are made up and handed in, so the test spans several seconds without waiting. The start
  // lies away from the clock's zero point.
  const auto t0 = TransferRate::Clock::time_point{} + 100s;
  TransferRate r(t0, 0);
  EXPECT_EQ(r.update(t0 + 500ms, 500), std::nullopt);  // no sample before one second
  EXPECT_EQ(r.update(t0 + 1s, 1000), 1000u);
  // Stalled at 1000 bytes: each second's zero sample takes 30 % off.
  EXPECT_EQ(r.update(t0 + 2s, 1000), 700u);
  EXPECT_EQ(r.update(t0 + 3s, 1000), 490u);
  EXPECT_EQ(r.update(t0 + 4s, 1000), 343u);
  // Between samples the estimate stays.
  EXPECT_EQ(r.update(t0 + 4500ms, 1200), 343u);
  // The job started the file again: no estimate until a second has passed.
  EXPECT_EQ(r.update(t0 + 5s, 10), std::nullopt);
  // From 10 to 2010 bytes in one second gives 2000. Had the old 343 been kept, the mix would have
  // come out far lower, so this also shows that the earlier estimate is gone.
  EXPECT_EQ(r.update(t0 + 6s, 2010), 2000u);
  // A sample over 2.5 s counts per second.
  TransferRate slow(t0, 0);
  // 5000 bytes over 2.5 s are 2000 per second. Dividing by whole seconds would give 2500.
  EXPECT_EQ(slow.update(t0 + 2500ms, 5000), 2000u);
  // Halves round away from zero.
  TransferRate half(t0, 0);
  // 5 bytes in 2 s are 2.5 per second, shown as 3.
  EXPECT_EQ(half.update(t0 + 2s, 5), 3u);
}

// Three lines survive: an escaped space is decoded, "localhost" counts as this computer, and the
// last line needs no line end. The rest drop out: a comment, another host, another scheme, a path
// without a scheme, a query, a broken escape, an escape that decodes to a line feed, and the blank
// line. One bad line does not spoil the others.
TEST(FilesDrops, UriListsGiveLocalPathsOnly) {
  const std::string list =
      "# a comment\r\n"
      "file:///tmp/a%20b.txt\r\n"
      "file://localhost/srv/c\r\n"
      "file://otherhost/etc/passwd\r\n"
      "https://example.com/x\r\n"
      "/plain/path\r\n"
      "file:///tmp/q?x\r\n"
      "file:///tmp/bad%zz\r\n"
      "file:///tmp/ctl%0a\r\n"
      "\r\n"
      "file:///last";
  EXPECT_EQ(local_paths_of_uri_list(list), (std::vector<std::string>{"/tmp/a b.txt", "/srv/c", "/last"}));
  EXPECT_TRUE(local_paths_of_uri_list("").empty());
}

}  // namespace
}  // namespace korvane::desktop::workspace::files

namespace korvane::desktop::workspace::files {
namespace {

using core::session::upload::JobOutcome;
using core::session::upload::Phase;
using sftp::browser::ConflictKind;

// The panel over a backend that keeps each job's answer for the test to give.
struct PanelFixture {
  // Some tests fill in further calls here after the panel was built and expect the panel to use
  // them, so the panel has to work on this very object. It is declared before `panel` and so
  // outlives it.
  FilesBackend be;
  // `answers` and `requests` grow together, one entry per started job, so the same index belongs
  // to the same start and back() is the job started last. A job stays open until the test calls
  // its answer.
  std::vector<std::function<void(Result<JobOutcome>)>> answers;
  std::vector<core::session::files::TransferRequest> requests;
  std::unique_ptr<TransferPanel> panel;
  PanelFixture() {
    be.run_transfer = [this](RecordId, core::session::files::TransferRequest req,
                             std::shared_ptr<core::session::upload::TransferControl>,
                             std::function<void(Result<JobOutcome>)> done) -> Handle {
      requests.push_back(req);
      answers.push_back(std::move(done));
      return std::make_shared<int>(0);
    };
    panel = std::make_unique<TransferPanel>(i18n::Language::English, be);
  }
  // Adding a row starts its job at once, so right after this call answers.back() belongs to the
  // new row.
  std::uint64_t add(TransferDirection d) {
    TransferRow r;
    r.direction = d;
    r.local_path = "/home/u/a.txt";
    r.remote_path = "/srv/a.txt";
    r.remote_folder = "/srv";
    return panel->add(std::move(r));
  }
  // `id` must name a row that is still listed: find() gives null for one that was cleared, and the
  // result is dereferenced unchecked.
  TransferRow& row(std::uint64_t id) { return *panel->find(id); }
  std::string status(std::uint64_t id) { return panel->status_text(row(id)); }
};

// A folder goes up as one job of the engine: its row, the answer that then
// applies to every file that was there, and what the walk left out.
TEST(FilesTransferPanel, AFolderIsOneRowAndOneAnswer) {
  // A first answer with conflicts turns the row into a question. Keeping both starts the whole
  // folder again with that choice, and the second answer ends the row even though it still reports
  // conflicts.
  PanelFixture f;
  std::vector<std::function<void(Result<core::session::upload::FolderOutcome>)>> folder_answers;
  std::vector<core::session::files::TransferRequest> folder_requests;
  f.be.run_folder = [&](RecordId, core::session::files::TransferRequest req,
                        std::vector<core::session::files::FolderFile>,
                        std::shared_ptr<core::session::upload::TransferControl>,
                               std::function<void(Result<core::session::upload::FolderOutcome>)> done) -> Handle {
    folder_requests.push_back(req);
    folder_answers.push_back(std::move(done));
    return std::make_shared<int>(0);
  };
  std::vector<std::pair<std::string, std::size_t>> left;
  std::vector<std::string> written;
  f.panel->on_left_out = [&](const std::string& n, const std::vector<sftp::browser::Skipped>& k) {
    left.emplace_back(n, k.size());
  };
  f.panel->on_written = [&](TransferDirection, const std::string& where, const std::string&) { written.push_back(where); };
  TransferRow r;
  r.direction = TransferDirection::upload;
  r.folder = true;
  r.local_path = "/home/u/tree";
  r.remote_folder = "/srv";
  const auto id = f.panel->add(std::move(r));
  ASSERT_EQ(folder_requests.size(), 1u);
  EXPECT_TRUE(f.requests.empty()) << "no single-file job";
  EXPECT_EQ(folder_requests[0].local, "/home/u/tree");
  // The remote side names the folder that receives the tree, /srv, and not /srv/tree; where the
  // tree ended up comes back as final_path.
  EXPECT_EQ(folder_requests[0].remote, "/srv");
  EXPECT_EQ(folder_requests[0].choice, ConflictChoice::ask);
  core::session::upload::FolderOutcome some;
  some.final_path = "/srv/tree";
  // Of three files one was written and two were already there. The written one is enough for
  // on_written to be called while the row is still asking.
  some.files = 3, some.done = 1, some.conflicts = 2;
  some.left_out.resize(2);
  folder_answers[0](some);
  EXPECT_EQ(f.row(id).state, RowState::differs);
  EXPECT_EQ(left, (std::vector<std::pair<std::string, std::size_t>>{{"tree", 2}}));
  EXPECT_EQ(written, std::vector<std::string>{"/srv"});
  auto buttons = f.panel->rows_q()[0].toMap()["buttons"].toStringList();
  // A folder has no single pair of files to show side by side, so the compare button of a file
  // conflict is absent.
  EXPECT_EQ(buttons, (QStringList{"overwrite-file", "keep-file", "skip-file"}));
  f.panel->keep_both(QString::number(id));
  ASSERT_EQ(folder_requests.size(), 2u);
  EXPECT_EQ(folder_requests[1].choice, ConflictChoice::keep_both);
  core::session::upload::FolderOutcome rest = some;
  rest.left_out.clear();
  folder_answers[1](rest);  // with an answer given, files that were there are no question any more
  EXPECT_EQ(f.row(id).state, RowState::done);
  EXPECT_EQ(f.status(id), "Upload complete");
  // An answer that left nothing out makes no call, so the note from the first run is not repeated
  // or overwritten by an empty one.
  EXPECT_EQ(left.size(), 1u);
}

// What a previous run left: an upload waits for go on or give up, a
// download goes on from its partial file when resumed; each item once.
TEST(FilesTransferPanel, TransfersAPreviousRunLeftAreOffered) {
  // The fake hands over the same two items on each call, so the panel has to recognise them
  // itself: two offers still give two rows. Both items belong to one job, which means the job's id
  // alone would not tell them apart.
  PanelFixture f;
  const RecordId job = RecordId::make(), up_item = RecordId::make(), down_item = RecordId::make();
  std::vector<core::session::files::LeftTransfer> left = {
      {job, up_item, TransferDirection::upload, "/home/u/up.bin", "/srv/up.bin", 1024, 4096},
      {job, down_item, TransferDirection::download, "/home/u/down.bin", "/srv/down.bin", 2048, 8192},
  };
  // Answers before it returns and gives back a null handle, so the panel has to cope with an
  // answer that arrives during its own call. `left` is held by reference, which lets the test add
  // to it later.
  f.be.left = [&](RecordId, std::function<void(std::vector<core::session::files::LeftTransfer>)> done) -> Handle {
    done(left);
    return nullptr;
  };
  const RecordId session = RecordId::make(), host = RecordId::make();
  f.panel->offer_left("s", session, host);
  f.panel->offer_left("s", session, host);  // offered once
  ASSERT_EQ(f.panel->count(), 2);
  const auto up = f.panel->rows()[0].id, down = f.panel->rows()[1].id;
  EXPECT_EQ(f.row(up).state, RowState::interrupted);
  EXPECT_EQ(f.row(down).state, RowState::left_download);
  EXPECT_EQ(f.status(down), "Download paused · 2.0 KB of 8.2 KB");
  EXPECT_EQ(f.panel->rows_q()[1].toMap()["buttons"].toStringList(), (QStringList{"resume-transfer", "cancel-transfer"}));
  f.panel->resume(QString::number(down));
  ASSERT_EQ(f.requests.size(), 1u);
  EXPECT_EQ(f.requests[0].direction, TransferDirection::download);
  // The pair of job and item is what ties the new job to the partial file; without it the download
  // would be an ordinary new one.
  EXPECT_EQ(f.requests[0].resume, (std::optional<std::pair<RecordId, RecordId>>{{job, down_item}}));
  EXPECT_EQ(f.requests[0].local, "/home/u/down.bin");
  EXPECT_FALSE(f.row(down).control->pause->paused()) << "resumed means running";
  EXPECT_EQ(f.row(down).state, RowState::running);
  // A left download given up here is only this row's end.
  left.push_back({job, RecordId::make(), TransferDirection::download, "/home/u/d2", "/srv/d2", 0, 1});
  f.panel->offer_left("s", session, host);
  const auto third = f.panel->rows()[2].id;
  f.panel->cancel(QString::number(third));
  EXPECT_EQ(f.row(third).state, RowState::cancelled);
  EXPECT_EQ(f.requests.size(), 1u);
}

// Drives one upload through its phases with poll times counted from t0, so nothing sleeps. At 500
// ms there is no rate yet; at 1000 ms 2048 bytes give 2.0 KB/s. Sizes step by 1000, which is why
// 4096 reads as 4.1 KB.
TEST(FilesTransferPanel, StatusLinesWhileRunning) {
  PanelFixture f;
  const auto up = f.add(TransferDirection::upload);
  const auto t0 = TransferRate::Clock::now();
  auto& c = *f.row(up).control;
  struct Step {
    std::uint64_t bytes, total;
    Phase phase;
    bool pause;
    std::chrono::milliseconds at;
    const char* text;
  };
  const Step steps[] = {
      {0, 0, Phase::queued, false, 0ms, "0 B transferred"},
      {1024, 4096, Phase::transferring, false, 500ms, "Uploading · 1.0 KB of 4.1 KB"},
      {2048, 4096, Phase::transferring, false, 1000ms, "Uploading · 2.0 KB of 4.1 KB · 2.0 KB/s"},
      {2048, 4096, Phase::transferring, true, 1600ms, "Pausing upload… · 2.0 KB of 4.1 KB"},
      {2048, 4096, Phase::paused, true, 1700ms, "Upload paused · 2.0 KB of 4.1 KB"},
  };
  for (const auto& s : steps) {
    // Total, bytes and pause are set on the job's control first and the poll comes last, as it
    // carries them into the row that the status text is made from.
    c.publish_total(s.total);
    c.publish(s.bytes, s.phase);
    // The request and the phase are separate: a pause asked for while still transferring reads
    // "Pausing", and the row turns to "paused" once the job itself reports that phase.
    c.set_paused(s.pause);
    f.panel->poll(t0 + s.at);
    EXPECT_EQ(f.status(up), s.text) << s.text;
  }
  // While paused no rate is shown, and it is estimated afresh once going again.
  EXPECT_EQ(f.row(up).rate, std::nullopt);
  c.set_paused(false);
  c.publish(3072, Phase::transferring);
  f.panel->poll(t0 + 1800ms);
  EXPECT_EQ(f.row(up).rate, std::nullopt);
  f.panel->cancel(QString::number(up));
  EXPECT_EQ(f.status(up), "Cancelling transfer… · 3.1 KB of 4.1 KB");
  EXPECT_TRUE(f.panel->rows_q()[0].toMap()["buttons"].toStringList().isEmpty()) << "nothing more to ask while it ends";

  // Without a total: amounts alone, never "of 0 B"; a rate only beside progress.
  const auto other = f.add(TransferDirection::download);
  auto& d = *f.row(other).control;
  struct Unknown {
    Phase phase;
    bool pause;
    std::chrono::milliseconds at;
    const char* text;
  };
  // (The progress lines may carry a rate: only their beginning is fixed.)
  const Unknown unknown[] = {
      {Phase::transferring, false, 2000ms, "1.0 KB transferred"},
      {Phase::transferring, false, 2500ms, "2.0 KB transferred"},
      {Phase::transferring, true, 2600ms, "Pausing download… · 2.0 KB transferred"},
      {Phase::paused, true, 2700ms, "Transfer paused · 2.0 KB transferred"},
  };
  // Grows by 1024 on the two running steps, giving 1024 and 2048, and then stands still for the
  // two steps with the pause on.
  std::uint64_t bytes = 0;
  for (const auto& u : unknown) {
    bytes = u.phase == Phase::transferring && !u.pause ? bytes + 1024 : bytes;
    d.publish(bytes, u.phase);
    d.set_paused(u.pause);
    f.panel->poll(t0 + u.at);
    if (u.pause) EXPECT_EQ(f.status(other), u.text) << "no rate beside a pause";
    else EXPECT_TRUE(f.status(other).starts_with(u.text)) << f.status(other);
    // A negative progress means that no bar is drawn; 0 would be an empty bar.
    EXPECT_LT(f.panel->row_q(f.row(other))["progress"].toDouble(), 0) << "no bar without a total: " << u.text;
  }
}

// A row as the panel shows it: what goes where, its bar, and the buttons of
// its state with their labels, newest row on top.
TEST(FilesTransferPanel, RowsSayWhereTheyGoWithTheButtonsOfTheirState) {
  PanelFixture f;
  TransferRow up;
  up.direction = TransferDirection::upload;
  up.local_path = "/home/u/report.txt";
  up.remote_path = "/srv/\u202Eevil\x1b.txt";
  up.host_label = "RIGHTY";
  const auto first = f.panel->add(std::move(up));
  TransferRow down;
  down.direction = TransferDirection::download;
  down.local_path = "/home/u/b.bin";
  down.remote_path = "/srv/b.bin";
  down.host_label = "kk";
  const auto second = f.panel->add(std::move(down));
  // The arrow runs from source to destination, so the server's side with its host label is on the
  // right for an upload and on the left for a download. The escapes show that control and bidi
  // characters in a path cannot reorder the label.
  EXPECT_EQ(f.panel->label_text(f.row(first)), "report.txt \u2192 RIGHTY:/srv/\\u{202e}evil\\u{1b}.txt");
  EXPECT_EQ(f.panel->label_text(f.row(second)), "kk:/srv/b.bin \u2192 /home/u/b.bin");
  // The newest row is the model's first.
  auto& model = *static_cast<QAbstractListModel*>(f.panel->model_q());
  auto id_at = [&](int i) { return model.data(model.index(i), TransferRowsModel::Role::id).toString().toStdString(); };
  EXPECT_EQ(id_at(0), std::to_string(second));
  EXPECT_EQ(id_at(1), std::to_string(first));

  // The bar: only while running towards a known total, full when more came than was told.
  auto& c = *f.row(first).control;
  const auto t0 = TransferRate::Clock::now();
  // Without a total the fill is -1, 10 of 40 gives 0.25, and 50 of 40 is held at 1.0 instead of
  // 1.25.
  struct Bar {
    std::uint64_t bytes, total;
    double fill;
  };
  for (const Bar b : {Bar{10, 0, -1}, Bar{10, 40, 0.25}, Bar{50, 40, 1.0}}) {
    c.publish_total(b.total);
    c.publish(b.bytes, Phase::transferring);
    f.panel->poll(t0);
    EXPECT_DOUBLE_EQ(f.panel->row_q(f.row(first))["progress"].toDouble(), b.fill) << b.bytes << " of " << b.total;
  }
  // Button ids and labels are two lists matched by position. A label that is missing comes out as
  // an empty text, so a difference in length shows up in the comparison instead of reading past
  // the end.
  auto buttons = [&](std::uint64_t id) {
    const auto m = f.panel->row_q(f.row(id));
    std::vector<std::pair<std::string, std::string>> out;
    const auto ids = m["buttons"].toStringList(), labels = m["labels"].toStringList();
    for (int i = 0; i < ids.size(); ++i) out.emplace_back(ids[i].toStdString(), i < labels.size() ? labels[i].toStdString() : "");
    return out;
  };
  using B = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(buttons(first), (B{{"pause-transfer", "Pause transfer"}, {"cancel-transfer", "Cancel transfer"}}));
  f.panel->toggle_pause(QString::number(first));
  // The id stays "pause-transfer" while the label changes: one button does both, and code that
  // looks for it by id has to look at the label or the state to know which.
  EXPECT_EQ(buttons(first), (B{{"pause-transfer", "Resume transfer"}, {"cancel-transfer", "Cancel transfer"}}));
  f.panel->toggle_pause(QString::number(first));
  EXPECT_FALSE(c.pause->paused()) << "the same button resumes";

  // Conflicts: a different type offers no overwrite.
  struct Conflict {
    ConflictKind kind;
    B shown;
  };
  const Conflict conflicts[] = {
      {ConflictKind::not_a_file, {{"compare-files", "Compare"}, {"keep-file", "Keep both"}, {"skip-file", "Skip"}}},
      {ConflictKind::differs,
       {{"compare-files", "Compare"}, {"overwrite-file", "Overwrite"}, {"keep-file", "Keep both"}, {"skip-file", "Skip"}}},
  };
  // Declared outside the loop because the last row is used further down. It ends as the `differs`
  // conflict, which offers both compare and skip.
  std::uint64_t asked = 0;
  for (const auto& k : conflicts) {
    asked = f.add(TransferDirection::upload);
    JobOutcome o;
    o.mode = JobOutcome::Mode::conflict;
    o.kind = k.kind;
    f.answers.back()(o);
    EXPECT_EQ(buttons(asked), k.shown) << int(k.kind);
    EXPECT_TRUE(f.panel->row_q(f.row(asked))["conflict"].toBool());
  }
  // The compare button closes what it opened; a skip closes it too.
  f.be.compare = [](RecordId, std::string, std::string, bool,
                    std::function<void(Result<core::session::files::CompareResult>)>) -> Handle {
    return std::make_shared<int>(0);
  };
  // The fake comparison does not answer, so the view stays open in its waiting state. Opening it
  // is enough to change the label.
  f.panel->toggle_compare(QString::number(asked));
  EXPECT_EQ(buttons(asked).front(), (std::pair<std::string, std::string>{"compare-files", "Close comparison"}));
  f.panel->skip(QString::number(asked));
  EXPECT_FALSE(f.row(asked).comparison.has_value());
  EXPECT_EQ(f.row(asked).state, RowState::skipped);
  // An interrupted upload offers a restart only while its connection stands; its cancel is "Cancel".
  bool connected = true;
  f.panel->set_connected([&](const std::string&) { return connected; });
  const auto cut = f.add(TransferDirection::upload);
  // Sets the state directly to reach the buttons without playing through a cut. They are worked
  // out anew on each call, so changing `connected` shows at once.
  f.row(cut).state = RowState::interrupted;
  EXPECT_EQ(buttons(cut), (B{{"restart-upload", "Start upload again"}, {"cancel-upload", "Cancel"}}));
  connected = false;
  EXPECT_EQ(buttons(cut), (B{{"cancel-upload", "Cancel"}}));
}

// All cases share one panel and their rows stay in it. The two that were cut by the network,
// "interrupted" and "connection lost", remain waiting and are counted again further down.
TEST(FilesTransferPanel, OutcomesAndAnswers) {
  PanelFixture f;
  struct Case {
    const char* what;
    TransferDirection dir;
    std::function<Result<JobOutcome>()> outcome;
    bool user_cancelled;
    RowState state;
    std::string text;
  };
  auto outcome = [](JobOutcome::Mode m, ConflictKind k = ConflictKind::differs) {
    return [m, k]() -> Result<JobOutcome> {
      JobOutcome o;
      o.mode = m;
      o.kind = k;
      o.final_path = "/srv/a-2.txt";
      o.journaled = true;
      return o;
    };
  };
  auto error = [](ErrorCode c) { return [c]() -> Result<JobOutcome> { return fail_core(c); }; };
  const Case cases[] = {
      {"done", TransferDirection::upload, outcome(JobOutcome::Mode::done), false, RowState::done, "Upload complete"},
      {"exists", TransferDirection::upload, outcome(JobOutcome::Mode::conflict), false, RowState::differs,
       "A file with this name already exists on the server."},
      {"newer on the server", TransferDirection::upload, outcome(JobOutcome::Mode::conflict, ConflictKind::newer), false,
       RowState::newer, "The file on the server is newer."},
      {"newer here", TransferDirection::download, outcome(JobOutcome::Mode::conflict, ConflictKind::newer), false,
       RowState::newer, "The file on this computer is newer. Download anyway?"},
      {"folder against file", TransferDirection::upload, outcome(JobOutcome::Mode::conflict, ConflictKind::not_a_file),
       false, RowState::not_a_file, "A folder and a file cannot replace each other. Rename one of them."},
      // Cut by the network: the row waits for the session to come back.
      {"interrupted", TransferDirection::upload, outcome(JobOutcome::Mode::interrupted), false, RowState::running,
       "Upload waiting for connection · 0 B transferred"},
      {"cancelled by the user", TransferDirection::upload, error(ErrorCode::cancelled), true, RowState::cancelled,
       "Transfer cancelled"},
      // Cancelled without the user's cancel (the call's own token): a failure.
      {"cancelled otherwise", TransferDirection::upload, error(ErrorCode::cancelled), false, RowState::failed,
       "Upload failed"},
      {"no space", TransferDirection::download, error(ErrorCode::resource_exhausted), false, RowState::no_space,
       "Not enough space on this computer for the download."},
      {"connection lost", TransferDirection::download, error(ErrorCode::connection_lost), false, RowState::running,
       "Download waiting for connection · 0 B transferred"},
  };
  for (const auto& c : cases) {
    const auto id = f.add(c.dir);
    // The cancel has to come before the answer: the same error code ends as cancelled if the user
    // asked for it and as failed if not.
    if (c.user_cancelled) f.panel->cancel(QString::number(id));
    f.answers.back()(c.outcome());
    EXPECT_EQ(f.row(id).state, c.state) << c.what;
    EXPECT_EQ(f.status(id), c.text) << c.what;
    // The control belongs to one run of the job and goes with its answer, also for rows that wait
    // and still have the state `running`. `control` is therefore null on such rows until the job
    // starts again.
    EXPECT_FALSE(f.row(id).control) << c.what;
  }
  // The done upload took the final name the job wrote.
  EXPECT_EQ(f.panel->rows().front().remote_path, "/srv/a-2.txt");
  // Answers: overwrite and keep both start the job again with that choice; skip ends it.
  const auto asked = f.add(TransferDirection::upload);
  f.answers.back()(outcome(JobOutcome::Mode::conflict)());
  f.panel->keep_both(QString::number(asked));
  EXPECT_EQ(f.requests.back().choice, ConflictChoice::keep_both);
  EXPECT_EQ(f.row(asked).state, RowState::running);
  f.answers.back()(outcome(JobOutcome::Mode::conflict)());
  f.panel->overwrite(QString::number(asked));
  EXPECT_EQ(f.requests.back().choice, ConflictChoice::overwrite);
  f.answers.back()(outcome(JobOutcome::Mode::conflict)());
  // Taken before the skip, so the check below covers both: neither the skip nor the overwrite that
  // follows it may start a job.
  const auto before = f.requests.size();
  f.panel->skip(QString::number(asked));
  EXPECT_EQ(f.row(asked).state, RowState::skipped);
  // A finished row takes no more answers.
  f.panel->overwrite(QString::number(asked));
  EXPECT_EQ(f.requests.size(), before);
  // A row the network cut goes on from its journal entry by itself once its
  // session is back, and only then.
  bool back = false;
  f.panel->set_connected([&](const std::string&) { return back; });
  const auto cut = f.add(TransferDirection::upload);
  f.answers.back()(outcome(JobOutcome::Mode::interrupted)());
  ASSERT_TRUE(f.row(cut).resume);
  EXPECT_TRUE(f.row(cut).waiting);
  const auto later = TransferRate::Clock::now() + std::chrono::seconds(5);
  const auto starts = f.requests.size();
  f.panel->poll(later);
  EXPECT_EQ(f.requests.size(), starts) << "the session is still away";
  back = true;
  // The cut rows of the table above wait as well and start with it.
  const auto waiting = std::count_if(f.panel->rows().begin(), f.panel->rows().end(),
                                     [](const TransferRow& r) { return r.waiting; });
  // The interrupted upload and the lost download of the table, and `cut`.
  EXPECT_EQ(waiting, 3);
  f.panel->poll(later);
  ASSERT_EQ(f.requests.size(), starts + 3);
  // The rows start in their order in the list, so the last request is that of `cut`.
  EXPECT_TRUE(f.requests.back().resume);
  EXPECT_FALSE(f.row(cut).waiting);
  EXPECT_TRUE(f.row(cut).control);
  // Cut again at once: it waits again, then starts again.
  f.answers.back()(error(ErrorCode::connection_lost)());
  EXPECT_TRUE(f.row(cut).waiting);
  f.panel->poll(later + std::chrono::seconds(5));
  EXPECT_EQ(f.requests.size(), starts + 4);
  // An answer for a row that is gone changes nothing.
  f.panel->clear_finished();
  // Skipped rows count as finished and were just cleared, so this id is unknown to the panel, as
  // when a button is pressed on a row that has gone.
  f.panel->skip(QString::number(asked));
  EXPECT_EQ(f.panel->find(asked), nullptr);
}

}  // namespace
}  // namespace korvane::desktop::workspace::files

namespace korvane::desktop::workspace::files {
namespace {

TEST(FilesCompareView, PagesOfSixLinesKindsAndSideLabels) {
  TransferRow row;
  row.id = 9;
  row.direction = TransferDirection::download;
  // A fresh comparison is still running: it has a status and no sides until its state is `done`.
  row.comparison.emplace();
  auto& c = *row.comparison;
  EXPECT_EQ(comparison_view(i18n::Language::English, row)["status"].toString(), "Comparing…");
  EXPECT_TRUE(comparison_view(i18n::Language::English, row)["sides"].toList().empty());
  c.state = Comparison::State::done;
  c.result.outcome = sftp::browser::CompareOutcome::Different;
  c.result.local_size = 5;
  c.result.local_modified = 0;
  // The server's size is unknown and its time is left unset; each gets a dash of its own, so the
  // side keeps its three parts.
  c.result.remote_size = std::nullopt;
  c.lines = diff_lines("@@ -1,2 +1,2 @@\n-old\n+new\x1b[1m\u202e\n same\n---x\n+\n tail\n");
  // The hunk header counts as a line, and so does the bare "+", an added empty line.
  ASSERT_EQ(c.lines.size(), 7u);
  auto v = comparison_view(i18n::Language::English, row);
  EXPECT_EQ(v["status"].toString(), "The files differ.");
  const auto sides = v["sides"].toList();
  ASSERT_EQ(sides.size(), 2);
  // A download: this computer's file is the destination, the server's the source.
  EXPECT_EQ(sides[0].toString(), "On this computer · 5 B · 1970-01-01 00:00:00 UTC");
  EXPECT_EQ(sides[1].toString(), "On the server · \u2014 · \u2014");
  auto lines = v["lines"].toList();
  ASSERT_EQ(lines.size(), 6);
  EXPECT_EQ(lines[1].toMap()["kind"].toString(), "removed");
  EXPECT_EQ(lines[2].toMap()["text"].toString(), "+new\\u{1b}[1m\\u{202e}");
  EXPECT_EQ(lines[2].toMap()["kind"].toString(), "added");
  EXPECT_EQ(lines[3].toMap()["kind"].toString(), "same");
  EXPECT_EQ(lines[4].toMap()["kind"].toString(), "removed");  // the line "--x" taken away: hunks have no headers
  EXPECT_FALSE(v["hasPrevious"].toBool());
  EXPECT_TRUE(v["hasNext"].toBool());
  c.page = 1;
  v = comparison_view(i18n::Language::English, row);
  lines = v["lines"].toList();
  ASSERT_EQ(lines.size(), 1);
  // The index counts through the whole diff and not within the page, so the first line of page 1
  // is 6.
  EXPECT_EQ(lines[0].toMap()["index"].toInt(), 6);
  EXPECT_TRUE(v["hasPrevious"].toBool());
  EXPECT_FALSE(v["hasNext"].toBool());
  // Six lines exactly: no pages.
  c.lines.resize(6);
  // With six lines page 1 no longer exists, so the page goes back to 0 along with the shorter
  // list.
  c.page = 0;
  v = comparison_view(i18n::Language::English, row);
  EXPECT_FALSE(v["hasPrevious"].toBool() || v["hasNext"].toBool());
  // An upload labels this computer's side the source.
  row.direction = TransferDirection::upload;
  EXPECT_TRUE(comparison_view(i18n::Language::English, row)["sides"].toList()[0].toString().startsWith("Source · 5 B"));
}

}  // namespace
}  // namespace korvane::desktop::workspace::files

namespace korvane::desktop::workspace::files {
namespace {

// `path` must be one that parse() accepts, since its result is dereferenced unchecked. Each call
// makes a new id, so two edits of the same path are still two edits.
std::shared_ptr<RemoteEdit> an_edit(const std::string& path, EditState s = EditState::open) {
  auto remote = *sftp::browser::RemotePath::parse(path);
  return std::make_shared<RemoteEdit>(RecordId::make(), remote, "/nowhere", "/nowhere/x", std::nullopt, s);
}

// Names come from the server and may hold control characters, bidi marks or bytes that are not
// UTF-8. The first two are shown as escapes, and a stray byte as the replacement character.
TEST(FilesEdits, StateLinesNameTheServerAndTheFileSafely) {
  struct Case {
    EditState state;
    std::string name, host, want;
  };
  const Case cases[] = {
      {EditState::open, "a.txt", "srv", "Open in your editor"},
      {EditState::closed, "a.txt", "srv", "Open in your editor"},
      {EditState::uploading, "a.txt", "srv", "Uploading…"},
      {EditState::pending, "a.txt", "srv", "“a.txt” has changes that are not uploaded yet."},
      {EditState::conflict, "a.txt", "srv", "Changed on the server meanwhile"},
      {EditState::pending, "evil\x1b[2J\u202e.txt", "srv", "“evil\\u{1b}[2J\\u{202e}.txt” has changes that are not uploaded yet."},
      {EditState::pending, "bad\xff.txt", "srv", "“bad\uFFFD.txt” has changes that are not uploaded yet."},
  };
  FilesBackend be;
  for (const auto& c : cases) {
    EditList list(i18n::Language::English, be);
    list.add(an_edit("/srv/" + c.name), c.name, c.host);
    ASSERT_EQ(list.count(), 1);
    // A copy, with the state set on it afterwards: the list takes no row for an edit that is
    // already closed, so that case could not be reached by adding one.
    auto row = list.rows()[0];
    row.state = c.state;
    EXPECT_EQ(edit_state_text(i18n::Language::English, row), c.want) << int(c.state) << " " << c.name;
  }
}

// The list holds b and a after the resume, since a's old row is removed and the new one goes to
// the end. Later steps rely on that: row 1 is a, and once b has ended a is the only row left.
TEST(FilesEdits, RowsFollowTheirEditAndResumedOnesReplaceTheirRow) {
  FilesBackend be;
  EditList list(i18n::Language::English, be);
  auto a = an_edit("/srv/a.txt"), b = an_edit("/srv/b.txt");
  list.add(a, "a.txt", "srv");
  list.add(b, "b.txt", "srv");
  list.add(an_edit("/srv/gone.txt", EditState::closed), "gone.txt", "srv");  // an ended edit gets no row
  ASSERT_EQ(list.count(), 2);
  // A change to the edit reaches its row with the next poll, not at once.
  a->publish(EditState::conflict);
  list.poll();
  EXPECT_EQ(list.rows()[0].state, EditState::conflict);
  // The same edit taken up again: one row for it, at the end, named by its path.
  list.add_resumed({a}, "srv");
  ASSERT_EQ(list.count(), 2);
  EXPECT_EQ(list.rows()[1].edit, a);
  EXPECT_EQ(list.rows()[1].name, "a.txt");
  // An answer to a row number that is not there is dropped.
  list.overwrite(7);
  // take() hands out a waiting command and gives nothing when there is none. Asked here, it proves
  // that the answer to row 7 did not land on another edit.
  EXPECT_EQ(a->commands()->take(), std::nullopt);
  list.overwrite(1);
  EXPECT_EQ(a->commands()->take(), std::optional(core::session::edit::EditCommand::overwrite));
  // The edit ended elsewhere: its row goes.
  b->publish(EditState::open);
  ASSERT_TRUE(b->stop());
  list.poll();
  ASSERT_EQ(list.count(), 1);
  EXPECT_EQ(list.rows()[0].edit, a);
  // Thirty-two rows fill the list.
  while (list.count() < int(kMaxEdits) - 1) list.add(an_edit("/srv/n"), "n", "srv");
  // The loop stops one short of the limit, so this checks 31 rows and the next add makes 32. The
  // rows share one path and still count singly, as each is an edit of its own.
  EXPECT_FALSE(list.full());
  list.add(an_edit("/srv/n"), "n", "srv");
  EXPECT_TRUE(list.full());
}

}  // namespace
}  // namespace korvane::desktop::workspace::files
