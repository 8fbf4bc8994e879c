// The updates section: how the copy was installed decides what it shows; the
// lines and controls over the checker's status (the calls held back to show
// the state while a check runs).
#include <gtest/gtest.h>

#include <fstream>

#include "desktop/tests/workspace_fakes.h"
#include "desktop/workspace/frame/workspace.h"
#include "desktop/workspace/settings/updates_section.h"
#include "testsupport/testsupport.h"
#include "desktop/ui/workspace_pages.h"

namespace korvane::desktop::workspace::settings {
namespace {
namespace fs = std::filesystem;
using i18n::Language;

// Builds a real tree under a temporary folder, because the versioned kind depends on both the
// executable's place, versions/<version>/bin, and an install.json at the root above it. The rows
// with other paths need no files there; they are decided by the facts passed in.
TEST(UpdatesSection, TheInstallDecidesTheKind) {
  testsupport::TempDir tmp("kv-install");
  const fs::path root = tmp.path() / "opt";
  const fs::path exe = root / "versions" / "1.0.0-beta.1" / "bin" / "korvane-desktop";
  fs::create_directories(exe.parent_path());
  std::ofstream(exe) << "";
  // Replaces the whole content on each call. The temporary stream closes at the end of the
  // statement, so the file is complete before it is read.
  auto json = [&](const std::string& text) { std::ofstream(root / "install.json", std::ios::trunc) << text; };
  struct Case {
    const char* what;
    std::string install_json;  // "" none
    PlatformFacts facts;
    InstallKind kind;
  };
  // Only the kind "script" makes a copy versioned, and text after the JSON object spoils the file.
  // An empty Flatpak id or a relative AppImage path counts as none. The /usrlocal row shows that
  // /usr has to match as a whole path component and not as the start of a string.
  const Case cases[] = {
      {"versioned", R"({"kind": "script", "version": "1.0.0-beta.1"})", {"linux", exe, {}, {}}, InstallKind::Versioned},
      // The versioned layout wins over Flatpak and AppImage.
      {"versioned first", R"({"kind":"script"})", {"linux", exe, "/a/K.AppImage", "org.korvane"}, InstallKind::Versioned},
      {"another kind", R"({"kind": "manual"})", {"linux", exe, {}, {}}, InstallKind::Unmanaged},
      {"trailing text", R"({"kind": "script"} x)", {"linux", exe, {}, {}}, InstallKind::Unmanaged},
      {"flatpak", "", {"linux", fs::path("/app/bin/korvane-desktop"), {}, "org.korvane.Korvane"}, InstallKind::Flatpak},
      {"empty flatpak id", "", {"linux", fs::path("/opt/k/korvane-desktop"), {}, ""}, InstallKind::Unmanaged},
      {"appimage", "", {"linux", fs::path("/tmp/.mount_x/korvane-desktop"), "/home/u/K.AppImage", {}}, InstallKind::AppImage},
      {"relative appimage", "", {"linux", fs::path("/opt/k/korvane-desktop"), "K.AppImage", {}}, InstallKind::Unmanaged},
      {"system package", "", {"linux", fs::path("/usr/bin/korvane-desktop"), {}, {}}, InstallKind::SystemPackage},
      {"usrlocal is not /usr", "", {"linux", fs::path("/usrlocal/bin/korvane-desktop"), {}, {}}, InstallKind::Unmanaged},
      {"no executable", "", {"linux", std::nullopt, {}, {}}, InstallKind::Unmanaged},
      {"windows", "", {"windows", std::nullopt, {}, {}}, InstallKind::Windows},
      {"another system", "", {"macos", std::nullopt, {}, {}}, InstallKind::Other},
  };
  for (const auto& c : cases) {
    // Without this the file of one row would decide the next. Removing a file that is not there is
    // no error.
    fs::remove(root / "install.json");
    if (!c.install_json.empty()) json(c.install_json);
    EXPECT_EQ(install_kind_of(c.facts), c.kind) << c.what;
  }
  // An install.json over 65536 bytes is not read; one of exactly that size is.
  const std::string head = R"({"kind":"script"})";
  const PlatformFacts running{"linux", exe, {}, {}};
  // Blanks after the object are valid JSON, so the size is all that differs between the two files.
  // The head has 17 characters, which with 65519 blanks gives exactly 65536 bytes; the next file
  // has one blank more.
  json(head + std::string(65536 - head.size(), ' '));
  EXPECT_EQ(install_kind_of(running), InstallKind::Versioned);
  json(head + std::string(65537 - head.size(), ' '));
  EXPECT_EQ(install_kind_of(running), InstallKind::Unmanaged);
  // A link in its place is not followed.
  fs::remove(root / "install.json");
  // The target holds the same text that was accepted above, so the refusal can only come from the
  // link itself. The old file has to go first, as a link cannot be created over it.
  std::ofstream(tmp.path() / "real.json") << head;
  fs::create_symlink(tmp.path() / "real.json", root / "install.json");
  EXPECT_EQ(install_kind_of(running), InstallKind::Unmanaged);
}

TEST(UpdatesSection, TheLastCheckInUtc) {
  // 2027-01-02 00:30 UTC.
  const std::int64_t now = 1798849800000;
  struct Case {
    // No value means never checked. Zero is a real time and must print as 1970, so the two may not
    // be folded together.
    std::optional<std::int64_t> last;
    Language lang;
    std::string text;
  } cases[] = {
      {std::nullopt, Language::English, "Not checked yet"},
      {now - 20 * 60000, Language::English, "Last checked today at 00:10 UTC"},
      // 23:59 the day before, whatever the local zone says.
      {now - 31 * 60000, Language::English, "Last checked on 2027-01-01 at 23:59 UTC"},
      {std::int64_t(0), Language::English, "Last checked on 1970-01-01 at 00:00 UTC"},
  };
  // This zone is 14 hours ahead of UTC. In local time 23:59 UTC would be 13:59 on January 2, the
  // same day as a local "now" of 14:30, and a text built from local time would wrongly say
  // "today".
  setenv("TZ", "Pacific/Kiritimati", 1);
  for (const auto& c : cases) EXPECT_EQ(last_check_text(c.lang, now, c.last), c.text);
  unsetenv("TZ");
  EXPECT_NE(last_check_text(Language::German, now, now), last_check_text(Language::English, now, now));
}

// The failure kind as a plain number. 10, 11, 12 and 14 lead to the network text and 13 to the
// general one; 0, 3 and 200 lie outside the run from 10 to 17 and still get a text, the one about
// the file.
TEST(UpdatesSection, FailureKinds) {
  struct Case {
    std::uint8_t kind;
    const char* key;
  } cases[] = {{10, "settings.general.update_failed_network"}, {11, "settings.general.update_failed_network"},
               {12, "settings.general.update_failed_network"}, {13, "settings.general.update_failed"},
               {14, "settings.general.update_failed_network"}, {15, "settings.general.update_failed_file"},
               {16, "settings.general.update_failed_file"},    {17, "settings.general.update_failed_file"},
               {3, "settings.general.update_failed_file"},     {0, "settings.general.update_failed_file"},
               {200, "settings.general.update_failed_file"}};
  // Cast to int so that a failing case prints the number and not a character.
  for (const auto& c : cases) EXPECT_EQ(failure_key(c.kind), c.key) << int(c.kind);
}

// The section is built without any calls here. Flatpak, system package and unmanaged copies have a
// fixed notice to show, while AppImage and versioned ones have nothing to say without a checker
// and stay hidden.
TEST(UpdatesSection, OnlyTheNoticeKindsShowWithoutAChecker) {
  Workspace ws(Language::English, std::make_unique<testing::FakeClock>(), korvane::desktop::ui::workspace_pages);
  struct Case {
    InstallKind kind;
    const char* id;
  } cases[] = {{InstallKind::Flatpak, "settings.general.updates_flatpak_title"},
               {InstallKind::SystemPackage, "settings.general.updates_linux_title"},
               {InstallKind::Unmanaged, "settings.general.updates_unmanaged_title"},
               {InstallKind::AppImage, ""},
               {InstallKind::Versioned, ""}};
  for (const auto& c : cases) {
    UpdatesSection s(ws, c.kind);
    EXPECT_EQ(s.notice_id().toStdString(), c.id);
    // An empty id stands for no notice, so its first character tells whether the section should be
    // visible.
    EXPECT_EQ(s.shown(), *c.id != 0);
  }
  UpdatesSection flatpak(ws, InstallKind::Flatpak);
  EXPECT_EQ(flatpak.notice_body().toStdString(), i18n::tr(Language::English, "settings.general.updates_flatpak_body"));
  EXPECT_EQ(flatpak.title().toStdString(), "Updates");
}

// The same three texts, chosen from the typed error. Failures in reaching the server give the
// network text, failures of the received data or the local disk the file text, and internal,
// cancelled and invalid_setting the general one.
TEST(UpdatesSection, FailureLineByTheErrorsKind) {
  using K = update::CheckError::Kind;
  const struct {
    K kind;
    const char* key;
  } cases[] = {{K::network, "settings.general.update_failed_network"},
               {K::http_status, "settings.general.update_failed_network"},
               {K::too_many_redirects, "settings.general.update_failed_network"},
               {K::remote, "settings.general.update_failed_network"},
               {K::internal, "settings.general.update_failed"},
               {K::cancelled, "settings.general.update_failed"},
               {K::invalid_setting, "settings.general.update_failed"},
               {K::too_large, "settings.general.update_failed_file"},
               {K::feed, "settings.general.update_failed_file"},
               {K::rollback, "settings.general.update_failed_file"},
               {K::digest_mismatch, "settings.general.update_failed_file"},
               {K::local_io, "settings.general.update_failed_file"}};
  for (const auto& c : cases) EXPECT_EQ(failure_key(update::CheckError::of(c.kind)), c.key) << int(c.kind);
}

// Calls that hold their `done` until the test lets them end.
struct HeldCalls {
  // The section gets this through a callback and not as a copy at construction, so a test plays
  // the checker by changing it before finish().
  std::optional<update::UpdateStatus> status;
  bool unreadable = false;
  // Replies not yet delivered, in the order of the calls.
  std::vector<UpdateCalls::Done> pending;
  // Filled as the call is made, before any reply, so it shows both the order of the calls and
  // those that were never sent.
  std::vector<std::string> asked;
  // What the start rules decide, handed to the start and answer calls.
  update::CheckResult<update::DueCheck> due = update::DueCheck{update::DueCheck::Kind::not_due};
  // The callbacks point back to this object, so in each test it is declared before the section and
  // outlives it.
  UpdateCalls calls() {
    UpdateCalls c;
    c.status = [this] { return status; };
    c.unreadable = [this] { return unreadable; };
    c.start = [this](UpdateCalls::DueDone d) {
      // The outcome is read when finish() runs, so a test may choose it after the section has
      // asked. The replies to check_now and reset carry no outcome and are queued as they come.
      asked.push_back("start"), pending.push_back([this, d = std::move(d)] { d(due); });
    };
    c.check_now = [this](UpdateCalls::Done d) { asked.push_back("check"), pending.push_back(std::move(d)); };
    c.answer = [this](bool on, UpdateCalls::DueDone d) {
      asked.push_back(on ? "yes" : "no"), pending.push_back([this, d = std::move(d)] { d(due); });
    };
    c.reset = [this](UpdateCalls::Done d) { asked.push_back("reset"), pending.push_back(std::move(d)); };
    // Midnight UTC at the start of 2026. A success one minute earlier therefore falls on
    // 2025-12-31 at 23:59.
    c.now_ms = [] { return std::int64_t(1767225600000); };
    return c;
  }
  // Takes the list away before running it. A reply that makes the section ask again then adds to
  // an empty list and waits for the next finish(); pushing onto the vector being walked could move
  // its storage under the loop.
  void finish() {
    auto p = std::move(pending);
    pending.clear();
    for (auto& d : p) d();
  }
};

TEST(UpdatesSection, LinesFollowTheChecksStatus) {
  Workspace ws(Language::English, std::make_unique<testing::FakeClock>(), korvane::desktop::ui::workspace_pages);
  HeldCalls h;
  // A default status means readable but never checked, which is enough for the controls to appear.
  h.status = update::UpdateStatus{};
  UpdatesSection s(ws, InstallKind::Versioned, h.calls());
  ASSERT_TRUE(s.shown());
  ASSERT_TRUE(s.controls());
  EXPECT_FALSE(s.automatic());
  EXPECT_EQ(s.version_line().toStdString(), "Version 1.0.0-beta.1");
  EXPECT_EQ(s.last_check_line().toStdString(), "Not checked yet");
  EXPECT_EQ(s.hint().toStdString(), i18n::tr(Language::English, "settings.general.update_check_hint"));

  // While the check runs: "Checking…", no second check, no failure line.
  h.status->last_outcome = update::CheckError::of(update::CheckError::Kind::network);
  s.check_now();
  EXPECT_TRUE(s.checking());
  EXPECT_EQ(s.last_check_line().toStdString(), "Checking…");
  EXPECT_EQ(s.failure_line().toStdString(), "");
  s.check_now();
  EXPECT_EQ(h.asked, std::vector<std::string>{"check"});
  // It found nothing newer: up to date.
  h.status->last_outcome.reset();
  h.status->last_success_ms = 1767225600000 - 60000;
  h.finish();
  EXPECT_FALSE(s.checking());
  EXPECT_EQ(s.up_to_date_line().toStdString(), "Korvane 1.0.0-beta.1 is the newest version.");
  EXPECT_EQ(s.last_check_line().toStdString(), "Last checked on 2025-12-31 at 23:59 UTC");

  // A failed check: its line, and no up-to-date line.
  h.status->last_outcome = update::CheckError::of(update::CheckError::Kind::http_status);
  s.check_now();
  h.finish();
  EXPECT_EQ(s.failure_line().toStdString(), i18n::tr(Language::English, "settings.general.update_failed_network"));
  EXPECT_EQ(s.up_to_date_line().toStdString(), "");

  // An offer, with its security flag.
  update::AvailableUpdate offer;
  offer.version = *update::Version::parse("1.2.0");
  offer.security = true;
  // The offer stays in the status from here on, and with it the up-to-date line is empty even
  // though the last check did not fail.
  h.status->available = offer;
  h.status->last_outcome.reset();
  s.check_now();
  h.finish();
  EXPECT_EQ(s.available_line().toStdString(), "Korvane 1.2.0 is available");
  EXPECT_TRUE(s.security());
  EXPECT_EQ(s.up_to_date_line().toStdString(), "");

  // The answer: only "on" shows the switch on.
  s.set_automatic(true);
  // The switch shows the mode in the status, not the value passed to set_automatic(), so the test
  // has to change the status as the checker would.
  h.status->automatic = update::AutomaticMode::on;
  h.finish();
  EXPECT_TRUE(s.automatic());
  h.status->automatic = update::AutomaticMode::off;
  s.set_automatic(false);
  h.finish();
  EXPECT_FALSE(s.automatic());
  // Three checks for four calls: the one made while the first was still running was not passed on.
  EXPECT_EQ(h.asked, (std::vector<std::string>{"check", "check", "check", "yes", "no"}));
}

// With an unreadable state neither a start nor a check is sent, and the reset is the only call
// that gets through. The controls come back because the section reads the state again after the
// reply.
TEST(UpdatesSection, UnreadableStateOffersTheReset) {
  Workspace ws(Language::English, std::make_unique<testing::FakeClock>(), korvane::desktop::ui::workspace_pages);
  HeldCalls h;
  h.unreadable = true;
  UpdatesSection s(ws, InstallKind::AppImage, h.calls());
  EXPECT_TRUE(s.shown());
  EXPECT_TRUE(s.unreadable());
  EXPECT_FALSE(s.controls());
  s.start();
  s.check_now();
  EXPECT_TRUE(h.asked.empty());
  s.reset();
  EXPECT_EQ(h.asked, std::vector<std::string>{"reset"});
  // Changed before the reply is delivered, as a reset that worked would leave it.
  h.unreadable = false;
  h.status = update::UpdateStatus{};
  h.finish();
  EXPECT_FALSE(s.unreadable());
  EXPECT_TRUE(s.controls());
  EXPECT_EQ(s.hint().toStdString(), i18n::tr(Language::English, "settings.general.update_check_hint_appimage"));
  // A Flatpak copy keeps its notice whatever the checker holds.
  UpdatesSection flatpak(ws, InstallKind::Flatpak, h.calls());
  EXPECT_FALSE(flatpak.controls());
  EXPECT_EQ(flatpak.notice_id().toStdString(), "settings.general.updates_flatpak_title");
}

// Reads the buttons in the order the dialog gives them. Keys are compared and not labels, so the
// result does not depend on the language.
std::vector<std::string> button_keys(const Workspace& ws) {
  std::vector<std::string> out;
  for (const auto& b : ws.dialog_buttons_q()) out.push_back(b.toMap().value("key").toString().toStdString());
  return out;
}

// The question about automatic checks waits behind the vault's: neither a
// dialog in the slot nor the lock is pushed aside, and it comes once both
// are gone. Its answers reach the checker; an offer found after a yes opens
// the update dialog.
TEST(UpdatesSection, TheStartQuestionWaitsForTheUnlockAndEveryAnswerReachesTheChecker) {
  using Kind = update::DueCheck::Kind;
  const struct {
    const char* what;
    int role;  // -1: Escape
    const char* answer;
  } cases[] = {{"yes", 3, "yes"}, {"no", 0, "no"}, {"Escape", -1, "no"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Workspace ws(Language::English, std::make_unique<testing::FakeClock>(), korvane::desktop::ui::workspace_pages);
    HeldCalls h;
    h.status = update::UpdateStatus{};
    UpdatesSection s(ws, InstallKind::Versioned, h.calls());
    // The lock and the vault's dialog are set separately because each alone has to hold the
    // question back; they are lifted one at a time below.
    ws.set_locked(true);
    ModalDialog unlock;
    unlock.kind = DialogKind::UnlockVault;
    bool unlock_cancelled = false;
    unlock.on_cancel = [&] { unlock_cancelled = true; };
    ws.raise_dialog(std::move(unlock));
    s.start();
    h.due = update::DueCheck{Kind::not_asked};
    h.finish();
    ASSERT_TRUE(ws.dialog());
    EXPECT_EQ(ws.dialog()->kind, DialogKind::UnlockVault);
    EXPECT_FALSE(unlock_cancelled);
    // Queued, not lost: the entry waits in the workspace while the slot and the lock are taken.
    EXPECT_EQ(ws.update_dialogs(), std::deque<UpdateEntry>{UpdateEntry::Ask});
    // The vault's question answered, the vault still opening: nothing yet.
    ws.take_dialog(DialogKind::UnlockVault);
    EXPECT_FALSE(ws.dialog());
    ws.set_locked(false);
    ASSERT_TRUE(ws.dialog());
    EXPECT_EQ(ws.dialog()->kind, DialogKind::UpdateAsk);
    EXPECT_EQ(ws.dialog_title().toStdString(), "Check for updates automatically?");
    EXPECT_EQ(ws.dialog_body().toStdString(), i18n::tr(Language::English, "dialog.update_ask.body"));
    EXPECT_EQ(button_keys(ws), (std::vector<std::string>{"dialog.update_ask.no", "dialog.update_ask.yes"}));
    // A lock over the question is no answer: it comes back after the unlock.
    ws.set_locked(true);
    EXPECT_FALSE(ws.dialog());
    ws.set_locked(false);
    ASSERT_TRUE(ws.dialog());
    EXPECT_EQ(ws.dialog()->kind, DialogKind::UpdateAsk);
    // Still just the start: taking the question down for the lock sent no "no" to the checker.
    EXPECT_EQ(h.asked, std::vector<std::string>{"start"});

    update::AvailableUpdate offer;
    offer.version = *update::Version::parse("1.2.0");
    // The same reply follows all three answers. The update dialog therefore opens after a "no" as
    // well: what counts is that the reply carries an offer, not which button was pressed.
    h.due = update::DueCheck{Kind::completed, 0, offer};
    // Escape goes through dismiss_dialog() and must arrive as a "no", just like the button with
    // role 0.
    if (c.role < 0) ws.dismiss_dialog();
    else ws.submit_dialog(c.role);
    EXPECT_EQ(h.asked, (std::vector<std::string>{"start", c.answer}));
    // The question closes with the answer, before the checker has replied. The update dialog opens
    // only after finish().
    EXPECT_FALSE(ws.dialog());
    h.finish();
    ASSERT_TRUE(ws.dialog());
    EXPECT_EQ(ws.dialog()->kind, DialogKind::Update);
    // The dialog shows the section's own model object and not a second one, so both work on the
    // same state.
    EXPECT_EQ(ws.dialog()->model.get(), s.dialog());
    EXPECT_EQ(ws.dialog_title().toStdString(), "Korvane 1.2.0 is available");
  }
}

// Answered through the switch while the question still waits: it is not asked.
TEST(UpdatesSection, TheSwitchAnswersAWaitingQuestion) {
  Workspace ws(Language::English, std::make_unique<testing::FakeClock>(), korvane::desktop::ui::workspace_pages);
  HeldCalls h;
  h.status = update::UpdateStatus{};
  UpdatesSection s(ws, InstallKind::Versioned, h.calls());
  // Locked first, so that the question is queued and not shown.
  ws.set_locked(true);
  s.start();
  h.due = update::DueCheck{update::DueCheck::Kind::not_asked};
  h.finish();
  EXPECT_EQ(ws.update_dialogs(), std::deque<UpdateEntry>{UpdateEntry::Ask});
  s.set_automatic(false);
  // Gone from the queue as soon as the switch is used, before the reply arrives. Otherwise the
  // unlock below would ask something that is already answered.
  EXPECT_TRUE(ws.update_dialogs().empty());
  h.due = update::DueCheck{update::DueCheck::Kind::disabled};
  h.finish();
  ws.set_locked(false);
  EXPECT_FALSE(ws.dialog());
  EXPECT_EQ(h.asked, (std::vector<std::string>{"start", "no"}));
}

// A start that finds nothing to ask or offer queues nothing.
TEST(UpdatesSection, AStartWithNothingToSayQueuesNothing) {
  using Kind = update::DueCheck::Kind;
  using Due = update::CheckResult<update::DueCheck>;
  // An error, two outcomes without a check, and a completed check without an offer. The last
  // differs from the one that opens the update dialog only in the missing update.
  for (const Due& due : {Due(std::unexpected(update::CheckError::of(update::CheckError::Kind::network))),
                         Due(update::DueCheck{Kind::disabled}), Due(update::DueCheck{Kind::not_due}),
                         Due(update::DueCheck{Kind::completed})}) {
    Workspace ws(Language::English, std::make_unique<testing::FakeClock>(), korvane::desktop::ui::workspace_pages);
    // Handed to the section as a pointer, so it is declared first and destroyed after it.
    SettingsErrorLine errors(ws);
    HeldCalls h;
    h.status = update::UpdateStatus{};
    h.due = due;
    UpdatesSection s(ws, InstallKind::Versioned, h.calls(), &errors);
    s.start();
    h.finish();
    EXPECT_FALSE(ws.dialog());
    EXPECT_TRUE(ws.update_dialogs().empty());
    // The start's own failure is the status line's to tell, not the error line's.
    EXPECT_FALSE(errors.text());
  }
}

// A failed answer is told in the settings error line by the failure's kind,
// whether it came from the question or the switch; the next answer clears it.
TEST(UpdatesSection, AFailedAnswerIsToldInTheSettingsErrorLine) {
  using K = update::CheckError::Kind;
  const struct {
    K kind;
    const char* key;
  } cases[] = {{K::network, "settings.general.update_failed_network"},
               {K::too_many_redirects, "settings.general.update_failed_network"},
               {K::feed, "settings.general.update_failed_file"},
               {K::rollback, "settings.general.update_failed_file"},
               {K::local_io, "settings.general.update_failed_file"},
               {K::internal, "settings.general.update_failed"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    // Run in two languages to show that the text follows the workspace's language. Each pass
    // builds its own workspace and error line, so nothing is left over from the one before.
    for (Language lang : {Language::English, Language::German}) {
      Workspace ws(lang, std::make_unique<testing::FakeClock>(), korvane::desktop::ui::workspace_pages);
      SettingsErrorLine errors(ws);
      HeldCalls h;
      h.status = update::UpdateStatus{};
      UpdatesSection s(ws, InstallKind::Versioned, h.calls(), &errors);
      // Through the question at start.
      s.start();
      // No lock here, so the question comes up as soon as the start is answered. The outcome is
      // then swapped for a failure, which the answer's reply delivers.
      h.due = update::DueCheck{update::DueCheck::Kind::not_asked};
      h.finish();
      ASSERT_TRUE(ws.dialog());
      ASSERT_EQ(ws.dialog()->kind, DialogKind::UpdateAsk);
      h.due = std::unexpected(update::CheckError::of(c.kind));
      ws.submit_dialog(3);
      // The error belongs to the reply, so sending the answer alone must leave the line empty.
      EXPECT_FALSE(errors.text()) << "told before the answer came back";
      h.finish();
      ASSERT_TRUE(errors.text());
      EXPECT_EQ(*errors.text(), i18n::tr(lang, c.key));
      EXPECT_FALSE(ws.dialog());
      // Through the switch: the old text goes as the answer starts.
      h.due = update::DueCheck{update::DueCheck::Kind::disabled};
      s.set_automatic(false);
      EXPECT_FALSE(errors.text());
      h.finish();
      EXPECT_FALSE(errors.text());
      // The line was empty just before, so the text found below comes from the switch and cannot
      // be left over from the question.
      h.due = std::unexpected(update::CheckError::of(c.kind));
      s.set_automatic(true);
      h.finish();
      ASSERT_TRUE(errors.text());
      EXPECT_EQ(*errors.text(), i18n::tr(lang, c.key));
    }
  }
}

// Support that has ended is said once a run, with the month; its "Check for
// updates" brings the settings forward and checks.
TEST(UpdatesSection, EndedSupportIsSaidOnceAndOffersACheck) {
  Workspace ws(Language::English, std::make_unique<testing::FakeClock>(), korvane::desktop::ui::workspace_pages);
  HeldCalls h;
  h.status = update::UpdateStatus{};
  // The clock of these calls stands at the start of 2026, before the month given here. The dialog
  // thus follows the ended flag and does not compare dates itself.
  h.status->support = update::SupportState{true, 2026, 3, true};
  UpdatesSection s(ws, InstallKind::Versioned, h.calls());
  int shown = 0;
  // Needed only when the button is pressed, so setting it after the dialog is already open is
  // early enough.
  s.show_settings = [&] { ++shown; };
  ASSERT_TRUE(ws.dialog());
  EXPECT_EQ(ws.dialog()->kind, DialogKind::SupportEnded);
  EXPECT_EQ(ws.dialog_title().toStdString(), "Korvane 1.0.0-beta.1 gets no more updates");
  EXPECT_EQ(ws.dialog_body().toStdString(),
            "Support for this version ended with 03/2026. Install a newer version to keep getting security updates.");
  EXPECT_EQ(button_keys(ws), (std::vector<std::string>{"action.dismiss", "menu.help.updates"}));
  // Role 3 is the check button: it calls show_settings once and sends one check, whose reply must
  // not bring the dialog back.
  ws.submit_dialog(3);
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(h.asked, std::vector<std::string>{"check"});
  h.finish();
  EXPECT_FALSE(ws.dialog());
  EXPECT_TRUE(ws.update_dialogs().empty());
  // Support still ended after the check: not said again this run.
  s.check_now();
  h.finish();
  EXPECT_FALSE(ws.dialog());
  // Support running: nothing.
  Workspace other(Language::English, std::make_unique<testing::FakeClock>(), korvane::desktop::ui::workspace_pages);
  // The year and month stay as they were; clearing the flag alone is enough for a new section to
  // stay silent.
  h.status->support.ended = false;
  UpdatesSection running(other, InstallKind::Versioned, h.calls());
  EXPECT_FALSE(other.dialog());
  EXPECT_TRUE(other.update_dialogs().empty());
}

}  // namespace
}  // namespace korvane::desktop::workspace::settings
