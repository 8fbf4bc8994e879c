// The Files page's server pane follows its session and its listing: the
// status line says which of them holds it back, in a fixed order.
#include <gtest/gtest.h>

#include "desktop/tests/workspace_fakes.h"
#include "desktop/workspace/files/files_page.h"
#include "desktop/workspace/frame/workspace.h"
#include "desktop/ui/workspace_pages.h"

namespace korvane::desktop::workspace::files {
namespace {

const std::string kSession = "01890a5d-ac96-774b-bcce-b302099a8070";

struct Pending {
  std::function<void(Result<core::session::files::RemoteFolderListing>)> answer;
  int asked = 0;
};

TEST(FilesPageStatus, StaleThenReadingThenTheListingsOwnWord) {
  const QString stale = "Connection interrupted. Remote files will refresh after reconnection.";
  const QString reading = "Checking the remote folder again…";
  const QString refused = "The remote folder could not be opened.";
  Workspace ws(i18n::Language::English, std::make_unique<workspace::testing::FakeClock>(), korvane::desktop::ui::workspace_pages);
  TabEntry entry;
  entry.kind = TabEntry::terminal;
  ws.add_tab(kSession, "far", entry);
  auto pending = std::make_shared<Pending>();
  FilesBackend be;
  be.list_remote = [pending](RecordId, core::session::files::RemoteListRequest, auto done) -> Handle {
    pending->answer = std::move(done);
    ++pending->asked;
    return std::make_shared<int>(0);
  };
  bool up = false;
  FilesPage page(ws, be, [](const std::string&) { return true; }, "/");
  page.set_connected([&](const std::string&) { return up; });

  // Entered while the connection is down: stale, and nothing is asked of it.
  page.enter(0, std::nullopt);
  ASSERT_TRUE(page.has_remote());
  EXPECT_EQ(page.remote_status(), stale);
  EXPECT_EQ(pending->asked, 0);
  // Back: the folder is asked for, and the pane says it is being read.
  up = true;
  emit ws.changed();
  EXPECT_EQ(pending->asked, 1);
  EXPECT_EQ(page.remote_status(), reading);
  // Refused: its word replaces the reading line.
  pending->answer(std::unexpected(CodedError::core(ErrorCode::remote_failed)));
  EXPECT_EQ(page.remote_status(), refused);
  EXPECT_FALSE(page.remote_ready());
  // Down again: stale whatever the pane held.
  up = false;
  emit ws.changed();
  EXPECT_EQ(page.remote_status(), stale);
  page.refresh();
  EXPECT_EQ(pending->asked, 1);  // a refresh while down asks nothing
  // Up, listed: no status at all.
  up = true;
  emit ws.changed();
  EXPECT_EQ(pending->asked, 2);
  core::session::files::RemoteFolderListing l;
  l.folder = "/srv";
  pending->answer(std::move(l));
  EXPECT_EQ(page.remote_status(), "");
  EXPECT_TRUE(page.remote_ready());
  page.leave();
}

sftp::browser::Entry file_entry(std::string name) {
  sftp::browser::Entry e;
  e.name = std::move(name);
  e.sort_key = sftp::browser::sort_key_of(e.name);
  e.kind = sftp::browser::EntryKind::File;
  e.size = 10;
  return e;
}

sftp::browser::Listing listing_of(std::initializer_list<const char*> names) {
  sftp::browser::Listing l;
  for (const char* n : names) l.entries.push_back(file_entry(n));
  sftp::browser::ListingOptions o;
  o.show_hidden = true;
  sftp::browser::listing::visible(l, o);
  return l;
}

// Our own partial files (a download's beside its target here, an upload's
// hidden temporary on the server) are never sent: the buttons stay off while
// only those are selected, and come on with one real file among them.
TEST(FilesPageButtons, OnlyPartialFilesSelectedOfferNoTransfer) {
  Workspace ws(i18n::Language::English, std::make_unique<workspace::testing::FakeClock>(), korvane::desktop::ui::workspace_pages);
  TabEntry entry;
  entry.kind = TabEntry::terminal;
  ws.add_tab(kSession, "far", entry);
  FilesBackend be;
  be.list_local = [](std::string folder, auto done) -> Handle {
    done(LocalFolderListing{folder, listing_of({"a.txt", "a.txt.korvane-part"})});
    return std::make_shared<int>(0);
  };
  be.list_remote = [](RecordId, core::session::files::RemoteListRequest, auto done) -> Handle {
    core::session::files::RemoteFolderListing l;
    l.folder = "/srv";
    l.listing = listing_of({"b.txt", ".b.txt.0a1b2c3d.korvane-part"});
    done(std::move(l));
    return std::make_shared<int>(0);
  };
  FilesPage page(ws, be, [](const std::string&) { return true; }, "/home/u");
  page.set_connected([](const std::string&) { return true; });
  page.enter(0, std::nullopt);
  page.toggle_hidden();
  ASSERT_TRUE(page.remote_ready());
  auto row_of = [&](int side, const std::string& name) {
    auto* m = static_cast<PaneModel*>(side == 0 ? page.local_pane() : page.remote_pane());
    for (std::size_t r = 0; r < m->rows(); ++r)
      if (m->entry(r)->name == name) return int(r);
    ADD_FAILURE() << "no row " << name;
    return -1;
  };
  struct Case {
    int side;
    const char* partial;
    const char* real;
    bool (FilesPage::*can)() const;
  };
  const Case cases[] = {{0, "a.txt.korvane-part", "a.txt", &FilesPage::can_upload},
                        {1, ".b.txt.0a1b2c3d.korvane-part", "b.txt", &FilesPage::can_download}};
  for (const auto& c : cases) {
    page.click_row(c.side, row_of(c.side, c.partial), 0);
    EXPECT_FALSE((page.*c.can)()) << c.partial;
    page.click_row(c.side, row_of(c.side, c.real), Qt::ControlModifier);
    EXPECT_TRUE((page.*c.can)()) << c.real;
  }
  page.leave();
}

// What a folder transfer left behind, each by its place in the folder and
// why; past eight, the rest counted; a name shown safe.
TEST(FilesFolderNote, NamesWhatStaysBehindAndWhy) {
  using sftp::browser::SkipReason;
  using sftp::browser::Skipped;
  std::vector<Skipped> many;
  for (int i = 0; i < 10; ++i) many.push_back({{"d", "l" + std::to_string(i)}, SkipReason::LinkOutside});
  std::string many_items;
  for (int i = 0; i < 8; ++i) many_items += (i ? ", " : "") + std::string("“d/l") + std::to_string(i) + "” (link out of the folder)";
  struct Case {
    i18n::Language lang;
    std::vector<Skipped> left;
    std::string note;
  };
  const std::string en_head = " in “src” were skipped: links to folders, special files and unsafe names stay behind. ";
  const Case cases[] = {
      {i18n::Language::English, {}, ""},
      {i18n::Language::English,
       {{{"out"}, SkipReason::LinkOutside}},
       "1 item in “src” was skipped: links to folders, special files and unsafe names stay behind. "
       "Left behind: “out” (link out of the folder)."},
      {i18n::Language::English,
       {{{"a", "to-dir"}, SkipReason::LinkToFolder},
        {{"fifo"}, SkipReason::Special},
        {{"bad\x1b[31m"}, SkipReason::UnsafeName},
        {{"d1", "d65"}, SkipReason::TooDeep}},
       "4 items" + en_head +
           "Left behind: “a/to-dir” (link to a folder), “fifo” (special file or unreadable link), "
           "“bad\\u{1b}[31m” (unsafe name), “d1/d65” (more than 64 folders deep)."},
      {i18n::Language::English, many, "10 items" + en_head + "Left behind: " + many_items + ", 2 more items."},
      {i18n::Language::German,
       {{{"raus"}, SkipReason::LinkOutside}},
       "1 Eintrag in „src“ wurde übersprungen: Links auf Ordner, Sonderdateien und unsichere Namen bleiben zurück. "
       "Zurückgelassen: „raus“ (Link aus dem Ordner hinaus)."},
  };
  for (const auto& c : cases) EXPECT_EQ(left_out_text(c.lang, "src", c.left), c.note);
}

}  // namespace
}  // namespace korvane::desktop::workspace::files
