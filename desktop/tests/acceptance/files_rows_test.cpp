// The Files page's transfer rows as a user meets them: a failed upload says
// the server's reason, goes again or away, and leaves no journal to offer it
// later; a folder comes down without the links that point out of it; the
// area under the panes keeps its height while rows come, and its edge moves
// it; this computer's pane follows what other programs change in its folder;
// the quit question names the files still on their way.
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "desktop/tests/acceptance/far_side.h"
#include "desktop/tests/acceptance/files_steps.h"

namespace korvane::acceptance {
namespace {

class FilesRows : public ::testing::Test {
protected:
  void SetUp() override { KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root"); }
  void TearDown() override {
    if (World::available()) World::get().relay().stall(false);
  }
};

// The transfer journals a program keeps in its home.
std::size_t journals_in(const Home& home) {
  std::size_t n = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(home.path() / ".local/share/korvane/transfers", ec))
    n += e.path().extension() == ".jsonl";
  return n;
}

// The host list and back by the sidebar: the Files page is entered again.
bool files_again(Program& p) {
  auto l = p.look();
  if (!l || !l->find("hosts")) return false;
  p.click(*l, "hosts");
  auto list = p.wait([](const Look& x) { return !x.shown("files-page") && x.find("nav-files") && x.find("nav-files")->enabled; },
                     "the host list");
  if (!list) return false;
  p.click(*list, "nav-files");
  return p.wait([](const Look& x) { return x.shown("files-page") && !x.text("remote-path").empty(); }, "the page").has_value();
}

TEST_F(FilesRows, AFailedUploadSaysWhyGoesAgainAndAway) {
  RemoteUser far;
  const fs::path folder = far.file("marker").parent_path() / "locked";
  fs::create_directories(folder);
  give(folder, far.user());
  ::chmod(folder.c_str(), 0555);  // the server's user may not write here
  auto home = std::make_shared<Home>();
  ts::write_file(home->path() / "denied.txt", "refused at first\n");
  {
    Program p(World::get(), "files-denied", {.home = home});
    Session s{p, far};
    auto there = s.open("far-denied", folder, "denied.txt");
    ASSERT_TRUE(there) << p.report();
    p.click(*row_named(*there, "local", "denied.txt"));
    auto ready = p.wait([](const Look& l) { return l.find("files-upload") && l.find("files-upload")->enabled; }, "upload");
    ASSERT_TRUE(ready) << p.report();
    p.click(*ready, "files-upload");
    auto failed = p.wait([](const Look& l) { return last_status(l).starts_with("Upload failed"); }, "the failure", 60s);
    ASSERT_TRUE(failed) << p.report();
    p.screenshot("files-upload-denied");
    EXPECT_EQ(last_status(*failed), "Upload failed: permission denied");
    const auto id = last_id(*failed);
    EXPECT_TRUE(failed->shown("restart-upload-" + id));
    EXPECT_TRUE(failed->shown("remove-transfer-" + id));
    // Nothing is left for a later run to offer.
    EXPECT_EQ(journals_in(*home), 0u);
    EXPECT_FALSE(fs::exists(folder / "denied.txt"));

    // Back on the page: the same one row, still saying why.
    ASSERT_TRUE(files_again(p)) << p.report();
    auto again = p.wait([&](const Look& l) { return transfers(l).size() == 1; }, "the row", 10s);
    ASSERT_TRUE(again) << p.report();
    EXPECT_EQ(last_status(*again), "Upload failed: permission denied");

    // The server's folder opened to the user: "Start upload again" sends it.
    ::chmod(folder.c_str(), 0755);
    p.click(*again, "restart-upload-" + id);
    auto done = p.wait([](const Look& l) { return last_status(l) == "Upload complete"; }, "the upload", 60s);
    ASSERT_TRUE(done) << p.report();
    EXPECT_EQ(ts::read_file(folder / "denied.txt"), "refused at first\n");
    // A finished row goes with its own button.
    p.click(*done, "remove-transfer-" + id);
    EXPECT_TRUE(p.wait([](const Look& l) { return l.starting("transfer-row-").empty() && !l.shown("files-transfers"); },
                       "the row removed"))
        << p.report();

    // Refused again, then removed while it says so.
    ::chmod(folder.c_str(), 0555);
    ts::write_file(home->path() / "second.txt", "refused\n");
    p.click(*p.look(), "files-refresh");
    auto second = p.wait([&](const Look& l) { return has_row(l, "local", "second.txt"); }, "the second file");
    ASSERT_TRUE(second) << p.report();
    p.click(*row_named(*second, "local", "second.txt"));
    ready = p.wait([](const Look& l) { return l.find("files-upload") && l.find("files-upload")->enabled; }, "upload");
    ASSERT_TRUE(ready) << p.report();
    p.click(*ready, "files-upload");
    auto refused = p.wait([](const Look& l) { return last_status(l) == "Upload failed: permission denied"; }, "refused", 60s);
    ASSERT_TRUE(refused) << p.report();
    p.click(*refused, "remove-transfer-" + last_id(*refused));
    EXPECT_TRUE(p.wait([](const Look& l) { return l.starting("transfer-row-").empty(); }, "the failed row removed"))
        << p.report();
    EXPECT_EQ(journals_in(*home), 0u);
    EXPECT_EQ(p.quit(), 0) << p.report();
    EXPECT_EQ(p.qml_warnings(), "");
  }
  ::chmod(folder.c_str(), 0755);
  // The next run offers nothing of it.
  Program p(World::get(), "files-denied-after", {.home = home});
  auto back = p.wait([](const Look& l) { return l.shown("session-files") || (l.shown("prompt-dialog") && l.focused("credential")); },
                     "the tab back or its password question", 90s);
  ASSERT_TRUE(back) << p.report();
  if (!back->shown("session-files")) p.type(far.password() + "\n");
  auto tab = p.wait([](const Look& l) { return l.shown("session-files") && l.find("session-files")->enabled; }, "the tab", 90s);
  ASSERT_TRUE(tab) << p.report();
  p.click(*tab, "session-files");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.shown("files-page") && !l.text("remote-path").empty(); }, "the page", 60s))
      << p.report();
  std::this_thread::sleep_for(2s);  // what a previous run left is offered within this
  auto look = p.look();
  ASSERT_TRUE(look) << p.report();
  EXPECT_TRUE(look->starting("transfer-row-").empty()) << last_status(*look);
  EXPECT_EQ(p.qml_warnings(), "");
}

