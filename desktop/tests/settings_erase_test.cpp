// Erasing the local data: the flow of the general page over fake calls (the
// dialogs, the last-moment expiry, the report), then the whole erase through
// the bridge and the real core runtime with gnome-keyring on a private bus as
// the keyring: folders, links out of the tree, sockets, a non-socket at a
// socket path, a folder without the product's name, and the vault's entries.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QVariantMap>

#include <deque>

#include <asio/bind_executor.hpp>
#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <filesystem>
#include <fstream>

#include "common/async/runtime.h"
#include "common/unique_fd.h"
#include "core/boot/vault_key_copies.h"
#include "desktop/tests/core_fixture.h"
#include "desktop/tests/workspace_fakes.h"
#include "desktop/workspace/frame/workspace.h"
#include "desktop/workspace/settings/erase_backend.h"
#include "desktop/workspace/settings/erase_flow.h"
#include "desktop/workspace/settings/general_page.h"
#include "platform-desktop/keyring/keyring.h"
#include "testsupport/dbus_session.h"
#include "testsupport/testsupport.h"
#include "desktop/ui/workspace_pages.h"

namespace korvane::desktop::workspace::settings {
namespace {
namespace fs = std::filesystem;
using ::korvane::desktop::testing::pump_until;

// Expected texts are looked up by key in English, the language the Workspace objects here are
// built with, so rewording a text does not break these tests while pointing a dialog at another
// key does.
std::string tr(const char* key) { return i18n::tr(i18n::Language::English, key); }

// Reads the keys in the order the dialog offers its buttons. The enabled flags are appended and
// not reset, so a caller passes an empty vector; index i in both vectors then means the same
// button.
std::vector<std::string> button_keys(Workspace& ws, std::vector<bool>* enabled = nullptr) {
  std::vector<std::string> keys;
  for (const auto& v : ws.dialog_buttons_q()) {
    const auto m = v.toMap();
    keys.push_back(m.value("key").toString().toStdString());
    if (enabled) enabled->push_back(m.value("enabled").toBool());
  }
  return keys;
}

// The cases pin the order of the paragraphs as well as their presence. The note that the export is
// locked needs an export that is offered but not possible: the third case has it, while the
// fourth, with nothing offered and nothing possible, leaves out both export paragraphs.
TEST(EraseTexts, TheFirstDialogSaysWhatGoesAndWhatStays) {
  struct Case {
    bool offered, possible, sync;
    std::vector<std::string> keys;
  } cases[] = {
      {false, false, false, {"erase.intro", "erase.stays"}},
      {true, true, false, {"erase.intro", "erase.export_first", "erase.stays"}},
      {true, false, true, {"erase.intro", "erase.export_first", "erase.export_locked", "erase.stays", "erase.sync_note"}},
      {false, false, true, {"erase.intro", "erase.stays", "erase.sync_note"}},
  };
  for (const auto& c : cases) {
    EraseSummary s;
    s.export_offered = c.offered, s.export_possible = c.possible, s.sync_note = c.sync;
    EXPECT_EQ(page_paragraphs(s), c.keys) << c.offered << c.possible << c.sync;
  }
}

// The outcome's first and last lists both hold paths and end up in one files line, joined in that
// order by a comma; keyring names get a line of their own after it. The "done" line appears when
// all three lists are empty, so the true flag of the third case is not enough for it.
TEST(EraseTexts, TheReportNamesWhatIsLeftAndClaimsNothingElse) {
  struct Case {
    EraseOutcome o;
    std::vector<std::pair<std::string, std::string>> lines;
  } cases[] = {
      {{{}, {}, true, {}}, {{"erase.done", ""}}},
      {{{"/d/korvane/x"}, {}, false, {"/run/korvane/instance.sock"}},
       {{"erase.files_left", "/d/korvane/x, /run/korvane/instance.sock"}}},
      // Only the desktop's socket stayed: still no "done".
      {{{}, {}, true, {"/run/korvane"}}, {{"erase.files_left", "/run/korvane"}}},
      {{{}, {"korvane/vault/a/s", "korvane/sync/a/webdav"}, false, {}},
       {{"erase.keyring_left", "korvane/vault/a/s, korvane/sync/a/webdav"}}},
      // A name with a control character is shown escaped.
      {{{"/d/korvane/a\x1b[2Jb"}, {"k"}, false, {}},
       {{"erase.files_left", "/d/korvane/a\\u{1b}[2Jb"}, {"erase.keyring_left", "k"}}},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& l : report_lines(c.o)) got.emplace_back(l.key, l.detail);
    EXPECT_EQ(got, c.lines);
  }
}

// The flow over calls that answer when the test says so.
struct FakeErase {
  // Each call parks its answer here and returns, which lets a test look at the flow between asking
  // and being answered.
  std::deque<std::function<void()>> pending;
  // The flow reads this clock through calls().now and the fake takes the expiry from it, so moving
  // it by hand is how a test lets time pass.
  std::int64_t now = 1'000'000;
  EraseSummary summary;
  // Both are read when the answer is delivered, not when the call is made. A refusal may therefore
  // be set or reset up to the moment answer() runs.
  std::optional<CodedError> refuse_begin, refuse_erase;
  // Filled as soon as the flow asks for an erase, before any answer, so an empty list proves that
  // no call was made.
  std::vector<std::uint64_t> erased;
  // The returned functions hold a pointer to this fake, so it must stay in place and outlive
  // whatever keeps them.
  EraseCalls calls() {
    EraseCalls c;
    c.begin = [this](EraseCalls::Begun done) {
      pending.push_back([this, done] {
        if (refuse_begin) return done(std::unexpected(*refuse_begin));
        auto s = summary;
        // The ten minutes count from the answer: with the starting clock of 1,000,000 the question
        // ends at 1,600,000.
        s.expiry_ms = now + 600000;
        done(s);
      });
    };
    c.erase = [this](std::uint64_t token, EraseCalls::Erased done) {
      erased.push_back(token);
      pending.push_back([this, done] {
        if (refuse_erase) return done(std::unexpected(*refuse_erase));
        done(EraseOutcome{{}, {}, true, {}});
      });
    };
    c.now = [this] { return now; };
    return c;
  }
  // Drains the queue, including answers that are queued while it runs. Each one is taken out
  // before it is called, so a callback that asks again can push to the deque without disturbing
  // the one being run.
  void answer() {
    while (!pending.empty()) {
      auto f = std::move(pending.front());
      pending.pop_front();
      f();
    }
  }
};

class EraseFlowTest : public ::testing::Test {
protected:
  // Some tests call this again to get a new workspace, error line and flow for each case. The fake
  // is the same object throughout: its clock, its list of erased tokens and its refusals carry
  // over from one case to the next.
  void SetUp() override {
    ws_ = std::make_unique<Workspace>(i18n::Language::English, std::make_unique<testing::FakeClock>(), korvane::desktop::ui::workspace_pages);
    ws_->set_in_window(true);
    fake_.summary.token = 77;
    fake_.summary.export_offered = true;
    // export_possible is left as it is by default, which is why the first dialog in these tests
    // also carries the paragraph about the locked export.
    fake_.summary.sync_note = true;
    errors_ = std::make_unique<SettingsErrorLine>(*ws_);
    flow_ = std::make_unique<EraseFlow>(*ws_, *errors_, fake_.calls());
  }
  // Begin, the answer, then Continue: the last question stands.
  void to_last_question() {
    // Answer 3 moves forward in both dialogs: Continue in the first, the erase itself in the
    // second. The assertions return from this helper alone, so a test goes on after a failure
    // here.
    flow_->begin();
    fake_.answer();
    ASSERT_TRUE(ws_->dialog());
    ws_->submit_dialog(3);
    ASSERT_TRUE(ws_->dialog());
    ASSERT_EQ(ws_->dialog()->title_key, "erase.confirm_title");
  }
  // The order of these members matters: the flow is destroyed first, then the error line and the
  // workspace it refers to, and last the fake that its calls point into.
  FakeErase fake_;
  std::unique_ptr<Workspace> ws_;
  std::unique_ptr<SettingsErrorLine> errors_;
  std::unique_ptr<EraseFlow> flow_;
};

TEST_F(EraseFlowTest, TwoDialogsLeadToTheOverlayAndItsReport) {
  // An old message is put in place first so that the check after begin() shows it being removed,
  // and not merely absent.
  errors_->set(std::string("an earlier failure"));
  flow_->begin();
  EXPECT_FALSE(errors_->text());  // cleared before the core answers
  EXPECT_EQ(ws_->wait_count(), 0u);     // and no wait
  fake_.answer();
  ASSERT_TRUE(ws_->dialog());
  EXPECT_EQ(ws_->dialog()->title_key, "erase.title");
  // The body is the paragraph list of the summary, each key translated and the paragraphs
  // separated by a blank line.
  EXPECT_EQ(ws_->dialog()->body, tr("erase.intro") + "\n\n" + tr("erase.export_first") + "\n\n" +
                                     tr("erase.export_locked") + "\n\n" + tr("erase.stays") + "\n\n" +
                                     tr("erase.sync_note"));
  // The export page is not in the program: its answer is there, dimmed.
  std::vector<bool> enabled;
  EXPECT_EQ(button_keys(*ws_, &enabled), (std::vector<std::string>{"action.cancel", "erase.export", "action.continue"}));
  EXPECT_EQ(enabled, (std::vector<bool>{true, false, true}));
  ws_->submit_dialog(1);  // a dimmed answer does nothing but close
  EXPECT_TRUE(fake_.erased.empty());

  flow_->begin();
  fake_.answer();
  ws_->submit_dialog(3);
  ASSERT_TRUE(ws_->dialog());
  EXPECT_EQ(ws_->dialog()->body, tr("erase.confirm_body"));
  // The destructive answer stands last in the row and has the danger style; both are what the user
  // sees as the warning.
  const auto confirm = ws_->dialog_buttons_q().back().toMap();
  EXPECT_EQ(confirm.value("key").toString(), "erase.confirm");
  EXPECT_EQ(confirm.value("style").toString(), "danger");
  // The settings are opened while the question stands, so the checks below can show that the
  // overlay takes their place once the erase is confirmed.
  ws_->open_settings(0);
  ws_->submit_dialog(3);
  // Nothing has been answered yet at this point: the token of the summary has been handed on and
  // the overlay is up while the erase is still running.
  EXPECT_EQ(fake_.erased, std::vector<std::uint64_t>{77});
  EXPECT_EQ(ws_->page(), "erase");
  EXPECT_TRUE(flow_->running());
  EXPECT_FALSE(ws_->settings_shown());
  EXPECT_FALSE(ws_->dialog());
  fake_.answer();
  EXPECT_TRUE(flow_->done());
  EXPECT_TRUE(flow_->clean());
  // The overlay stays after the answer, because the report is read on it.
  EXPECT_EQ(ws_->page(), "erase");
  EXPECT_EQ(flow_->lines(), QStringList{QString::fromStdString(tr("erase.done"))});
  flow_->begin();  // nothing starts again
  EXPECT_TRUE(fake_.pending.empty());
}

// With neither an export nor a sync note the middle button is left out altogether, unlike the
// dimmed one shown when an export is offered.
TEST_F(EraseFlowTest, WithoutAVaultTheFirstDialogHasTwoAnswers) {
  fake_.summary.export_offered = false;
  fake_.summary.sync_note = false;
  flow_->begin();
  fake_.answer();
  EXPECT_EQ(button_keys(*ws_), (std::vector<std::string>{"action.cancel", "action.continue"}));
}

TEST_F(EraseFlowTest, AQuestionAnsweredTooCloseToItsEndIsExpiredAndCallsNothing) {
  struct Case {
    std::int64_t before_end;
    // The limit is five seconds before the end, inclusive. In the first case the question ends at
    // 1,600,000: answered at 1,595,000 it is refused, and one millisecond earlier it would run.
    // The case that runs has to come last, since the fake keeps its erased tokens across SetUp()
    // and a later case expecting none would count this one.
    bool runs;
  } cases[] = {{5000, false}, {0, false}, {-1, false}, {5001, true}};
  for (const auto& c : cases) {
    SetUp();
    to_last_question();
    // The clock has not moved since begin was answered, so this equals the expiry in the summary.
    // It is worked out anew for each case because the previous one left the clock changed.
    const std::int64_t end = fake_.now + 600000;
    fake_.now = end - c.before_end;
    ws_->submit_dialog(3);
    EXPECT_EQ(fake_.erased.size(), c.runs ? 1u : 0u) << c.before_end;
    EXPECT_EQ(ws_->page() == "erase", c.runs) << c.before_end;
    if (!c.runs) {
      // The expired text is set by the flow itself; the core was not asked.
      EXPECT_EQ(errors_->text(), tr("erase.expired")) << c.before_end;
    }
  }
}

TEST_F(EraseFlowTest, RefusalsLandInTheSettingsErrorLine) {
  struct Case {
    ErrorCode code;
    bool expired;
  } cases[] = {{ErrorCode::invalid_input, true}, {ErrorCode::timeout, true}, {ErrorCode::local_io, false}};
  for (const auto& c : cases) {
    SetUp();
    fake_.refuse_erase = CodedError::core(c.code);
    to_last_question();
    ws_->submit_dialog(3);
    fake_.answer();
    EXPECT_FALSE(flow_->done());
    EXPECT_FALSE(flow_->running());
    // A refused erase has to give the overlay up again, otherwise the user would be left on a page
    // that neither runs nor reports.
    EXPECT_NE(ws_->page(), "erase");
    ASSERT_TRUE(errors_->text());
    EXPECT_EQ(*errors_->text() == tr("erase.expired"), c.expired) << *errors_->text();
  }
  SetUp();
  // The refusal set for the erase is still in the fake, but a refused begin opens no dialog and so
  // never gets that far.
  fake_.refuse_begin = CodedError::core(ErrorCode::cancelled);
  flow_->begin();
  fake_.answer();
  EXPECT_FALSE(ws_->dialog());
  EXPECT_TRUE(errors_->text());
}

// One line for both: the lock screen's erase view shows the General page's
// refusal, the General page the erase's, and entering the settings clears it.
TEST_F(EraseFlowTest, TheGeneralPageAndTheEraseShareOneErrorLine) {
  ws_->set_vault_open(true);
  GeneralCalls calls;
  calls.load = [](GeneralCalls::Done d) { d(GeneralValues{}); };
  // This fake answers inside the call, so the refusal is on the error line as soon as
  // set_show_hidden returns and no answer() is needed for it.
  calls.set_show_hidden = [](bool, GeneralCalls::Done d) { d(std::unexpected(CodedError::core(ErrorCode::local_io))); };
  GeneralSettingsPage page(*ws_, *errors_, std::move(calls), i18n::Language::English);
  fake_.refuse_begin = CodedError::core(ErrorCode::cancelled);
  flow_->begin();
  fake_.answer();
  ASSERT_FALSE(flow_->error().isEmpty());
  EXPECT_EQ(page.error(), flow_->error());
  ws_->open_settings(0);
  EXPECT_TRUE(page.error().isEmpty());
  EXPECT_TRUE(flow_->error().isEmpty());
  page.set_show_hidden(true);
  ASSERT_FALSE(page.error().isEmpty());
  EXPECT_EQ(flow_->error(), page.error());
  // The erase's next try clears the General page's refusal with its own start.
  fake_.refuse_begin.reset();
  // No answer is delivered after this, so the line is cleared by begin() itself and not by its
  // result.
  flow_->begin();
  EXPECT_TRUE(page.error().isEmpty());
}

// ---- the whole erase on the real core runtime, with the real keyring

class EraseThroughTheCore : public testing::CoreFixture {
protected:
  // The bus is started and its environment set before a test makes a Keyring, so that the code
  // under test and secret-tool talk to the same private keyring and not to the user's own.
  void SetUp() override {
    KORVANE_REQUIRE_PEER(testsupport::DbusSession::available() && testsupport::find_program("secret-tool"),
                         "dbus-daemon, gnome-keyring-daemon, secret-tool");
    CoreFixture::SetUp();
    session_ = std::make_unique<testsupport::DbusSession>();
    env_ = std::make_unique<testsupport::ScopedEnv>(session_->env());
    ws_->set_in_window(true);
  }
  // Asks through a separate program, so the result does not depend on the keyring code under test.
  // A missing entry comes back as an empty string; the exit status is not looked at.
  std::string lookup(const std::string& name) {
    auto r = testsupport::run_stdout({"secret-tool", "lookup", "application", "korvane", "key", name}, std::nullopt,
                                     session_->env());
    return r.output;
  }
  // Declared before env_, so the bus is still there when the environment set for it is dropped.
  std::unique_ptr<testsupport::DbusSession> session_;
  std::unique_ptr<testsupport::ScopedEnv> env_;
};

// The same word that lookup() is compared with when an entry is expected to be there.
SecretBytes secret() {
  const std::string s = "secret";
  return SecretBytes(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

// The stream is a temporary, so the text is flushed and the file closed by the end of the
// statement.
void write(const fs::path& p, const std::string& text = "x") {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

// Binding creates the socket's file, which closing the descriptor does not remove: when the path
// is gone after the erase, something unlinked it. The caller keeps the descriptor, so the socket
// is still held during the erase. The path must fit into sun_path with its terminating zero, since
// snprintf cuts a longer one.
UniqueFd bound_socket(const fs::path& p) {
  fs::create_directories(p.parent_path());
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", p.c_str());
  EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0) << p;
  return fd;
}

TEST_F(EraseThroughTheCore, TheFoldersAndTheVaultsKeyringEntriesGoAndNothingElse) {
  testsupport::TempDir tmp("kv-erase");
  // If the temporary path itself counted as carrying the product's name, plain-cache below it
  // could no longer stand for a folder without the name.
  ASSERT_FALSE(local_erase::names_korvane(tmp.path())) << tmp.path();
  // The config folder is in capitals on purpose to the check below: it is expected to go just like
  // the lower-case ones.
  const fs::path data = tmp / "share" / "korvane", cache = tmp / "cache" / "korvane", config = tmp / "config" / "KORVANE";
  const fs::path run = tmp / "run" / "korvane", plain = tmp / "plain-cache";
  const fs::path outside = tmp / "outside";
  // Three kinds of vault: id has a folder under its own name, retired has one ending in .bak, and
  // stranger has a keyring entry but no folder here. The entries of the first two must go and the
  // stranger's must stay.
  const auto id = RecordId::make(), stranger = RecordId::make(), retired = RecordId::make();
  write(data / "vault" / id.to_string() / "state.bin", "sealed");
  // The vault a join set aside keeps its own keyring entries until the erase.
  write(data / "vault" / (retired.to_string() + ".bak") / "state.bin", "sealed");
  write(data / "vault" / "not-a-vault" / "x");
  write(outside / "keep.txt", "theirs");
  // One link to a folder and one to a file, both leading out of the tree. An erase that followed
  // them would take keep.txt with it.
  fs::create_directory_symlink(outside, data / "link-out");
  fs::create_directories(cache / "deep");
  fs::create_symlink(outside / "keep.txt", cache / "deep" / "file-link");
  write(config / "shortcuts.json", "{}");
  write(plain / "kept.txt");
  write(run / "tmp" / "scratch");
  // This socket lies inside a folder that is erased whole, while instance.sock is named to the
  // erase by its own path. Both are held open until the test ends.
  auto cache_sock = bound_socket(cache / "agent.sock");
  auto instance = bound_socket(run / "instance.sock");
  write(run / "other.sock", "a file where a socket was");

  for (const auto& name : {keyring::vault_key_entry(id.to_string()), keyring::webdav_entry(id.to_string()),
                           keyring::vault_key_entry(stranger.to_string()), keyring::vault_key_entry(retired.to_string()),
                           keyring::webdav_entry(retired.to_string())})
    ASSERT_TRUE(keyring::Keyring::store_now(name, secret(), false));
  // Shows that storing and looking up reach the same keyring; without it the empty results after
  // the erase would prove nothing.
  ASSERT_EQ(lookup(keyring::webdav_entry(id.to_string())), "secret");

  core_->config.data_dir = data;
  core_->config.cache_dir = cache;
  core_->config.config_dir = config.string();
  // The core's own runtime folder is a subfolder here. The folder above it is known to the erase
  // through the paths handed over with the calls below.
  core_->config.runtime_dir = run / "tmp";
  core_->platform.keyring = std::make_shared<keyring::Keyring>();
  SettingsErrorLine errors(*ws_);
  EraseFlow flow(*ws_, errors, bridge_erase_calls(*bridge_, [&] {
                   bridge::erase::RuntimePaths p;
                   // One real socket, one regular file and one path that does not exist: the first
                   // goes, the second stays, and the missing one must not be reported as left
                   // behind.
                   p.sockets = {run / "instance.sock", run / "other.sock", run / "gone.sock"};
                   p.folders = {run, plain};
                   return p;
                 }));
  flow.begin();
  // Waiting for an error as well ends the wait at once when begin is refused, and the next
  // assertion prints its text.
  ASSERT_TRUE(pump_until([&] { return ws_->dialog().has_value() || errors.text(); }));
  ASSERT_TRUE(ws_->dialog()) << errors.text().value_or("");
  // A vault lies here, not open in this core: its export needs an unlock.
  EXPECT_NE(ws_->dialog()->body.find(tr("erase.export_locked")), std::string::npos);
  ws_->submit_dialog(3);
  ws_->submit_dialog(3);
  ASSERT_TRUE(flow.running());
  ASSERT_TRUE(pump_until([&] { return flow.done() || errors.text(); }, std::chrono::seconds(30)));
  ASSERT_TRUE(flow.done()) << errors.text().value_or("");

  // other.sock (a file) kept the runtime folder; neither is reported.
  EXPECT_EQ(flow.lines(), QStringList{QString::fromStdString(tr("erase.done"))});
  // symlink_status does not follow links, so a link left dangling at one of these paths would
  // still count as there.
  for (const auto& gone : {data, cache, config, run / "tmp", run / "instance.sock"})
    EXPECT_FALSE(fs::exists(fs::symlink_status(gone))) << gone;
  EXPECT_TRUE(fs::exists(run / "other.sock"));
  EXPECT_TRUE(fs::exists(plain / "kept.txt"));
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));  // the links went, not what they pointed at
  EXPECT_EQ(lookup(keyring::vault_key_entry(id.to_string())), "");
  EXPECT_EQ(lookup(keyring::webdav_entry(id.to_string())), "");
  EXPECT_EQ(lookup(keyring::vault_key_entry(retired.to_string())), "");
  EXPECT_EQ(lookup(keyring::webdav_entry(retired.to_string())), "");
  EXPECT_EQ(lookup(keyring::vault_key_entry(stranger.to_string())), "secret");  // not a vault of this computer

  // The token went with its one use, and the core is down: a second round is refused.
  auto again = bridge_->call([](std::shared_ptr<bridge::CoreState> core, Cancel) {
    return bridge::erase::begin(std::move(core));
  });
  std::optional<Result<EraseSummary>> second;
  again.async_result(asio::bind_executor(bridge::ui_executor(), [&](Result<EraseSummary> r) { second = std::move(r); }));
  ASSERT_TRUE(pump_until([&] { return second.has_value(); }));
  ASSERT_FALSE(*second);
  EXPECT_EQ(second->error().code, ErrorCode::cancelled);
}

// A second home of this account joined the same vault on this keyring: its
// copy opens by the same entries, so this home's erase leaves them in place
// (and says nothing is left of its own).
TEST_F(EraseThroughTheCore, EntriesAnotherCopyOfTheVaultStillUsesStay) {
  testsupport::TempDir tmp("kv-erase");
  const fs::path data = tmp / "share" / "korvane";
  const auto id = RecordId::make();
  write(data / "vault" / id.to_string() / "state.bin", "sealed");
  // The entries exist once on the shared keyring, however many homes use them; the count added
  // below is what tells the erase that another copy still needs them.
  for (const auto& name : {keyring::vault_key_entry(id.to_string()), keyring::webdav_entry(id.to_string())})
    ASSERT_TRUE(keyring::Keyring::store_now(name, secret(), false));
  // Counted as the second home's join counts it.
  keyring::Keyring ring;
  auto rt = async::core_runtime();
  ASSERT_TRUE(rt);
  // The coroutine runs on the core runtime's threads while this one blocks in get(), so the count
  // is stored before the erase begins and ring outlives its use.
  auto counted = asio::co_spawn((*rt)->executor(), core::boot::add_vault_key_copy(ring, id.to_string()), asio::use_future);
  ASSERT_TRUE(counted.get());

  core_->config.data_dir = data;
  core_->config.cache_dir = tmp / "cache" / "korvane";
  core_->config.config_dir = (tmp / "config" / "korvane").string();
  core_->platform.keyring = std::make_shared<keyring::Keyring>();
  SettingsErrorLine errors(*ws_);
  // No sockets and no runtime folders are handed over, which leaves the data, cache and config
  // folders and the keyring to the erase.
  EraseFlow flow(*ws_, errors, bridge_erase_calls(*bridge_, [] { return bridge::erase::RuntimePaths{}; }));
  flow.begin();
  ASSERT_TRUE(pump_until([&] { return ws_->dialog().has_value() || errors.text(); }));
  ASSERT_TRUE(ws_->dialog()) << errors.text().value_or("");
  ws_->submit_dialog(3);
  ws_->submit_dialog(3);
  ASSERT_TRUE(pump_until([&] { return flow.done() || errors.text(); }, std::chrono::seconds(30)));
  ASSERT_TRUE(flow.done()) << errors.text().value_or("");
  EXPECT_EQ(flow.lines(), QStringList{QString::fromStdString(tr("erase.done"))});
  EXPECT_FALSE(fs::exists(data));
  EXPECT_EQ(lookup(keyring::vault_key_entry(id.to_string())), "secret") << "the other copy was locked out";
  EXPECT_EQ(lookup(keyring::webdav_entry(id.to_string())), "secret");
  // The other copy is the last one now: its own erase takes the entries.
  EXPECT_EQ(lookup(core::boot::vault_key_copies_entry(id.to_string())), "");
}

TEST_F(EraseThroughTheCore, AReusedOrWrongTokenRemovesNothing) {
  testsupport::TempDir tmp("kv-erase");
  const fs::path data = tmp / "share" / "korvane";
  write(data / "vault" / "x");
  core_->config.data_dir = data;
  core_->config.cache_dir = tmp / "cache" / "korvane";
  core_->config.config_dir = (tmp / "config" / "korvane").string();
  // Turns a bridge call into a plain return value: the answer arrives on the UI executor, which
  // pump_until keeps turning until out is filled. The handler refers to out on this stack, so the
  // wait has to come before the return.
  auto call = [&](auto work) {
    auto task = bridge_->call(std::move(work));
    using R = typename decltype(task)::value_type;
    std::optional<R> out;
    task.async_result(asio::bind_executor(bridge::ui_executor(), [&](R r) { out = std::move(r); }));
    EXPECT_TRUE(pump_until([&] { return out.has_value(); }));
    return std::move(*out);
  };
  auto begun = call([](std::shared_ptr<bridge::CoreState> core, Cancel) { return bridge::erase::begin(core); });
  ASSERT_TRUE(begun);
  EXPECT_FALSE(begun->export_offered);  // no vault folder with an id
  // With a begun token of 41, say, these are 42 and 0. Neither may remove anything nor use up the
  // real token, which is still accepted afterwards.
  for (std::uint64_t token : {begun->token + 1, std::uint64_t(0)}) {
    auto r = call([token](std::shared_ptr<bridge::CoreState> core, Cancel) {
      return bridge::erase::erase_local_data(core, token, {});
    });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::invalid_input);
  }
  EXPECT_TRUE(fs::exists(data / "vault" / "x"));
  // The refusal has to come before the core is taken down, or a wrong token would end the session
  // without erasing anything.
  EXPECT_FALSE(core_->shut_down.load());
  auto first = call([t = begun->token](std::shared_ptr<bridge::CoreState> core, Cancel) {
    return bridge::erase::erase_local_data(core, t, {});
  });
  ASSERT_TRUE(first);
  // The same token a second time is refused as invalid input, although the first erase succeeded
  // with it.
  auto reused = call([t = begun->token](std::shared_ptr<bridge::CoreState> core, Cancel) {
    return bridge::erase::erase_local_data(core, t, {});
  });
  ASSERT_FALSE(reused);
  EXPECT_EQ(reused.error().code, ErrorCode::invalid_input);
}

}  // namespace
}  // namespace korvane::desktop::workspace::settings
