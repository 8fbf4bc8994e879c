// Transfer jobs against OpenSSH's sftp-server over pipes: outcomes for each
// conflict choice, the journal written to the end (done after the commit,
// cancelled, waiting for the connection) and collected when finished, a
// server killed in the middle and the job resumed from its journal on a new
// client, and folders with nothing left behind.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <fcntl.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <set>

#include <gtest/gtest.h>

#include "core/session/transfer_journal/scan.h"
#include "core/session/upload/held_journal.h"
#include "core/session/upload/job_common.h"
#include "core/session/upload/jobs.h"
#include "sftp/proto/tests/sftp_server.h"
#include "ssh/proto/tests/client_util.h"
#include "testsupport/testsupport.h"

namespace korvane::core::session::upload {
namespace {

using sftp::browser::RemotePath;
using transfer_journal::JobState;
using Mode = JobOutcome::Mode;

// gtest's ASSERT macros leave with a plain return, which a coroutine may not contain, so this one
// records the failure and uses co_return. It ends just the coroutine: the test body goes on after
// run(), so results carried out of the coroutine need a check of their own there.
#define CO_ASSERT(cond)                     \
  do {                                      \
    if (!(cond)) {                          \
      ADD_FAILURE() << "assertion: " #cond; \
      co_return;                            \
    }                                       \
  } while (0)

// The literal has to parse, since the result is dereferenced unchecked. Jobs, resumes and
// hand-made journals share this id, because a resume under a different host is refused.
const RecordId kHost = *RecordId::parse("01890a5d-ac96-774b-bcce-b302099a8058");

// The stream is a temporary, destroyed at the end of the statement, so the bytes are written out
// and the file closed before the next step looks at it. An existing file is truncated and
// rewritten in place. The parent folder must exist already.
void write_file(const std::filesystem::path& p, std::string_view s) { std::ofstream(p, std::ios::binary) << s; }
// A missing file reads as an empty string, the same as an empty file, so a check for existence has
// to go through the directory listing instead.
std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
// Lists direct children only, folders included. Directory order is unspecified, so the names are
// sorted to compare with a literal list. A missing folder gives an empty list too, which lets a
// test ask for "no journals" whether or not the folder was ever made.
std::vector<std::string> names_in(const std::filesystem::path& d) {
  std::vector<std::string> out;
  if (!std::filesystem::exists(d)) return out;
  for (const auto& e : std::filesystem::directory_iterator(d)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}
// Bytes from a fixed seed, so two calls with the same length agree and a short result is a prefix
// of a longer one. Files that must be told apart therefore get different lengths. Unsigned
// arithmetic wraps modulo 2^32 and the top byte is kept: the first state is 3554416254, which
// gives 211 (0xD3) as the first byte.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  std::uint32_t x = 12345;
  for (auto& c : s) c = char((x = x * 1103515245u + 12345u) >> 24);
  return s;
}
RemotePath rp(const std::filesystem::path& p) { return *RemotePath::parse(p.string()); }

// The three roots stand in for the application's data folder, the server's disk and the user's
// disk. They are built from tmp, and members are initialised in the order they are declared, so
// tmp has to stay first.
struct Env {
  testsupport::TempDir tmp{"korvane-jobs"};
  std::filesystem::path data = tmp / "data", remote = tmp / "remote", local = tmp / "local";
  Env() {
    for (const auto& d : {data, remote, local}) std::filesystem::create_directories(d);
  }
  // Builds a new context for one job. With the host set the job keeps a journal below data; a test
  // that wants none, or a foreign host, changes the field afterwards. Tests that watch or cancel a
  // job take control from the context they pass in, not from a second call.
  JobContext ctx(ConflictChoice c = ConflictChoice::ask) const {
    JobContext x;
    x.data_dir = data;
    x.host = kHost;
    x.choice = make_choice(c);
    return x;
  }
  std::vector<std::string> journals() const { return names_in(data / "transfers"); }
};

// A transfer client on a fresh sftp-server; `pid` lets a test kill it.
asio::awaitable<std::shared_ptr<TransferClient>> client_on(asio::io_context& io, int* pid = nullptr) {
  // The pid is filled in while the server is being started, so a caller may read it once client_on
  // has been awaited, not before.
  auto stream = sftp::proto::testing::sftp_server_stream(io.get_executor(), false, pid);
  auto b = co_await sftp::browser::Browser::open(std::move(stream), std::chrono::seconds(10), false);
  auto c = std::make_shared<TransferClient>();
  // A failed open leaves browser null instead of failing here, which is why callers check it
  // before they start a job.
  if (b) c->browser = std::move(*b);
  // A journal item is bound to the peer value of its server. Giving each client the same bytes
  // makes separate server processes count as one server, so a job cut on one can resume on the
  // next. Tests that need a foreign server overwrite the value.
  c->peer.fill(7);
  co_return c;
}

// The file work runs on the core's blocking pool, whose threads still hold a
// copy of io's executors a moment after handing the coroutine back; run_io
// waits for them before io goes.
constexpr auto& run = ssh::proto::testing::run_io;

// Kills the server once the job's progress shows `bytes` on their way.
asio::awaitable<void> kill_after(std::shared_ptr<TransferControl> control, int pid, std::uint64_t bytes) {
  // The state is read before the first wait, so bytes already on their way are counted. After that
  // each wait passes the version last seen, to be woken for a newer one. The shared pointer is a
  // parameter and so lives in the coroutine's frame, which matters because the callers spawn this
  // detached.
  auto seen = control->progress.get();
  while (seen.value.bytes < bytes) seen = co_await control->progress.changed(seen.version);
  ::kill(pid, SIGKILL);
}

#define REQUIRE_SFTP_SERVER() KORVANE_REQUIRE_PEER(sftp::proto::testing::sftp_server_available(), "OpenSSH sftp-server")

TEST(UploadJob, OutcomesForEachChoice) {
  REQUIRE_SFTP_SERVER();
  Env e;
  write_file(e.local / "a.txt", "new content");
  write_file(e.remote / "b.txt", "x");
  // Takes the first free name away from the keep-both case below, which must then count on to
  // b-3.txt.
  write_file(e.remote / "b-2.txt", "x");
  std::filesystem::create_directory(e.remote / "dir");
  run([&](asio::io_context& io) -> asio::awaitable<void> {
    auto c = co_await client_on(io);
    CO_ASSERT(c->browser != nullptr);
    // A plain function that returns the job's awaitable, not a coroutine itself. The input is
    // moved into the job before the lambda returns, so nothing in the awaitable refers to the
    // local `in`.
    auto up = [&](std::string target, ConflictChoice choice) {
      UploadJobInput in;
      in.ctx = e.ctx(choice);
      in.local = (e.local / "a.txt").string();
      in.target = rp(e.remote / target);
      return run_upload_job(std::move(in), c);
    };
    // The calls below build on one another on the same server folder: this upload creates the
    // a.txt that the next call finds and skips.
    auto done = co_await up("a.txt", ConflictChoice::ask);
    CO_ASSERT(done.has_value());
    EXPECT_EQ(done->mode, Mode::done);
    EXPECT_TRUE(done->journaled);
    EXPECT_EQ(read_all(e.remote / "a.txt"), "new content");
    EXPECT_TRUE(e.journals().empty()) << "a finished journal is collected";

    auto same = co_await up("a.txt", ConflictChoice::ask);
    EXPECT_TRUE(same && same->mode == Mode::skipped) << "same size, time within 2 s";
    // The server's b.txt holds 1 byte and the local file 11, so the two cannot pass for the same
    // file. With `ask` the job ends in a conflict outcome, a value and not an error, and leaves
    // the target alone.
    auto conflict = co_await up("b.txt", ConflictChoice::ask);
    EXPECT_TRUE(conflict && conflict->mode == Mode::conflict && conflict->kind == ConflictKind::differs);
    // A folder at the target is refused even with overwrite, and as an error, not as a conflict
    // the user could answer.
    auto dir = co_await up("dir", ConflictChoice::overwrite);
    EXPECT_TRUE(!dir && dir.error().key == "core.invalid_input");
    // Runs before the overwrite, while b.txt still holds the other content, so there is a real
    // conflict to sidestep.
    auto both = co_await up("b.txt", ConflictChoice::keep_both);
    EXPECT_TRUE(both && both->mode == Mode::done && both->final_path == (e.remote / "b-3.txt").string());
    auto over = co_await up("b.txt", ConflictChoice::overwrite);
    EXPECT_TRUE(over && over->mode == Mode::done);
    EXPECT_EQ(read_all(e.remote / "b.txt"), "new content");
  });
  // The exact list also shows that no temporary stayed beside the targets and that the folder
  // survived the overwrite attempt.
  EXPECT_EQ(names_in(e.remote), (std::vector<std::string>{"a.txt", "b-2.txt", "b-3.txt", "b.txt", "dir"}));
  EXPECT_TRUE(e.journals().empty());
}

// Both passes cut an upload in the same way. The first resumes it to the end, the second gives it
// up. They share one Env, so each has to leave the journal folder empty: the next pass expects the
// scan to find exactly one job.
TEST(UploadJob, InterruptedResumedAndGivenUp) {
  REQUIRE_SFTP_SERVER();
  Env e;
  // Far larger than the 4 MiB after which the server is killed, which leaves 20 MiB still to send
  // when the signal goes out.
  const std::string content = pattern(24 * 1024 * 1024);
  write_file(e.local / "big", content);
  for (bool give_up : {false, true}) {
    const std::string target = give_up ? "dropped" : "big";
    // Lives outside the coroutine to carry the job and item ids from the first io_context to the
    // second.
    std::optional<JobOutcome> interrupted;
    run([&](asio::io_context& io) -> asio::awaitable<void> {
      int pid = -1;
      auto c = co_await client_on(io, &pid);
      CO_ASSERT(c->browser != nullptr);
      UploadJobInput in;
      in.ctx = e.ctx();
      in.local = (e.local / "big").string();
      in.target = rp(e.remote / target);
      // Spawned before the job is awaited, as this coroutine does not run again until the job has
      // ended. Both hold the same control: the job publishes its progress there and the watcher
      // reads it.
      asio::co_spawn(io, kill_after(in.ctx.control, pid, 4 * 1024 * 1024), asio::detached);
      auto r = co_await run_upload_job(in, c);
      CO_ASSERT(r.has_value());
      // A lost connection is an outcome with a value, not an error, because the caller needs its
      // job and item ids to resume or give up.
      EXPECT_EQ(r->mode, Mode::interrupted);
      interrupted = *r;
    });
    // If the coroutine left early through CO_ASSERT the optional is still empty, and the test has
    // to stop before the second half dereferences it.
    ASSERT_TRUE(interrupted);
    // The start-up scan offers it.
    auto s = transfer_journal::scan_journals(e.data);
    ASSERT_EQ(s.jobs.size(), 1u);
    EXPECT_EQ(s.jobs[0].items.begin()->second.state, JobState::waiting_for_connection);
    // An offset above zero means a checkpoint reached the journal before the kill, so the resume
    // can go on from there and need not start at the first byte.
    EXPECT_GT(s.jobs[0].items.begin()->second.offset, 0u);
    run([&](asio::io_context& io) -> asio::awaitable<void> {
      auto c = co_await client_on(io);
      if (give_up) {
        // Giving up needs a live connection because the temporary is on the server. The final
        // listing of the remote folder checks that it went.
        auto g = co_await give_up_upload(e.data, kHost, interrupted->job, interrupted->item, c);
        EXPECT_TRUE(g) << (g ? "" : g.error().key);
        co_return;
      }
      // Kept in a variable so that its control can be read after the resume. A context built
      // inside the call would be out of reach by then.
      JobContext ctx = e.ctx();
      auto r = co_await resume_upload_job(ctx, interrupted->job, interrupted->item, c);
      CO_ASSERT(r.has_value());
      EXPECT_EQ(r->mode, Mode::done);
      auto last = ctx.control->progress.get().value;
      EXPECT_EQ(last.phase, Phase::done);
    });
    EXPECT_TRUE(e.journals().empty()) << target;
  }
  // The whole content is compared, so a resume that joined the two parts at a wrong offset would
  // show here.
  EXPECT_EQ(read_all(e.remote / "big"), content);
  EXPECT_EQ(names_in(e.remote), std::vector<std::string>{"big"}) << "no temporary, none of the given-up upload";
}

TEST(UploadJob, CancelledDuringTheWrite) {
  REQUIRE_SFTP_SERVER();
  Env e;
  write_file(e.local / "big", pattern(16 * 1024 * 1024));
  run([&](asio::io_context& io) -> asio::awaitable<void> {
    auto c = co_await client_on(io);
    UploadJobInput in;
    in.ctx = e.ctx();
    in.local = (e.local / "big").string();
    in.target = rp(e.remote / "big");
    auto control = in.ctx.control;
    // The control is a parameter and not a capture: captures of a lambda coroutine live in the
    // lambda object, while parameters are copied into the coroutine's frame and last as long as it
    // runs.
    auto cancel_soon = [](std::shared_ptr<TransferControl> control) -> asio::awaitable<void> {
      auto seen = control->progress.get();
      while (seen.value.bytes == 0) seen = co_await control->progress.changed(seen.version);
      // True means that the cancel was accepted. The job is then bound to end as cancelled, which
      // the refused take_commit() below confirms from the other side.
      EXPECT_TRUE(control->request_cancel());
    };
    asio::co_spawn(io, cancel_soon(control), asio::detached);
    auto r = co_await run_upload_job(in, c);
    // Unlike a lost connection, a cancel comes back as an error: there is no outcome to resume
    // from.
    EXPECT_TRUE(!r && r.error().key == "core.cancelled") << (r ? "done" : r.error().key);
    EXPECT_FALSE(control->take_commit()) << "a cancelled job never commits";
  });
  // Covers the target and the temporary alike, since either would show up in the listing.
  EXPECT_TRUE(names_in(e.remote).empty());
  EXPECT_TRUE(e.journals().empty()) << "the cancelled item finished the journal";
}

TEST(DownloadJob, OutcomesAndTheJournal) {
  REQUIRE_SFTP_SERVER();
  Env e;
  write_file(e.remote / "a.txt", "remote");
  write_file(e.local / "b.txt", "local");
  std::filesystem::create_directory(e.local / "dir");
  run([&](asio::io_context& io) -> asio::awaitable<void> {
    auto c = co_await client_on(io);
    CO_ASSERT(c->browser != nullptr);
    auto down = [&](std::string local, ConflictChoice choice, bool journal = true) {
      DownloadJobInput in;
      in.ctx = e.ctx(choice);
      // Without a host the job has nothing to file a journal under. It still runs to the end, but
      // reports journaled as false.
      if (!journal) in.ctx.host.reset();
      in.remote = rp(e.remote / "a.txt");
      // The length of "remote", the content that each of these downloads fetches. The local b.txt
      // has 5 bytes, so it differs by size alone.
      in.remote_size = 6;
      in.local = (e.local / local).string();
      return run_download_job(std::move(in), c);
    };
    auto done = co_await down("a.txt", ConflictChoice::ask);
    EXPECT_TRUE(done && done->mode == Mode::done && done->journaled);
    EXPECT_EQ(read_all(e.local / "a.txt"), "remote");
    EXPECT_TRUE(e.journals().empty());
    auto conflict = co_await down("b.txt", ConflictChoice::ask);
    EXPECT_TRUE(conflict && conflict->mode == Mode::conflict);
    // Writes beside the existing b.txt and leaves it as it was, so the overwrite further down
    // still has something to replace.
    auto both = co_await down("b.txt", ConflictChoice::keep_both);
    EXPECT_TRUE(both && both->final_path == (e.local / "b-2.txt").string());
    auto dir = co_await down("dir", ConflictChoice::overwrite);
    EXPECT_TRUE(!dir && dir.error().key == "core.invalid_input");
    auto over = co_await down("b.txt", ConflictChoice::overwrite);
    EXPECT_TRUE(over && over->mode == Mode::done);
    EXPECT_EQ(read_all(e.local / "b.txt"), "remote");
    auto bare = co_await down("c.txt", ConflictChoice::ask, false);
    EXPECT_TRUE(bare && bare->mode == Mode::done && !bare->journaled) << "a session without a host keeps no journal";
  });
  // No name with the partial-file suffix is in the list, so each finished download moved its
  // partial file to the target.
  EXPECT_EQ(names_in(e.local), (std::vector<std::string>{"a.txt", "b-2.txt", "b.txt", "c.txt", "dir"}));
  EXPECT_TRUE(e.journals().empty());
}

// The caller's facts come from a listing that may be old: "same" skips only
// when the server's file is still what the local copy matches.
TEST(DownloadJob, ASameLookingFileIsSkippedOnlyWhenTheServerStillHasIt) {
  REQUIRE_SFTP_SERVER();
  namespace fs = std::filesystem;
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> meanwhile;  // done to the server's file after the listing
    Mode mode;
  };
  // A shift of 100 seconds is far outside the 2 seconds within which two times count as equal, so
  // the file is certain to look modified.
  const auto later = [](const fs::path& f) {
    fs::last_write_time(f, fs::last_write_time(f) + std::chrono::seconds(100));
  };
  // In the second case "REMOTE" has the same 6 bytes of length as "remote", so size cannot give
  // the change away and the time has to. A file that has gone from the server is a conflict as
  // well: the local copy can no longer be confirmed, so it is neither skipped nor removed.
  const Case cases[] = {
      {"unchanged", [](const fs::path&) {}, Mode::skipped},
      {"rewritten, same length, later", [&](const fs::path& f) { write_file(f, "REMOTE"); later(f); }, Mode::conflict},
      {"touched only", later, Mode::conflict},
      {"gone", [](const fs::path& f) { fs::remove(f); }, Mode::conflict},
  };
  for (const auto& c : cases) {
    // A new Env for each case, because the previous one leaves a local copy and a changed server
    // file behind.
    Env e;
    const fs::path server = e.remote / "a.txt";
    write_file(server, "remote");
    run([&](asio::io_context& io) -> asio::awaitable<void> {
      auto client = co_await client_on(io);
      CO_ASSERT(client->browser != nullptr);
      // The listing's facts, and a first download that leaves the same file here.
      auto listed = co_await client->browser->session->stat(server.string());
      CO_ASSERT(listed && listed->size && listed->mtime);
      // Both downloads pass the facts in `listed`, read once before the change. For the second
      // download they are out of date on purpose, so a job that trusted them would skip in each
      // case.
      auto down = [&] {
        DownloadJobInput in;
        in.ctx = e.ctx(ConflictChoice::ask);
        in.remote = rp(server);
        in.remote_size = listed->size;
        in.remote_mtime = std::int64_t(*listed->mtime);
        in.local = (e.local / "a.txt").string();
        return run_download_job(std::move(in), client);
      };
      auto first = co_await down();
      CO_ASSERT(first && first->mode == Mode::done);
      c.meanwhile(server);
      auto again = co_await down();
      CO_ASSERT(again);
      // Compared as integers so that a failure prints readable numbers.
      EXPECT_EQ(int(again->mode), int(c.mode)) << c.what;
      // The local copy stays as first downloaded in all four cases, even where the server now
      // holds other bytes: `ask` reports and does not write.
      EXPECT_EQ(read_all(e.local / "a.txt"), "remote") << c.what;
    });
  }
}

// Three runs in one Env: a download cut by the server's death, its resume with a pause in between,
// and a second download that is cancelled while the first one's result lies beside it.
TEST(DownloadJob, LostConnectionPauseAndCancel) {
  REQUIRE_SFTP_SERVER();
  Env e;
  const std::string content = pattern(24 * 1024 * 1024);
  write_file(e.remote / "big", content);
  std::optional<JobOutcome> lost;
  RecordId job, item;
  run([&](asio::io_context& io) -> asio::awaitable<void> {
    int pid = -1;
    auto c = co_await client_on(io, &pid);
    DownloadJobInput in;
    in.ctx = e.ctx();
    in.remote = rp(e.remote / "big");
    in.local = (e.local / "big").string();
    asio::co_spawn(io, kill_after(in.ctx.control, pid, 4 * 1024 * 1024), asio::detached);
    auto r = co_await run_download_job(in, c);
    CO_ASSERT(r.has_value());
    EXPECT_EQ(r->mode, Mode::interrupted);
    EXPECT_TRUE(r->journaled);
  });
  // The target name does not exist yet. A download writes to the suffixed name and takes the final
  // one when it is complete, so a cut download cannot be mistaken for a whole file.
  EXPECT_EQ(names_in(e.local), std::vector<std::string>{"big.korvane-part"}) << "kept for the resume";
  auto s = transfer_journal::scan_journals(e.data);
  ASSERT_EQ(s.jobs.size(), 1u);
  // The ids are taken from the scan and not from the outcome, the way a restarted process would
  // have to get them.
  job = s.jobs[0].job;
  item = s.jobs[0].items.begin()->first;
  run([&](asio::io_context& io) -> asio::awaitable<void> {
    auto c = co_await client_on(io);
    JobContext ctx = e.ctx();
    // Paused at its first checkpoint, let go again: it goes on from there.
    auto control = ctx.control;
    // Each step waits for the phase that shows the job has reacted. If the pause were lifted
    // straight after it was set, the job might not notice it, and nothing would have been paused.
    // Setting it false is what lets the job finish; without that the resume below would wait on.
    auto pause_once = [](std::shared_ptr<TransferControl> control) -> asio::awaitable<void> {
      auto seen = control->progress.get();
      while (seen.value.phase != Phase::transferring) seen = co_await control->progress.changed(seen.version);
      control->set_paused(true);
      while (seen.value.phase != Phase::paused) seen = co_await control->progress.changed(seen.version);
      control->set_paused(false);
    };
    asio::co_spawn(io, pause_once(control), asio::detached);
    auto r = co_await resume_download_job(ctx, job, item, c);
    CO_ASSERT(r.has_value());
    EXPECT_EQ(r->mode, Mode::done);
  });
  // Equal content shows that neither the cut nor the pause lost or repeated bytes at the point
  // where the transfer went on.
  EXPECT_EQ(read_all(e.local / "big"), content);
  EXPECT_EQ(names_in(e.local), std::vector<std::string>{"big"});
  EXPECT_TRUE(e.journals().empty());

  run([&](asio::io_context& io) -> asio::awaitable<void> {
    auto c = co_await client_on(io);
    DownloadJobInput in;
    in.ctx = e.ctx();
    in.remote = rp(e.remote / "big");
    // Another local name, so that the finished "big" does not turn this into a skip or a conflict,
    // and so that it can be seen to survive the cancel.
    in.local = (e.local / "again").string();
    auto control = in.ctx.control;
    auto cancel_soon = [](std::shared_ptr<TransferControl> control) -> asio::awaitable<void> {
      auto seen = control->progress.get();
      while (seen.value.bytes == 0) seen = co_await control->progress.changed(seen.version);
      control->request_cancel();
    };
    asio::co_spawn(io, cancel_soon(control), asio::detached);
    auto r = co_await run_download_job(in, c);
    EXPECT_TRUE(!r && r.error().key == "core.cancelled");
  });
  EXPECT_EQ(names_in(e.local), std::vector<std::string>{"big"}) << "the cancelled download's partial file is gone";
  EXPECT_TRUE(e.journals().empty());
}

}  // namespace
}  // namespace korvane::core::session::upload