// A folder comes down without the links that lead out of it (by a relative
// or an absolute target), as `sftp -r` leaves every link; a link to a file
// inside comes down as that file; the page says how many stayed behind.
TEST_F(FilesRows, AFolderDownloadLeavesLinksOutOfItBehind) {
  RemoteUser far;
  const fs::path folder = far.file("marker").parent_path();
  const fs::path tree = folder / "linked";
  fs::create_directories(tree / "sub");
  fs::create_directories(folder / "outside");
  ts::write_file(folder / "outside" / "target.txt", "outside secret\n");
  ts::write_file(tree / "inside.txt", "inside\n");
  fs::create_symlink("../outside/target.txt", tree / "out_link");
  fs::create_symlink(folder / "outside" / "target.txt", tree / "abs_link");
  fs::create_symlink("../inside.txt", tree / "sub" / "in_link");
  for (const auto& p : {tree, tree / "sub", tree / "inside.txt", folder / "outside", folder / "outside" / "target.txt"})
    give(p, far.user());
  for (const auto& l : {tree / "out_link", tree / "abs_link", tree / "sub" / "in_link"})
    if (::lchown(l.c_str(), far.user().uid, far.user().gid) != 0) ADD_FAILURE() << "lchown " << l;
  Program p(World::get(), "files-links");
  const fs::path home = p.home()->path();
  Session s{p, far};
  auto there = s.open("far-links", folder, "");
  ASSERT_TRUE(there) << p.report();
  auto listed = p.wait([&](const Look& l) { return has_row(l, "remote", "linked/"); }, "the folder listed");
  ASSERT_TRUE(listed) << p.report();
  p.click_with(*row_named(*listed, "remote", "linked/"), "ctrl");
  auto sel = p.wait([](const Look& l) { return l.find("files-download") && l.find("files-download")->enabled; }, "selected");
  ASSERT_TRUE(sel) << p.report();
  p.click(*sel, "files-download");
  auto down = p.wait([](const Look& l) { return last_status(l) == "Download complete"; }, "the folder down", 60s);
  ASSERT_TRUE(down) << p.report();
  p.screenshot("files-links-down");
  EXPECT_EQ(ts::read_file(home / "linked" / "inside.txt"), "inside\n");
  EXPECT_EQ(ts::read_file(home / "linked" / "sub" / "in_link"), "inside\n");
  EXPECT_FALSE(fs::exists(fs::symlink_status(home / "linked" / "out_link")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(home / "linked" / "abs_link")));
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(home / "linked", ec))
    if (e.is_regular_file()) EXPECT_NE(ts::read_file(e.path()), "outside secret\n") << e.path();
  // Each link left behind is named with why, in the server's order.
  const std::string note = down->text("files-folder-status");
  const std::string head =
      "2 items in “linked” were skipped: links to folders, special files and unsafe names stay behind. Left behind: ";
  EXPECT_EQ(note.substr(0, head.size()), head) << note;
  EXPECT_NE(note.find("“out_link” (link out of the folder)"), std::string::npos) << note;
  EXPECT_NE(note.find("“abs_link” (link out of the folder)"), std::string::npos) << note;
  EXPECT_EQ(p.qml_warnings(), "");
}

