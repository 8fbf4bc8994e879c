// The first-run screen: its sizes from the window's width, its step cards from
// the probe's answer, the probe over real files and a software TPM, and the
// screen's buttons against the workspace.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "desktop/bridge/ui_executor.h"
#include "desktop/platform/tpm_probe.h"
#include "desktop/tests/core_application.h"
#include "desktop/tests/workspace_fakes.h"
#include "desktop/workspace/frame/workspace.h"
#include "desktop/workspace/onboarding/onboarding_screen.h"
#include "testsupport/swtpm.h"
#include "testsupport/testsupport.h"
#include "desktop/ui/workspace_pages.h"

namespace korvane::desktop::workspace::onboarding {
namespace {

namespace fs = std::filesystem;
using i18n::Language;

// The inset is 6% of the width, held between 20 and 96: 1000 gives 60, 300 would give 18 and is
// raised to 20, and 2000 would give 120 and is cut to 96. The heading is 4.6% of the width, held
// between 34 and 56, so 900 gives 41.4. The last two rows stand on either side of the change to
// the narrow layout: 964 is still wide, 963 is narrow.
TEST(OnboardingMetrics, FollowTheWindowWidth) {
  struct Case {
    double width, inset;
    bool narrow;
    double heading;
  };
  for (const Case& c : {Case{1000, 60, false, 46}, Case{900, 54, true, 41.4}, Case{2000, 96, false, 56},
                        Case{300, 20, true, 34}, Case{964, 57.84, false, 44.344}, Case{963, 57.78, true, 44.298}}) {
    SCOPED_TRACE(c.width);
    const auto m = metrics_for(c.width);
    EXPECT_NEAR(m.inset, c.inset, 1e-9);
    EXPECT_EQ(m.narrow, c.narrow);
    EXPECT_NEAR(m.heading_size, c.heading, 1e-9);
    EXPECT_NEAR(m.heading_line, 1.05 * c.heading, 1e-9);
    EXPECT_EQ(m.vertical_inset, c.narrow ? 24 : 56);
    EXPECT_EQ(m.gap, c.narrow ? 24 : 48);
  }
}

// The counts are given freely and do not follow from the text, so a test sees whether the cards go
// by the counts.
SshConfigPreview preview_of(std::size_t hosts, std::size_t jumps) {
  return SshConfigPreview{SecretString("Host a\n"), hosts, jumps};
}

// Folds each button into one string, so a comparison covers id, label, order and which button is
// the primary one.
std::vector<std::string> button_texts(const StepCard& c) {
  std::vector<std::string> out;
  for (const auto& b : c.buttons) out.push_back(b.id + "|" + b.label + (b.primary ? "|primary" : ""));
  return out;
}

// With a preview, reviewing the import is the primary button. Without one, the two buttons change
// places and adding a host becomes primary. The counts cover the singular for 1, the plural for 0,
// and 1234 written without a thousands separator.
TEST(OnboardingCards, TheFirstCardFollowsThePreview) {
  struct Case {
    Language lang;
    std::optional<std::pair<std::size_t, std::size_t>> counts;
    std::string title, description;
    std::vector<std::string> buttons;
  };
  const std::string rest = ". The file is only read, never changed.";
  const Case cases[] = {
      {Language::English, std::pair{1, 1}, "Import existing hosts", "Your ~/.ssh/config lists 1 host and 1 jump host" + rest,
       {"setup-import|Review 1 host|primary", "setup-add-host|Add host"}},
      {Language::English, std::pair{0, 0}, "Import existing hosts",
       "Your ~/.ssh/config lists 0 hosts and 0 jump hosts" + rest,
       {"setup-import|Review 0 hosts|primary", "setup-add-host|Add host"}},
      {Language::English, std::pair{1234, 2}, "Import existing hosts",
       "Your ~/.ssh/config lists 1234 hosts and 2 jump hosts" + rest,
       {"setup-import|Review 1234 hosts|primary", "setup-add-host|Add host"}},
      {Language::English, std::nullopt, "Add your first host",
       "A server address is all you need. You can import an OpenSSH configuration later.",
       {"setup-add-host|Add host|primary", "setup-import|Import OpenSSH or JSON…"}},
      {Language::German, std::pair{1, 2}, "Vorhandene Hosts importieren",
       "Deine ~/.ssh/config enthält 1 Host und 2 Sprunghosts. Die Datei wird nur gelesen.",
       {"setup-import|1 Host prüfen|primary", "setup-add-host|Host hinzufügen"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    std::optional<SshConfigPreview> p;
    if (c.counts) p = preview_of(c.counts->first, c.counts->second);
    CardInputs in;
    // The inputs hold only a pointer, so the preview has to stay alive until the cards are built.
    // A null pointer stands for no preview.
    in.preview = p ? &*p : nullptr;
    const auto cards = step_cards(c.lang, in);
    // A hard check, as the lines after it index into the cards.
    ASSERT_EQ(cards.size(), 3u);
    EXPECT_EQ(cards[0].title, c.title);
    EXPECT_EQ(cards[0].description, c.description);
    EXPECT_EQ(button_texts(cards[0]), c.buttons);
  }
}

TEST(OnboardingCards, KeyAndDeviceSteps) {
  CardInputs in;
  auto cards = step_cards(Language::English, in);
  EXPECT_EQ(cards[1].title_key, "onboarding.device_key.title");
  EXPECT_EQ(cards[1].description,
            "You can create a software key in your encrypted vault. Your existing keys keep working.");
  EXPECT_EQ(button_texts(cards[1]), std::vector<std::string>{"setup-create|Create key"});
  EXPECT_EQ(cards[2].title, "Other devices");
  EXPECT_EQ(cards[2].description,
            "Do you already use Korvane somewhere else? Then bring over hosts and settings from there, or set up sync "
            "via your own storage.");
  EXPECT_EQ(button_texts(cards[2]), std::vector<std::string>{"setup-connect|Connect"});
  // Two independent inputs change at once: the TPM answer selects the description, and the missing
  // key page disables the button.
  in.tpm_available = true;
  in.can_create_key = false;
  cards = step_cards(Language::German, in);
  EXPECT_EQ(cards[1].description,
            "Ein TPM 2.0 ist vorhanden. Der Schlüssel entsteht im Chip und kann ihn nicht verlassen. Deine vorhandenen "
            "Schlüssel funktionieren weiter.");
  // A step whose page is not there is shown, but cannot be pressed.
  EXPECT_FALSE(cards[1].buttons[0].enabled);
  EXPECT_TRUE(cards[2].buttons[0].enabled);
  EXPECT_NE(cards[2].description.find("Korvane"), std::string::npos);
}

// ---------------------------------------------------------------- the probe

struct HomeDir {
  testsupport::TempDir dir{"korvane-onboarding-home"};
  fs::path config() const { return dir / ".ssh" / "config"; }
  // Creates the directory but no config, so a test that writes nothing has a home without one.
  HomeDir() { fs::create_directories(dir / ".ssh"); }
  // Replaces the whole file. Binary mode keeps the byte count exact, and the temporary stream
  // closes at the end of the statement, so the text is on disk when this returns.
  void write(const std::string& text) const { std::ofstream(config(), std::ios::binary) << text; }
};

// A config of exactly `size` bytes with two hosts, one jumping through the other.
std::string config_of_size(std::size_t size) {
  std::string text = "Host jump\n  HostName 127.0.0.1\nHost inner\n  ProxyJump jump\n";
  const std::string pad = "# padding\n";
  while (text.size() + pad.size() <= size) text += pad;
  text += std::string(size - text.size() - 1, '#') + "\n";
  return text;
}

TEST(OnboardingProbe, TheUsersConfigAtItsLimits) {
  HomeDir home;
  const auto h = home.dir.path().string();
  home.write(config_of_size(1048576));
  // Makes sure that the file is exactly as large as the limit before the probe's answer is judged
  // by it.
  ASSERT_EQ(fs::file_size(home.config()), 1048576u);
  auto p = probe(h.c_str(), std::nullopt);
  ASSERT_TRUE(p.preview);
  EXPECT_EQ(p.preview->hosts, 2u);
  // The host "jump" counts in both numbers: it is one of the two hosts and also the one jump host.
  EXPECT_EQ(p.preview->jump_hosts, 1u);
  EXPECT_EQ(p.preview->text.size(), 1048576u);
  EXPECT_FALSE(p.tpm_available);
  home.write(config_of_size(1048577));
  // One byte over the limit gives no preview at all, not one of a shortened text.
  EXPECT_FALSE(probe(h.c_str(), std::nullopt).preview);
  // Without a usable HOME nothing is read.
  for (const char* bad : {static_cast<const char*>(nullptr), "", "relative/home"})
    EXPECT_FALSE(probe(bad, std::nullopt).preview) << (bad ? bad : "(none)");
}

TEST(OnboardingProbe, IncludedFilesCountWithTheirJumpHosts) {
  HomeDir home;
  fs::create_directories(home.dir / ".ssh" / "config.d");
  std::ofstream(home.dir / ".ssh" / "config.d" / "gate.conf") << "Host gate\n  HostName 10.0.0.1\n";
  // The relative pattern is looked up under the home's .ssh directory, where gate.conf was just
  // written.
  home.write("Include config.d/*.conf\nHost inner\n  ProxyJump gate\nHost other\n  ProxyJump gate\n");
  const auto h = home.dir.path().string();
  auto p = probe(h.c_str(), std::nullopt);
  ASSERT_TRUE(p.preview);
  EXPECT_EQ(p.preview->hosts, 3u);
  // Two hosts jump through "gate", yet it counts once, because jump hosts are counted and not the
  // lines that name them.
  EXPECT_EQ(p.preview->jump_hosts, 1u);
  // The hop names no host of the file or its includes: no preview at all.
  home.write("Include config.d/*.conf\nHost inner\n  ProxyJump nowhere\n");
  EXPECT_FALSE(probe(h.c_str(), std::nullopt).preview);
}

// Opening a FIFO for reading normally waits until a writer opens it. The probe therefore runs on
// its own thread, where a block can be noticed and ended.
TEST(OnboardingProbe, AFifoInPlaceOfTheConfigDoesNotBlock) {
  HomeDir home;
  ASSERT_EQ(::mkfifo(home.config().c_str(), 0600), 0);
  const auto h = home.dir.path().string();
  std::atomic<bool> done{false};
  std::optional<OnboardingProbe> got;
  std::thread t([&] {
    got = probe(h.c_str(), std::nullopt);
    // Set after the result is stored. The test still reads the result only after the join.
    done = true;
  });
  // Should it block, a writer opening the FIFO lets the thread go again.
  for (int i = 0; i < 500 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The loop above polls for up to 500 times 10 ms, so about five seconds without an answer count
  // as blocked.
  const bool blocked = !done;
  if (blocked) std::ofstream(home.config()) << "Host x\n";
  t.join();
  EXPECT_FALSE(blocked);
  EXPECT_FALSE(got->preview);
}

TEST(OnboardingProbe, TheTpmAnswer) {
  // No TPM device here, an unloadable channel, and none at all.
  for (const std::optional<std::string>& tcti : {std::optional<std::string>("device:/nonexistent/tpmrm0"),
                                                  std::optional<std::string>("no-such-tcti:x"),
                                                  std::optional<std::string>()}) {
    EXPECT_FALSE(platform::tpm_available(tcti)) << tcti.value_or("(none)");
  }
  // The answers above need no software TPM, so they are checked before the test may be skipped.
  if (!testsupport::Swtpm::available()) GTEST_SKIP() << "swtpm is not installed";
  testsupport::Swtpm tpm;
  EXPECT_TRUE(platform::tpm_available(tpm.tcti()));
  HomeDir home;
  const auto h = home.dir.path().string();
  // This home has no config, so the TPM answer does not depend on a preview being found.
  EXPECT_TRUE(probe(h.c_str(), tpm.tcti()).tpm_available);
}

// ---------------------------------------------------------------- the screen

struct Screen : ::testing::Test {
  // Runs once before the first test of the fixture, and so before any workspace is built. The
  // application comes before the executor.
  static void SetUpTestSuite() {
    desktop::testing::ensure_core_application();
    bridge::init_ui_executor();
  }
  std::unique_ptr<Workspace> ws =
      std::make_unique<Workspace>(Language::English, std::make_unique<workspace::testing::FakeClock>(), korvane::desktop::ui::workspace_pages);
  std::vector<std::string> calls;
  // An import with a preview sets the count and one without sets the flag, so a test can tell the
  // two ways apart.
  std::optional<std::size_t> imported_hosts;
  bool imported_without = false;
  // Holds the screen's callback instead of answering at once. The test plays the core and decides
  // when the answer comes and whether it is a failure.
  std::function<void(Result<void>)> dismissal;
  std::vector<std::string> notices;

  // Builds actions that record into the fixture. The connect step is deliberately given none,
  // which makes it the step without a page.
  OnboardingActions actions() {
    OnboardingActions a;
    a.import = [this](std::optional<SshConfigPreview> p) {
      calls.push_back("import");
      if (p) imported_hosts = p->hosts;
      else imported_without = true;
    };
    a.add_host = [this] { calls.push_back("add-host"); };
    a.create_key = [this] { calls.push_back("create"); };
    a.dismiss = [this](std::function<void(Result<void>)> done) {
      calls.push_back("dismiss");
      dismissal = std::move(done);
    };
    a.notice = [this](i18n::LocalText t) { notices.push_back(t.in(i18n::Language::English)); };
    return a;
  }
};

TEST_F(Screen, EachStepClosesTheScreenAndOpensItsPage) {
  struct Case {
    std::string button, call;
  };
  for (const Case& c : {Case{"setup-add-host", "add-host"}, Case{"setup-create", "create"},
                        Case{"setup-import", "import"}}) {
    SCOPED_TRACE(c.button);
    calls.clear();
    OnboardingScreen s(*ws, actions());
    ws->set_onboarding(true);
    s.apply_probe({preview_of(3, 1), true});
    // The preview must be there before the press, or its absence afterwards would prove nothing.
    ASSERT_TRUE(s.preview());
    s.press(QString::fromStdString(c.button));
    EXPECT_EQ(calls, std::vector<std::string>{c.call});
    EXPECT_FALSE(s.shown());
    EXPECT_FALSE(s.preview());
  }
  // The import takes the preview along.
  EXPECT_EQ(imported_hosts, 3u);
  // A step without its page ("setup-connect" here) does nothing.
  OnboardingScreen s(*ws, actions());
  ws->set_onboarding(true);
  calls.clear();
  s.press("setup-connect");
  EXPECT_TRUE(s.shown());
  EXPECT_TRUE(calls.empty());
  // Import without a preview: the file choice.
  s.press("setup-import");
  EXPECT_TRUE(imported_without);
}

TEST_F(Screen, AnAnswerAfterAStepIsDropped) {
  OnboardingScreen s(*ws, actions());
  ws->set_onboarding(true);
  s.press("setup-add-host");
  // The step has already closed the screen, so the late answer changes nothing: neither its
  // preview nor its TPM result is kept.
  s.apply_probe({preview_of(2, 0), true});
  EXPECT_FALSE(s.preview());
  EXPECT_FALSE(s.tpm_available());
}

TEST_F(Screen, SkipWaitsForTheCoreAndClosesEitherWay) {
  for (bool ok : {true, false}) {
    SCOPED_TRACE(ok);
    calls.clear();
    notices.clear();
    OnboardingScreen s(*ws, actions());
    ws->set_onboarding(true);
    s.press("setup-skip");
    EXPECT_EQ(calls, std::vector<std::string>{"dismiss"});
    // Other steps close the screen at once, but skipping keeps it open under a wait until the core
    // has answered.
    EXPECT_TRUE(s.shown());
    EXPECT_EQ(ws->wait_count(), 1u);
    // Pressed again under the wait: nothing more goes to the core.
    s.press("setup-skip");
    // The wait holds back the other buttons too, not just a second skip.
    s.press("setup-add-host");
    EXPECT_EQ(calls.size(), 1u);
    dismissal(ok ? Result<void>{} : Result<void>(std::unexpected(CodedError::core(ErrorCode::local_io))));
    EXPECT_EQ(ws->wait_count(), 0u);
    EXPECT_FALSE(s.shown());
    // A failed dismissal closes the screen just the same and leaves one notice. A successful one
    // leaves none.
    EXPECT_EQ(notices.size(), ok ? 0u : 1u);
  }
  // The screen gone before the answer: the answer finds no one, and the
  // window's task still ends the wait it began.
  notices.clear();
  {
    OnboardingScreen s(*ws, actions());
    ws->set_onboarding(true);
    s.press("setup-skip");
  }
  EXPECT_EQ(ws->wait_count(), 1u);
  // The screen is already destroyed here, so the callback must not reach into it. Only the
  // workspace, which lives on, is left to end the wait.
  dismissal(Result<void>{});
  EXPECT_EQ(ws->wait_count(), 0u);
  EXPECT_TRUE(notices.empty());
}

TEST_F(Screen, StartRunsTheProbeOnlyWhenPending) {
  HomeDir home;
  home.write("Host a\nHost b\n  ProxyJump a\n");
  const char* old = std::getenv("HOME");
  // A copy is kept, since changing the variable may invalidate the pointer that getenv returned.
  const std::string saved = old ? old : "";
  ::setenv("HOME", home.dir.path().c_str(), 1);
  OnboardingScreen off(*ws, actions());
  off.start(false);
  EXPECT_FALSE(off.shown());
  OnboardingScreen on(*ws, actions());
  on.start(true);
  EXPECT_TRUE(on.shown());
  // The probe's answer arrives through the UI thread, so HOME has to keep pointing at the test's
  // directory until then. This check does not leave the test on failure, so HOME is put back in
  // either case.
  EXPECT_TRUE(desktop::testing::pump_until([&] { return on.preview().has_value(); }));
  ::setenv("HOME", saved.c_str(), 1);
  ASSERT_TRUE(on.preview());
  EXPECT_EQ(on.preview()->hosts, 2u);
  EXPECT_EQ(on.preview()->jump_hosts, 1u);
  // The same config was there for this screen too, so the missing preview shows that no probe ran
  // for it.
  EXPECT_FALSE(off.preview());
}

}  // namespace
}  // namespace korvane::desktop::workspace::onboarding