namespace korvane::core::session::upload {
namespace {

// A local tree for the folder job: three levels, an empty file, a link to a
// file inside (sent as a file) and one leaving the tree (left out).
struct Tree {
  // Doubles as the expected result: the tests compare the remote tree with this map and take its
  // size as the file count. It ends with 7 entries, six written files and the inside link.
  std::map<std::string, std::string> files;  // relative path, content
  explicit Tree(const std::filesystem::path& root) {
    files = {{"top.txt", "top"},
             {"empty", ""},
             {"a/one.bin", pattern(100 * 1024)},
             {"a/b/two.txt", "two"},
             {"a/b/c/three.bin", pattern(5 * 1024 * 1024 + 3)},
             {"d/four.txt", "four"}};
    // Keys of the map are written as ordinary files, so the link's entry is added after this loop.
    // Were it in the map already, the path would be taken when the link is created.
    for (const auto& [rel, body] : files) {
      std::filesystem::create_directories((root / rel).parent_path());
      write_file(root / rel, body);
    }
    // The target is relative, so it resolves against the folder that holds the link and stays
    // inside the tree wherever the temporary folder lies.
    std::filesystem::create_symlink("top.txt", root / "inside-link");
    files["inside-link"] = "top";
    // Not entered in the map: the job is expected to name it as left out. The link can be created
    // whether or not its target exists.
    std::filesystem::create_symlink("/etc/hostname", root / "a" / "outside-link");
  }
};

// Folders are left out and files keyed by relative path, so the result can be compared directly
// with the map of what was sent. A temporary left anywhere below root appears as an extra key and
// breaks the comparison. A missing root gives an empty map.
std::map<std::string, std::string> remote_tree(const std::filesystem::path& root) {
  std::map<std::string, std::string> out;
  if (!std::filesystem::exists(root)) return out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root))
    if (e.is_regular_file()) out[std::filesystem::relative(e.path(), root).string()] = read_all(e.path());
  return out;
}