// The area under the panes: the panes keep their size while rows come and
// go, the rows under the pointer stay where they are, and the area's edge,
// dragged, gives it the height the user wants.
TEST_F(FilesRows, ThePanelsHaveAnAreaOfTheirOwn) {
  RemoteUser far;
  const fs::path folder = far.file("marker").parent_path() / "many";
  fs::create_directories(folder);
  give(folder, far.user());
  constexpr int kFiles = 6;  // every row in the server's pane in sight
  for (int i = 0; i < kFiles; ++i) {
    // The last one large: it is still on its way while the pointer rests on the rows.
    ts::write_file(folder / ("n" + std::to_string(i) + ".txt"),
                   i == kFiles - 1 ? random_bytes(32 << 20) : "file " + std::to_string(i) + "\n");
    give(folder / ("n" + std::to_string(i) + ".txt"), far.user());
  }
  Program p(World::get(), "files-area");
  const fs::path home = p.home()->path();
  Session s{p, far};
  auto there = s.open("far-area", folder, "");
  ASSERT_TRUE(there) << p.report();
  auto download = [&](const std::string& name) {
    auto l = p.wait([&](const Look& x) { return row_named(x, "remote", name) != nullptr; }, "the row " + name);
    if (!l) return false;
    p.click(*row_named(*l, "remote", name));
    auto ready = p.wait([](const Look& x) { return x.find("files-download") && x.find("files-download")->enabled; }, "download");
    if (!ready) return false;
    p.click(*ready, "files-download");
    return ts::wait_until([&] { return fs::exists(home / name); }, 60s);
  };
  ASSERT_TRUE(download("n0.txt")) << p.report();
  auto first = p.wait([](const Look& l) { return last_status(l) == "Download complete" && l.shown("files-panels-splitter"); },
                      "the first row");
  ASSERT_TRUE(first) << p.report();
  const Item panes = *first->find("files-panes");
  for (int i = 1; i < kFiles - 1; ++i) ASSERT_TRUE(download("n" + std::to_string(i) + ".txt")) << p.report() << i;
  auto more = p.wait([&](const Look& l) {
    auto t = transfers(l);
    return t.size() == std::size_t(kFiles - 1) &&
           std::ranges::all_of(t, [](const auto& r) { return r.second == "Download complete"; });
  }, "the rows complete", 60s);
  ASSERT_TRUE(more) << p.report();
  p.screenshot("files-area-rows");
  EXPECT_NEAR(more->find("files-panes")->h, panes.h, 0.5) << "the panes shrank as rows came";
  EXPECT_NEAR(more->find("files-panes")->y, panes.y, 0.5);

  // A transfer that ends while the pointer rests on the rows moves none of them.
  const std::string last = "n" + std::to_string(kFiles - 1) + ".txt";
  auto with_last = p.wait([&](const Look& x) { return row_named(x, "remote", last) != nullptr; }, "the last row");
  ASSERT_TRUE(with_last) << p.report();
  p.click(*row_named(*with_last, "remote", last));
  auto ready = p.wait([](const Look& x) { return x.find("files-download") && x.find("files-download")->enabled; }, "download");
  ASSERT_TRUE(ready) << p.report();
  p.click(*ready, "files-download");
  // Held on its way while the rows are read: on a quiet machine 32 MiB would
  // be down before the first look.
  World::get().relay().stall(true);
  auto going = p.wait([&](const Look& l) { return transfers(l).size() == std::size_t(kFiles) &&
                                                  !last_status(l).empty() && last_status(l) != "Download complete"; },
                      "the big one going", 30s);
  ASSERT_TRUE(going) << p.report();
  p.hover(*going->find("transfers-list"));
  std::this_thread::sleep_for(300ms);  // the view settled with the new row
  auto before = p.look();
  ASSERT_TRUE(before) << p.report();
  const Item* list = before->find("transfers-list");
  ASSERT_TRUE(list) << p.report();
  std::vector<std::pair<std::string, double>> seen;
  for (const auto* r : before->starting("transfer-row-"))
    if (r->visible && r->y >= list->y && r->y + r->h <= list->y + list->h) seen.emplace_back(r->name, r->y);
  ASSERT_FALSE(seen.empty());
  World::get().relay().stall(false);
  auto after = p.wait([&](const Look& l) { return last_status(l) == "Download complete"; }, "the big one done", 120s);
  ASSERT_TRUE(after) << p.report();
  std::this_thread::sleep_for(500ms);  // a scroll after its end would have come by now
  after = p.look();
  ASSERT_TRUE(after) << p.report();
  for (const auto& [name, y] : seen) {
    const Item* r = after->find(name);
    ASSERT_TRUE(r) << name;
    EXPECT_NEAR(r->y, y, 0.5) << name << " moved under the pointer";
  }

  // The edge dragged up by 120 pixels: the area grows by as much, the panes give it.
  const Item* edge = after->find("files-panels-splitter");
  ASSERT_TRUE(edge) << p.report();
  const double area_before = after->find("files-panels")->h;
  Item up = *edge;
  up.y -= 120;
  p.drag(*edge, up);
  auto moved = p.wait([&](const Look& l) { return l.find("files-panels")->h > area_before + 100; }, "the area taller");
  ASSERT_TRUE(moved) << p.report();
  p.screenshot("files-area-taller");
  EXPECT_NEAR(moved->find("files-panels")->h, area_before + 120, 8);
  EXPECT_NEAR(moved->find("files-panes")->h, panes.h - 120, 8);
  EXPECT_EQ(p.qml_warnings(), "");
}

