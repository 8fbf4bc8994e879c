// A join by the recovery words stopped by SIGKILL at each of its steps on
// disk, as a crash or a power cut stops it: strace, attached to the running
// program's core threads, kills it at the file operation that makes the step. The next start
// opens one vault. While the joined copy was not complete that is the
// previous vault, whose page offers the join of the vault on the target again,
// and the join goes through; once the copy was in place it is the joined
// vault, still syncing with the target, and the previous one lies under its
// backup name.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "desktop/tests/acceptance/desk.h"
#include "desktop/tests/acceptance/security_steps.h"
#include "desktop/tests/acceptance/sync_steps.h"

namespace korvane::acceptance {
namespace {

// The folder names of a vault root, sorted ("joining", backups and all).
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// The one vault folder of a home (its name is the vault's id).
std::string vault_of(const Home& h) {
  for (const auto& n : names_in(data_dir_of(h) / "vault"))
    if (n.size() == 36 && n.find('.') == std::string::npos) return n;
  return {};
}

bool has(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

std::string listed(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += n + " ";
  return out;
}

// The threads of the core's runtime and its pool in a process.
std::vector<int> core_threads(int pid) {
  std::vector<int> out;
  std::error_code ec;
  for (const auto& t : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::string comm = ts::read_file(t.path() / "comm");
    if (comm.starts_with("korvane-rt-")) out.push_back(std::stoi(t.path().filename().string()));
  }
  return out;
}

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Where the join is cut: the file operations strace kills the program at,
// and the path (in the vault root) they name (strace matches a rename by its
// first path, a renameat2 by either).
struct Cut {
  std::string step;
  std::string calls;  // the syscalls that make the step
  std::function<std::string(const std::string& old_id, const std::string& new_id)> path;
  bool joined;  // the joined copy was complete
};

const std::string kRenames = "rename,renameat,renameat2";
const std::string kUnlinks = "unlink,unlinkat";

class JoinCut : public ::testing::Test {
protected:
  void SetUp() override {
    KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
    strace_ = ts::find_program("strace");
    KORVANE_REQUIRE_PEER(strace_.has_value(), "strace");
  }

  // strace attached to the program's core threads, where the vault's files
  // are written (the window's own threads run untraced, at their speed),
  // kills it at the first of `calls` that names `target`; then the join is
  // sent and the program ends there.
  ::testing::AssertionResult submit_killed_at(Program& b, const fs::path& target, const std::string& calls,
                                              const fs::path& log) {
    ts::Process::Options o;
    o.stdout_path = log;
    o.dies_with_starter = true;
    const auto threads = core_threads(b.pid());
    if (threads.empty()) return ::testing::AssertionFailure() << "no core threads";
    std::vector<std::string> argv{strace_->string(), "-P", target.string(), "-e", "trace=" + calls,
                                  "-e", "inject=" + calls + ":signal=KILL"};
    for (int tid : threads) argv.insert(argv.end(), {"-p", std::to_string(tid)});
    ts::Process tracer(argv, o);
    if (!ts::wait_until([&] { return count_of(ts::read_file(log), " attached") == threads.size(); }, 20s, 20ms))
      return ::testing::AssertionFailure() << ts::read_file(log);
    if (!click_on_page(b, "sync-join-submit", "sync-settings")) return ::testing::AssertionFailure() << b.report();
    if (!ts::wait_until([&] { return !b.running(); }, 90s, 50ms))
      return ::testing::AssertionFailure() << "not killed at " << target << "\n" << ts::read_file(log) << b.report();
    (void)tracer.wait(10s);
    return ::testing::AssertionSuccess();
  }

  // A fresh home on the first home's folder, its join cut at `cut`; then the
  // next start and what it opened.
  void cut_and_start_again(const Cut& cut) {
    SCOPED_TRACE(cut.step);
    auto home = std::make_shared<Home>();
    const fs::path root = data_dir_of(*home) / "vault";
    std::string old_id;
    {
      Program b(World::get(), "cut-" + cut.step, {.home = home});
      ASSERT_TRUE(open_settings_sync(b)) << b.report();
      old_id = vault_of(*home);
      ASSERT_FALSE(old_id.empty()) << listed(names_in(root));
      ASSERT_TRUE(send_folder(b, share.path())) << b.report();
      ASSERT_TRUE(type_join_words(b, phrase)) << b.report();
      // Attached before the click, killing at the step's own call.
      ASSERT_TRUE(submit_killed_at(b, root / cut.path(old_id, new_id), cut.calls, home->path() / "strace.log"));
    }
    const auto cut_names = names_in(root);
    EXPECT_EQ(has(cut_names, new_id), cut.joined) << listed(cut_names);
    // The start after the cut: one vault, opened without a question.
    Program again(World::get(), "cut-" + cut.step + "-again", {.home = home});
    ASSERT_TRUE(opens_joined(again)) << listed(cut_names) << again.report();
    const auto names = names_in(root);
    EXPECT_FALSE(has(names, "joining")) << listed(names);
    EXPECT_FALSE(has(names, "joining.tmp")) << listed(names);
    auto page = open_settings_sync(again);
    ASSERT_TRUE(page) << again.report();
    if (cut.joined) {
      EXPECT_TRUE(has(names, new_id)) << listed(names);
      EXPECT_FALSE(has(names, old_id)) << listed(names);
      EXPECT_TRUE(has(names, old_id + ".bak")) << listed(names);
      // The joined copy keeps its target: it syncs at once, both devices listed.
      ASSERT_TRUE(click_on_page(again, "sync-now", "sync-settings")) << again.report();
      auto synced = again.wait([](const Look& l) {
        return l.text("sync-target-state").starts_with("Last synced") && l.shown("sync-device-1") && !l.shown("wait-layer");
      }, "the joined copy synced", 60s);
      ASSERT_TRUE(synced) << again.report();
      EXPECT_EQ(synced->text("sync-target-location"), share.path().string());
      EXPECT_TRUE(synced->text("sync-error").empty()) << synced->text("sync-error");
    } else {
      EXPECT_TRUE(has(names, old_id)) << listed(names);
      EXPECT_FALSE(has(names, new_id)) << listed(names);
      // The folder stays the target, and the join of the vault on it comes
      // back by itself: tried again, it goes through.
      ASSERT_TRUE(join_by_words(again, phrase)) << again.report();
      auto joined = again.wait([](const Look& l) {
        return l.text("sync-message") == "This device has joined your vault." && l.shown("sync-device-1");
      }, "joined on the second try", 90s);
      ASSERT_TRUE(joined) << again.report();
      const auto after = names_in(root);
      EXPECT_TRUE(has(after, new_id) && has(after, old_id + ".bak") && !has(after, old_id)) << listed(after);
    }
    EXPECT_EQ(again.quit(), 0);
  }

  void first_home() {
    ASSERT_TRUE(first_home_syncs(home_a, "cut-a", share.path(), phrase));
    new_id = vault_of(*home_a);
    ASSERT_FALSE(new_id.empty());
  }

  std::optional<fs::path> strace_;
  ts::TempDir share{"korvane-sync-share"};
  std::shared_ptr<Home> home_a = std::make_shared<Home>();
  std::string phrase, new_id;
};

// Three suites, each within a suite's time: the cuts before the joined copy
// is complete, and after, on a folder; and one at the start over WebDAV.
class SyncJoinCutEarly : public JoinCut {};
class SyncJoinCutLate : public JoinCut {};
class SyncJoinCutWebDav : public JoinCut {};

// Cut before the joined copy is complete: the marker being put in place, the
// joined copy being moved into place.
TEST_F(SyncJoinCutEarly, BeforeTheJoinedCopyIsCompleteThePreviousVaultOpensAndTheJoinGoesThroughAgain) {
  first_home();
  if (HasFatalFailure()) return;
  cut_and_start_again({"marker", kRenames, [](const std::string&, const std::string&) { return std::string("joining.tmp"); },
                       false});
  cut_and_start_again({"copy", kRenames, [](const std::string&, const std::string& n) { return n; }, false});
}

// Cut once the joined copy is complete: the previous vault being set aside,
// the marker being removed.
TEST_F(SyncJoinCutLate, AfterTheJoinedCopyIsCompleteTheJoinedVaultOpens) {
  first_home();
  if (HasFatalFailure()) return;
  cut_and_start_again({"aside", kRenames, [](const std::string& o, const std::string&) { return o; }, true});
  cut_and_start_again({"unmarked", kUnlinks, [](const std::string&, const std::string&) { return std::string("joining"); },
                       true});
}

// Over WebDAV, cut at its first rename: the next start offers the join of
// the vault on the share again by itself, its page not left saying "Syncing
// now…"; the panel left, the state line says what this device is to the
// share; the same share connected again asks about no certificate trusted
// before, and the join then goes through.
TEST_F(SyncJoinCutWebDav, CutAtItsStartTheJoinComesBackAndTheSameShareIsNotTrustedTwice) {
  KORVANE_REQUIRE_PEER(ts::WebDavServer::available(), "apache2, htpasswd and openssl as root");
  ts::WebDavOptions o;
  o.https = true;
  ts::WebDavServer server(o);
  {
    Program a(World::get(), "cut-dav-a", {.home = home_a});
    auto words = confirmed_phrase(a);
    ASSERT_TRUE(words) << a.report();
    phrase = *words;
    ASSERT_TRUE(open_sync(a)) << a.report();
    ASSERT_TRUE(connect_webdav(a, server)) << a.report();
    ASSERT_TRUE(a.wait([](const Look& l) { return l.text("sync-message") == "Sync is set up."; }, "set up", 60s))
        << a.report() << server.log();
    EXPECT_EQ(a.quit(), 0);
  }
  auto home = std::make_shared<Home>();
  const fs::path root = data_dir_of(*home) / "vault";
  std::string old_id;
  {
    Program b(World::get(), "cut-dav-b", {.home = home});
    ASSERT_TRUE(open_settings_sync(b)) << b.report();
    old_id = vault_of(*home);
    ASSERT_TRUE(connect_webdav(b, server)) << b.report();
    ASSERT_TRUE(type_join_words(b, phrase)) << b.report();
    ASSERT_TRUE(submit_killed_at(b, root / "joining.tmp", kRenames, home->path() / "strace.log"));
  }
  ASSERT_EQ(vault_of(*home), old_id) << listed(names_in(root));

  Program again(World::get(), "cut-dav-b-again", {.home = home});
  ASSERT_TRUE(opens_joined(again)) << again.report();
  ASSERT_TRUE(open_settings_sync(again)) << again.report();
  auto offered = again.wait([](const Look& l) { return l.shown("sync-join-secret-input") && !l.shown("wait-layer"); },
                            "the join offered again", 60s);
  ASSERT_TRUE(offered) << again.report();
  EXPECT_FALSE(offered->shown("sync-target"));
  EXPECT_EQ(offered->text("sync-error"), "");
  again.screenshot("sync-cut-join-offered-again");

  // Left: the share, and what this device is to it.
  ASSERT_TRUE(click_on_page(again, "sync-join-cancel", "sync-settings")) << again.report();
  auto left = again.wait([](const Look& l) {
    return l.text("sync-target-state") == "This device has not joined the vault on this storage yet." &&
           !l.shown("wait-layer");
  }, "what this device is to the share", 30s);
  ASSERT_TRUE(left) << again.report();
  EXPECT_EQ(left->text("sync-target-location"), server.url());
  again.screenshot("sync-cut-not-joined");
  ASSERT_TRUE(click_on_page(again, "sync-change-target", "sync-settings")) << again.report();
  ASSERT_TRUE(again.wait([&](const Look& l) { return l.text("sync-address-input") == server.url(); }, "the form with the share"))
      << again.report();
  ASSERT_TRUE(click_on_page(again, "sync-connect", "sync-settings")) << again.report();
  auto back = again.wait([](const Look& l) {
    return (l.shown("sync-join-secret-input") || l.shown("sync-trust")) && !l.shown("wait-layer");
  }, "the join, or a question", 60s);
  ASSERT_TRUE(back) << again.report();
  EXPECT_FALSE(back->shown("sync-trust")) << "the certificate trusted before was asked about again";
  ASSERT_TRUE(join_by_words(again, phrase)) << again.report();
  auto joined = again.wait([](const Look& l) {
    return l.text("sync-message") == "This device has joined your vault." && l.shown("sync-device-1");
  }, "joined on the second try", 90s);
  ASSERT_TRUE(joined) << again.report();
  const auto after = names_in(root);
  EXPECT_TRUE(has(after, old_id + ".bak") && !has(after, old_id)) << listed(after);
  EXPECT_EQ(again.quit(), 0);
}

}  // namespace
}  // namespace korvane::acceptance
