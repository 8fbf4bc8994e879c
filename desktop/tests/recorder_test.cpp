// A tab's recording without QML: where the file chooser opens and what it
// suggests, and which tab and session the chooser's answer starts.
#include <gtest/gtest.h>

#include <QObject>

#include <filesystem>
#include <map>

#include "desktop/tests/layout_fakes.h"
#include "desktop/tests/workspace_fakes.h"
#include "desktop/ui/workspace_pages.h"
#include "desktop/workspace/frame/workspace.h"
#include "desktop/workspace/frame/workspace_layout.h"
#include "desktop/workspace/hosts/host_list_page.h"
#include "desktop/workspace/media/recorder.h"
#include "desktop/workspace/terminals/terminal_tabs.h"
#include "testsupport/testsupport.h"

namespace korvane::desktop::workspace::media {
namespace {

namespace fs = std::filesystem;

// Each row gives an environment and the folder expected from it. A candidate is passed over when
// it is unset, empty, relative or not valid UTF-8, and the search goes HOME, USERPROFILE, TMPDIR,
// then /tmp. With HOME "rel" and USERPROFILE "/p" the answer is /p; with HOME "" and TMPDIR "t"
// neither will do, so it is /tmp.
TEST(Recorder, TheChooserOpensInHomeElseTheFallbacks) {
  using Env = std::map<std::string, std::string>;
  struct Case {
    Env env;
    fs::path want;
  } cases[] = {
      {{{"HOME", "/h"}, {"USERPROFILE", "/p"}, {"TMPDIR", "/t"}}, "/h"},
      {{{"HOME", "rel"}, {"USERPROFILE", "/p"}, {"TMPDIR", "/t"}}, "/p"},
      {{{"TMPDIR", "/t"}}, "/t"},
      {{{"HOME", ""}, {"TMPDIR", "t"}}, "/tmp"},
      {{{"TMPDIR", "/bad\xff"}}, "/tmp"},
      {{}, "/tmp"},
  };
  for (const auto& c : cases) {
    // The lookup behaves like getenv: an unset name gives a null pointer, a name set to nothing
    // gives "", so both kinds of absence are tried. The returned pointer looks into the row's map,
    // which outlives the call.
    auto got = recording_folder([&](const char* n) -> const char* {
      auto it = c.env.find(n);
      return it == c.env.end() ? nullptr : it->second.c_str();
    });
    EXPECT_EQ(got, c.want);
  }
}

// A workspace and a recorder whose core calls write into plain vectors. The recorder is declared
// after the workspace it refers to and after the vectors its calls fill, so it is destroyed before
// them.
struct Fixture {
  std::unique_ptr<Workspace> ws;
  testing::FakeSessions sessions;
  testing::FixtureVault vault = testing::fixture_vault(0);
  std::vector<std::pair<std::string, fs::path>> started;
  std::vector<std::string> stopped;
  // Holds success unless a test sets an error before the chooser is answered.
  Result<void> start_answer;
  struct Ask {
    QUrl folder;
    QString name;
  };
  std::vector<Ask> asks;
  std::unique_ptr<Recorder> recorder;
  explicit Fixture(i18n::Language lang = i18n::Language::English)
      : ws(std::make_unique<Workspace>(lang, std::make_unique<testing::FakeClock>(), korvane::desktop::ui::workspace_pages)) {
    ws->terminals().set_session_actions(&sessions);
    ws->host_list().set_host_book(vault.hosts, vault.groups, vault.tags, vault.endpoints);
    RecordingCalls calls;
    // The attempt is noted before the answer is returned, so a refused start also shows up in
    // started.
    calls.start = [this](const std::string& s, const fs::path& f) {
      started.emplace_back(s, f);
      return start_answer;
    };
    calls.stop = [this](const std::string& s) -> Result<void> {
      stopped.push_back(s);
      return {};
    };
    // The space in the folder is deliberate input: a folder URL or file path that is wrongly
    // encoded or decoded on the way would no longer compare equal.
    recorder = std::make_unique<Recorder>(*ws, std::move(calls), "/home/u r");
    // Each time the chooser opens: where, with which name.
    QObject::connect(&recorder->chooser(), &SaveChooser::changed, [this] {
      auto& c = recorder->chooser();
      // The changed signal may come while the chooser stays open. Comparing with was_open adds an
      // entry when it goes from closed to open, so asks counts openings and not signals.
      if (c.open() && (!was_open || asks.empty())) asks.push_back({QUrl::fromLocalFile(QString::fromStdString(c.folder_path().string())), c.name()});
      was_open = c.open();
    });
  }
  bool was_open = false;
  // Reports a session as opened on the vault's first host, with no real connection behind it, and
  // returns the key of the last tab as the string the recorder's calls take. Calling it twice with
  // different sessions gives two tabs on the same host.
  QString open_tab(const std::string& session) {
    const auto& h = std::get<vault::records::Host>(vault.hosts[0]);
    ws->terminals().select_host(QString::fromStdString(h.id.to_string()));
    ws->terminals().session_opened(h.id, session, "");
    return QString::number(ws->tabs().back().tab_key);
  }
};

TEST(Recorder, StartAsksForAFileAndRecordsIntoTheChosenOne) {
  Fixture f;
  const auto key = f.open_tab("s-1");
  // The tab is not recording yet, so this toggle opens the chooser and leaves start uncalled.
  f.recorder->toggle(key);
  EXPECT_TRUE(f.started.empty()) << "nothing is written before a file is chosen";
  ASSERT_EQ(f.asks.size(), 1u);
  EXPECT_EQ(f.asks[0].folder, QUrl::fromLocalFile(QStringLiteral("/home/u r")));
  EXPECT_EQ(f.asks[0].name, QStringLiteral("Korvane recording.txt"));

  // The chooser answers with a file URL; the core gets the local path.
  f.recorder->chosen(key, QStringLiteral("s-1"), QStringLiteral("file:///home/u%20r/a%20b.txt"));
  ASSERT_EQ(f.started.size(), 1u);
  // Each %20 has become a space: a%20b.txt in the URL reaches the core as "a b.txt".
  EXPECT_EQ(f.started[0], (std::pair<std::string, fs::path>{"s-1", "/home/u r/a b.txt"}));
  // A second answer (a chooser opened twice) starts nothing more.
  f.recorder->chosen(key, QStringLiteral("s-1"), QStringLiteral("file:///home/u/c.txt"));
  EXPECT_EQ(f.started.size(), 1u);

  // The same toggle now stops, because the tab is recording; the count of openings below stays at
  // one.
  f.recorder->toggle(key);
  EXPECT_EQ(f.stopped, (std::vector<std::string>{"s-1"}));
  EXPECT_EQ(f.asks.size(), 1u);
  // The notice names the file the recording went into, not the c.txt of the ignored second answer.
  EXPECT_EQ(f.ws->layout().notice(), "Recording saved to /home/u r/a b.txt");
}

TEST(Recorder, TheSuggestedNameIsInTheWindowsLanguage) {
  Fixture f(i18n::Language::German);
  f.recorder->toggle(f.open_tab("s-1"));
  ASSERT_EQ(f.asks.size(), 1u);
  EXPECT_EQ(f.asks[0].name, QStringLiteral("Korvane-Aufnahme.txt"));
}

// The answer comes late: the tab may be gone or hold another session; an
// existing file is refused by the core and said, the tab not recording.
TEST(Recorder, ALateOrRefusedAnswerStartsNothing) {
  Fixture f;
  const auto key = f.open_tab("s-1");
  const auto other = f.open_tab("s-2");
  f.recorder->toggle(key);
  // The tab exists but holds s-1, not the s-9 the answer was meant for, so the pair of key and
  // session does not match.
  f.recorder->chosen(key, QStringLiteral("s-9"), QStringLiteral("/home/u/x.txt"));
  f.recorder->chosen(QStringLiteral("987654"), QStringLiteral("s-1"), QStringLiteral("/home/u/x.txt"));
  // An empty file name means no file was chosen.
  f.recorder->chosen(key, QStringLiteral("s-1"), QString());
  EXPECT_TRUE(f.started.empty());

  f.ws->terminals().ask_close_tab(key);
  // Closing may put up a question first; it is answered when there is one, so the tab is gone
  // either way.
  if (f.ws->dialog()) f.ws->terminals().answer_close_tab(true);
  // Key, session and path would have started a recording before the close, so the missing tab is
  // what stops it.
  f.recorder->chosen(key, QStringLiteral("s-1"), QStringLiteral("/home/u/x.txt"));
  EXPECT_TRUE(f.started.empty());

  // From here on the core refuses; the other tab is still open with its own session, so the call
  // does reach start.
  f.start_answer = std::unexpected(CodedError::core(ErrorCode::local_io));
  f.recorder->chosen(other, QStringLiteral("s-2"), QStringLiteral("/home/u/taken.txt"));
  ASSERT_EQ(f.started.size(), 1u);
  EXPECT_EQ(f.ws->layout().notice(), "Something went wrong. Try again.");
  // Not recording: the button asks again rather than stopping.
  f.recorder->toggle(other);
  EXPECT_TRUE(f.stopped.empty());
  // One opening came from the first tab's toggle, the second from the toggle just above.
  EXPECT_EQ(f.asks.size(), 2u);
}

}  // namespace
}  // namespace korvane::desktop::workspace::media