// This computer's pane shows what another program writes into its folder,
// and what it removes, without a refresh.
TEST_F(FilesRows, ThisComputersPaneFollowsItsFolder) {
  RemoteUser far;
  Program p(World::get(), "files-watch");
  const fs::path home = p.home()->path();
  Session s{p, far};
  auto there = s.open("far-watch", far.file("marker").parent_path(), "");
  ASSERT_TRUE(there) << p.report();
  ts::write_file(home / "made-elsewhere.txt", "from another program\n");
  EXPECT_TRUE(p.wait([](const Look& l) { return has_row(l, "local", "made-elsewhere.txt"); }, "the new file listed", 10s))
      << p.report();
  fs::rename(home / "made-elsewhere.txt", home / "renamed-elsewhere.txt");
  EXPECT_TRUE(p.wait([](const Look& l) { return has_row(l, "local", "renamed-elsewhere.txt") &&
                                                !has_row(l, "local", "made-elsewhere.txt"); }, "the rename listed", 10s))
      << p.report();
  fs::remove(home / "renamed-elsewhere.txt");
  EXPECT_TRUE(p.wait([](const Look& l) { return !has_row(l, "local", "renamed-elsewhere.txt"); }, "the file gone", 10s))
      << p.report();
  EXPECT_EQ(p.qml_warnings(), "");
}

// The quit question names an upload still on its way; keeping the program
// open leaves it going.
TEST_F(FilesRows, TheQuitQuestionNamesARunningTransfer) {
  RemoteUser far;
  const fs::path folder = far.file("marker").parent_path();
  auto home = std::make_shared<Home>();
  const std::string big = random_bytes(64 * 1024 * 1024);
  ts::write_file(home->path() / "going.bin", big);
  Program p(World::get(), "files-quit-running", {.home = home});
  Session s{p, far};
  auto there = s.open("far-going", folder, "going.bin");
  ASSERT_TRUE(there) << p.report();
  p.click(*row_named(*there, "local", "going.bin"));
  auto ready = p.wait([](const Look& l) { return l.find("files-upload") && l.find("files-upload")->enabled; }, "upload");
  ASSERT_TRUE(ready) << p.report();
  p.click(*ready, "files-upload");
  ASSERT_TRUE(p.wait([](const Look& l) { return last_status(l).starts_with("Uploading"); }, "the upload going", 60s))
      << p.report();
  World::get().relay().stall(true);  // held where it is while the question is read
  p.key("ctrl+shift+q");
  auto asked = p.wait([](const Look& l) { return l.shown("dialog.close_sessions.keep"); }, "the quit question");
  ASSERT_TRUE(asked) << p.report();
  p.screenshot("files-quit-running");
  EXPECT_TRUE(asked->text("prompt-detail-0").ends_with("\n\u201cgoing.bin\u201d is still being uploaded."))
      << asked->text("prompt-detail-0");
  p.click(*asked, "dialog.close_sessions.keep");
  World::get().relay().stall(false);
  auto done = p.wait([](const Look& l) { return last_status(l) == "Upload complete"; }, "the upload finished", 120s);
  ASSERT_TRUE(done) << p.report();
  EXPECT_TRUE(p.running());
  EXPECT_EQ(ts::read_file(folder / "going.bin").size(), big.size());
  EXPECT_EQ(p.qml_warnings(), "");
}

}  // namespace
}  // namespace korvane::acceptance
