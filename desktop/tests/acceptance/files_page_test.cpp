// The Files page on a live session: the server's folder beside this
// computer's, typed paths, hidden entries, selection, folders remembered per
// session, and a dropped connection said on the page. Everything here is
// done with X input and read from the window; the far side's files are
// written and read directly.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "desktop/tests/acceptance/far_side.h"
#include "desktop/tests/acceptance/files_steps.h"
#include "desktop/tests/acceptance/xdnd_source.h"

namespace korvane::acceptance {
namespace {

class FilesPage : public ::testing::Test {
protected:
  void SetUp() override { KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root"); }
  void TearDown() override {
    if (World::available()) World::get().relay().stall(false);
  }
};


TEST_F(FilesPage, RemoteBesideLocalWithTypedPathsHiddenEntriesAndSelection) {
  RemoteUser far;
  // The far side: a folder with a file, a sub-folder and a hidden entry.
  const fs::path seen = far.file("seen.txt");
  const fs::path folder = seen.parent_path();
  ts::write_file(seen, "on the server\n");
  give(seen, far.user());
  fs::create_directories(folder / "sub");
  give(folder / "sub", far.user());
  for (const char* n : {"a", "b", "c"}) {
    ts::write_file(folder / "sub" / n, n);
    give(folder / "sub" / n, far.user());
  }
  ts::write_file(folder / ".secret", "hidden");
  give(folder / ".secret", far.user());

  Program p(World::get(), "files");
  // This computer: a file in the home folder the page starts in.
  ts::write_file(p.home()->path() / "here.txt", "local bytes");
  HostSteps steps{p, far};
  ASSERT_TRUE(steps.add_host("far-files", World::get().relay().port())) << p.report();
  ASSERT_TRUE(steps.trust_key()) << p.report();
  ASSERT_TRUE(steps.give_password()) << p.report();
  auto remote = p.wait_prompt(60s);
  ASSERT_TRUE(remote) << p.report();
  ASSERT_TRUE(remote->find("session-files")->enabled);
  p.click(*remote, "session-files");

  // The server's home is listed beside this computer's.
  const std::string home = far.user().home.string();
  auto page = p.wait(
      [&](const Look& l) {
        return l.shown("files-page") && l.text("remote-path") == home && l.text("local-path") == p.home()->path().string() &&
               has_row(l, "remote", folder.filename().string() + "/") && has_row(l, "local", "here.txt");
      },
      "both panes listed", 60s);
  ASSERT_TRUE(page) << p.report();
  EXPECT_TRUE(page->find("nav-files")->enabled);
  EXPECT_EQ(page->text("remote-title"), "far-files");
  // Side by side from 1000 px of page, stacked below (this computer above).
  const Item* fp = page->find("files-page");
  const Item* lp = page->find("local-pane");
  const Item* rp = page->find("remote-pane");
  ASSERT_TRUE(fp && lp && rp);
  if (fp->w >= 1000) {
    EXPECT_EQ(lp->y, rp->y);
    EXPECT_LE(lp->x + lp->w, rp->x);
  } else {
    EXPECT_EQ(lp->x, rp->x);
    EXPECT_EQ(lp->w, rp->w);
    EXPECT_LE(lp->y + lp->h, rp->y);
  }
  p.screenshot("files-home");
  // The page at exactly 1000 px stands the panes side by side; at 999 it stacks them.
  for (const int want : {1000, 999}) {
    auto now = p.look();
    ASSERT_TRUE(now);
    const int page_w = int(now->find("files-page")->w);
    World::get().input().resize(now->window, now->ww + (want - page_w), now->wh);
    auto sized = p.wait([&](const Look& l) { return l.find("files-page") && int(l.find("files-page")->w) == want; },
                        "the page " + std::to_string(want) + " px wide");
    ASSERT_TRUE(sized) << p.report();
    const Item* a = sized->find("local-pane");
    const Item* b = sized->find("remote-pane");
    if (want >= 1000) {
      EXPECT_EQ(a->y, b->y) << want;
      EXPECT_LT(a->x, b->x) << want;
    } else {
      EXPECT_EQ(a->x, b->x) << want;
      EXPECT_LT(a->y, b->y) << want;
    }
    p.screenshot("files-" + std::to_string(want));
  }

  // A typed path opens that folder; the hidden entry stays out until shown.
  p.click(*page, "remote-path");
  p.key("ctrl+a");
  p.type(folder.string() + "\n");
  auto inside = p.wait(
      [&](const Look& l) { return l.text("remote-path") == folder.string() && has_row(l, "remote", "seen.txt"); },
      "the typed folder");
  ASSERT_TRUE(inside) << p.report();
  EXPECT_FALSE(has_row(*inside, "remote", ".secret"));
  EXPECT_EQ(rows(*inside, "remote"), (std::vector<std::string>{"sub/", "seen.txt"}));
  // The folder row counts what it holds.
  EXPECT_TRUE(p.wait([](const Look& l) { return l.text("remote-size-0") == "3 items"; }, "the folder's item count"))
      << p.report();
  p.click(*p.look(), "hidden-files");
  auto hidden = p.wait([&](const Look& l) { return has_row(l, "remote", ".secret"); }, "hidden entries shown");
  ASSERT_TRUE(hidden) << p.report();
  p.click(*hidden, "hidden-files");
  ASSERT_TRUE(p.wait([&](const Look& l) { return !has_row(l, "remote", ".secret") && has_row(l, "remote", "seen.txt"); },
                     "hidden entries left out again"))
      << p.report();

  // A click on a file selects it; the selection line counts it.
  auto now = p.look();
  ASSERT_TRUE(now);
  const Item* file = row_named(*now, "remote", "seen.txt");
  ASSERT_TRUE(file) << p.report();
  p.click(*file);
  auto selected = p.wait([](const Look& l) { return l.text("remote-selection").starts_with("1 selected"); }, "one row selected");
  ASSERT_TRUE(selected) << p.report();

  // A click on a folder selects it and the pane stays; a double click opens it.
  p.click(*row_named(*selected, "remote", "sub/"));
  auto picked = p.wait([](const Look& l) { return l.text("remote-selection") == "1 selected · —"; }, "the folder selected");
  ASSERT_TRUE(picked) << p.report();
  EXPECT_EQ(picked->text("remote-path"), folder.string());
  p.double_click(*row_named(*picked, "remote", "sub/"));
  auto sub = p.wait([&](const Look& l) { return l.text("remote-path") == (folder / "sub").string() && rows(l, "remote").size() == 3; },
                    "the sub-folder");
  ASSERT_TRUE(sub) << p.report();
  // A double click on a file opens nothing.
  p.double_click(*row_named(*sub, "remote", "a"));
  auto file_picked = p.wait([](const Look& l) { return l.text("remote-selection") == "1 selected · 1 B"; }, "the file selected");
  ASSERT_TRUE(file_picked) << p.report();
  EXPECT_EQ(file_picked->text("remote-path"), (folder / "sub").string());
  p.click(*file_picked, "remote-parent");
  auto up = p.wait([&](const Look& l) { return l.text("remote-path") == folder.string() && has_row(l, "remote", "sub/"); },
                   "back up");
  ASSERT_TRUE(up) << p.report();
  // By keys: a click gives the rows the keys, Down moves the selection onto
  // the next row, Up back onto the folder, and Enter opens it.
  p.click(*row_named(*up, "remote", "sub/"));
  ASSERT_TRUE(p.wait([](const Look& l) { return l.text("remote-selection") == "1 selected · —"; }, "the folder selected"))
      << p.report();
  p.key("Down");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.text("remote-selection") == "1 selected · 14 B"; }, "the next row selected"))
      << p.report();
  p.key("Return");  // a file: nothing opens
  p.key("Up");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.text("remote-selection") == "1 selected · —"; }, "the folder again"))
      << p.report();
  EXPECT_EQ(p.look()->text("remote-path"), folder.string());
  p.key("Return");
  auto entered = p.wait([&](const Look& l) { return l.text("remote-path") == (folder / "sub").string(); }, "opened by Enter");
  ASSERT_TRUE(entered) << p.report();
  p.click(*entered, "remote-parent");
  auto above = p.wait([&](const Look& l) { return l.text("remote-path") == folder.string() && has_row(l, "remote", "seen.txt"); },
                      "back up");
  ASSERT_TRUE(above) << p.report();

  // A refresh brings what the server has now and keeps the selection: a file
  // that came before the selected one moves it down a row, and it stays chosen.
  p.click(*row_named(*above, "remote", "seen.txt"));
  ASSERT_TRUE(p.wait([](const Look& l) { return l.text("remote-selection") == "1 selected · 14 B"; }, "the file selected"))
      << p.report();
  ts::write_file(folder / "came-later.txt", "12345");
  give(folder / "came-later.txt", far.user());
  p.click(*p.look(), "files-refresh");
  auto refreshed = p.wait([&](const Look& l) { return has_row(l, "remote", "came-later.txt"); }, "the refreshed listing");
  ASSERT_TRUE(refreshed) << p.report();
  EXPECT_EQ(rows(*refreshed, "remote"), (std::vector<std::string>{"sub/", "came-later.txt", "seen.txt"}));
  EXPECT_EQ(refreshed->text("remote-selection"), "1 selected · 14 B");
  // The keys are still on the rows and the selection moves on from where it is.
  p.key("Up");
  EXPECT_TRUE(p.wait([](const Look& l) { return l.text("remote-selection") == "1 selected · 5 B"; }, "the row above selected"))
      << p.report();

  // A path that is no folder keeps the pane where it is and says so.
  p.click(*p.look(), "remote-path");
  p.key("ctrl+a");
  p.type(seen.string() + "\n");
  auto refused = p.wait([&](const Look& l) { return !l.text("remote-status").empty(); }, "the refused path");
  ASSERT_TRUE(refused) << p.report();
  EXPECT_EQ(refused->text("remote-path"), folder.string());
  EXPECT_EQ(refused->text("remote-status"), "“" + seen.string() + "” could not be opened: no such folder.");

  // Back to the terminal and into Files again: the session's folder is remembered.
  const auto tabs = refused->starting("tab-strip-");
  ASSERT_FALSE(tabs.empty()) << p.report();
  p.click(*tabs.front());
  auto back = p.wait_prompt();
  ASSERT_TRUE(back) << p.report();
  p.click(*back, "session-files");
  auto again = p.wait([&](const Look& l) { return l.shown("files-page") && l.text("remote-path") == folder.string() &&
                                                 has_row(l, "remote", "seen.txt"); },
                      "the remembered folder");
  ASSERT_TRUE(again) << p.report();
  p.screenshot("files-remembered");

  // From a local shell's tab the server's pane has no session of its own: it
  // offers the connected ones, and the chosen one is browsed.
  p.new_local_tab(*again);
  auto local_tab = p.wait_prompt();
  ASSERT_TRUE(local_tab) << p.report();
  p.click(*local_tab, "nav-files");
  auto choose = p.wait([](const Look& l) { return l.shown("files-page") && l.shown("files-session-0"); },
                       "the connected sessions offered");
  ASSERT_TRUE(choose) << p.report();
  EXPECT_EQ(choose->text("remote-status"), "Choose a connected host.");
  EXPECT_FALSE(choose->shown("files-session-1"));
  p.click(*choose, "files-session-0");
  auto chosen = p.wait([&](const Look& l) { return l.text("remote-title") == "far-files" && l.text("remote-path") == folder.string() &&
                                                  has_row(l, "remote", "seen.txt"); },
                       "the chosen session browsed");
  ASSERT_TRUE(chosen) << p.report();
  EXPECT_FALSE(chosen->shown("files-sessions"));
  EXPECT_EQ(p.qml_warnings(), "");
}