// On one client and on two (two server processes, one journal).
TEST(FolderUploadJob, SendsTheWholeTreeAsOneJob) {
  REQUIRE_SFTP_SERVER();
  for (std::size_t clients : {1u, 2u}) {
    Env e;
    Tree t(e.local / "tree");
    run([&](asio::io_context& io) -> asio::awaitable<void> {
      std::vector<std::shared_ptr<TransferClient>> cs;
      for (std::size_t i = 0; i < clients; ++i) {
        cs.push_back(co_await client_on(io));
        CO_ASSERT(cs.back()->browser != nullptr);
      }
      FolderUploadInput in;
      in.ctx = e.ctx();
      in.local = (e.local / "tree").string();
      // Names the parent folder. The job adds the local folder's own name below it, which is why
      // final_path ends in "tree".
      in.into = rp(e.remote);
      in.files_in_flight = 3;
      // Taken out before the input is moved into the job, since in.ctx cannot be relied on
      // afterwards.
      auto control = in.ctx.control;
      auto r = co_await run_folder_upload_job(std::move(in), cs);
      CO_ASSERT(r.has_value());
      EXPECT_EQ(r->final_path, (e.remote / "tree").string());
      EXPECT_EQ(r->files, t.files.size());
      EXPECT_EQ(r->done, t.files.size());
      // Each entry holds the path as a list of names from the tree's root, with the reason it was
      // skipped.
      EXPECT_EQ(r->left_out, (std::vector<sftp::browser::Skipped>{
                                 {{"a", "outside-link"}, sftp::browser::SkipReason::LinkOutside}}));
      EXPECT_TRUE(r->journaled);
      // Counts the inside link as the 3 bytes it is sent as, and the empty file as none: 3 + 0 +
      // 102400 + 3 + 5242883 + 4 + 3 = 5345296 bytes.
      std::uint64_t total = 0;
      for (const auto& [rel, body] : t.files) total += body.size();
      const auto last = control->progress.get().value;
      EXPECT_EQ(last.phase, Phase::done);
      EXPECT_EQ(last.bytes, total);
      EXPECT_EQ(last.total, total);
    });
    // Every file with its content, no temporary anywhere, the journal collected.
    EXPECT_EQ(remote_tree(e.remote / "tree"), t.files) << clients;
    EXPECT_TRUE(e.journals().empty()) << clients;
  }
}

