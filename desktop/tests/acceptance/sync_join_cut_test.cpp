// A join by the recovery words stopped by SIGKILL at each of its steps on
// disk, as a crash or a power cut stops it: strace, attached to the running
// program's core threads, kills it at the file operation that makes the step. The next start
// opens one vault. While the joined copy was not complete that is the
// previous vault, and a join tried again goes through; once the copy was in
// place it is the joined vault, still syncing with the folder, and the
// previous one lies under its backup name.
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
      const auto target = root / cut.path(old_id, new_id);
      const fs::path log = home->path() / "strace.log";
      ts::Process::Options o;
      o.stdout_path = log;
      o.dies_with_starter = true;
      // Only the core's threads, where the vault's files are written: the
      // window's own threads run untraced, at their speed.
      const auto threads = core_threads(b.pid());
      ASSERT_FALSE(threads.empty());
      std::vector<std::string> argv{strace_->string(), "-P", target.string(), "-e", "trace=" + cut.calls,
                                    "-e", "inject=" + cut.calls + ":signal=KILL"};
      for (int tid : threads) argv.insert(argv.end(), {"-p", std::to_string(tid)});
      ts::Process tracer(argv, o);
      ASSERT_TRUE(ts::wait_until([&] { return count_of(ts::read_file(log), " attached") == threads.size(); }, 20s, 20ms))
          << ts::read_file(log);
      ASSERT_TRUE(click_on_page(b, "sync-join-submit", "sync-settings")) << b.report();
      ASSERT_TRUE(ts::wait_until([&] { return !b.running(); }, 90s, 50ms)) << "not killed at " << target << "\n"
                                                                            << ts::read_file(log) << b.report();
      (void)tracer.wait(10s);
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
      // The join goes through when tried again: the folder the previous
      // vault kept as its target (sync stays off there, the vault on it is
      // another) connected once more.
      if (page->shown("sync-target")) {
        ASSERT_TRUE(click_on_page(again, "sync-change-target", "sync-settings")) << again.report();
        ASSERT_TRUE(again.wait([&](const Look& l) { return l.text("sync-folder-path-input") == share.path().string(); },
                               "the form with the folder"))
            << again.report();
        ASSERT_TRUE(click_on_page(again, "sync-connect", "sync-settings")) << again.report();
      } else if (!page->shown("sync-join")) {
        ASSERT_TRUE(send_folder(again, share.path())) << again.report();
      }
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

// Two suites, each within a suite's time: the cuts before the joined copy is
// complete, and after.
class SyncJoinCutEarly : public JoinCut {};
class SyncJoinCutLate : public JoinCut {};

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

}  // namespace
}  // namespace korvane::acceptance
