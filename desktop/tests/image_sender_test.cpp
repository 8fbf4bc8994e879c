// The image chooser's model and the notice of a send, without QML: what a
// folder lists, which tab a choice goes to, the wait around the core's send and
// the words of its answer.
#include <gtest/gtest.h>

#include <filesystem>

#include "desktop/tests/layout_fakes.h"
#include "desktop/tests/workspace_fakes.h"
#include "desktop/workspace/frame/workspace.h"
#include "desktop/workspace/frame/workspace_layout.h"
#include "desktop/workspace/hosts/host_list_page.h"
#include "desktop/workspace/media/image_sender.h"

#include <QUrl>
#include "desktop/workspace/terminals/terminal_tabs.h"
#include "testsupport/testsupport.h"
#include "desktop/ui/workspace_pages.h"

namespace korvane::desktop::workspace::media {
namespace {

namespace fs = std::filesystem;
using core::session::SendImageOutcome;
using testing::FakeSessions;

TEST(ImageChooser, AFolderListsItsParentFoldersThenImages) {
  testsupport::TempDir dir("korvane-chooser");
  // Beside images in mixed case, the folder holds what must not be listed: a text file, a name
  // without an extension, and a hidden file that would otherwise count as an image.
  for (const char* f : {"b.JPG", "a.png", "c.webp", "d.gif", "e.jpeg", "notes.txt", ".hidden.png", "noext"})
    testsupport::write_file(dir.path() / f, "x");
  fs::create_directories(dir.path() / "z-folder");
  fs::create_directories(dir.path() / "a-folder");
  fs::create_directories(dir.path() / ".cache");
  // A link to a folder counts as a folder and sorts among them by its own name, not its target's.
  fs::create_directory_symlink(dir.path() / "a-folder", dir.path() / "m-link");
  auto got = chooser_entries(dir.path());
  ASSERT_TRUE(got);
  std::vector<std::string> names;
  // Marks folders with a slash, so the comparison checks their kind as well as the order. The
  // parent row is written as ".." because its real name depends on where the temporary folder
  // lies.
  for (const auto& e : *got) names.push_back(e.parent ? ".." : e.path.filename().string() + (e.folder ? "/" : ""));
  EXPECT_EQ(names, (std::vector<std::string>{"..", "a-folder/", "m-link/", "z-folder/", "a.png", "b.JPG", "c.webp",
                                             "d.gif", "e.jpeg"}));
  EXPECT_EQ((*got)[0].path, dir.path().parent_path());

  auto root = chooser_entries("/");
  ASSERT_TRUE(root);
  // The emptiness check comes first because a root with nothing to list has no first row to read.
  EXPECT_TRUE(root->empty() || !(*root)[0].parent) << "the root has no parent row";
  // A folder that cannot be listed gives an error, not an empty list.
  EXPECT_FALSE(chooser_entries(dir.path() / "missing"));
}

// Each way of typing the path has its own sentence, and all of them name the path, so the user can
// find the image even when nothing was typed.
TEST(ImageChooser, TheNoticeSaysWhereTheImageWentOrWhy) {
  const auto en = i18n::Language::English;
  struct Case {
    Result<SendImageOutcome> result;
    std::string want;
  } cases[] = {
      {SendImageOutcome{"/home/u/.cache/korvane/images/korvane-20270101-010203-0a3f.png", SendImageOutcome::Typed::typed},
       "Image sent to /home/u/.cache/korvane/images/korvane-20270101-010203-0a3f.png"},
      {SendImageOutcome{"/home/u/fun!/x.png", SendImageOutcome::Typed::refused},
       "The image is on the server at /home/u/fun!/x.png. The path was not typed because it holds unsafe characters."},
      {SendImageOutcome{"/C:/x.png", SendImageOutcome::Typed::windows},
       "The image is on the server at /C:/x.png. The path was not typed because the server runs Windows."},
      // A server's path reaches the screen only made safe.
      {SendImageOutcome{"/home/\x1b[2Jx.png", SendImageOutcome::Typed::refused},
       "The image is on the server at /home/\\u{1b}[2Jx.png. The path was not typed because it holds unsafe characters."},
      {std::unexpected(CodedError("image", ErrorCode::unsupported)), "This image type is not supported."},
  };
  for (const auto& c : cases) EXPECT_EQ(send_image_notice(en, c.result), c.want);
  // Any other failure in the error's own words.
  EXPECT_FALSE(send_image_notice(en, std::unexpected(CodedError::core(ErrorCode::permission_denied))).empty());
}

// Joins a real workspace to a fake core. The sender is declared last and so destroyed first, while
// the workspace it refers to and the members its callbacks write to still exist.
struct Fixture {
  std::unique_ptr<Workspace> ws = std::make_unique<Workspace>(i18n::Language::English, std::make_unique<testing::FakeClock>(), korvane::desktop::ui::workspace_pages);
  FakeSessions sessions;
  testing::FixtureVault vault = testing::fixture_vault(0);
  testsupport::TempDir dir{"korvane-chooser"};
  std::vector<std::pair<std::string, fs::path>> sent;
  std::vector<std::string> folders;  // where each send was to go
  std::vector<std::string> asked;    // the hosts whose folder was looked up
  // The callback of the latest send, kept so that a test decides when the core answers. A second
  // send replaces it, so answer the first one before that.
  ImageCalls::Done answer;
  std::unique_ptr<ImageSender> sender;
  Fixture() {
    ws->terminals().set_session_actions(&sessions);
    ws->host_list().set_host_book(vault.hosts, vault.groups, vault.tags, vault.endpoints);
    ImageCalls calls;
    // Records the send and returns without answering, which leaves the wait open for the test to
    // look at.
    calls.send = [this](const std::string& session, const fs::path& file, const std::string& folder,
                        ImageCalls::Done done) {
      sent.emplace_back(session, file);
      folders.push_back(folder);
      answer = std::move(done);
      return std::make_shared<int>(0);
    };
    // Answers at once, so the folder is known and the send recorded before the choosing call
    // returns.
    calls.folder_of = [this](const std::string& host, std::function<void(std::string)> done) {
      asked.push_back(host);
      done("/srv/drop");
    };
    sender = std::make_unique<ImageSender>(*ws, std::move(calls), dir.path());
    testsupport::write_file(dir.path() / "shot.png", "x");
  }
  // Opens a tab on the vault's first host and returns its key as the decimal string the sender
  // takes. It reads the last tab, so the new one must be at the end of the list.
  QString open_tab(const std::string& session) {
    const auto& h = std::get<vault::records::Host>(vault.hosts[0]);
    ws->terminals().select_host(QString::fromStdString(h.id.to_string()));
    ws->terminals().session_opened(h.id, session, "");
    return QString::number(ws->tabs().back().tab_key);
  }
};

TEST(ImageChooser, TheChosenImageGoesToTheTabsSessionUnderTheWait) {
  Fixture f;
  const auto key = f.open_tab("s-1");
  f.sender->choose_for(key);
  ASSERT_TRUE(f.sender->open());
  EXPECT_FALSE(f.ws->terminal_may_take_keys()) << "the chooser holds the keys";
  // Down past the parent row to the image, then Enter.
  f.sender->move(1);
  f.sender->move(1);
  // No path is typed, so the current row is the choice.
  f.sender->choose_current(QString());
  EXPECT_FALSE(f.sender->open());
  ASSERT_EQ(f.sent.size(), 1u);
  EXPECT_EQ(f.sent[0].first, "s-1");
  EXPECT_EQ(f.sent[0].second, f.dir.path() / "shot.png");
  // To the folder the tab's host is set to use.
  const auto& h = std::get<vault::records::Host>(f.vault.hosts[0]);
  // The folder is looked up by the host's id, not by the session the image goes to.
  EXPECT_EQ(f.asked, (std::vector<std::string>{h.id.to_string()}));
  EXPECT_EQ(f.folders, (std::vector<std::string>{"/srv/drop"}));
  EXPECT_EQ(f.ws->wait_count(), 1u);
  EXPECT_EQ(f.ws->layout().notice(), "Sending image…");
  // The answer arrives only now: it ends the wait and puts the result in place of "Sending
  // image…".
  f.answer(SendImageOutcome{"/r/korvane-20270101-010203-0a3f.png", SendImageOutcome::Typed::typed});
  EXPECT_EQ(f.ws->wait_count(), 0u);
  EXPECT_EQ(f.ws->layout().notice(), "Image sent to /r/korvane-20270101-010203-0a3f.png");

  // A typed path: a folder is listed, a file sent, a missing one said so.
  f.sender->choose_for(key);
  fs::create_directories(f.dir.path() / "sub");
  f.sender->enter_path(QString::fromStdString((f.dir.path() / "sub").string()));
  EXPECT_EQ(f.sender->folder().toStdString(), (f.dir.path() / "sub").string());
  // A missing file is reported in the chooser, which stays open in the same folder, so the user
  // can correct the path.
  f.sender->enter_path(QStringLiteral("nothing-here.png"));
  EXPECT_FALSE(f.sender->problem().isEmpty());
  EXPECT_TRUE(f.sender->open());
  // Relative paths start from the folder shown. That is "sub" by now, so this leads back to the
  // fixture's shot.png.
  f.sender->enter_path(QStringLiteral("../shot.png"));
  EXPECT_EQ(f.sent.size(), 2u);
  // A failed send has to end the wait too, or the workspace would stay busy.
  f.answer(std::unexpected(CodedError::core(ErrorCode::cancelled)));
  EXPECT_EQ(f.ws->wait_count(), 0u);
}

// Only the last extension counts, in any case, so "a.png.txt" is no image. A name that is nothing
// but ".png" has no extension, while ".hidden.png" has one; hiding such files is left to the
// folder listing.
TEST(ImageDrop, ImageNamesByTheirExtension) {
  struct Case {
    const char* name;
    bool image;
  } cases[] = {{"shot.PNG", true}, {"a.jpeg", true}, {"a.b.webp", true}, {"x.Gif", true}, {"y.jpg", true},
               {"notes.txt", false}, {".png", false}, {"..", false}, {"png", false}, {"a.png.txt", false},
               {"a.", false}, {".hidden.png", true}};
  for (const auto& c : cases) EXPECT_EQ(image_name(fs::path("/d") / c.name), c.image) << c.name;
}

// Files dropped on a terminal: the first image among them goes into the
// tab's session; without an image the notice says which files it takes.
TEST(ImageDrop, TheFirstImageDroppedIsSentAndOtherFilesAreRefused) {
  Fixture f;
  const auto key = f.open_tab("s-1");
  const auto url = [&](const char* name) { return QVariant(QUrl::fromLocalFile(QString::fromStdString((f.dir.path() / name).string()))); };
  // notes.txt is passed over, shot.PNG is taken, and b.png is not sent after it: one drop makes at
  // most one send and one wait.
  f.sender->drop_on(key, {url("notes.txt"), url("shot.PNG"), url("b.png")});
  ASSERT_EQ(f.sent.size(), 1u);
  EXPECT_EQ(f.sent[0].first, "s-1");
  EXPECT_EQ(f.sent[0].second, f.dir.path() / "shot.PNG");
  EXPECT_EQ(f.ws->wait_count(), 1u);
  f.answer(SendImageOutcome{"/r/x.png", SendImageOutcome::Typed::typed});
  // The name ".png" has no extension, so this drop holds no image; the count of sends stays at one
  // and the notice gives the reason.
  f.sender->drop_on(key, {url(".png")});
  EXPECT_EQ(f.sent.size(), 1u);
  EXPECT_EQ(f.ws->layout().notice(), i18n::tr(i18n::Language::English, "terminal.send_image.unsupported"));
  f.sender->drop_on(key, {});
  EXPECT_EQ(f.sent.size(), 1u);
}

// A choice for a tab that closed, or whose session changed, while the chooser
// was open is dropped: no wait and no call.
TEST(ImageChooser, AChoiceForATabThatIsGoneIsDropped) {
  Fixture f;
  const auto key = f.open_tab("s-1");
  f.sender->choose_for(key);
  f.ws->terminals().ask_close_tab(key);
  // Closing may ask first or happen at once, so the question is answered only if there is one. The
  // assertion below makes sure the tab is really gone.
  if (f.ws->dialog()) f.ws->terminals().answer_close_tab(true);
  ASSERT_TRUE(f.ws->tabs().empty());
  // The path names an image that exists, so the missing tab is the only reason left for not
  // sending it. The chooser still closes.
  f.sender->enter_path(QString::fromStdString((f.dir.path() / "shot.png").string()));
  EXPECT_TRUE(f.sent.empty());
  EXPECT_EQ(f.ws->wait_count(), 0u);
  EXPECT_FALSE(f.sender->open());
  // A tab without a session opens no chooser.
  f.sender->choose_for(QStringLiteral("987654"));
  EXPECT_FALSE(f.sender->open());
}

}  // namespace
}  // namespace korvane::desktop::workspace::media