TEST(FolderUploadJob, ClientsOfAnotherServerAreRefused) {
  REQUIRE_SFTP_SERVER();
  Env e;
  Tree t(e.local / "tree");
  run([&](asio::io_context& io) -> asio::awaitable<void> {
    auto a = co_await client_on(io);
    auto b = co_await client_on(io);
    // One client now says 9 where the other says 7. Files of one job and one journal would go to
    // two servers, so the job is refused before it makes the remote folder.
    b->peer.fill(9);
    FolderUploadInput in;
    in.ctx = e.ctx();
    in.local = (e.local / "tree").string();
    in.into = rp(e.remote);
    std::vector<std::shared_ptr<TransferClient>> both{a, b};
    auto r = co_await run_folder_upload_job(std::move(in), std::move(both));
    EXPECT_TRUE(!r && r.error().key == "core.invalid_input");
  });
  EXPECT_TRUE(names_in(e.remote).empty());
}

// Files already at their targets meet the job's one choice.
TEST(FolderUploadJob, ExistingTargetsMeetTheChoice) {
  REQUIRE_SFTP_SERVER();
  // Seven files are sent and one of them meets an old copy. With `ask` that gives 6 done and 1
  // conflict; the other choices finish all 7 without a conflict.
  struct Case {
    ConflictChoice choice;
    std::size_t done, conflicts;
    // In sorted order, as names_in returns them: "one-2.bin" comes before "one.bin" because '-'
    // sorts before '.'.
    std::vector<std::string> names;  // in the existing remote folder "a"
    std::string old_file;            // what a/one.bin holds afterwards
  };
  // The same call that fills a/one.bin in the tree, so the bytes are equal.
  const std::string fresh = pattern(100 * 1024);
  const std::vector<Case> cases{
      {ConflictChoice::ask, 6, 1, {"b", "one.bin"}, "old"},
      {ConflictChoice::overwrite, 7, 0, {"b", "one.bin"}, fresh},
      {ConflictChoice::keep_both, 7, 0, {"b", "one-2.bin", "one.bin"}, "old"},
  };
  for (const auto& k : cases) {
    Env e;
    Tree t(e.local / "tree");
    // The target folder exists beforehand, so this also checks that the job puts its files into an
    // existing folder and does not treat the folder itself as the conflict.
    std::filesystem::create_directories(e.remote / "tree" / "a");
    write_file(e.remote / "tree" / "a" / "one.bin", "old");
    run([&](asio::io_context& io) -> asio::awaitable<void> {
      auto c = co_await client_on(io);
      CO_ASSERT(c->browser != nullptr);
      FolderUploadInput in;
      in.ctx = e.ctx(k.choice);
      in.local = (e.local / "tree").string();
      in.into = rp(e.remote);
      std::vector<std::shared_ptr<TransferClient>> one{c};
      auto r = co_await run_folder_upload_job(std::move(in), one);
      CO_ASSERT(r.has_value());
      EXPECT_EQ(r->done, k.done) << int(k.choice);
      EXPECT_EQ(r->conflicts, k.conflicts) << int(k.choice);
    });
    EXPECT_EQ(names_in(e.remote / "tree" / "a"), k.names) << int(k.choice);
    EXPECT_EQ(read_all(e.remote / "tree" / "a" / "one.bin"), k.old_file) << int(k.choice);
    // A file deep in the tree arrives under each choice: one conflict does not stop the rest of
    // the job.
    EXPECT_EQ(read_all(e.remote / "tree" / "a" / "b" / "c" / "three.bin"), t.files["a/b/c/three.bin"]);
    EXPECT_TRUE(e.journals().empty()) << int(k.choice);
  }
}

// The one journal a folder job left: its job and its replayed index.
std::pair<RecordId, transfer_journal::JournalIndex> only_journal(const Env& e) {
  // ASSERT macros need a function that returns void. This one returns a pair, so each step records
  // its failure with EXPECT and then hands back an empty pair, which the caller's check of the
  // item count turns into a stop.
  const auto files = e.journals();
  EXPECT_EQ(files.size(), 1u) << "one journal for the whole folder";
  if (files.size() != 1) return {};
  // The journal's file name without its extension is the job's id.
  auto job = RecordId::parse(std::filesystem::path(files[0]).stem().string());
  EXPECT_TRUE(job.has_value());
  if (!job) return {};
  auto j = transfer_journal::Journal::load(e.data, *job);
  EXPECT_TRUE(j.has_value());
  if (!j) return {};
  return {*job, j->index()};
}