// Sizes count in steps of 1000 as their "MB" says, and a selection that holds
// a folder has no total: its content is not counted, so no size is shown for it.
TEST_F(FilesPage, SizesAreDecimalAndAFolderLeavesTheTotalUnknown) {
  RemoteUser far;
  const fs::path folder = far.file("marker").parent_path() / "sizes";
  fs::create_directories(folder / "box");
  give(folder, far.user());
  give(folder / "box", far.user());
  for (int i = 0; i < 3; ++i) {
    ts::write_file(folder / "box" / ("f" + std::to_string(i)), std::string(4000, 'x'));
    give(folder / "box" / ("f" + std::to_string(i)), far.user());
  }
  // 200 MiB, sparse: what the page shows is the size the server reports.
  const fs::path big = folder / "big.bin";
  ts::write_file(big, "");
  fs::resize_file(big, 209715200);
  give(big, far.user());

  Program p(World::get(), "files-sizes");
  HostSteps steps{p, far};
  ASSERT_TRUE(steps.add_host("far-sizes", World::get().relay().port())) << p.report();
  ASSERT_TRUE(steps.trust_key()) << p.report();
  ASSERT_TRUE(steps.give_password()) << p.report();
  auto remote = p.wait_prompt(60s);
  ASSERT_TRUE(remote) << p.report();
  p.click(*remote, "session-files");
  auto page = p.wait([&](const Look& l) { return l.shown("files-page") && l.text("remote-path") == far.user().home.string(); },
                     "the server's home listed", 60s);
  ASSERT_TRUE(page) << p.report();
  p.click(*page, "remote-path");
  p.key("ctrl+a");
  p.type(folder.string() + "\n");
  auto inside = p.wait([&](const Look& l) {
    return l.text("remote-path") == folder.string() && has_row(l, "remote", "big.bin") && l.text("remote-size-0") == "3 items";
  }, "the folder listed");
  ASSERT_TRUE(inside) << p.report();
  EXPECT_EQ(rows(*inside, "remote"), (std::vector<std::string>{"box/", "big.bin"}));
  EXPECT_EQ(inside->text("remote-size-1"), "209.7 MB");

  p.click(*row_named(*inside, "remote", "big.bin"));
  auto file = p.wait([](const Look& l) { return l.text("remote-selection").starts_with("1 selected"); }, "the file selected");
  ASSERT_TRUE(file) << p.report();
  EXPECT_EQ(file->text("remote-selection"), "1 selected · 209.7 MB");
  p.click(*row_named(*file, "remote", "box/"));
  auto box = p.wait([](const Look& l) { return l.text("remote-selection") != "1 selected · 209.7 MB"; }, "the folder selected");
  ASSERT_TRUE(box) << p.report();
  EXPECT_EQ(box->text("remote-selection"), "1 selected · —");
  EXPECT_EQ(box->text("remote-path"), folder.string());
  p.screenshot("files-sizes");
  EXPECT_EQ(p.qml_warnings(), "");
}

// A saved host not connected yet is connected from the page: its questions
// come as they always do, the page stays in front, the server's pane browses
// the new session and its tab joins the strip. Then the connection drops: the
// listing stays, marked stale, while the session reconnects, and is listed
// again once it is back.
// "Open terminal here": a new tab on the server whose shell starts in the
// folder the server's pane shows, a name with a quote and a space included.
TEST_F(FilesPage, ATerminalOpensInTheServersFolder) {
  RemoteUser far;
  const fs::path folder = far.file("marker").parent_path() / "it's here";
  fs::create_directories(folder);
  give(folder, far.user());
  Program p(World::get(), "files-terminal");
  HostSteps steps{p, far};
  ASSERT_TRUE(steps.add_host("far-here", World::get().relay().port())) << p.report();
  ASSERT_TRUE(steps.trust_key()) << p.report();
  ASSERT_TRUE(steps.give_password()) << p.report();
  auto remote = p.wait_prompt(60s);
  ASSERT_TRUE(remote) << p.report();
  p.click(*remote, "session-files");
  const std::string home = far.user().home.string();
  auto page = p.wait([&](const Look& l) { return l.shown("files-page") && l.text("remote-path") == home; },
                     "the server's home listed", 60s);
  ASSERT_TRUE(page) << p.report();
  EXPECT_TRUE(page->shown("open-terminal-here"));
  p.click(*page, "remote-path");
  p.key("ctrl+a");
  p.type(folder.string() + "\n");
  auto inside = p.wait([&](const Look& l) { return l.text("remote-path") == folder.string(); }, "the folder open");
  ASSERT_TRUE(inside) << p.report();
  p.click(*inside, "open-terminal-here");
  auto tab = p.wait([](const Look& l) { return !l.shown("files-page") && l.starting("tab-strip-").size() == 2; },
                    "a second tab shown", 60s);
  ASSERT_TRUE(tab) << p.report();
  ASSERT_TRUE(p.wait_prompt(60s)) << p.report();
  const fs::path where = far.user().home / "where.txt";
  p.type("pwd > ~/where.txt\n");
  ASSERT_TRUE(ts::wait_until([&] { return ts::read_file(where) == folder.string() + "\n"; }, 30s))
      << ts::read_file(where) << p.report();
  p.screenshot("files-terminal-here");
  EXPECT_EQ(p.qml_warnings(), "");
}

// The tab "Open terminal here" made is a further terminal on the same
// connection: its Files page browses that connection, titled as the user
// renamed the tab.
TEST_F(FilesPage, TheFilesOfATerminalOpenedHereAreItsConnectionsUnderItsNewName) {
  RemoteUser far;
  const fs::path inside = far.file("inside.txt");
  const fs::path folder = inside.parent_path();
  ts::write_file(inside, "here\n");
  give(inside, far.user());
  Program p(World::get(), "files-here-tab");
  Session s{p, far};
  auto page = s.open("far-here-tab", folder, "");
  ASSERT_TRUE(page) << p.report();
  p.click(*page, "open-terminal-here");
  auto tab = p.wait([](const Look& l) { return !l.shown("files-page") && l.starting("tab-strip-").size() == 2; },
                    "a second tab shown", 60s);
  ASSERT_TRUE(tab) << p.report();
  ASSERT_TRUE(p.wait_prompt(60s)) << p.report();
  const auto keys = strip_keys(*p.look());
  ASSERT_EQ(keys.size(), 2u);
  ASSERT_TRUE(rename_tab(p, keys.back(), "RIGHTY")) << p.report();
  auto terminal = p.wait_prompt(60s);
  ASSERT_TRUE(terminal) << p.report();
  p.click(*terminal, "session-files");
  auto listed = [&](const Look& l) {
    return l.shown("files-page") && l.text("remote-title") == "RIGHTY" && l.text("remote-status").empty() &&
           has_row(l, "remote", "inside.txt");
  };
  auto files = p.wait(listed, "the connection's folder under the tab's new name", 60s);
  p.screenshot("files-of-terminal-here");
  ASSERT_TRUE(files) << p.report();
  p.click(*files, "files-refresh");
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(p.wait(listed, "the folder listed again")) << p.report();
  EXPECT_EQ(p.qml_warnings(), "");
}

TEST_F(FilesPage, AHostConnectedFromThePageIsBrowsedAndGoesStaleWhileItReconnects) {
  RemoteUser far;
  const fs::path folder = far.file("marker").parent_path();
  ts::write_file(folder / "before.txt", "before");
  give(folder / "before.txt", far.user());
  Program p(World::get(), "files-connect");
  HostSteps steps{p, far};
  for (const auto& [name, port] : {std::pair{"far-browse", World::get().relay().port()}, std::pair{"elsewhere", 9}}) {
    ASSERT_TRUE(steps.add_host(name, port, false)) << p.report();
    ASSERT_TRUE(p.wait([&](const Look& l) { return l.text("saved-hosts-title") == std::string(name) + " saved"; },
                       std::string(name) + " saved"))
        << p.report();
  }
  auto saved = p.look();
  ASSERT_TRUE(saved) << p.report();
  p.click(*saved, "nav-files");
  auto offered = p.wait([](const Look& l) { return l.shown("files-page") && l.shown("files-host-0") && l.shown("files-host-1"); },
                        "the saved hosts offered");
  ASSERT_TRUE(offered) << p.report();
  EXPECT_EQ(offered->text("remote-status"), "Open a host connection to browse its files.");
  EXPECT_TRUE(offered->starting("tab-strip-").empty());
  // The search narrows the hosts to the one wanted.
  p.click(*offered, "files-host-search");
  p.type("far-b");
  auto one = p.wait([](const Look& l) { return l.shown("files-host-0") && !l.shown("files-host-1"); }, "one host found");
  ASSERT_TRUE(one) << p.report();
  p.click(*one, "files-host-0");
  ASSERT_TRUE(steps.trust_key()) << p.report();
  ASSERT_TRUE(steps.give_password()) << p.report();
  const std::string home = far.user().home.string();
  auto browsed = p.wait([&](const Look& l) {
    return l.shown("files-page") && l.text("remote-title") == "far-browse" && l.text("remote-path") == home &&
           has_row(l, "remote", folder.filename().string() + "/");
  }, "the new session browsed", 60s);
  ASSERT_TRUE(browsed) << p.report();
  EXPECT_FALSE(browsed->shown("files-hosts"));
  EXPECT_EQ(browsed->starting("tab-strip-").size(), 1u) << p.report();
  p.screenshot("files-connected-here");

  // Into the folder, a file selected; then the connection drops and every new
  // one is held: the rows stay, the pane says it is stale, nothing goes up.
  p.click(*browsed, "remote-path");
  p.key("ctrl+a");
  p.type(folder.string() + "\n");
  auto inside = p.wait([&](const Look& l) { return has_row(l, "remote", "before.txt"); }, "the folder");
  ASSERT_TRUE(inside) << p.report();
  auto& relay = World::get().relay();
  relay.stall(true);
  relay.cut();
  auto stale = p.wait([](const Look& l) {
    return l.text("remote-status") == "Connection interrupted. Remote files will refresh after reconnection.";
  }, "the stale listing", 60s);
  ASSERT_TRUE(stale) << p.report();
  EXPECT_TRUE(has_row(*stale, "remote", "before.txt"));
  EXPECT_EQ(stale->text("remote-path"), folder.string());
  p.screenshot("files-stale");
  // Back: the folder is listed again with what the server has now.
  ts::write_file(folder / "meanwhile.txt", "meanwhile");
  give(folder / "meanwhile.txt", far.user());
  relay.stall(false);
  relay.cut();  // a try held by the stalled relay gives up at once
  auto back = p.wait([&](const Look& l) {
    return l.text("remote-status").empty() && has_row(l, "remote", "meanwhile.txt") && has_row(l, "remote", "before.txt");
  }, "listed again after the reconnect", 90s);
  ASSERT_TRUE(back) << p.report();
  EXPECT_EQ(back->text("remote-path"), folder.string());
  EXPECT_EQ(p.qml_warnings(), "");
}

// The rows of the transfer panel: id and status line.

