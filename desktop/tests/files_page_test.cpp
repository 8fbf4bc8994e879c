// The Files page's server pane follows its session and its listing: the
// status line says which of them holds it back, in a fixed order.
#include <gtest/gtest.h>

#include "desktop/tests/workspace_fakes.h"
#include "desktop/workspace/files/files_page.h"
#include "desktop/workspace/frame/workspace.h"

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
  Workspace ws(i18n::Language::English, std::make_unique<workspace::testing::FakeClock>());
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

}  // namespace
}  // namespace korvane::desktop::workspace::files