// The server goes in the middle: the job ends with the connection, its one
// journal holds every file (the finished ones done, the others waiting, those
// never begun from 0 with no temporary yet), and a resume on a new server
// sends what is left: a begun file whose temporary went and one whose source
// changed start over.
TEST(FolderUploadJob, ALostServerLeavesAJobThatResumes) {
  REQUIRE_SFTP_SERVER();
  Env e;
  std::filesystem::create_directories(e.local / "tree" / "sub");
  std::map<std::string, std::string> sent;
  for (int i = 0; i < 12; ++i) {
    // Odd numbers go into the subfolder and even ones to the top: 3 becomes "sub/f3" and 4 becomes
    // "f4". Each file is one byte longer than the one before it, so two files exchanged by mistake
    // would not compare equal.
    const std::string rel = (i % 2 ? "sub/f" : "f") + std::to_string(i);
    sent[rel] = pattern(6 * 1024 * 1024 + std::size_t(i));
    write_file(e.local / "tree" / rel, sent[rel]);
  }
  run([&](asio::io_context& io) -> asio::awaitable<void> {
    int pid = -1;
    auto c = co_await client_on(io, &pid);
    CO_ASSERT(c->browser != nullptr);
    FolderUploadInput in;
    in.ctx = e.ctx();
    in.local = (e.local / "tree").string();
    in.into = rp(e.remote);
    in.files_in_flight = 2;
    // The job's progress counts the files in flight too: past 20 MiB with
    // two files of 6 MiB at most in flight, at least two were sent.
    asio::co_spawn(io, kill_after(in.ctx.control, pid, 20 * 1024 * 1024), asio::detached);
    std::vector<std::shared_ptr<TransferClient>> one{c};
    auto r = co_await run_folder_upload_job(std::move(in), one);
    CO_ASSERT(r.has_value());
    EXPECT_TRUE(r->interrupted);
    EXPECT_TRUE(r->journaled);
  });
  const auto left = only_journal(e);
  const RecordId job = left.first;
  // A reference into `left`, which lives until the test ends. The entry pointers collected in
  // `begun` depend on that.
  const auto& ix = left.second;
  ASSERT_EQ(ix.items.size(), 12u) << "every file is in the journal";
  std::size_t done = 0, waiting = 0, never_begun = 0;
  std::vector<const transfer_journal::IndexEntry*> begun;
  for (const auto& [item, entry] : ix.items) {
    if (entry.state == JobState::done) ++done;
    if (entry.state != JobState::waiting_for_connection) continue;
    ++waiting;
    // Offset 0 alone does not mean that a file was never begun: its temporary may exist with no
    // checkpoint written yet. Such a file counts as begun. The temporary can be looked up directly
    // because the server works on this machine's disk.
    if (entry.offset == 0 && !std::filesystem::exists(transfer_journal::text_of_bytes(entry.definition.temporary)))
      ++never_begun;
    else
      begun.push_back(&entry);
  }
  EXPECT_GE(done, 2u);
  EXPECT_GE(never_begun, 1u);
  // Rules out a third state: after the cut each file is either finished or waiting.
  EXPECT_EQ(done + waiting, 12u);
  // The start-up scan offers the job with what is left of it.
  auto scan = transfer_journal::scan_journals(e.data);
  ASSERT_EQ(scan.jobs.size(), 1u);
  // The scan lists just the unfinished items, while the index loaded above holds the finished ones
  // as well. With 2 files done it would offer 10 of the 12.
  EXPECT_EQ(scan.jobs[0].items.size(), waiting);

  // Of the begun files: one loses its temporary, another its source changes.
  ASSERT_GE(begun.size(), 1u);
  std::filesystem::remove(transfer_journal::text_of_bytes(begun[0]->definition.temporary));
  // Two files may be in flight, but the kill can fall when one of them has just ended, so a second
  // begun file is not certain.
  if (begun.size() > 1) {
    const auto local = transfer_journal::text_of_bytes(begun[1]->definition.local);
    const auto rel = std::filesystem::relative(local, e.local / "tree").string();
    // Half the former length, so the change shows by size. The expected map is updated as well, as
    // the resume has to send the new source from its start and not append to the old temporary.
    sent[rel] = pattern(3 * 1024 * 1024);
    write_file(local, sent[rel]);
  }
  run([&](asio::io_context& io) -> asio::awaitable<void> {
    std::vector<std::shared_ptr<TransferClient>> cs;
    // Two new server processes, although the cut run had a single client: the number of clients
    // may differ between a run and its resume.
    for (int i = 0; i < 2; ++i) cs.push_back(co_await client_on(io));
    JobContext ctx = e.ctx();
    auto control = ctx.control;
    auto r = co_await resume_folder_upload_job(ctx, job, cs, 2);
    CO_ASSERT(r.has_value());
    EXPECT_EQ(r->files, 12u);
    // Counts the files finished before the cut together with those sent now.
    EXPECT_EQ(r->done, 12u);
    EXPECT_EQ(r->final_path, (e.remote / "tree").string());
    EXPECT_EQ(control->progress.get().value.phase, Phase::done);
  });
  // Every file with its content, no temporary anywhere, the journal collected.
  EXPECT_EQ(remote_tree(e.remote / "tree"), sent);
  EXPECT_TRUE(e.journals().empty());
}

// A resume takes only an upload journal of this host whose items belong to
// the server of the clients, with something left to send.
TEST(FolderUploadJob, AResumeRefusesAnotherJob) {
  REQUIRE_SFTP_SERVER();
  Env e;
  std::filesystem::create_directories(e.local / "tree");
  write_file(e.local / "tree" / "f", "f");
  // A job stopped before its first file: one queued item.
  RecordId job;
  {
    auto j = transfer_journal::Journal::create(e.data, kHost, transfer_journal::TransferDirection::upload);
    ASSERT_TRUE(j.has_value());
    transfer_journal::PeerBinding peer;
    // The value client_on gives its clients, so an unchanged client belongs to the same server as
    // this item.
    peer.fill(7);
    auto d = detail::queued_upload(RecordId::make(), rp(e.remote / "tree" / "f"), (e.local / "tree" / "f").string(),
                                   peer, ConflictChoice::ask, 1);
    ASSERT_TRUE(d.has_value());
    ASSERT_TRUE(j->record(*d).has_value());
    job = j->job();
  }
  struct Case {
    const char* what;
    std::uint8_t peer;
    std::optional<RecordId> host;
    std::string key;
  };
  const RecordId other = RecordId::make();
  // The two refusals come first and must leave the journal as it was, because the last case
  // resumes the same job to its end.
  const std::vector<Case> cases{
      {"another server", 9, kHost, "core.invalid_input"},
      {"another host", 7, other, "core.invalid_input"},
      {"this one", 7, kHost, ""},
  };
  for (const auto& k : cases) {
    run([&](asio::io_context& io) -> asio::awaitable<void> {
      auto c = co_await client_on(io);
      c->peer.fill(k.peer);
      JobContext ctx = e.ctx();
      ctx.host = k.host;
      std::vector<std::shared_ptr<TransferClient>> cs{c};
      auto r = co_await resume_folder_upload_job(ctx, job, cs);
      if (k.key.empty()) {
        // The one queued item had not sent a byte. A resume takes it all the same and uploads it
        // from the start.
        EXPECT_TRUE(r && r->done == 1) << k.what << ": " << (r ? "" : r.error().key);
      } else {
        EXPECT_TRUE(!r && r.error().key == k.key) << k.what;
      }
    });
  }
  EXPECT_EQ(read_all(e.remote / "tree" / "f"), "f");
  EXPECT_TRUE(e.journals().empty());
  // The job is gone now: nothing to resume.
  run([&](asio::io_context& io) -> asio::awaitable<void> {
    auto c = co_await client_on(io);
    std::vector<std::shared_ptr<TransferClient>> cs{c};
    JobContext ctx = e.ctx();
    auto r = co_await resume_folder_upload_job(ctx, job, cs);
    EXPECT_FALSE(r.has_value());
  });
}

// A cancel in the middle: the files not begun end cancelled with the ones in
// flight, so the journal goes, and no temporary stays.
TEST(FolderUploadJob, ACancelInTheMiddleEndsTheJournal) {
  REQUIRE_SFTP_SERVER();
  Env e;
  std::filesystem::create_directories(e.local / "tree");
  for (int i = 0; i < 8; ++i) write_file(e.local / "tree" / ("f" + std::to_string(i)), pattern(4 * 1024 * 1024));
  run([&](asio::io_context& io) -> asio::awaitable<void> {
    auto c = co_await client_on(io);
    FolderUploadInput in;
    in.ctx = e.ctx();
    in.local = (e.local / "tree").string();
    in.into = rp(e.remote);
    in.files_in_flight = 2;
    auto control = in.ctx.control;
    // The threshold is 9 MiB of 32 in total. At most two files of 4 MiB are in flight, which makes
    // 8 MiB, so at that point one file at least has arrived and others are not begun: finished,
    // running and waiting files all meet the cancel.
    auto cancel_after = [](std::shared_ptr<TransferControl> c, std::uint64_t bytes) -> asio::awaitable<void> {
      auto seen = c->progress.get();
      while (seen.value.bytes < bytes) seen = co_await c->progress.changed(seen.version);
      EXPECT_TRUE(c->request_cancel());
    };
    asio::co_spawn(io, cancel_after(control, 9 * 1024 * 1024), asio::detached);
    std::vector<std::shared_ptr<TransferClient>> one{c};
    auto r = co_await run_folder_upload_job(std::move(in), one);
    EXPECT_TRUE(!r && r.error().key == "core.cancelled") << (r ? "done" : r.error().key);
  });
  EXPECT_TRUE(e.journals().empty());
  // Files that were complete before the cancel stay on the server; they are not taken back. Each
  // name still there has to be one of the sources and have its full 4 MiB.
  for (const auto& name : names_in(e.remote / "tree")) {
    EXPECT_EQ(name.front(), 'f') << "no temporary: " << name;
    EXPECT_EQ(std::filesystem::file_size(e.remote / "tree" / name), 4u * 1024 * 1024) << name;
  }
}

