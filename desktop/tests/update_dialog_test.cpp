// The update dialog over a download call the test ends by hand: what each
// state shows and offers, what each answer does, and the modal slot.
#include <gtest/gtest.h>

#include "desktop/tests/workspace_fakes.h"
#include "desktop/workspace/frame/workspace.h"
#include "desktop/workspace/settings/update_dialog.h"
#include "desktop/workspace/settings/updates_section.h"
#include "desktop/ui/workspace_pages.h"

namespace korvane::desktop::workspace::settings {
namespace {
using i18n::Language;
using OK = update::DownloadOutcome::Kind;

// The version string must be one that Version::parse accepts, since its result is dereferenced
// without a check. A test that needs a second, newer offer passes its own version; the installed
// version stays 1.0.0.
update::AvailableUpdate offer(std::string_view version = "1.2.0") {
  update::AvailableUpdate o;
  o.version = *update::Version::parse(version);
  o.current_version = *update::Version::parse("1.0.0");
  // A round 1000 keeps the expected percentages easy to derive: the tests set only the received
  // count, and 437 of 1000 shows as 43 %.
  o.size = 1000;
  o.notes_url["en"] = "https://updates.example/notes";
  return o;
}

// The callable from call() captures this, so the object must stay in place for as long as a dialog
// or section can start a download. Nothing finishes on its own: the outcome arrives only when a
// test calls end().
struct HeldDownload {
  std::vector<std::string> opened;
  std::shared_ptr<update::DownloadProgress> progress;
  std::function<void(update::DownloadOutcome)> done;
  int started = 0, cancelled = 0;
  DownloadCall call() {
    return [this](const update::AvailableUpdate&, std::shared_ptr<update::DownloadProgress> p,
                  std::function<void(update::DownloadOutcome)> d) -> std::function<void()> {
      // A further start overwrites progress and done, so only the latest download can be driven
      // from the test. The counter shows whether a refused answer started one anyway.
      ++started;
      progress = std::move(p);
      done = std::move(d);
      // Cancelling is only counted. The done callback stays stored, which lets a test deliver an
      // outcome after the cancel.
      return [this] { ++cancelled; };
    };
  }
  // Ends the held download on the caller's stack, so the dialog has its new state when this
  // returns. A download must have been started since the last end(), because calling an empty
  // std::function throws.
  void end(OK kind, std::string path = {}, std::optional<update::CheckError::Kind> error = {}, bool storage = false) {
    update::DownloadOutcome o;
    o.kind = kind;
    o.storage = storage;
    o.path = std::move(path);
    if (error) o.error = update::CheckError::of(*error);
    // The member is emptied before the callback runs, so a callback that starts another download
    // can store its own done without losing it afterwards.
    std::exchange(done, nullptr)(std::move(o));
  }
};

// Gives the keys in the order the dialog lists its buttons, so comparing the vectors checks order
// as well as presence.
std::vector<std::string> keys(const UpdateDialog& d) {
  std::vector<std::string> out;
  for (const auto& b : d.buttons()) out.push_back(b.toMap().value("key").toString().toStdString());
  return out;
}

// The restart lambda reads restart_ok when it is called, so a test can make the restart fail after
// the dialog exists.
struct Fixture {
  Workspace ws{Language::English, std::make_unique<testing::FakeClock>(), korvane::desktop::ui::workspace_pages};
  HeldDownload held;
  std::vector<std::filesystem::path> restarts;
  bool restart_ok = true;
  std::shared_ptr<UpdateDialog> make(InstallKind kind) {
    auto d = std::make_shared<UpdateDialog>(ws, kind, held.call(), [this](const std::filesystem::path& p) {
      restarts.push_back(p);
      return restart_ok;
    });
    // Links and folders both go through open_url, so held.opened records the release notes address
    // as well as the folder of a saved file.
    d->open_url = [this](const std::string& u) { held.opened.push_back(u); };
    return d;
  }
};

TEST(UpdateDialog, PercentRoundsDownAndSaturates) {
  // A total of 0 counts as complete, and more received than expected stays at 100. Where received
  // times 100 does not fit in 64 bits, the result is too low rather than wrapped: the largest
  // value over itself gives 1, and in the last row the product is just past the limit, so the
  // division gives 99.
  const struct {
    std::uint64_t received, total, percent;
  } cases[] = {{0, 0, 100}, {5, 0, 100}, {0, 1000, 0}, {999, 1000, 99}, {1000, 1000, 100}, {2000, 1000, 100},
               // The product stops at the largest value before the division.
               {~0ull, ~0ull, 1}, {~0ull / 2, ~0ull, 1}, {~0ull / 100 + 1, ~0ull / 100 + 1, 99}};
  for (const auto& c : cases)
    EXPECT_EQ(download_percent(c.received, c.total), c.percent) << c.received << "/" << c.total;
}

TEST(UpdateDialog, AVersionedInstallGoesFromTheOfferToTheRestart) {
  Fixture f;
  auto d = f.make(InstallKind::Versioned);
  // The dialog is handed its own shared pointer so the modal slot can hold it as its model; the
  // check of model.get() below confirms it is the same object.
  d->open(d, offer());
  ASSERT_TRUE(f.ws.dialog());
  EXPECT_EQ(f.ws.dialog()->kind, DialogKind::Update);
  EXPECT_EQ(f.ws.dialog()->model.get(), d.get());
  EXPECT_EQ(d->title().toStdString(), "Korvane 1.2.0 is available");
  EXPECT_EQ(d->paragraphs(), QStringList{"Signature verified"});
  EXPECT_EQ(keys(*d), (std::vector<std::string>{"dialog.update.later", "dialog.update.notes", "dialog.update.install"}));
  // Answer numbers name an action, not a place in the button list: 1 is the notes, 3 the main
  // action and 0 the way out. Here the main button is third, at index 2, and still answers to 3.
  d->answer(1);
  EXPECT_EQ(f.held.opened, std::vector<std::string>{"https://updates.example/notes"});

  d->answer(3);
  // This has to stop the test on failure, because held.progress is null until a download has
  // started and is dereferenced below.
  ASSERT_EQ(d->state(), UpdateDialog::State::Working);
  d->answer(3);  // one download at a time
  EXPECT_EQ(f.held.started, 1);
  // 437 * 100 / 1000 is 43.7, shown as 43 because the percentage rounds down.
  f.held.progress->received = 437;
  EXPECT_EQ(d->state_line().toStdString(), "Downloading… 43 %");
  EXPECT_EQ(keys(*d), std::vector<std::string>{"action.cancel"});
  // The installation is never interrupted: no answer, and a later one keeps it.
  f.held.progress->installing = true;
  EXPECT_EQ(d->state_line().toStdString(), "Installing…");
  EXPECT_TRUE(keys(*d).empty());

  // A newer offer while working leaves the shown one.
  d->offer_changed(offer("1.3.0"));
  EXPECT_EQ(d->title().toStdString(), "Korvane 1.2.0 is available");

  // The path in the outcome is kept by the dialog and is what the restart call receives at the end
  // of this test.
  f.held.end(OK::installed, "/opt/k/versions/1.2.0/bin/korvane-desktop");
  EXPECT_EQ(d->state(), UpdateDialog::State::Installed);
  EXPECT_EQ(d->state_line().toStdString(), "Version 1.2.0 is installed. It starts the next time.");
  EXPECT_EQ(keys(*d), (std::vector<std::string>{"dialog.update.later", "dialog.update.restart"}));
  // Later closes the dialog and keeps the installed version.
  d->answer(0);
  EXPECT_FALSE(f.ws.dialog());
  EXPECT_EQ(d->state(), UpdateDialog::State::Installed);
  // Opening with a newer offer does not replace an installed version: the title still names 1.2.0,
  // and the restart below still gets the 1.2.0 path.
  d->open(d, offer("1.3.0"));
  EXPECT_EQ(d->title().toStdString(), "Korvane 1.2.0 is available");
  f.restart_ok = false;
  // In the installed state the main action is the restart. It is called once, and its false result
  // becomes the notice.
  d->answer(3);
  EXPECT_EQ(f.restarts, std::vector<std::filesystem::path>{"/opt/k/versions/1.2.0/bin/korvane-desktop"});
  EXPECT_EQ(d->notice().toStdString(), "Korvane could not restart. Quit it and start it again.");
}

TEST(UpdateDialog, FailuresAndCancel) {
  using K = update::CheckError::Kind;
  // During a download both mismatch kinds share one text, and network and local_io share another.
  // For a failed installation the error is local_io in both rows, so the storage flag alone picks
  // the text.
  const struct {
    OK kind;
    std::optional<K> error;
    UpdateDialog::State state;
    const char* notice;
    bool storage = false;  // a failed installation: the disk, else the archive
  } cases[] = {
      {OK::failed, K::digest_mismatch, UpdateDialog::State::Failed,
       "The downloaded file does not match the published checksum and was deleted."},
      {OK::failed, K::size_mismatch, UpdateDialog::State::Failed,
       "The downloaded file does not match the published checksum and was deleted."},
      {OK::failed, K::network, UpdateDialog::State::Failed, "The download failed. Korvane keeps the current version."},
      {OK::failed, K::local_io, UpdateDialog::State::Failed, "The download failed. Korvane keeps the current version."},
      {OK::cancelled, K::cancelled, UpdateDialog::State::Idle, ""},
      // Installing into the versioned layout: the layout's folder is named as where it went, not as an archive.
      {OK::install_failed, K::local_io, UpdateDialog::State::Failed,
       "Not enough space to install the update into /opt/korvane.", true},
      {OK::install_failed, K::local_io, UpdateDialog::State::Failed,
       "The update could not be unpacked into /opt/korvane. Korvane keeps the current version.", false},
  };
  for (const auto& c : cases) {
    Fixture f;
    // Only a versioned install has an installation step that can fail, so those rows need the
    // other install kind, whose main button is install instead of download.
    const bool versioned = c.kind == OK::install_failed;
    const std::string main_key = versioned ? "dialog.update.install" : "dialog.update.download";
    auto d = f.make(versioned ? InstallKind::Versioned : InstallKind::AppImage);
    d->open(d, offer());
    EXPECT_EQ(keys(*d), (std::vector<std::string>{"dialog.update.later", "dialog.update.notes", main_key}));
    d->answer(3);
    // For a failed installation the path is the target folder, which the notice repeats.
    f.held.end(c.kind, versioned ? "/opt/korvane" : "", c.error, c.storage);
    EXPECT_EQ(d->state(), c.state) << c.notice;
    EXPECT_EQ(d->notice().toStdString(), c.notice);
    // The dialog stays, and offers the download again.
    EXPECT_TRUE(f.ws.dialog());
    // The cancelled row stops here: it is already Idle and has no notice to keep.
    if (c.state == UpdateDialog::State::Failed) {
      EXPECT_EQ(keys(*d).back(), main_key);
      // Later keeps the failure line until the next download starts.
      d->answer(0);
      EXPECT_EQ(d->state(), UpdateDialog::State::Idle);
      EXPECT_EQ(d->notice().toStdString(), c.notice);
      d->open(d, offer());
      d->answer(3);
      EXPECT_EQ(d->notice().toStdString(), "");
    }
  }

  // Cancel while the file arrives: the core is asked to stop; its late outcome changes nothing.
  Fixture f;
  auto d = f.make(InstallKind::AppImage);
  d->open(d, offer());
  d->answer(3);
  // While working, 0 means cancel: it calls the function the download returned and closes the
  // dialog at once, without waiting for an outcome.
  d->answer(0);
  EXPECT_EQ(f.held.cancelled, 1);
  EXPECT_EQ(d->state(), UpdateDialog::State::Idle);
  EXPECT_FALSE(f.ws.dialog());
  // Had the dialog still listened, this outcome would have moved it to Downloaded.
  f.held.end(OK::downloaded, "/home/u/Korvane-1.2.0.AppImage");
  EXPECT_EQ(d->state(), UpdateDialog::State::Idle);
}

TEST(UpdateDialog, AnAppImageIsSavedBesideTheRunningOne) {
  Fixture f;
  auto d = f.make(InstallKind::AppImage);
  update::AvailableUpdate o = offer();
  o.security = true;
  o.summary["en"] = "Faster.";
  // Without a notes address the notes button is left out, so only two keys are expected.
  o.notes_url.clear();
  d->open(d, o);
  EXPECT_EQ(d->paragraphs(), (QStringList{"Faster.", "AppImage signature verified"}));
  EXPECT_TRUE(d->security());
  EXPECT_EQ(keys(*d), (std::vector<std::string>{"dialog.update.later", "dialog.update.download"}));
  d->answer(3);
  f.held.end(OK::downloaded, "/home/u/apps/Korvane-1.2.0.AppImage");
  EXPECT_EQ(d->state_line().toStdString(), "The new AppImage is ready at /home/u/apps/Korvane-1.2.0.AppImage.");
  EXPECT_EQ(keys(*d), (std::vector<std::string>{"action.dismiss", "dialog.update.show_folder"}));
  // After a saved download the main action opens the folder that holds the file, and nothing is
  // restarted.
  d->answer(3);
  EXPECT_EQ(f.held.opened, std::vector<std::string>{"/home/u/apps"});
  EXPECT_TRUE(f.restarts.empty());
  // Escape is the workspace's: the slot's cancel path keeps the saved file's state.
  f.ws.dismiss_dialog();
  EXPECT_EQ(d->state(), UpdateDialog::State::Downloaded);

  // An offer this system cannot take: no download answer.
  Fixture g;
  auto old = g.make(InstallKind::Versioned);
  o.os_supported = false;
  o.min_os = update::OsVersion::parse("6.1");
  old->open(old, o);
  EXPECT_EQ(old->paragraphs(),
            (QStringList{"Faster.", "This version needs a newer system than 6.1.", "Signature verified"}));
  EXPECT_EQ(keys(*old), std::vector<std::string>{"dialog.update.later"});
  // The action is refused by the dialog itself, not just hidden: answering 3 without its button
  // starts nothing.
  old->answer(3);
  EXPECT_EQ(g.held.started, 0);
}

TEST(UpdateDialog, TheSectionOpensItAndShowsTheDownloadsFailure) {
  Workspace ws(Language::English, std::make_unique<testing::FakeClock>(), korvane::desktop::ui::workspace_pages);
  HeldDownload held;
  std::optional<update::UpdateStatus> status = update::UpdateStatus{};
  UpdateCalls c;
  // The status is captured by reference, so each change made to it below is seen the next time the
  // section asks.
  c.status = [&] { return status; };
  // The check completes inside the call, so its effect can be tested right after s.check_now()
  // returns.
  c.check_now = [](UpdateCalls::Done d) { d(); };
  c.download = held.call();
  UpdatesSection s(ws, InstallKind::Versioned, c);
  s.show_update();  // nothing offered
  EXPECT_FALSE(ws.dialog());
  // A check that fails opens nothing, even with an offer from before.
  status->available = offer();
  status->last_outcome = update::CheckError::of(update::CheckError::Kind::network);
  s.check_now();
  EXPECT_FALSE(ws.dialog());
  // The offer a check finds opens the dialog by itself; "Show update" shows the same one.
  status->last_outcome.reset();
  s.check_now();
  ASSERT_TRUE(ws.dialog());
  EXPECT_EQ(ws.dialog()->kind, DialogKind::Update);
  s.show_update();
  ASSERT_TRUE(ws.dialog());
  EXPECT_EQ(ws.dialog()->model.get(), s.dialog());
  ASSERT_TRUE(s.dialog());
  s.dialog()->answer(3);
  held.end(OK::failed, {}, update::CheckError::Kind::network);
  EXPECT_EQ(s.download_failed_line().toStdString(), "The download failed. Korvane keeps the current version.");
  // A newer offer replaces a failed one.
  status->available = offer("1.3.0");
  // The failed dialog takes the new offer, unlike one that is working or already installed.
  s.check_now();
  EXPECT_EQ(s.dialog()->title().toStdString(), "Korvane 1.3.0 is available");
}

}  // namespace
}  // namespace korvane::desktop::workspace::settings