// Up by the button and back down, byte for byte, and each answer to the
// question a target that exists asks: keep both, overwrite, skip.
TEST_F(FilesPage, UploadAndDownloadByButtonWithEveryConflictAnswer) {
  RemoteUser far;
  const fs::path down = far.file("down.txt");
  const fs::path folder = down.parent_path();
  ts::write_file(down, "from the server\n");
  give(down, far.user());
  ts::write_file(folder / "existing.txt", "old server bytes\n");
  give(folder / "existing.txt", far.user());

  Program p(World::get(), "files-transfer");
  const fs::path home = p.home()->path();
  const std::string big = random_bytes(6 * 1024 * 1024 + 123);
  ts::write_file(home / "up.bin", big);
  ts::write_file(home / "existing.txt", "newer local bytes, longer\n");
  HostSteps steps{p, far};
  ASSERT_TRUE(steps.add_host("far-up", World::get().relay().port())) << p.report();
  ASSERT_TRUE(steps.trust_key()) << p.report();
  ASSERT_TRUE(steps.give_password()) << p.report();
  auto remote = p.wait_prompt(60s);
  ASSERT_TRUE(remote) << p.report();
  p.click(*remote, "session-files");
  auto page = p.wait([&](const Look& l) { return l.shown("files-page") && has_row(l, "local", "up.bin") &&
                                                l.shown("remote-path") && !l.text("remote-path").empty(); },
                     "the Files page", 60s);
  ASSERT_TRUE(page) << p.report();
  EXPECT_FALSE(page->find("files-upload")->enabled);  // nothing selected yet
  p.click(*page, "remote-path");
  p.key("ctrl+a");
  p.type(folder.string() + "\n");
  auto there = p.wait([&](const Look& l) { return has_row(l, "remote", "down.txt"); }, "the server's folder");
  ASSERT_TRUE(there) << p.report();

  auto upload = [&](const std::string& name) {
    auto l = p.look();
    if (!l) return;
    if (const Item* row = row_named(*l, "local", name)) p.click(*row);
    auto ready = p.wait([](const Look& x) { return x.find("files-upload") && x.find("files-upload")->enabled; },
                        "the upload button");
    if (ready) p.click(*ready, "files-upload");
  };
  auto status_is = [&](const std::string& text) {
    return p.wait([&](const Look& l) { return last_status(l) == text; }, "the transfer row: " + text, 60s);
  };

  // Up: the server holds the same bytes, and its pane lists the file.
  upload("up.bin");
  auto done = status_is("Upload complete");
  ASSERT_TRUE(done) << p.report();
  EXPECT_EQ(ts::read_file(folder / "up.bin"), big);
  EXPECT_TRUE(p.wait([&](const Look& l) { return has_row(l, "remote", "up.bin"); }, "the remote pane listed again"))
      << p.report();

  // A name the server has: the question, then keep both.
  upload("existing.txt");
  auto asked = status_is("A file with this name already exists on the server.");
  ASSERT_TRUE(asked) << p.report();
  for (const char* b : {"overwrite-file-", "keep-file-", "skip-file-"}) EXPECT_TRUE(asked->shown(b + last_id(*asked))) << b;
  EXPECT_EQ(ts::read_file(folder / "existing.txt"), "old server bytes\n");  // nothing written while asking
  // Compared before answering: the server's line goes, this computer's comes.
  p.click(*asked, "compare-files-" + last_id(*asked));
  auto compared = p.wait([](const Look& l) { return l.text("compare-status") == "The files differ."; }, "the comparison");
  ASSERT_TRUE(compared) << p.report();
  std::vector<std::string> diff;
  for (const auto* it : compared->starting("diff-line-")) diff.push_back(it->text);
  EXPECT_NE(std::find(diff.begin(), diff.end(), "-old server bytes"), diff.end()) << ::testing::PrintToString(diff);
  EXPECT_NE(std::find(diff.begin(), diff.end(), "+newer local bytes, longer"), diff.end()) << ::testing::PrintToString(diff);
  EXPECT_TRUE(compared->text("compare-side-0").starts_with("Source · 26 B · ")) << compared->text("compare-side-0");
  EXPECT_TRUE(compared->text("compare-side-1").starts_with("Destination · 17 B · ")) << compared->text("compare-side-1");
  p.screenshot("files-compare");
  p.click(*compared, "compare-files-" + last_id(*compared));
  asked = p.wait([](const Look& l) { return !l.shown("upload-comparison"); }, "the comparison closed");
  ASSERT_TRUE(asked) << p.report();
  p.click(*asked, "keep-file-" + last_id(*asked));
  ASSERT_TRUE(status_is("Upload complete")) << p.report();
  EXPECT_EQ(ts::read_file(folder / "existing-2.txt"), "newer local bytes, longer\n");
  EXPECT_EQ(ts::read_file(folder / "existing.txt"), "old server bytes\n");
  // Again: overwrite.
  upload("existing.txt");
  asked = status_is("A file with this name already exists on the server.");
  ASSERT_TRUE(asked) << p.report();
  p.click(*asked, "overwrite-file-" + last_id(*asked));
  ASSERT_TRUE(status_is("Upload complete")) << p.report();
  EXPECT_EQ(ts::read_file(folder / "existing.txt"), "newer local bytes, longer\n");
  // Again: skip; nothing changes on the server.
  ts::write_file(home / "existing.txt", "third local version\n");
  upload("existing.txt");
  asked = status_is("A file with this name already exists on the server.");
  ASSERT_TRUE(asked) << p.report();
  p.click(*asked, "skip-file-" + last_id(*asked));
  ASSERT_TRUE(status_is("Upload skipped")) << p.report();
  EXPECT_EQ(ts::read_file(folder / "existing.txt"), "newer local bytes, longer\n");
  EXPECT_FALSE(fs::exists(folder / "existing-3.txt"));

  // Down: the file arrives here byte for byte and the local pane lists it.
  auto l = p.look();
  ASSERT_TRUE(l);
  p.click(*row_named(*l, "remote", "down.txt"));
  auto can = p.wait([](const Look& x) { return x.find("files-download") && x.find("files-download")->enabled; },
                    "the download button");
  ASSERT_TRUE(can) << p.report();
  p.click(*can, "files-download");
  ASSERT_TRUE(status_is("Download complete")) << p.report();
  EXPECT_EQ(ts::read_file(home / "down.txt"), "from the server\n");
  EXPECT_TRUE(p.wait([&](const Look& x) { return has_row(x, "local", "down.txt"); }, "the local pane listed again"))
      << p.report();
  // Again, with the file changed on the server (and the pane refreshed): the question, overwrite.
  ts::write_file(down, "changed on the server, longer\n");
  give(down, far.user());
  p.click(*p.look(), "files-refresh");
  l = p.wait([](const Look& x) { return x.text("remote-size-0") == "30 B"; }, "the refreshed listing");
  ASSERT_TRUE(l) << p.report();
  p.click(*row_named(*l, "remote", "down.txt"));
  can = p.wait([](const Look& x) { return x.find("files-download") && x.find("files-download")->enabled; },
               "the download button");
  ASSERT_TRUE(can) << p.report();
  p.click(*can, "files-download");
  asked = p.wait([](const Look& x) { return last_status(x).find("this computer") != std::string::npos; },
                 "the download's question", 60s);
  ASSERT_TRUE(asked) << p.report();
  EXPECT_EQ(ts::read_file(home / "down.txt"), "from the server\n");
  p.click(*asked, "overwrite-file-" + last_id(*asked));
  ASSERT_TRUE(status_is("Download complete")) << p.report();
  EXPECT_EQ(ts::read_file(home / "down.txt"), "changed on the server, longer\n");
  // No partial file is left beside it.
  EXPECT_FALSE(fs::exists(home / "down.txt.korvane-part"));
  p.screenshot("files-transfers");
  EXPECT_EQ(p.qml_warnings(), "");
}

// The upload's temporary on the server (a hidden sibling), and its size.
// After a restart: the restored tab back (its password given when asked),
// then its Files page.
bool files_after_restart(Program& p, const RemoteUser& far) {
  auto back = p.wait([](const Look& l) { return l.shown("session-files") || (l.shown("prompt-dialog") && l.focused("credential")); },
                     "the tab back or its password question", 90s);
  if (!back) return false;
  if (!back->shown("session-files")) p.type(far.password() + "\n");
  auto tab = p.wait([](const Look& l) { return l.shown("session-files") && l.find("session-files")->enabled; }, "the tab", 90s);
  if (!tab) return false;
  p.click(*tab, "session-files");
  return true;
}

std::uintmax_t temporary_size(const fs::path& folder, const std::string& name) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    const auto n = e.path().filename().string();
    if (n.starts_with("." + name + ".") && n.ends_with(".korvane-part")) return e.file_size(ec);
  }
  return 0;
}

// The connection cut at about half of a large upload; after a restart the
// upload is offered, goes on, and the server ends with the same bytes.
TEST_F(FilesPage, AnUploadCutByTheNetworkIsOfferedAfterARestartAndFinishes) {
  RemoteUser far;
  const fs::path folder = far.file("marker").parent_path();
  auto home = std::make_shared<Home>();
  const std::string big = random_bytes(96 * 1024 * 1024 + 7);
  ts::write_file(home->path() / "big.bin", big);
  ts::write_file(home->path() / ".hidden-here", "dot");
  {
    Program p(World::get(), "files-cut", {.home = home});
    HostSteps steps{p, far};
    ASSERT_TRUE(steps.add_host("far-cut", World::get().relay().port())) << p.report();
    ASSERT_TRUE(steps.trust_key()) << p.report();
    ASSERT_TRUE(steps.give_password()) << p.report();
    auto remote = p.wait_prompt(60s);
    ASSERT_TRUE(remote) << p.report();
    p.click(*remote, "session-files");
    auto page = p.wait([&](const Look& l) { return has_row(l, "local", "big.bin") && !l.text("remote-path").empty(); },
                       "the Files page", 60s);
    ASSERT_TRUE(page) << p.report();
    p.click(*page, "remote-path");
    p.key("ctrl+a");
    p.type(folder.string() + "\n");
    ASSERT_TRUE(p.wait([&](const Look& l) { return l.text("remote-path") == folder.string(); }, "the folder")) << p.report();
    // Hidden entries shown: the choice is stored and holds after the restart.
    p.click(*p.look(), "hidden-files");
    ASSERT_TRUE(p.wait([&](const Look& l) { return has_row(l, "local", ".hidden-here"); }, "hidden entries shown"))
        << p.report();
    p.click(*row_named(*p.look(), "local", "big.bin"));
    auto ready = p.wait([](const Look& x) { return x.find("files-upload") && x.find("files-upload")->enabled; }, "upload");
    ASSERT_TRUE(ready) << p.report();
    p.click(*ready, "files-upload");
    ASSERT_TRUE(ts::wait_until([&] { return temporary_size(folder, "big.bin") >= big.size() / 3; }, 120s, 2ms))
        << p.report();
    // Cut, and held away: the row waits for the connection until the program quits.
    World::get().relay().stall(true);
    World::get().relay().cut();
    const auto at_cut = temporary_size(folder, "big.bin");
    EXPECT_LT(at_cut, big.size());
    auto stopped = p.wait([](const Look& l) { return last_status(l).starts_with("Upload waiting for connection \u00b7 "); },
                          "the upload stopped by the cut", 120s);
    ASSERT_TRUE(stopped) << p.report();
    p.screenshot("files-cut");
    EXPECT_TRUE(p.quit().has_value()) << p.report();
    World::get().relay().stall(false);
  }
  EXPECT_FALSE(fs::exists(folder / "big.bin"));
  Program p(World::get(), "files-cut-again", {.home = home});
  ASSERT_TRUE(files_after_restart(p, far)) << p.report();
  auto offered = p.wait([](const Look& l) { return !l.starting("restart-upload-").empty(); }, "the offered upload", 60s);
  ASSERT_TRUE(offered) << p.report();
  EXPECT_TRUE(p.wait([&](const Look& l) { return has_row(l, "local", ".hidden-here"); }, "hidden entries still shown"))
      << p.report();
  EXPECT_EQ(last_status(*offered), "Upload interrupted. It continues after reconnecting.");
  p.click(*offered->starting("restart-upload-").front());
  auto finished = p.wait([](const Look& l) { return last_status(l) == "Upload complete"; }, "the upload finished", 120s);
  ASSERT_TRUE(finished) << p.report();
  EXPECT_TRUE(ts::read_file(folder / "big.bin") == big);
  EXPECT_EQ(temporary_size(folder, "big.bin"), 0u);
  EXPECT_EQ(p.qml_warnings(), "");
}