TEST(FolderUploadJob, ACancelledJobMakesNothing) {
  REQUIRE_SFTP_SERVER();
  Env e;
  Tree t(e.local / "tree");
  run([&](asio::io_context& io) -> asio::awaitable<void> {
    auto c = co_await client_on(io);
    FolderUploadInput in;
    in.ctx = e.ctx();
    in.local = (e.local / "tree").string();
    in.into = rp(e.remote);
    // Asked for before the job starts, so the job has to notice it before its first change on the
    // server. Even the empty "tree" folder must not appear.
    EXPECT_TRUE(in.ctx.control->request_cancel());
    std::vector<std::shared_ptr<TransferClient>> one{c};
    auto r = co_await run_folder_upload_job(std::move(in), one);
    EXPECT_TRUE(!r && r.error().key == "core.cancelled");
  });
  EXPECT_TRUE(names_in(e.remote).empty());
  EXPECT_TRUE(e.journals().empty());
}

}  // namespace
}  // namespace korvane::core::session::upload

namespace korvane::core::session::upload {
namespace {

// The uploads of one selection, one job each as the window starts them,
// keep one journal between them. Cut, they leave it with their items; the
// others resumed at once share it while any holds it, one given up meanwhile
// goes through the same holder, and the journal goes when the last is done.
TEST(UploadJob, TheUploadsOfOneRequestShareOneJournal) {
  REQUIRE_SFTP_SERVER();
  Env e;
  std::map<std::string, std::string> sent;
  constexpr int kFiles = 6;
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "f" + std::to_string(i) + ".bin";
    sent[name] = pattern(6 * 1024 * 1024 + std::size_t(i));
    write_file(e.local / name, sent[name]);
  }
  // Job and item ids of the uploads that were cut after they had begun, kept for the second
  // io_context.
  std::vector<std::pair<RecordId, RecordId>> left;
  std::size_t done = 0;
  run([&](asio::io_context& io) -> asio::awaitable<void> {
    int pid = -1;
    auto c = co_await client_on(io, &pid);
    CO_ASSERT(c->browser != nullptr);
    // Each upload is a job of its own with its own context and control. This shared object is what
    // brings their items together in one journal.
    const auto request = make_request_journal();
    auto ended = std::make_shared<int>(0);
    // An empty optional means that the job has not ended. The completion handlers write here by
    // reference, so the coroutine must not leave until `ended` has reached the number of jobs.
    std::vector<std::optional<Result<JobOutcome>>> outs(kFiles);
    for (int i = 0; i < kFiles; ++i) {
      UploadJobInput in;
      in.ctx = e.ctx();
      in.ctx.request_journal = request;
      in.local = (e.local / ("f" + std::to_string(i) + ".bin")).string();
      in.target = rp(e.remote / ("f" + std::to_string(i) + ".bin"));
      // One watcher is enough, as the uploads share one server. It follows the first file alone
      // and fires at about half of its 6 MiB, with the others under way beside it.
      if (i == 0) asio::co_spawn(io, kill_after(in.ctx.control, pid, 3 * 1024 * 1024), asio::detached);
      asio::co_spawn(io, run_upload_job(std::move(in), c), [&outs, i, ended](std::exception_ptr, Result<JobOutcome> r) {
        outs[i] = std::move(r);
        ++*ended;
      });
    }
    // Waiting on a timer gives the thread back to io between looks at the counter. A plain loop
    // would keep the jobs from running at all.
    asio::steady_timer t(io);
    while (*ended < kFiles) {
      t.expires_after(std::chrono::milliseconds(5));
      co_await t.async_wait(asio::use_awaitable);
    }
    std::optional<RecordId> job;
    for (auto& o : outs) {
      CO_ASSERT(o.has_value());
      if (!*o) continue;  // cut before its journal item was written
      if ((*o)->mode == JobOutcome::Mode::done) ++done;
      if ((*o)->mode != JobOutcome::Mode::interrupted) continue;
      if (job) {
        EXPECT_EQ((*o)->job, *job) << "one journal for the request";
      }
      job = (*o)->job;
      left.emplace_back((*o)->job, (*o)->item);
    }
  });
  // One is given up and the rest are resumed, so with fewer than two there would be nobody to
  // share the journal with.
  ASSERT_GE(left.size(), 2u) << "the cut left at least two begun uploads";
  ASSERT_EQ(e.journals().size(), 1u) << "one journal for every upload of the request";
  run([&](asio::io_context& io) -> asio::awaitable<void> {
    auto c = co_await client_on(io);
    auto ended = std::make_shared<std::size_t>(0);
    // Leaves out the last entry, which goes to give_up_upload below. The resumed jobs and the
    // give-up together make left.size(), the count the loop waits for.
    const std::size_t resumed = left.size() - 1;
    std::vector<std::optional<Result<JobOutcome>>> outs(resumed);
    for (std::size_t i = 0; i < resumed; ++i)
      asio::co_spawn(io, resume_upload_job(e.ctx(), left[i].first, left[i].second, c),
                     [&outs, i, ended](std::exception_ptr, Result<JobOutcome> r) {
                       outs[i] = std::move(r);
                       ++*ended;
                     });
    std::optional<Result<void>> given_up;
    // Spawned without waiting for the resumes, so it meets the journal while they hold it and has
    // to work through the same holder and not open the file a second time.
    asio::co_spawn(io, give_up_upload(e.data, kHost, left.back().first, left.back().second, c),
                   [&given_up, ended](std::exception_ptr, Result<void> r) {
                     given_up = std::move(r);
                     ++*ended;
                   });
    asio::steady_timer t(io);
    while (*ended < left.size()) {
      t.expires_after(std::chrono::milliseconds(5));
      co_await t.async_wait(asio::use_awaitable);
    }
    EXPECT_TRUE(given_up && *given_up) << "given up while the others hold the journal";
    for (auto& o : outs) {
      CO_ASSERT(o.has_value());
      EXPECT_TRUE(*o && (*o)->mode == JobOutcome::Mode::done) << (*o ? std::string("not done") : std::string(code_text((*o).error().code)));
    }
  });
  EXPECT_TRUE(e.journals().empty()) << "collected with its last item";
  for (const auto& name : names_in(e.remote)) {
    ASSERT_TRUE(sent.contains(name)) << name << ": a temporary left";
    EXPECT_EQ(read_all(e.remote / name), sent[name]) << name;
  }
  // For example, with none done before the cut and all 6 uploads begun, 5 are resumed and 5 names
  // are expected. An upload cut before its item was written is in neither number, as it leaves
  // nothing on the server.
  EXPECT_EQ(names_in(e.remote).size(), done + left.size() - 1) << "the one given up is not there, nor its temporary";
}

// The plan of a remote tree as the Files page reads it: local folders made,
// one file entry per remote file.
std::vector<FolderDownloadFile> plan_of(const std::filesystem::path& remote, const std::filesystem::path& local) {
  // A folder is visited before its contents, so the local folder exists by the time a file below
  // it is planned. The job gets just the files and finds their folders in place.
  std::vector<FolderDownloadFile> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(remote)) {
    const auto rel = std::filesystem::relative(e.path(), remote);
    if (e.is_directory()) {
      std::filesystem::create_directories(local / rel);
      continue;
    }
    out.push_back({rp(e.path()), (local / rel).string(), std::uint64_t(e.file_size())});
  }
  // Needed for a tree without subfolders, where the loop makes no local folder. If the folder
  // exists this does nothing.
  std::filesystem::create_directories(local);
  return out;
}

// The root must exist, otherwise the iterator throws. Partial files count as regular files, so
// comparing the map with what was sent also shows that none stayed.
std::map<std::string, std::string> files_below(const std::filesystem::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root))
    if (e.is_regular_file()) out[std::filesystem::relative(e.path(), root).string()] = read_all(e.path());
  return out;
}

// A folder comes down as one job; cut in the middle, it is left in one
// journal with the files it never began, and its resume brings the rest (one
// begun file's partial file gone meanwhile: that one starts over).
TEST(FolderDownloadJob, OneJobCutAndResumed) {
  REQUIRE_SFTP_SERVER();
  Env e;
  std::map<std::string, std::string> sent;
  std::filesystem::create_directories(e.remote / "tree" / "sub");
  for (int i = 0; i < 12; ++i) {
    const std::string rel = (i % 2 ? "sub/f" : "f") + std::to_string(i);
    // At the 18 MiB where the server is killed, at most two files of about 5 MiB are in flight.
    // The 8 MiB left over are more than one file, so two at least have finished.
    sent[rel] = pattern(5 * 1024 * 1024 + std::size_t(i));
    write_file(e.remote / "tree" / rel, sent[rel]);
  }
  const auto local = e.local / "tree";
  run([&](asio::io_context& io) -> asio::awaitable<void> {
    int pid = -1;
    auto c = co_await client_on(io, &pid);
    CO_ASSERT(c->browser != nullptr);
    FolderDownloadInput in;
    in.ctx = e.ctx();
    in.local = local.string();
    in.files = plan_of(e.remote / "tree", local);
    in.files_in_flight = 2;
    asio::co_spawn(io, kill_after(in.ctx.control, pid, 18 * 1024 * 1024), asio::detached);
    auto r = co_await run_folder_download_job(std::move(in), c);
    CO_ASSERT(r.has_value());
    EXPECT_TRUE(r->interrupted);
    EXPECT_GE(r->done, 2u);
  });
  const auto scan = transfer_journal::scan_journals(e.data);
  ASSERT_EQ(scan.jobs.size(), 1u) << "one journal for the folder";
  const RecordId job = scan.jobs[0].job;
  std::size_t queued = 0;
  const transfer_journal::IndexEntry* begun = nullptr;
  for (const auto& [item, entry] : scan.jobs[0].items) {
    // Here a file that was never begun stays queued and has no identity for a partial file, unlike
    // the folder upload, where such a file waits for the connection at offset 0.
    if (entry.state == JobState::queued && !entry.definition.partial_identity) ++queued;
    if (entry.state == JobState::waiting_for_connection) begun = &entry;
  }
  EXPECT_GE(queued, 1u);
  ASSERT_NE(begun, nullptr);
  // The journal still names an offset in this file. The resume has to see that the file is gone
  // and fetch it from its first byte.
  std::filesystem::remove(transfer_journal::text_of_bytes(begun->definition.temporary));
  run([&](asio::io_context& io) -> asio::awaitable<void> {
    auto c = co_await client_on(io);
    JobContext ctx = e.ctx();
    auto control = ctx.control;
    auto r = co_await resume_folder_download_job(ctx, job, c, 3);
    CO_ASSERT(r.has_value());
    EXPECT_FALSE(r->interrupted);
    EXPECT_EQ(r->files, 12u);
    EXPECT_EQ(r->done, 12u);
    EXPECT_EQ(r->final_path, local.string());
    EXPECT_EQ(control->progress.get().value.phase, Phase::done);
  });
  EXPECT_EQ(files_below(local), sent) << "every file, no partial file left";
  EXPECT_TRUE(e.journals().empty());
}

// A partial file that nothing can resume never blocks a download: without a
// journal naming it, it goes; one a journal names is resumed from.
TEST(DownloadJob, APartialFileLeftBehindNeverBlocks) {
  REQUIRE_SFTP_SERVER();
  Env e;
  const std::string content = pattern(24 * 1024 * 1024 + 5);
  write_file(e.remote / "big", content);
  // Lies under the very name the download will use for its partial file. No journal exists, so
  // nothing says which download the bytes belong to, and they must not end up in the result.
  write_file(e.local / "big.korvane-part", "stale bytes of nobody");
  // Starts a new download on its own client and io_context, as a user asking again would, and not
  // a resume by job id. The result is copied out, since the coroutine is gone when run() returns.
  auto fetch = [&](const std::string& name) {
    std::optional<Result<JobOutcome>> out;
    run([&](asio::io_context& io) -> asio::awaitable<void> {
      auto c = co_await client_on(io);
      DownloadJobInput in;
      in.ctx = e.ctx();
      in.remote = rp(e.remote / "big");
      in.local = (e.local / name).string();
      out = co_await run_download_job(in, c);
    });
    return *out;
  };
  auto r = fetch("big");
  ASSERT_TRUE(r.has_value()) << r.error().key;
  EXPECT_EQ(r->mode, Mode::done);
  EXPECT_EQ(read_all(e.local / "big"), content);
  EXPECT_EQ(names_in(e.local), std::vector<std::string>{"big"});

  // A cut download, then the same file asked for again: it goes on from its partial file.
  run([&](asio::io_context& io) -> asio::awaitable<void> {
    int pid = -1;
    auto c = co_await client_on(io, &pid);
    DownloadJobInput in;
    in.ctx = e.ctx();
    in.remote = rp(e.remote / "big");
    in.local = (e.local / "again").string();
    asio::co_spawn(io, kill_after(in.ctx.control, pid, 4 * 1024 * 1024), asio::detached);
    auto cut = co_await run_download_job(in, c);
    CO_ASSERT(cut.has_value());
    EXPECT_EQ(cut->mode, Mode::interrupted);
  });
  ASSERT_TRUE(std::filesystem::exists(e.local / "again.korvane-part"));
  ASSERT_EQ(e.journals().size(), 1u);
  // An ordinary request for the same file and target. It has to find the cut job's journal by
  // itself, take over its partial file and bring the journal to its end; a second journal beside
  // it would fail the last check.
  r = fetch("again");
  ASSERT_TRUE(r.has_value()) << r.error().key;
  EXPECT_EQ(r->mode, Mode::done);
  EXPECT_EQ(read_all(e.local / "again"), content);
  EXPECT_FALSE(std::filesystem::exists(e.local / "again.korvane-part"));
  EXPECT_TRUE(e.journals().empty()) << "the cut job's journal ended with the resume";
}

}  // namespace
}  // namespace korvane::core::session::upload

namespace korvane::core::session::upload {
namespace {

// What a crash leaves at one moment: each journal as of its last flush, and
// the server's files as they are (with their times: a resume compares them).
struct Stored {
  std::string bytes;
  // Kept with nanoseconds, because a time rounded to seconds could differ from the one a resume
  // compares with.
  struct timespec mtime {};
};
struct CrashPoint {
  std::map<std::string, std::string> journals;  // file name -> durable bytes
  std::map<std::string, Stored> remote;         // relative path -> file
};

struct CrashRecorder {
  // The journal may be flushed from threads of the blocking pool, so the recorded state is
  // guarded.
  std::mutex m;
  std::filesystem::path remote;
  // The content of each journal as of its last completed flush, by file name. Entries are not
  // removed when the journal file is deleted.
  std::map<std::string, std::string> durable;
  std::vector<CrashPoint> points;