// A folder goes up whole and another comes down whole: the folders made on
// the other side, every file byte for byte.
TEST_F(FilesPage, FoldersGoUpAndComeDownWhole) {
  RemoteUser far;
  const fs::path folder = far.file("marker").parent_path();
  fs::create_directories(folder / "remote-tree" / "deep");
  ts::write_file(folder / "remote-tree" / "r1.txt", "remote one\n");
  ts::write_file(folder / "remote-tree" / "deep" / "r2.txt", "remote two\n");
  for (const auto& p : {folder / "remote-tree", folder / "remote-tree" / "deep", folder / "remote-tree" / "r1.txt",
                        folder / "remote-tree" / "deep" / "r2.txt"})
    give(p, far.user());
  // Links that stay behind on the way down: one to a file outside the folder, one to a folder inside.
  ts::write_file(folder / "outside.txt", "not part of the tree\n");
  give(folder / "outside.txt", far.user());
  fs::create_symlink(folder / "outside.txt", folder / "remote-tree" / "deep" / "out-link");
  fs::create_directory_symlink(folder / "remote-tree" / "deep", folder / "remote-tree" / "to-deep");
  for (const auto& l : {folder / "remote-tree" / "deep" / "out-link", folder / "remote-tree" / "to-deep"})
    if (::lchown(l.c_str(), far.user().uid, far.user().gid) != 0) ADD_FAILURE() << "lchown " << l;
  Program p(World::get(), "files-folders");
  const fs::path home = p.home()->path();
  fs::create_directories(home / "local-tree" / "inner");
  ts::write_file(home / "local-tree" / "a.txt", "local a\n");
  ts::write_file(home / "local-tree" / "inner" / "b.bin", random_bytes(300000));
  fs::create_directory_symlink(home / "local-tree" / "inner", home / "local-tree" / "back-in");  // stays behind
  HostSteps steps{p, far};
  ASSERT_TRUE(steps.add_host("far-folders", World::get().relay().port())) << p.report();
  ASSERT_TRUE(steps.trust_key()) << p.report();
  ASSERT_TRUE(steps.give_password()) << p.report();
  auto remote = p.wait_prompt(60s);
  ASSERT_TRUE(remote) << p.report();
  p.click(*remote, "session-files");
  auto page = p.wait([&](const Look& l) { return has_row(l, "local", "local-tree/") && !l.text("remote-path").empty(); },
                     "the Files page", 60s);
  ASSERT_TRUE(page) << p.report();
  p.click(*page, "remote-path");
  p.key("ctrl+a");
  p.type(folder.string() + "\n");
  auto there = p.wait([&](const Look& l) { return has_row(l, "remote", "remote-tree/"); }, "the server's folder");
  ASSERT_TRUE(there) << p.report();
  // Ctrl+click selects a folder instead of opening it.
  p.click_with(*row_named(*there, "local", "local-tree/"), "ctrl");
  auto sel = p.wait([](const Look& l) { return l.find("files-upload") && l.find("files-upload")->enabled; }, "selected");
  ASSERT_TRUE(sel) << p.report();
  p.click(*sel, "files-upload");
  // The folder goes up as one job: one row.
  auto up = p.wait([&](const Look& l) {
    auto t = transfers(l);
    return t.size() == 1 && t[0].second == "Upload complete";
  }, "the folder up", 60s);
  ASSERT_TRUE(up) << p.report();
  EXPECT_EQ(ts::read_file(folder / "local-tree" / "a.txt"), "local a\n");
  EXPECT_EQ(ts::read_file(folder / "local-tree" / "inner" / "b.bin"), ts::read_file(home / "local-tree" / "inner" / "b.bin"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "local-tree" / "back-in")));
  EXPECT_EQ(up->text("files-folder-status"),
            "1 item in “local-tree” was skipped: links to folders, special files and unsafe names stay behind. "
            "Left behind: “back-in” (link to a folder).");
  EXPECT_TRUE(p.wait([&](const Look& l) { return has_row(l, "remote", "local-tree/"); }, "the new folder listed")) << p.report();
  p.click_with(*row_named(*p.look(), "remote", "remote-tree/"), "ctrl");
  sel = p.wait([](const Look& l) { return l.find("files-download") && l.find("files-download")->enabled; }, "selected");
  ASSERT_TRUE(sel) << p.report();
  p.click(*sel, "files-download");
  // The folder comes down as one job too: one row.
  auto down = p.wait([&](const Look& l) {
    auto t = transfers(l);
    return t.size() == 2 && t[1].second == "Download complete";
  }, "the folder down", 60s);
  ASSERT_TRUE(down) << p.report();
  EXPECT_EQ(ts::read_file(home / "remote-tree" / "r1.txt"), "remote one\n");
  EXPECT_EQ(ts::read_file(home / "remote-tree" / "deep" / "r2.txt"), "remote two\n");
  EXPECT_FALSE(fs::exists(fs::symlink_status(home / "remote-tree" / "deep" / "out-link")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(home / "remote-tree" / "to-deep")));
  // The note names each link left behind and why, in the server's order.
  const std::string note = down->text("files-folder-status");
  const std::string head = "2 items in “remote-tree” were skipped: links to folders, special files and unsafe names "
                           "stay behind. Left behind: ";
  EXPECT_EQ(note.substr(0, head.size()), head) << note;
  EXPECT_NE(note.find("“deep/out-link” (link out of the folder)"), std::string::npos) << note;
  EXPECT_NE(note.find("“to-deep” (link to a folder)"), std::string::npos) << note;
  EXPECT_TRUE(p.wait([&](const Look& l) { return has_row(l, "local", "remote-tree/"); }, "the new folder listed here"))
      << p.report();

  // Dragged across: this computer's file onto the server's pane goes up, the
  // server's file onto this computer's pane comes down.
  ts::write_file(home / "dragged-up.txt", "dragged up\n");
  ts::write_file(folder / "dragged-down.txt", "dragged down\n");
  give(folder / "dragged-down.txt", far.user());
  p.click(*p.look(), "files-refresh");
  auto both = p.wait([&](const Look& l) { return has_row(l, "local", "dragged-up.txt") && has_row(l, "remote", "dragged-down.txt"); },
                     "the files to drag");
  ASSERT_TRUE(both) << p.report();
  // The dragged row travels as a card under the pointer ("1 item", framed in
  // the dark theme's accent, which nothing else near the pointer is drawn in).
  const int framed = drag_seeing(p, *both, *row_named(*both, "local", "dragged-up.txt"), *both->find("remote-list"),
                                 0xE6F03Cu, "files-drag-card");
  EXPECT_GT(framed, 100) << "the card's frame beside the pointer";
  EXPECT_EQ(p.look()->text("local-drag-card"), "1 item");
  EXPECT_TRUE(p.wait([&](const Look&) { return ts::read_file(folder / "dragged-up.txt") == "dragged up\n"; },
                     "the dragged file on the server", 60s))
      << p.report();
  // A second drag right after the first (the first's row still on screen),
  // once the server's pane shows what the first brought: the listing that
  // came under the first drag changed its rows in place.
  auto again = p.wait([&](const Look& l) { return has_row(l, "remote", "dragged-up.txt"); }, "the upload listed");
  ASSERT_TRUE(again) << p.report();
  p.drag(*row_named(*again, "remote", "dragged-down.txt"), *again->find("local-list"));
  EXPECT_TRUE(p.wait([&](const Look&) { return ts::read_file(home / "dragged-down.txt") == "dragged down\n"; },
                     "the dragged file here", 60s))
      << p.report();
  EXPECT_EQ(p.qml_warnings(), "");
}

// Another program's drag (an X drag-and-drop source offering text/uri-list)
// dropped on the server's pane: a file and a folder go up; a URL naming
// another machine's file is passed over; this computer's pane refuses it.
TEST_F(FilesPage, FilesDroppedFromAnotherProgramGoUp) {
  RemoteUser far;
  const fs::path marker = far.file("xdnd-marker");
  const fs::path folder = marker.parent_path();
  ts::write_file(marker, "here\n");
  give(marker, far.user());
  Program p(World::get(), "files-xdnd");
  const fs::path home = p.home()->path();
  const std::string bytes = random_bytes(200000);
  ts::write_file(home / "dropped file.bin", bytes);
  fs::create_directories(home / "dropped-tree" / "in");
  ts::write_file(home / "dropped-tree" / "in" / "c.txt", "inside\n");
  ts::write_file(home / "elsewhere.txt", "not this one\n");
  HostSteps steps{p, far};
  ASSERT_TRUE(steps.add_host("far-xdnd", World::get().relay().port())) << p.report();
  ASSERT_TRUE(steps.trust_key()) << p.report();
  ASSERT_TRUE(steps.give_password()) << p.report();
  auto remote = p.wait_prompt(60s);
  ASSERT_TRUE(remote) << p.report();
  p.click(*remote, "session-files");
  auto page = p.wait([&](const Look& l) { return l.shown("files-page") && !l.text("remote-path").empty(); },
                     "the Files page", 60s);
  ASSERT_TRUE(page) << p.report();
  p.click(*page, "remote-path");
  p.key("ctrl+a");
  p.type(folder.string() + "\n");
  auto there = p.wait([&](const Look& l) { return has_row(l, "remote", "xdnd-marker"); }, "the server's folder");
  ASSERT_TRUE(there) << p.report();

  const std::string list = "file://" + (home / "dropped%20file.bin").string() + "\r\n" +
                           "# a comment line\r\n" +
                           "file://far-away" + (home / "elsewhere.txt").string() + "\r\n" +
                           "file://localhost" + (home / "dropped-tree").string() + "\r\n";
  XdndSource source(World::get().x().display());
  // This computer's pane takes only the server's rows.
  const Item* local = there->find("local-list");
  ASSERT_TRUE(local);
  auto refused = source.drop(there->window, there->wx + local->cx(), there->wy + local->cy(), list);
  EXPECT_FALSE(refused.accepted) << refused.trace;
  EXPECT_FALSE(refused.sent) << refused.trace;
  EXPECT_TRUE(transfers(*p.look()).empty());

  const Item* target = there->find("remote-list");
  ASSERT_TRUE(target);
  auto r = source.drop(there->window, there->wx + target->cx(), there->wy + target->cy(), list);
  EXPECT_TRUE(r.accepted && r.sent && r.finished) << r.trace;
  auto up = p.wait([&](const Look& l) {
    auto t = transfers(l);
    return t.size() == 2 && t[0].second == "Upload complete" && t[1].second == "Upload complete";
  }, "the dropped file and folder up", 60s);
  ASSERT_TRUE(up) << p.report();
  EXPECT_EQ(ts::read_file(folder / "dropped file.bin"), bytes);
  EXPECT_EQ(ts::read_file(folder / "dropped-tree" / "in" / "c.txt"), "inside\n");
  EXPECT_FALSE(fs::exists(folder / "elsewhere.txt"));
  EXPECT_TRUE(p.wait([&](const Look& l) { return has_row(l, "remote", "dropped file.bin") && has_row(l, "remote", "dropped-tree/"); },
                     "the dropped names listed"))
      << p.report();
  EXPECT_EQ(p.qml_warnings(), "");
}