  std::map<std::string, Stored> remote_now() const {
    std::map<std::string, Stored> out;
    for (const auto& f : std::filesystem::recursive_directory_iterator(remote)) {
      if (!f.is_regular_file()) continue;
      struct stat st {};
      ::stat(f.path().c_str(), &st);
      out[std::filesystem::relative(f.path(), remote).string()] = Stored{read_all(f.path()), st.st_mtim};
    }
    return out;
  }
  // A crash just before this flush, then the flush.
  int flush(int fd) {
    std::lock_guard lock(m);
    // The order matters: the point is taken before the flush, so it pairs the journal bytes of the
    // previous flush with the server's files of this moment. That is the gap a crash opens, where
    // the server may be ahead of what the journal has on disk. The first point has no journal at
    // all.
    points.push_back({durable, remote_now()});
    const int r = ::fdatasync(fd);
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    // The hook gets just a descriptor. On Linux its link below /proc/self/fd leads back to the
    // path, whose last part is the journal's name.
    const auto name = std::filesystem::read_symlink(link).filename().string();
    struct stat st {};
    ::fstat(fd, &st);
    std::string bytes(std::size_t(st.st_size), '\0');
    // pread leaves the descriptor's position alone, so the journal's next write is not moved. A
    // short read is reported as a failed flush, since a truncated copy would be replayed later as
    // if it were durable.
    if (::pread(fd, bytes.data(), bytes.size(), 0) != ssize_t(bytes.size())) return -1;
    durable[name] = std::move(bytes);
    return r;
  }
};
// The sync hook is a lambda without captures and finds the recorder through this pointer. It must
// be set whenever the hook is installed.
CrashRecorder* g_crash = nullptr;

// Replaces both sides, the server's folder and the journal folder, so nothing of the previous pass
// remains. The times are set after the bytes, because writing a file gives it the current time.
void restore(const Env& e, const CrashPoint& p) {
  std::filesystem::remove_all(e.remote);
  std::filesystem::create_directories(e.remote);
  for (const auto& [rel, f] : p.remote) {
    write_file(e.remote / rel, f.bytes);
    const struct timespec times[2] = {f.mtime, f.mtime};
    ::utimensat(AT_FDCWD, (e.remote / rel).c_str(), times, 0);
  }
  const auto dir = e.data / "transfers";
  for (const auto& name : names_in(dir)) std::filesystem::remove(dir / name);
  for (const auto& [name, bytes] : p.journals) {
    write_file(dir / name, bytes);
    ::chmod((dir / name).c_str(), 0600);
  }
}

// A selection uploaded as the window does (one job per file, one journal;
// its files defined ahead or each by its job), with the process taken to have
// died just before each flush of the journal, and once after the last: what
// the restart offers resumes to every file whole, nothing sent twice, no
// temporary left, the journal collected.
void crash_at_each_flush(bool ahead) {
  SCOPED_TRACE(ahead ? "files defined ahead" : "each file defined by its job");
  Env e;
  // The two small files differ by a single byte in length and have 4096 bytes in common. The big
  // one is large enough to be checkpointed on its way.
  std::map<std::string, std::string> sent = {
      {"a.bin", pattern(4096)}, {"b.bin", pattern(4097)}, {"big.bin", pattern(6 * 1024 * 1024)}};
  for (const auto& [name, bytes] : sent) write_file(e.local / name, bytes);
  CrashRecorder rec;
  rec.remote = e.remote;
  g_crash = &rec;
  transfer_journal::faults::set_sync([](int fd) { return g_crash->flush(fd); });
  run([&](asio::io_context& io) -> asio::awaitable<void> {
    auto c = co_await client_on(io);
    CO_ASSERT(c->browser != nullptr);
    std::vector<RequestFile> files;
    for (const auto& [name, bytes] : sent) files.push_back({(e.local / name).string(), rp(e.remote / name)});
    const auto request = ahead ? make_request_journal(std::move(files)) : make_request_journal();
    auto ended = std::make_shared<std::size_t>(0);
    for (const auto& [name, bytes] : sent) {
      UploadJobInput in;
      in.ctx = e.ctx();
      in.ctx.request_journal = request;
      in.local = (e.local / name).string();
      in.target = rp(e.remote / name);
      in.single_file = false;
      asio::co_spawn(io, run_upload_job(std::move(in), c), [ended](std::exception_ptr, Result<JobOutcome> r) {
        EXPECT_TRUE(r && r->mode == Mode::done);
        ++*ended;
      });
    }
    asio::steady_timer t(io);
    while (*ended < sent.size()) {
      t.expires_after(std::chrono::milliseconds(5));
      co_await t.async_wait(asio::use_awaitable);
    }
  });
  // Removed before the resumes below, so that their flushes add no points to the list being
  // walked. The hook goes first and the pointer second, so no flush can meet a null recorder.
  transfer_journal::faults::set_sync(nullptr);
  g_crash = nullptr;
  for (const auto& [name, bytes] : sent) ASSERT_EQ(read_all(e.remote / name), bytes) << name;
  EXPECT_TRUE(e.journals().empty());
  // Defined ahead, at most: one flush for the three, the big one's
  // checkpoint and its commit (a small file's commit is not flushed: a
  // resume compares it whole).
  if (ahead) EXPECT_LE(rec.points.size(), 3u);
  // The journal file has been collected by now, but `durable` still holds its last flushed bytes.
  // This point is a crash after the files were in place and before the journal went.
  rec.points.push_back({rec.durable, rec.remote_now()});  // after the last flush
  ASSERT_GE(rec.points.size(), 3u);

  for (std::size_t n = 0; n < rec.points.size(); ++n) {
    SCOPED_TRACE("crash before flush " + std::to_string(n));
    restore(e, rec.points[n]);
    // Inode numbers, read after the restore. Sending a file again puts a new file in place of the
    // old one, so its number changes even when the bytes are the same.
    std::map<std::string, ino_t> whole;  // targets already in place: never written again
    for (const auto& [name, bytes] : sent)
      if (rec.points[n].remote.contains(name)) {
        // A target that exists at a crash point must be complete already, as unfinished bytes
        // belong under the temporary's name.
        ASSERT_EQ(rec.points[n].remote.at(name).bytes, bytes) << name << ": in place only whole";
        struct stat st {};
        ::stat((e.remote / name).c_str(), &st);
        whole[name] = st.st_ino;
      }
    auto offered = transfer_journal::scan_journals(e.data);
    // Point 0 lies before the first flush and has no journal, so nothing is offered there. Point 1
    // is the state that the first flush left.
    if (ahead && n == 1) {
      // The first flush was the definitions alone: every file is offered.
      ASSERT_EQ(offered.jobs.size(), 1u);
      EXPECT_EQ(offered.jobs[0].items.size(), sent.size());
    }
    std::set<std::string> temporaries;
    run([&](asio::io_context& io) -> asio::awaitable<void> {
      auto c = co_await client_on(io);
      CO_ASSERT(c->browser != nullptr);
      for (const auto& job : offered.jobs)
        for (const auto& [item, entry] : job.items) {
          // Noted before the resume, because the item's record goes with the journal when the last
          // item is done.
          temporaries.insert(transfer_journal::text_of_bytes(entry.definition.temporary));
          auto r = co_await resume_upload_job(e.ctx(), job.job, item, c);
          EXPECT_TRUE(r && r->mode == Mode::done) << (r ? "not done" : r.error().key);
        }
    });
    EXPECT_TRUE(e.journals().empty()) << "collected with its last item";
    for (const auto& t : temporaries) EXPECT_FALSE(std::filesystem::exists(t)) << t;
    // Looks at the files that are there and does not ask for all three: at the early points the
    // journal had not recorded them, so the restart has nothing to send.
    for (const auto& name : names_in(e.remote)) {
      if (name.starts_with(".")) continue;  // a temporary no durable record named yet
      ASSERT_TRUE(sent.contains(name)) << name;
      EXPECT_EQ(read_all(e.remote / name), sent[name]) << name;
    }
    for (const auto& [name, ino] : whole) {
      struct stat st {};
      ::stat((e.remote / name).c_str(), &st);
      EXPECT_EQ(st.st_ino, ino) << name << " was sent again";
    }
  }
}

// Files a request defined ahead that do not go up (a conflict left for the
// user, a file whose job never came) leave nothing for a restart to offer,
// and a later run of one of them (the conflict answered) is an item of its own.
TEST(UploadJob, FilesDefinedAheadThatDoNotGoUpLeaveNothingToOffer) {
  REQUIRE_SFTP_SERVER();
  Env e;
  for (const char* name : {"a.bin", "b.bin", "c.bin"}) write_file(e.local / name, std::string("new ") + name);
  // Content of another length than the local b.bin, so the first try has to end in a conflict.
  write_file(e.remote / "b.bin", "someone else's");
  run([&](asio::io_context& io) -> asio::awaitable<void> {
    auto c = co_await client_on(io);
    CO_ASSERT(c->browser != nullptr);
    std::vector<RequestFile> files;
    for (const char* name : {"a.bin", "b.bin", "c.bin"}) files.push_back({(e.local / name).string(), rp(e.remote / name)});
    const auto request = make_request_journal(std::move(files));
    auto up = [&](const char* name, ConflictChoice choice) {
      UploadJobInput in;
      in.ctx = e.ctx(choice);
      in.ctx.request_journal = request;
      in.local = (e.local / name).string();
      in.target = rp(e.remote / name);
      in.single_file = false;
      return run_upload_job(std::move(in), c);
    };
    auto a = co_await up("a.bin", ConflictChoice::ask);
    EXPECT_TRUE(a && a->mode == Mode::done);
    // At this point b.bin has not run either. Defining a file ahead therefore does not keep the
    // journal alive: once no job holds it, the items without a job go with it.
    EXPECT_TRUE(e.journals().empty()) << "c.bin's job never came: its item is not offered";
    auto b = co_await up("b.bin", ConflictChoice::ask);
    EXPECT_TRUE(b && b->mode == Mode::conflict);
    EXPECT_TRUE(e.journals().empty()) << "the conflict waits for the user, not for a restart";
    EXPECT_TRUE(transfer_journal::scan_journals(e.data).jobs.empty());
    // Uses the same request object after its journal was collected. The definition made ahead is
    // spent, so this run has to record a new item and still leave no journal behind.
    auto again = co_await up("b.bin", ConflictChoice::overwrite);
    EXPECT_TRUE(again && again->mode == Mode::done);
  });
  EXPECT_EQ(read_all(e.remote / "a.bin"), "new a.bin");
  EXPECT_EQ(read_all(e.remote / "b.bin"), "new b.bin");
  // c.bin was defined with the request but no job ran for it, so it must not be on the server.
  EXPECT_EQ(names_in(e.remote), (std::vector<std::string>{"a.bin", "b.bin"}));
  EXPECT_TRUE(e.journals().empty());
}

TEST(UploadJob, ACrashAtAnyFlushResumesToWholeFiles) {
  REQUIRE_SFTP_SERVER();
  // A failed ASSERT in the helper leaves just that call, so the second variant still runs.
  for (bool ahead : {false, true}) crash_at_each_flush(ahead);
}

}  // namespace
}  // namespace korvane::core::session::upload