// A remote file opened for editing: the editor (a script found first on PATH
// as the system's opener) writes the working copy in steps and the server
// gets the new bytes; a change on the server meanwhile holds a conflict that
// the user answers with overwrite; ending the edit leaves nothing behind.
TEST_F(FilesPage, ARemoteFileEditedHereGoesBackToTheServer) {
  RemoteUser far;
  const fs::path notes = far.file("notes.txt");
  const fs::path folder = notes.parent_path();
  ts::write_file(notes, "server text\n");
  give(notes, far.user());
  ts::TempDir bin{"korvane-editor"};
  const fs::path opened = bin / "opened";
  ts::write_file(bin / "xdg-open", "#!/bin/sh\n"
                                   "{ printf 'edited '; sleep 0.3; printf 'here\\n'; } > \"$1\"\n"
                                   "printf '%s' \"$1\" > '" + opened.string() + ".tmp'\n"
                                   "mv '" + opened.string() + ".tmp' '" + opened.string() + "'\n");
  ::chmod((bin / "xdg-open").c_str(), 0755);
  ProgramOptions o;
  o.env.push_back("PATH=" + bin.path().string() + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"));
  Program p(World::get(), "files-edit", o);
  HostSteps steps{p, far};
  ASSERT_TRUE(steps.add_host("far-edit", World::get().relay().port())) << p.report();
  ASSERT_TRUE(steps.trust_key()) << p.report();
  ASSERT_TRUE(steps.give_password()) << p.report();
  auto remote = p.wait_prompt(60s);
  ASSERT_TRUE(remote) << p.report();
  p.click(*remote, "session-files");
  auto page = p.wait([&](const Look& l) { return l.shown("files-page") && !l.text("remote-path").empty(); },
                     "the Files page", 60s);
  ASSERT_TRUE(page) << p.report();
  EXPECT_FALSE(page->find("open-in-editor")->enabled);  // nothing selected
  p.click(*page, "remote-path");
  p.key("ctrl+a");
  p.type(folder.string() + "\n");
  auto there = p.wait([&](const Look& l) { return has_row(l, "remote", "notes.txt"); }, "the server's folder");
  ASSERT_TRUE(there) << p.report();
  p.click(*row_named(*there, "remote", "notes.txt"));
  auto sel = p.wait([](const Look& l) { return l.find("open-in-editor") && l.find("open-in-editor")->enabled; },
                    "the editor button");
  ASSERT_TRUE(sel) << p.report();
  p.click(*sel, "open-in-editor");

  // The editor ran on the working copy; its saved bytes reach the server.
  auto saved = p.wait([&](const Look& l) {
    return fs::exists(opened) && ts::read_file(notes) == "edited here\n" && l.text("edit-state-0") == "Open in your editor";
  }, "the edit written back", 60s);
  ASSERT_TRUE(saved) << p.report() << " server: " << ts::read_file(notes);
  EXPECT_EQ(saved->text("edit-name-0"), "notes.txt");
  EXPECT_TRUE(saved->shown("edit-end-0"));
  EXPECT_FALSE(saved->shown("edit-overwrite-0"));
  const fs::path copy = ts::read_file(opened);
  EXPECT_EQ(copy.filename(), "notes.txt");
  struct stat st{};
  ASSERT_EQ(::stat(copy.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(fs::status(copy.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);

  // The server's file changes, then the copy: the edit holds and asks.
  ts::write_file(notes, "changed on the server\n");
  struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
  ::utimensat(AT_FDCWD, notes.c_str(), times, 0);
  ts::write_file(copy, "mine again\n");
  auto conflict = p.wait([](const Look& l) { return l.text("edit-state-0") == "Changed on the server meanwhile"; },
                         "the conflict", 30s);
  ASSERT_TRUE(conflict) << p.report();
  EXPECT_TRUE(conflict->shown("edit-overwrite-0") && conflict->shown("edit-copy-0") && conflict->shown("edit-discard-0"));
  EXPECT_FALSE(conflict->shown("edit-end-0"));
  EXPECT_EQ(ts::read_file(notes), "changed on the server\n");
  p.screenshot("files-edit-conflict");
  p.click(*conflict, "edit-overwrite-0");
  auto over = p.wait([&](const Look& l) {
    return ts::read_file(notes) == "mine again\n" && l.text("edit-state-0") == "Open in your editor";
  }, "the copy over the server's file", 30s);
  ASSERT_TRUE(over) << p.report();
  // The server's pane lists the file again with the size the save gave it, without a refresh.
  auto relisted = p.wait([](const Look& l) {
    for (const auto* it : l.starting("remote-file-"))
      if (it->visible && it->text == "notes.txt")
        return l.text("remote-size-" + it->name.substr(12)) == "11 B";
    return false;
  }, "the new size listed", 30s);
  EXPECT_TRUE(relisted) << p.report();

  // Ending the edit: its row, working folder and record go.
  p.click(*over, "edit-end-0");
  ASSERT_TRUE(p.wait([](const Look& l) { return !l.shown("files-edits"); }, "the edit ended")) << p.report();
  EXPECT_FALSE(fs::exists(copy.parent_path()));
  EXPECT_FALSE(fs::exists(copy.parent_path().parent_path().parent_path() / "edits.json"));
  EXPECT_EQ(p.qml_warnings(), "");
}

}  // namespace
}  // namespace korvane::acceptance

namespace korvane::acceptance {
namespace {



bool same_trees(const fs::path& a, const fs::path& b) {
  return ts::run({"diff", "-r", a.string(), b.string()}).status == 0;
}

// A tree of `folders` × `per` files, given to the server's user.
void make_tree(const fs::path& root, const ts::TestUser& u, int folders, int per, std::size_t size) {
  fs::create_directories(root);
  give(root, u);
  for (int d = 0; d < folders; ++d) {
    const auto sub = root / ("d" + std::to_string(d));
    fs::create_directories(sub);
    give(sub, u);
    for (int f = 0; f < per; ++f) {
      const auto file = sub / ("f" + std::to_string(f) + ".bin");
      ts::write_file(file, random_bytes(size + std::size_t(d * per + f)));
      give(file, u);
    }
  }
}

// OpenSSH's sftp on the same server through the same relay: the seconds a
// batch takes (-1 when it failed).
double sftp_seconds(const RemoteUser& far, const ts::KeyPair& key, const std::string& batch) {
  const auto t0 = std::chrono::steady_clock::now();
  auto r = ts::run({"sftp", "-q", "-F", "/dev/null", "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
                    "-o", "BatchMode=yes", "-i", key.private_key.string(), "-P", std::to_string(World::get().relay().port()),
                    "-b", "-", far.name() + "@127.0.0.1"},
                   batch, {}, 300s);
  if (r.status != 0) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}


// More rows than the transfer panel shows: the rows scroll under the panel's
// heading, which stays in place with its "Clear finished", and that button
// still takes a click when the rows have scrolled.
TEST_F(FilesPage, TheTransferPanelsHeadingStaysWhileItsRowsScroll) {
  RemoteUser far;
  const fs::path folder = far.file("marker").parent_path() / "rows";
  fs::create_directories(folder);
  give(folder, far.user());
  constexpr int kFiles = 8;
  for (int i = 0; i < kFiles; ++i) {
    ts::write_file(folder / ("row" + std::to_string(i) + ".txt"), "row " + std::to_string(i) + "\n");
    give(folder / ("row" + std::to_string(i) + ".txt"), far.user());
  }
  Program p(World::get(), "files-panel-heading");
  const fs::path home = p.home()->path();
  Session s{p, far};
  auto there = s.open("far-rows", folder, "");
  ASSERT_TRUE(there) << p.report();
  auto listed = p.wait([&](const Look& l) { return has_row(l, "remote", "row" + std::to_string(kFiles - 1) + ".txt"); },
                       "the files listed");
  ASSERT_TRUE(listed) << p.report();
  p.click(*row_named(*listed, "remote", "row0.txt"));
  auto one = p.wait([](const Look& l) { return l.text("remote-selection").starts_with("1 selected"); }, "the first row chosen");
  ASSERT_TRUE(one) << p.report();
  p.click_with(*row_named(*one, "remote", "row" + std::to_string(kFiles - 1) + ".txt"), "shift");
  auto all = p.wait([](const Look& l) {
    return l.text("remote-selection").starts_with(std::to_string(kFiles) + " selected") && l.find("files-download")->enabled;
  }, "every row chosen");
  ASSERT_TRUE(all) << p.report();
  p.click(*all, "files-download");
  ASSERT_TRUE(ts::wait_until([&] {
    for (int i = 0; i < kFiles; ++i)
      if (!fs::exists(home / ("row" + std::to_string(i) + ".txt"))) return false;
    return true;
  }, 60s)) << p.report();

  // The heading's place inside the panel, above the rows' list, for a look.
  const auto heading_in_place = [](const Look& l, std::string& why) {
    const Item* panel = l.find("files-transfers");
    const Item* list = l.find("transfers-list");
    if (!panel || !list || !panel->visible) return why = "no panel", false;
    for (const char* name : {"transfers-clear", "file-transfers-heading"}) {
      const Item* it = l.find(name);
      if (!it || !it->visible) return why = std::string(name) + " missing", false;
      if (it->y < panel->y || it->y + it->h > list->y + 0.5)
        return why = std::string(name) + " at " + std::to_string(it->y) + ", panel from " + std::to_string(panel->y) +
                     ", rows from " + std::to_string(list->y),
               false;
    }
    return true;
  };
  std::string why;
  auto done = p.wait([&](const Look& l) {
    const auto rows = transfers(l);
    return !rows.empty() && std::ranges::all_of(rows, [](const auto& r) { return r.second == "Download complete"; }) &&
           l.find("transfer-status-" + rows.back().first) && !l.starting("transfer-row-").empty();
  }, "the rows complete", 60s);
  ASSERT_TRUE(done) << p.report();
  // The newest row on top: the first is below, out of the rows' view.
  auto scrolled = p.wait([&](const Look& l) {
    const Item* list = l.find("transfers-list");
    const auto rows = l.starting("transfer-row-");
    return list && std::ranges::any_of(rows, [&](const Item* r) { return r->y + r->h > list->y + list->h + 1; });
  }, "the newest rows in view, the first below", 20s);
  ASSERT_TRUE(scrolled) << "the panel holds every row: nothing to scroll\n" << p.report();
  p.screenshot("panel-scrolled");
  EXPECT_TRUE(heading_in_place(*scrolled, why)) << why;
  EXPECT_EQ(scrolled->text("file-transfers-heading"), "Transfers");

  // The wheel moves the rows, not the heading.
  const double heading_y = scrolled->find("transfers-clear")->y;
  p.wheel(*scrolled->find("transfers-list"), -5);  // down, toward the first row
  // Rows are numbered as they come: the first is kFiles - 1 before the newest.
  long newest = 0;
  for (const auto& [id, status] : transfers(*done)) newest = std::max(newest, std::stol(id));
  const std::string first_row = "transfer-row-" + std::to_string(newest - kFiles + 1);
  const auto in_rows = [](const Look& l, const std::string& row) {
    const Item* list = l.find("transfers-list");
    const Item* r = l.find(row);
    return list && r && r->visible && r->y >= list->y - 1 && r->y + r->h <= list->y + list->h + 1;
  };
  EXPECT_FALSE(in_rows(*scrolled, first_row)) << "the first row in view before the wheel";
  auto top = p.wait([&](const Look& l) { return in_rows(l, first_row); }, "the rows wheeled back to the first", 20s);
  ASSERT_TRUE(top) << p.report();
  EXPECT_TRUE(heading_in_place(*top, why)) << why;
  EXPECT_NEAR(top->find("transfers-clear")->y, heading_y, 0.5);
  p.wheel(*top->find("transfers-list"), 5);
  auto down = p.wait([&](const Look& l) { return !in_rows(l, first_row); }, "the rows wheeled up again", 20s);
  ASSERT_TRUE(down) << p.report();
  EXPECT_TRUE(heading_in_place(*down, why)) << why;

  // Its button takes the click there: the finished rows go.
  p.click(*down, "transfers-clear");
  EXPECT_TRUE(p.wait([](const Look& l) { return l.starting("transfer-row-").empty(); }, "the finished rows cleared", 20s))
      << p.report();
  for (int i = 0; i < kFiles; ++i)
    EXPECT_EQ(ts::read_file(home / ("row" + std::to_string(i) + ".txt")), "row " + std::to_string(i) + "\n") << i;
  EXPECT_EQ(p.qml_warnings(), "");
}

// A folder of 500 small files in 5 folders comes down as one row, the
// program's memory flat while it runs, in about the time OpenSSH's sftp takes.
TEST_F(FilesPage, AFolderOfManyFilesComesDownAsOneJob) {
  RemoteUser far;
  const fs::path folder = far.file("marker").parent_path();
  make_tree(folder / "tree500", far.user(), 5, 100, 2048);
  const auto key = World::get().sshd().make_client_key(far.name());
  ts::TempDir oracle{"korvane-sftp-oracle"};
  const std::string get = "get -r " + (folder / "tree500").string() + " " + (oracle / "tree500").string() + "\n";
  const double sftp_first = sftp_seconds(far, key, get);
  ASSERT_GT(sftp_first, 0) << "OpenSSH sftp get -r";
  ASSERT_TRUE(same_trees(folder / "tree500", oracle / "tree500"));

  Program p(World::get(), "files-tree");
  const fs::path home = p.home()->path();
  Session s{p, far};
  auto there = s.open("far-tree", folder, "");
  ASSERT_TRUE(there) << p.report();
  auto listed = p.wait([&](const Look& l) { return has_row(l, "remote", "tree500/"); }, "the folder listed");
  ASSERT_TRUE(listed) << p.report();
  p.click_with(*row_named(*listed, "remote", "tree500/"), "ctrl");
  auto sel = p.wait([](const Look& l) { return l.find("files-download") && l.find("files-download")->enabled; }, "selected");
  ASSERT_TRUE(sel) << p.report();
  const auto rss_before = p.resident_bytes();
  std::uint64_t rss_peak = rss_before;
  const auto t0 = std::chrono::steady_clock::now();
  p.click(*sel, "files-download");
  ASSERT_TRUE(ts::wait_until([&] {
    rss_peak = std::max(rss_peak, p.resident_bytes());
    return files_below(home / "tree500") == 500;
  }, 180s, 20ms)) << p.report();
  const double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  auto done = p.wait([](const Look& l) {
    auto t = transfers(l);
    return t.size() == 1 && t[0].second == "Download complete";
  }, "one row, complete", 60s);
  ASSERT_TRUE(done) << p.report();
  EXPECT_TRUE(same_trees(folder / "tree500", home / "tree500"));
  // The local pane lists the new folder.
  EXPECT_TRUE(p.wait([](const Look& l) { return has_row(l, "local", "tree500/"); }, "the new folder here")) << p.report();
  const double sftp_again = sftp_seconds(far, key, "get -r " + (folder / "tree500").string() + " " +
                                                       (oracle / "again").string() + "\n");
  const double sftp = std::max(0.05, std::min(sftp_first, sftp_again > 0 ? sftp_again : sftp_first));
  RecordProperty("ours_seconds", std::to_string(ours));
  RecordProperty("sftp_seconds", std::to_string(sftp));
  EXPECT_LE(ours, 3 * sftp + 1.0) << "ours " << ours << " s, sftp get -r " << sftp << " s";
  EXPECT_LT(rss_peak - rss_before, 150ull << 20) << "from " << (rss_before >> 20) << " MiB to " << (rss_peak >> 20);
  p.screenshot("files-tree-down");
  EXPECT_EQ(p.qml_warnings(), "");
}

// A folder download stopped by quitting the program is offered after the
// restart, and finishes with every file.
TEST_F(FilesPage, AFolderDownloadStoppedByARestartIsOfferedAgain) {
  RemoteUser far;
  const fs::path folder = far.file("marker").parent_path();
  make_tree(folder / "slow-tree", far.user(), 5, 40, 256 * 1024);
  auto home = std::make_shared<Home>();
  {
    Program p(World::get(), "files-tree-quit", {.home = home});
    Session s{p, far};
    auto there = s.open("far-tree-quit", folder, "");
    ASSERT_TRUE(there) << p.report();
    auto listed = p.wait([&](const Look& l) { return has_row(l, "remote", "slow-tree/"); }, "the folder listed");
    ASSERT_TRUE(listed) << p.report();
    p.click_with(*row_named(*listed, "remote", "slow-tree/"), "ctrl");
    auto sel = p.wait([](const Look& l) { return l.find("files-download") && l.find("files-download")->enabled; }, "selected");
    ASSERT_TRUE(sel) << p.report();
    World::get().relay().stall(false);
    p.click(*sel, "files-download");
    ASSERT_TRUE(ts::wait_until([&] { return files_below(home->path() / "slow-tree") >= 20; }, 120s, 5ms)) << p.report();
    World::get().relay().stall(true);  // no more bytes until the program is gone
    // The whole folder counts: 200 files of 256 KiB and a few bytes.
    auto counting = p.wait([](const Look& l) { return amounts_of(last_status(l)).second == "52.4 MB"; },
                           "the folder's whole total", 30s);
    EXPECT_TRUE(counting) << p.report();
    EXPECT_TRUE(p.quit().has_value()) << p.report();
    World::get().relay().stall(false);
  }
  ASSERT_LT(files_below(home->path() / "slow-tree"), 200u) << "the quit came too late";
  std::size_t whole = 0;
  for (auto it = fs::recursive_directory_iterator(home->path() / "slow-tree"); it != fs::recursive_directory_iterator(); ++it)
    if (it->is_regular_file() && !it->path().filename().string().ends_with(".korvane-part")) ++whole;
  Program p(World::get(), "files-tree-again", {.home = home});
  ASSERT_TRUE(files_after_restart(p, far)) << p.report();
  auto offered = p.wait([](const Look& l) { return transfers(l).size() == 1 && !l.starting("resume-transfer-").empty(); },
                        "the folder offered as one row", 60s);
  ASSERT_TRUE(offered) << p.report();
  // What it copies where: the server's folder to this computer's.
  EXPECT_TRUE(offered->text("transfer-name-" + last_id(*offered))
                  .ends_with(":" + (folder / "slow-tree").string() + " \u2192 " + (home->path() / "slow-tree").string()))
      << offered->text("transfer-name-" + last_id(*offered));
  // Offered with the same total as before the quit, and at least the files
  // already whole here counted as done: the bar does not go back.
  const auto [done, total] = amounts_of(last_status(*offered));
  EXPECT_EQ(total, "52.4 MB") << last_status(*offered);
  ASSERT_TRUE(done.ends_with(" MB")) << last_status(*offered);
  EXPECT_GE(std::stod(done.substr(0, done.size() - 3)) + 0.05, double(whole) * 262144 / 1e6)
      << last_status(*offered) << ", " << whole << " files whole here";
  p.click(*offered->starting("resume-transfer-").front());
  auto finished = p.wait([](const Look& l) { return last_status(l) == "Download complete"; }, "the folder finished", 120s);
  ASSERT_TRUE(finished) << p.report();
  EXPECT_TRUE(same_trees(folder / "slow-tree", home->path() / "slow-tree"));
  EXPECT_EQ(p.qml_warnings(), "");
}

// A folder download stopped with all but one file here (that one begun) is
// offered after the restart as the folder's row, with the folder's whole
// amounts, and finishes the folder.
TEST_F(FilesPage, AFolderDownloadStoppedWithOneFileLeftIsOfferedAsTheFolder) {
  RemoteUser far;
  const fs::path folder = far.file("marker").parent_path();
  const fs::path tree = folder / "one-left";
  make_tree(tree, far.user(), 2, 3, 4096);
  // Last in the folder's order, and large enough to be caught half way.
  const fs::path big = tree / "d1" / "zz-big.bin";
  ts::write_file(big, random_bytes(160u << 20));
  give(big, far.user());
  auto home = std::make_shared<Home>();
  const fs::path here = home->path() / "one-left";
  const fs::path big_part = here / "d1" / "zz-big.bin.korvane-part";
  std::string total_before;
  {
    Program p(World::get(), "files-one-left", {.home = home});
    Session s{p, far};
    auto there = s.open("far-one-left", folder, "");
    ASSERT_TRUE(there) << p.report();
    auto listed = p.wait([&](const Look& l) { return has_row(l, "remote", "one-left/"); }, "the folder listed");
    ASSERT_TRUE(listed) << p.report();
    p.click_with(*row_named(*listed, "remote", "one-left/"), "ctrl");
    auto sel = p.wait([](const Look& l) { return l.find("files-download") && l.find("files-download")->enabled; }, "selected");
    ASSERT_TRUE(sel) << p.report();
    World::get().relay().stall(false);
    p.click(*sel, "files-download");
    // The six small files whole here, the large one begun: then no more bytes.
    ASSERT_TRUE(ts::wait_until([&] {
      std::error_code ec;
      return files_below(here) == 6 && fs::file_size(big_part, ec) > 0 && !ec;
    }, 120s, 2ms)) << p.report();
    World::get().relay().stall(true);
    ASSERT_FALSE(fs::exists(here / "d1" / "zz-big.bin")) << "the large file came down before the stop";
    auto counting = p.wait([](const Look& l) { return !amounts_of(last_status(l)).second.empty(); }, "the folder's amounts", 30s);
    ASSERT_TRUE(counting) << p.report();
    total_before = amounts_of(last_status(*counting)).second;
    EXPECT_TRUE(p.quit().has_value()) << p.report();
    World::get().relay().stall(false);
  }
  ASSERT_EQ(files_below(here), 6u);
  ASSERT_TRUE(fs::exists(big_part));
  Program p(World::get(), "files-one-left-again", {.home = home});
  ASSERT_TRUE(files_after_restart(p, far)) << p.report();
  auto offered = p.wait([](const Look& l) { return transfers(l).size() == 1 && !l.starting("resume-transfer-").empty(); },
                        "one row offered", 60s);
  ASSERT_TRUE(offered) << p.report();
  p.screenshot("offered");
  EXPECT_TRUE(offered->text("transfer-name-" + last_id(*offered)).ends_with(":" + tree.string() + " \u2192 " + here.string()))
      << "the folder's row, not one file's: " << offered->text("transfer-name-" + last_id(*offered));
  const auto [done, total] = amounts_of(last_status(*offered));
  EXPECT_EQ(total, total_before) << last_status(*offered);
  EXPECT_EQ(total, "167.8 MB") << "the six small files and the large one";
  p.click(*offered->starting("resume-transfer-").front());
  auto finished = p.wait([](const Look& l) { return last_status(l) == "Download complete"; }, "the folder finished", 180s);
  ASSERT_TRUE(finished) << p.report();
  EXPECT_TRUE(same_trees(tree, here));
  EXPECT_FALSE(fs::exists(big_part));
  EXPECT_EQ(p.qml_warnings(), "");
}

// The panes keep their folders across a restart: the restored tab's session
// is a new one, yet the Files page opens where the panes were left.
TEST_F(FilesPage, ThePanesKeepTheirFoldersAcrossARestart) {
  RemoteUser far;
  const fs::path folder = far.file("marker").parent_path();
  fs::create_directories(folder / "deep" / "inner");
  ts::write_file(folder / "deep" / "inner" / "far.txt", "far\n");
  for (const auto& p : {folder / "deep", folder / "deep" / "inner", folder / "deep" / "inner" / "far.txt"})
    give(p, far.user());
  auto home = std::make_shared<Home>();
  fs::create_directories(home->path() / "mine");
  ts::write_file(home->path() / "mine" / "near.txt", "near\n");
  const std::string local_there = (home->path() / "mine").string();
  const std::string remote_there = (folder / "deep" / "inner").string();
  {
    Program p(World::get(), "files-folders-first", {.home = home});
    Session s{p, far};
    auto there = s.open("far-folders", folder / "deep", "mine/");
    ASSERT_TRUE(there) << p.report();
    p.double_click(*row_named(*there, "remote", "inner/"));
    auto inner = p.wait([&](const Look& l) { return l.text("remote-path") == remote_there && has_row(l, "remote", "far.txt"); },
                        "the server's inner folder");
    ASSERT_TRUE(inner) << p.report();
    p.double_click(*row_named(*inner, "local", "mine/"));
    auto mine = p.wait([&](const Look& l) { return l.text("local-path") == local_there && has_row(l, "local", "near.txt"); },
                       "this computer's folder");
    ASSERT_TRUE(mine) << p.report();
    EXPECT_TRUE(p.quit().has_value()) << p.report();
  }
  Program p(World::get(), "files-folders-again", {.home = home});
  ASSERT_TRUE(files_after_restart(p, far)) << p.report();
  auto again = p.wait([&](const Look& l) {
    return l.text("local-path") == local_there && has_row(l, "local", "near.txt") && l.text("remote-path") == remote_there &&
           has_row(l, "remote", "far.txt");
  }, "both panes where they were left", 60s);
  ASSERT_TRUE(again) << p.report();
  p.screenshot("files-folders-again");
  EXPECT_EQ(p.qml_warnings(), "");
}

// A folder upload cut by the network part way: the row waits for the
// session, goes on by itself from its journal, and the server ends with
// every file whole and no temporary left.
TEST_F(FilesPage, AFolderUploadCutByTheNetworkGoesOnByItself) {
  RemoteUser far;
  const fs::path folder = far.file("marker").parent_path();
  Program p(World::get(), "files-folder-cut");
  const fs::path home = p.home()->path();
  constexpr int kFolders = 4, kPer = 30;
  make_tree(home / "up-tree", far.user(), kFolders, kPer, 512 * 1024);
  Session s{p, far};
  auto there = s.open("far-folder-cut", folder, "up-tree/");
  ASSERT_TRUE(there) << p.report();
  p.click_with(*row_named(*there, "local", "up-tree/"), "ctrl");
  auto sel = p.wait([](const Look& l) { return l.find("files-upload") && l.find("files-upload")->enabled; }, "selected");
  ASSERT_TRUE(sel) << p.report();
  p.click(*sel, "files-upload");
  ASSERT_TRUE(ts::wait_until([&] { return files_below(folder / "up-tree") >= 15; }, 120s, 2ms)) << p.report();
  World::get().relay().stall(true);
  const auto before_cut = files_below(folder / "up-tree");
  World::get().relay().cut();
  World::get().relay().stall(false);
  ASSERT_LT(before_cut, std::size_t(kFolders * kPer)) << "the cut came too late";
  auto done = p.wait([](const Look& l) { return last_status(l) == "Upload complete"; }, "the folder going on by itself",
                     300s);
  ASSERT_TRUE(done) << p.report();
  EXPECT_EQ(transfers(*done).size(), 1u) << "one row for the folder";
  EXPECT_TRUE(same_trees(home / "up-tree", folder / "up-tree"));
  std::size_t left = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder / "up-tree", ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->path().filename().string().ends_with(".korvane-part")) ++left;
  EXPECT_EQ(left, 0u) << "no temporary left on the server";
  EXPECT_EQ(p.qml_warnings(), "");
  fs::remove_all(folder / "up-tree", ec);
}

std::string sha256_of(const fs::path& p) {
  auto r = ts::run_stdout({"sha256sum", p.string()});
  return r.output.substr(0, 64);
}

// A large upload and a large download, each cut by the network at about
// half: both go on by themselves once the session is back, from what was
// written, and end with the same bytes. A partial file nothing can resume
// does not stand in a later download's way.
TEST_F(FilesPage, TransfersCutByTheNetworkGoOnByThemselves) {
  RemoteUser far;
  const fs::path folder = far.file("marker").parent_path();
  Program p(World::get(), "files-cuts");
  const fs::path home = p.home()->path();
  constexpr std::uint64_t kSize = 1ull << 30;
  ASSERT_EQ(ts::run({"sh", "-c", "head -c " + std::to_string(kSize) + " /dev/urandom > '" + (home / "up.bin").string() + "'"},
                    std::nullopt, {}, 120s).status, 0);
  ASSERT_EQ(ts::run({"sh", "-c", "head -c " + std::to_string(kSize) + " /dev/urandom > '" + (folder / "down.bin").string() + "'"},
                    std::nullopt, {}, 120s).status, 0);
  give(folder / "down.bin", far.user());
  // Left by a download no journal knows of: it must not block.
  ts::write_file(home / "down.bin.korvane-part", "stale");
  Session s{p, far};
  auto there = s.open("far-cuts", folder, "up.bin");
  ASSERT_TRUE(there) << p.report();

  auto cut_at_half = [&](const std::function<std::uint64_t()>& written, const std::string& what) {
    if (!ts::wait_until([&] { return written() >= kSize / 2; }, 300s, 5ms)) {
      ADD_FAILURE() << what << ": never reached half " << p.report();
      return false;
    }
    World::get().relay().cut();
    return true;
  };
  // Up.
  p.click(*row_named(*there, "local", "up.bin"));
  auto ready = p.wait([](const Look& x) { return x.find("files-upload") && x.find("files-upload")->enabled; }, "upload");
  ASSERT_TRUE(ready) << p.report();
  p.click(*ready, "files-upload");
  ASSERT_TRUE(cut_at_half([&] { return temporary_size(folder, "up.bin"); }, "the upload"));
  auto up = p.wait([](const Look& l) { return last_status(l) == "Upload complete"; }, "the upload going on by itself", 300s);
  ASSERT_TRUE(up) << p.report();
  EXPECT_EQ(sha256_of(folder / "up.bin"), sha256_of(home / "up.bin"));
  EXPECT_EQ(temporary_size(folder, "up.bin"), 0u);

  // Down, past the stale partial file.
  p.click(*p.look(), "files-refresh");
  auto listed = p.wait([&](const Look& l) { return has_row(l, "remote", "down.bin") && l.text("remote-status").empty(); },
                       "the server's file");
  ASSERT_TRUE(listed) << p.report();
  p.click(*row_named(*listed, "remote", "down.bin"));
  auto sel = p.wait([](const Look& l) { return l.find("files-download") && l.find("files-download")->enabled; }, "selected");
  ASSERT_TRUE(sel) << p.report();
  p.click(*sel, "files-download");
  std::error_code ec;
  ASSERT_TRUE(cut_at_half([&] { return std::uint64_t(fs::file_size(home / "down.bin.korvane-part", ec)) * !ec; },
                          "the download"));
  auto shown = p.wait([](const Look& l) { return last_status(l).starts_with("Download waiting for connection \u00b7 "); },
                      "the download waiting", 60s);
  if (shown) p.screenshot("files-download-waiting");
  auto down = p.wait([](const Look& l) { return last_status(l) == "Download complete"; },
                     "the download going on by itself", 300s);
  ASSERT_TRUE(down) << p.report();
  EXPECT_EQ(sha256_of(home / "down.bin"), sha256_of(folder / "down.bin"));
  EXPECT_FALSE(fs::exists(home / "down.bin.korvane-part"));
  EXPECT_EQ(p.qml_warnings(), "");
  fs::remove(folder / "down.bin", ec);
  fs::remove(folder / "up.bin", ec);
}

}  // namespace
}  // namespace korvane::acceptance

namespace korvane::acceptance {
namespace {

// No program opens the copy (the system's opener ends with an error): the
// edited files' panel says so and names what was tried.
TEST_F(FilesPage, AnEditorThatCannotStartIsSaidInThePanel) {
  RemoteUser far;
  const fs::path notes = far.file("unopened.txt");
  ts::write_file(notes, "server text\n");
  give(notes, far.user());
  ts::TempDir bin{"korvane-no-editor"};
  ts::write_file(bin / "xdg-open", "#!/bin/sh\necho 'xdg-open: no method available for opening' >&2\nexit 3\n");
  ::chmod((bin / "xdg-open").c_str(), 0755);
  ProgramOptions o;
  o.env.push_back("PATH=" + bin.path().string() + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"));
  Program p(World::get(), "files-no-editor", o);
  Session s{p, far};
  auto there = s.open("far-no-editor", notes.parent_path(), "");
  ASSERT_TRUE(there) << p.report();
  auto listed = p.wait([&](const Look& l) { return has_row(l, "remote", "unopened.txt"); }, "the file listed");
  ASSERT_TRUE(listed) << p.report();
  p.click(*row_named(*listed, "remote", "unopened.txt"));
  auto sel = p.wait([](const Look& l) { return l.find("open-in-editor") && l.find("open-in-editor")->enabled; },
                    "the editor button");
  ASSERT_TRUE(sel) << p.report();
  p.click(*sel, "open-in-editor");
  auto said = p.wait([](const Look& l) {
    return l.text("edit-state-0") == "No editor opened it: “xdg-open” ended with code 3.";
  }, "the failure in the panel", 30s);
  ASSERT_TRUE(said) << p.report();
  EXPECT_EQ(said->text("edit-name-0"), "unopened.txt");
  p.screenshot("files-no-editor");
  EXPECT_EQ(p.qml_warnings(), "");
}

// The panel's word on an editor that could not start follows the window's
// language when it is switched afterwards, as the rest of the page does.
TEST_F(FilesPage, AnEditorThatCannotStartIsSaidInTheLanguageSwitchedTo) {
  RemoteUser far;
  const fs::path notes = far.file("unopened-de.txt");
  ts::write_file(notes, "server text\n");
  give(notes, far.user());
  ts::TempDir bin{"korvane-no-editor"};
  ts::write_file(bin / "xdg-open", "#!/bin/sh\nexit 3\n");
  ::chmod((bin / "xdg-open").c_str(), 0755);
  ProgramOptions o;
  o.env.push_back("PATH=" + bin.path().string() + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"));
  Program p(World::get(), "files-no-editor-de", o);
  Session s{p, far};
  auto there = s.open("far-no-editor-de", notes.parent_path(), "");
  ASSERT_TRUE(there) << p.report();
  auto listed = p.wait([&](const Look& l) { return has_row(l, "remote", "unopened-de.txt"); }, "the file listed");
  ASSERT_TRUE(listed) << p.report();
  p.click(*row_named(*listed, "remote", "unopened-de.txt"));
  auto sel = p.wait([](const Look& l) { return l.find("open-in-editor") && l.find("open-in-editor")->enabled; },
                    "the editor button");
  ASSERT_TRUE(sel) << p.report();
  p.click(*sel, "open-in-editor");
  ASSERT_TRUE(p.wait([](const Look& l) {
    return l.text("edit-state-0") == "No editor opened it: “xdg-open” ended with code 3.";
  }, "the failure in the panel", 30s)) << p.report();

  ASSERT_TRUE(to_german(p)) << p.report();
  ASSERT_TRUE(p.wait([](const Look& l) { return !l.shown("choose-language"); }, "the settings left")) << p.report();
  p.click(*p.look(), "nav-files");
  auto said = p.wait([](const Look& l) {
    return l.shown("files-page") && l.text("edit-state-0") == "Kein Editor hat sie geöffnet: „xdg-open“ endete mit Code 3.";
  }, "the failure said in German", 30s);
  ASSERT_TRUE(said) << p.report();
  EXPECT_EQ(said->text("edit-name-0"), "unopened-de.txt");
  p.screenshot("files-no-editor-de");
  EXPECT_EQ(p.qml_warnings(), "");
}

// In German every size has a decimal comma: both panes, the selection line
// and the transfer row, and the file come down keeps it in this pane.
TEST_F(FilesPage, GermanSizesHaveADecimalComma) {
  RemoteUser far;
  const fs::path folder = far.file("marker").parent_path() / "komma";
  fs::create_directories(folder);
  give(folder, far.user());
  // 200 MiB, sparse: long enough a download to be seen running.
  const fs::path big = folder / "big.bin";
  ts::write_file(big, "");
  fs::resize_file(big, 209715200);
  give(big, far.user());
  Program p(World::get(), "files-komma");
  ts::write_file(p.home()->path() / "near.bin", std::string(1536, 'n'));
  Session s{p, far};
  auto there = s.open("far-komma", folder, "near.bin");
  ASSERT_TRUE(there) << p.report();
  ASSERT_TRUE(to_german(p)) << p.report();
  ASSERT_TRUE(p.wait([](const Look& l) { return !l.shown("choose-language"); }, "the settings left")) << p.report();
  p.click(*p.look(), "nav-files");
  auto page = p.wait([](const Look& l) {
    return l.shown("files-page") && has_row(l, "remote", "big.bin") && has_row(l, "local", "near.bin");
  }, "the Files page in German", 30s);
  ASSERT_TRUE(page) << p.report();
  const auto size_of = [](const Look& l, const std::string& side, const std::string& name) {
    const Item* row = row_named(l, side, name);
    return row ? l.text(side + "-size-" + row->name.substr(side.size() + 6)) : std::string();
  };
  EXPECT_EQ(size_of(*page, "remote", "big.bin"), "209,7 MB");
  EXPECT_EQ(size_of(*page, "local", "near.bin"), "1,5 KB");
  p.click(*row_named(*page, "remote", "big.bin"));
  auto sel = p.wait([](const Look& l) { return l.find("files-download") && l.find("files-download")->enabled; }, "selected");
  ASSERT_TRUE(sel) << p.report();
  EXPECT_EQ(sel->text("remote-selection"), "1 ausgewählt · 209,7 MB");
  p.click(*sel, "files-download");
  auto running = p.wait([](const Look& l) { return last_status(l).find(" von 209,7 MB") != std::string::npos; },
                        "the row counting", 60s);
  ASSERT_TRUE(running) << p.report();
  const std::string counting = last_status(*running);
  EXPECT_EQ(counting.find('.'), std::string::npos) << counting;
  p.screenshot("files-komma-running");
  auto done = p.wait([](const Look& l) { return last_status(l) == "Download abgeschlossen"; }, "the download done", 120s);
  ASSERT_TRUE(done) << p.report();
  auto listed = p.wait([&](const Look& l) { return size_of(l, "local", "big.bin") == "209,7 MB"; }, "the file here");
  EXPECT_TRUE(listed) << p.report();
  EXPECT_EQ(p.qml_warnings(), "");
}

// A file that is already the same here is not fetched again, and its row
// says why.
TEST_F(FilesPage, ADownloadSkippedAsTheSameSaysWhy) {
  RemoteUser far;
  const fs::path down = far.file("twice.txt");
  ts::write_file(down, "fetched once\n");
  give(down, far.user());
  Program p(World::get(), "files-same");
  const fs::path home = p.home()->path();
  Session s{p, far};
  auto there = s.open("far-same", down.parent_path(), "");
  ASSERT_TRUE(there) << p.report();
  auto fetch = [&] {
    auto l = p.wait([&](const Look& x) { return has_row(x, "remote", "twice.txt"); }, "the file listed");
    if (!l) return false;
    p.click(*row_named(*l, "remote", "twice.txt"));
    auto can = p.wait([](const Look& x) { return x.find("files-download") && x.find("files-download")->enabled; },
                      "the download button");
    if (!can) return false;
    p.click(*can, "files-download");
    return true;
  };
  ASSERT_TRUE(fetch()) << p.report();
  ASSERT_TRUE(p.wait([](const Look& l) { return last_status(l) == "Download complete"; }, "the first download", 60s))
      << p.report();
  ASSERT_TRUE(p.wait([&](const Look& x) { return has_row(x, "local", "twice.txt"); }, "the file here")) << p.report();
  const auto first = fs::last_write_time(home / "twice.txt");
  ASSERT_TRUE(fetch()) << p.report();
  auto skipped = p.wait([](const Look& l) {
    const auto t = last_status(l);
    return transfers(l).size() == 2 && (t.starts_with("Download ") || t.find("already exists") != std::string::npos);
  }, "the second download ended", 60s);
  ASSERT_TRUE(skipped) << p.report();
  EXPECT_EQ(last_status(*skipped), "Download skipped: the same file is already on this computer.");
  EXPECT_EQ(ts::read_file(home / "twice.txt"), "fetched once\n");
  EXPECT_EQ(fs::last_write_time(home / "twice.txt"), first) << "not written again";
  EXPECT_FALSE(fs::exists(home / "twice-2.txt"));
  p.screenshot("files-same");
  EXPECT_EQ(p.qml_warnings(), "");
}

}  // namespace
}  // namespace korvane::acceptance

namespace korvane::acceptance {
namespace {

// A folder of 2,000 files by keyboard: End and Home reach its ends, a page
// key moves by the rows in sight, typed letters find a row; the row reached
// is drawn whole above the pane's selection line, with the transfer panel
// below the panes too.
TEST_F(FilesPage, KeysReachEveryRowAndTheRowReachedIsDrawnWhole) {
  RemoteUser far;
  const fs::path folder = far.file("keys-marker").parent_path() / "many";
  fs::create_directories(folder);
  give(folder, far.user());
  // Each file's size names it in the selection line: file-NNNN holds NNNN % 900 + 1 bytes.
  for (int i = 0; i < 2000; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "file-%04d", i);
    ts::write_file(folder / name, std::string(std::size_t(i % 900 + 1), 'k'));
    give(folder / name, far.user());
  }
  Program p(World::get(), "files-keys");
  ts::write_file(p.home()->path() / "small.txt", "small\n");
  Session s{p, far};
  auto there = s.open("far-keys", folder, "small.txt");
  ASSERT_TRUE(there) << p.report();
  // A finished transfer keeps the panel open below the panes.
  p.click(*row_named(*there, "local", "small.txt"));
  auto ready = p.wait([](const Look& l) { return l.find("files-upload") && l.find("files-upload")->enabled; }, "upload");
  ASSERT_TRUE(ready) << p.report();
  p.click(*ready, "files-upload");
  ASSERT_TRUE(p.wait([](const Look& l) { return last_status(l) == "Upload complete"; }, "the panel", 60s)) << p.report();
  auto listed = p.wait([](const Look& l) { return has_row(l, "remote", "file-0000"); }, "the folder listed");
  ASSERT_TRUE(listed) << p.report();
  p.click(*row_named(*listed, "remote", "file-0000"));

  // The row named `name` drawn whole inside the list, above the selection line.
  auto whole = [](const Look& l, const std::string& name) {
    const Item* row = row_named(l, "remote", name);
    const Item* list = l.find("remote-list");
    const Item* foot = l.find("remote-selection");
    if (!row || !list || !foot) return false;
    const double top = row->y - 5, bottom = row->y + row->h + 5;  // the text inside its 28-pixel row
    // The selection line's strip begins 5 pixels above its text.
    return top >= list->y - 1 && bottom <= list->y + list->h + 1 && bottom <= foot->y - 4;
  };
  // The pane is listed again a moment after the panel says the upload is
  // complete: until then End reaches file-1999, the last row there is. Once
  // the file sent up is listed (it sorts last), End reaches it.
  p.keys({"End"});
  auto last = p.wait([&](const Look& l) {
    return (l.text("remote-selection") == "1 selected · 200 B" && whole(l, "file-1999")) ||
           (l.text("remote-selection") == "1 selected · 6 B" && whole(l, "small.txt"));
  }, "the last row reached and drawn whole", 20s);
  ASSERT_TRUE(last) << p.report();
  if (last->text("remote-selection") != "1 selected · 6 B") {
    ASSERT_TRUE(p.wait([](const Look& l) { return row_named(l, "remote", "small.txt") != nullptr; },
                       "the file sent up listed", 60s)) << p.report();
    p.keys({"End"});
  }
  struct Step {
    std::vector<std::string> keys;
    std::string typed, name, selection;
  };
  const Step steps[] = {
      {{}, "", "small.txt", "1 selected · 6 B"},
      {{"Home"}, "", "file-0000", "1 selected · 1 B"},
      {{}, "file-1234", "file-1234", "1 selected · 335 B"},
      {{"End", "Up"}, "", "file-1999", "1 selected · 200 B"},
  };
  for (const auto& st : steps) {
    if (!st.keys.empty()) p.keys(st.keys);
    if (!st.typed.empty()) p.type(st.typed);
    auto at = p.wait([&](const Look& l) { return l.text("remote-selection") == st.selection && whole(l, st.name); },
                     st.name + " reached and drawn whole", 20s);
    ASSERT_TRUE(at) << st.name << " " << p.report();
  }
  // A page down from the top moves by the rows in sight, and keeps the row in view.
  p.keys({"Home", "Page_Down"});
  auto paged = p.wait([&](const Look& l) {
    return l.text("remote-selection") != "1 selected · 1 B" && l.text("remote-selection").starts_with("1 selected");
  }, "a page further", 20s);
  ASSERT_TRUE(paged) << p.report();
  const auto sel = paged->text("remote-selection");
  const int bytes = std::stoi(sel.substr(sel.find("· ") + 3));
  char name[32];
  std::snprintf(name, sizeof name, "file-%04d", bytes - 1);
  EXPECT_GT(bytes - 1, 5) << "more than a handful of rows";
  EXPECT_TRUE(whole(*paged, name)) << name;
  p.screenshot("files-keys");
  EXPECT_EQ(p.qml_warnings(), "");
}

}  // namespace
}  // namespace korvane::acceptance

namespace korvane::acceptance {
namespace {

// A folder the server's user may not read: the pane stays where it was and
// says which folder and why; the parent button still goes up.
TEST_F(FilesPage, AFolderThatMayNotBeReadIsNamedWithTheReason) {
  RemoteUser far;
  const fs::path folder = far.file("locked-marker").parent_path();
  fs::create_directories(folder / "locked");
  ts::write_file(folder / "open.txt", "open\n");
  give(folder / "locked", far.user());
  give(folder / "open.txt", far.user());
  ::chmod((folder / "locked").c_str(), 0);
  Program p(World::get(), "files-locked");
  Session s{p, far};
  auto there = s.open("far-locked", folder, "");
  ASSERT_TRUE(there) << p.report();
  auto listed = p.wait([](const Look& l) { return has_row(l, "remote", "locked/"); }, "the folder listed");
  ASSERT_TRUE(listed) << p.report();
  p.double_click(*row_named(*listed, "remote", "locked/"));
  const std::string said = "“" + (folder / "locked").string() + "” could not be opened: permission denied.";
  auto refused = p.wait([&](const Look& l) { return l.text("remote-status") == said; }, "the refusal named", 30s);
  ::chmod((folder / "locked").c_str(), 0755);
  ASSERT_TRUE(refused) << p.report();
  EXPECT_EQ(refused->text("remote-path"), folder.string());
  EXPECT_TRUE(has_row(*refused, "remote", "open.txt"));
  p.screenshot("files-locked");
  p.click(*refused, "remote-parent");
  EXPECT_TRUE(p.wait([&](const Look& l) { return l.text("remote-path") == folder.parent_path().string(); }, "up"))
      << p.report();
  EXPECT_EQ(p.qml_warnings(), "");
}

// A folder just opened by a double click has no row chosen yet: the first
// End reaches its last row and the first Home its first, each drawn whole
// (not the other end of the list), and Down then starts from the first row.
TEST_F(FilesPage, TheFirstKeyInAFolderJustOpenedGoesWhereItSays) {
  RemoteUser far;
  const fs::path folder = far.file("firstkey-marker").parent_path();
  fs::create_directories(folder / "many");
  give(folder / "many", far.user());
  // file-NNNN holds NNNN + 1 bytes: the selection line names the row reached.
  for (int i = 0; i < 300; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "file-%04d", i);
    ts::write_file(folder / "many" / name, std::string(std::size_t(i + 1), 'k'));
    give(folder / "many" / name, far.user());
  }
  Program p(World::get(), "files-first-key");
  Session s{p, far};
  auto there = s.open("far-firstkey", folder, "");
  ASSERT_TRUE(there) << p.report();
  auto whole = [](const Look& l, const std::string& name) {
    const Item* row = row_named(l, "remote", name);
    const Item* list = l.find("remote-list");
    const Item* foot = l.find("remote-selection");
    if (!row || !list || !foot) return false;
    const double top = row->y - 5, bottom = row->y + row->h + 5;
    return top >= list->y - 1 && bottom <= list->y + list->h + 1 && bottom <= foot->y - 4;
  };
  struct Case {
    std::string key, name, selection;
  };
  const Case cases[] = {
      {"End", "file-0299", "1 selected · 300 B"},
      {"Home", "file-0000", "1 selected · 1 B"},
      {"Down", "file-0000", "1 selected · 1 B"},
  };
  for (const auto& c : cases) {
    // Into the folder afresh each time: nothing chosen in it.
    auto listed = p.wait([](const Look& l) { return has_row(l, "remote", "many/"); }, "the folder listed");
    ASSERT_TRUE(listed) << p.report();
    p.double_click(*row_named(*listed, "remote", "many/"));
    auto inside = p.wait([&](const Look& l) {
      return l.text("remote-path") == (folder / "many").string() && has_row(l, "remote", "file-0000") &&
             l.focused("remote-list") && !l.shown("remote-selection");
    }, "the folder open, its rows holding the keys, none chosen");
    ASSERT_TRUE(inside) << c.key << " " << p.report();
    p.key(c.key);
    auto at = p.wait([&](const Look& l) { return l.text("remote-selection") == c.selection && whole(l, c.name); },
                     c.name + " reached by the first " + c.key, 20s);
    ASSERT_TRUE(at) << c.key << " " << p.report();
    p.click(*at, "remote-parent");
  }
  p.screenshot("files-first-key");
  EXPECT_EQ(p.qml_warnings(), "");
}

}  // namespace
}  // namespace korvane::acceptance

namespace korvane::acceptance {
namespace {

// A saved change that the server would not take waits on this computer: the
// quit question names the file, beside the live session and with no session
// left; keeping stays, letting go ends the program and the change is kept
// for the next time.
TEST_F(FilesPage, TheQuitQuestionNamesAnEditNotUploadedYet) {
  RemoteUser far;
  const fs::path folder = far.file("held");
  fs::create_directories(folder);
  give(folder, far.user());
  const fs::path notes = folder / "held.txt";
  ts::write_file(notes, "server text\n");
  give(notes, far.user());
  ts::TempDir bin{"korvane-editor"};
  const fs::path opened = bin / "opened";
  ts::write_file(bin / "xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > '" + opened.string() + ".tmp'\n"
                                   "mv '" + opened.string() + ".tmp' '" + opened.string() + "'\n");
  ::chmod((bin / "xdg-open").c_str(), 0755);
  ProgramOptions o;
  o.env.push_back("PATH=" + bin.path().string() + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"));
  Program p(World::get(), "quit-pending-edit", o);
  Session s{p, far};
  auto there = s.open("far-held", folder, "");
  ASSERT_TRUE(there) << p.report();
  auto listed = p.wait([&](const Look& l) { return has_row(l, "remote", "held.txt"); }, "the file listed");
  ASSERT_TRUE(listed) << p.report();
  p.click(*row_named(*listed, "remote", "held.txt"));
  auto sel = p.wait([](const Look& l) { return l.find("open-in-editor") && l.find("open-in-editor")->enabled; },
                    "the editor button");
  ASSERT_TRUE(sel) << p.report();
  p.click(*sel, "open-in-editor");
  ASSERT_TRUE(p.wait([&](const Look& l) { return fs::exists(opened) && l.text("edit-state-0") == "Open in your editor"; },
                     "the edit open", 60s))
      << p.report();
  const fs::path copy = ts::read_file(opened);

  // The server's user may no longer write there; the saved copy stays here.
  ::chmod(notes.c_str(), 0444);
  ::chmod(folder.c_str(), 0555);
  ts::write_file(copy, "mine\n");
  const std::string line = "\u201cheld.txt\u201d has changes that are not uploaded yet.";
  auto held = p.wait([&](const Look& l) { return l.text("edit-state-0") == line; }, "the change waiting", 60s);
  ASSERT_TRUE(held) << p.report();
  const auto key = active_key(*held).empty() ? strip_keys(*held).at(0) : active_key(*held);

  // With the session live: both are said; keeping leaves everything as it was.
  ASSERT_TRUE(choose_file_entry(p, "menu.file.quit")) << p.report();
  auto both = p.wait([](const Look& l) { return l.shown("dialog.close_sessions.keep"); }, "the quit question");
  ASSERT_TRUE(both) << p.report();
  p.screenshot("quit-pending-edit-session");
  EXPECT_EQ(both->text("dialog-title"), "Close 1 live session?");
  const auto body = both->text("prompt-detail-0");
  EXPECT_TRUE(body.starts_with("The session on ")) << body;
  EXPECT_TRUE(body.ends_with("when you close it.\n" + line)) << body;
  p.click(*both, "dialog.close_sessions.keep");
  auto kept = p.wait([](const Look& l) { return !l.shown("workspace-dialog") && l.shown("files-edits"); }, "kept");
  ASSERT_TRUE(kept) << p.report();
  EXPECT_TRUE(p.running());
  EXPECT_EQ(kept->text("edit-name-0"), "held.txt");
  EXPECT_FALSE(kept->find("tab-strip-" + key) == nullptr) << "the session's tab went";

  // The session's tab closed: the edit alone still holds the quit.
  p.click(*kept, "tab-close-" + key);
  auto asked = p.wait([](const Look& l) { return l.shown("dialog.close_sessions.confirm"); }, "the close question");
  ASSERT_TRUE(asked) << p.report();
  p.click(*asked, "dialog.close_sessions.confirm");
  ASSERT_TRUE(p.wait([&](const Look& l) { return !l.find("tab-strip-" + key) && !l.shown("workspace-dialog"); },
                     "the tab gone"))
      << p.report();
  p.key("ctrl+shift+q");
  auto alone = p.wait([](const Look& l) { return l.shown("dialog.close_sessions.keep"); }, "the quit question", 10s);
  ASSERT_TRUE(alone) << p.report() << " (the program quit: " << !p.running() << ")";
  p.screenshot("quit-pending-edit-alone");
  EXPECT_EQ(alone->text("dialog-title"), "Quit");
  EXPECT_EQ(alone->text("prompt-detail-0"), "Quit now? Open tabs are saved and restored at the next start.\n" + line);
  p.key("Escape");
  ASSERT_TRUE(p.wait([](const Look& l) { return !l.shown("workspace-dialog"); }, "the question gone")) << p.report();
  EXPECT_TRUE(p.running());
  EXPECT_EQ(p.quit(), 0) << p.report();
  // What the server did not take is still here for the next start.
  EXPECT_EQ(ts::read_file(copy), "mine\n");
  EXPECT_EQ(ts::read_file(notes), "server text\n");
  EXPECT_TRUE(fs::exists(copy.parent_path().parent_path().parent_path() / "edits.json"));
}

}  // namespace
}  // namespace korvane::acceptance
