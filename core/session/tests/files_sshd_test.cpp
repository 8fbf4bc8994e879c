// The Files page's core calls against a real sshd, run as the window runs
// them: on the core runtime's two threads, each call on a strand of its own,
// over one session's connection. A large download with listings of a big
// folder going on beside it must arrive whole, and no listing may fail. The
// jobs of a selection share the session's transfer clients (counted as
// OpenSSH sftp-server processes), and a cut ends the rest of them.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/co_spawn.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_future.hpp>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "common/async/runtime.h"
#include "common/async/strand.h"
#include "core/session/files/folder_plan.h"
#include "core/session/files/remote_listing.h"
#include "core/session/files/transfer_call.h"
#include "core/session/service.h"
#include "core/session/tests/session_support.h"
#include "core/session/tests/sshd_dialer.h"
#include "ssh/proto/tests/sshd_fixture.h"
#include "testsupport/tcp_relay.h"
#include "testsupport/testsupport.h"

namespace korvane::core::session {
namespace {

using namespace std::chrono_literals;
using ssh::proto::testing::Sshd;

// Repeatable bytes from a multiplicative recurrence that starts at the same seed on each call. A
// shorter result is therefore a prefix of a longer one, so two test files differ only in their
// length, and a mix-up shows only when the lengths differ.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  std::uint32_t x = 977;
  // The unsigned arithmetic wraps modulo 2^32 by definition. The top byte is taken because the low
  // bits of such a generator repeat after a short period.
  for (auto& c : s) c = char((x = x * 1103515245u + 12345u) >> 24);
  return s;
}

// A missing file reads as an empty string. The bodies compared here hold at least one byte, so a
// file that was not written fails the comparison instead of passing.
std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Suspends only the calling coroutine, so the runtime's thread can go on with the transfers and
// listings being waited for. The polling loops below rely on it.
asio::awaitable<void> pause(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

using SessionBody = std::function<asio::awaitable<void>(SessionRegistry&, RecordId, asio::any_io_executor)>;

// One session over `port` (sshd or a relay in front of it); `body` runs, then the core shuts down.
void with_files_session(Sshd& sshd, int port, SessionBody body) {
  // The coroutine below borrows this frame's locals by reference, which is why the function waits
  // for it before returning. The test's own thread blocks here while the runtime's threads do the
  // work.
  auto rt = async::core_runtime();
  ASSERT_TRUE(rt.has_value());
  auto ex = (*rt)->executor();
  SessionService service(executor_scheduler(ex), testing::inline_dispatch(), pty::ShellSources{});
  auto run = [&]() -> asio::awaitable<void> {
    RemoteRequest r;
    r.terminal.size = {100, 30, 9, 18};
    r.title = "sshd";
    // The server's key as it is known at `port`.
    auto known = sshd.server().known_hosts();
    // The trailing space makes the whole port match: ":2222 " is not found inside ":22220 ". The
    // server's keys are then accepted at the relay's port, where the client dials.
    const auto from = ":" + std::to_string(sshd.port()) + " ", to = ":" + std::to_string(port) + " ";
    // The loop changes nothing when the session dials sshd directly. Otherwise `at` steps past
    // each replacement, so text just written is not searched again.
    for (std::size_t at = 0; port != sshd.port() && (at = known.find(from, at)) != std::string::npos; at += to.size())
      known.replace(at, from.size(), to);
    r.dial = testing::signed_in_dialer(port, sshd.client_key(), known);
    auto opened = co_await service.open_session(std::move(r));
    EXPECT_TRUE(opened) << (opened ? "" : opened.error().key) << sshd.log();
    // Expectations inside these coroutines are EXPECT with an explicit way out, because ASSERT
    // expands to a plain return, which a coroutine does not allow. A session that failed to open
    // skips the body but still reaches the shutdown below.
    if (opened) co_await body(*service.registry(), opened->session, ex);
    EXPECT_TRUE(service.shutdown({}, {}));
  };
  auto done = asio::co_spawn(ex, run(), asio::use_future);
  // One limit for opening the session, the whole body and the shutdown. The shorter limits inside
  // a body are there to report a stall with more detail before this one is reached.
  ASSERT_EQ(done.wait_for(300s), std::future_status::ready);
  // Rethrows on the test's thread whatever exception left the coroutine; without it such a failure
  // would go unnoticed.
  done.get();
}

// Two listers loop over a folder of 3000 entries while one large download runs on the same
// session. The body watches the download's progress, lets the listers finish, and the bytes are
// compared once the session is shut down.
TEST(FilesSshd, ADownloadBesideListingsArrivesWhole) {
  Sshd sshd;
  KORVANE_REQUIRE_PEER(sshd.ok(), "OpenSSH sshd");
  testsupport::TempDir tmp("korvane-files-sshd");
  const auto remote = tmp / "remote", local = tmp / "local", many = remote / "many";
  std::filesystem::create_directories(many);
  std::filesystem::create_directories(local);
  // The temporary stream closes at the end of the statement, so each file is flushed before the
  // session starts.
  for (int i = 0; i < 3000; ++i) std::ofstream(many / ("entry-" + std::to_string(i))) << i;
  // 201338937 bytes: large enough for listings to overlap it, and with a tail that fills no
  // power-of-two block, so a lost last piece would show.
  const std::string body = pattern(192 * 1024 * 1024 + 12345);
  std::ofstream(remote / "big", std::ios::binary) << body;

  with_files_session(sshd, sshd.port(), [&](SessionRegistry& registry, RecordId session,
                                            asio::any_io_executor ex) -> asio::awaitable<void> {
    // Atomic because the listers and this body run on different strands, which the runtime may put
    // on different threads at once.
    std::atomic<bool> downloading{true};
    std::atomic<int> listed{0}, failed{0};
    // The coroutine reaches its captures through this lambda object, so the named lambda has to
    // outlive both listers. They are waited for before the body returns.
    auto lister = [&]() -> asio::awaitable<void> {
      // The flag is read between listings only: one already under way is finished and counted
      // before its lister ends.
      while (downloading) {
        files::RemoteListRequest req;
        req.requested = many.string();
        auto l = co_await files::list_remote(registry, session, req);
        // A short listing counts as a failure just like an error does, so a listing cut off by the
        // traffic beside it cannot pass.
        if (!l || l->listing.entries.size() != 3000) ++failed;
        else ++listed;
      }
    };
    std::vector<std::future<void>> listers;
    for (int i = 0; i < 2; ++i) listers.push_back(asio::co_spawn(async::make_strand(ex), lister(), asio::use_future));

    files::TransferRequest t;
    t.direction = files::TransferDirection::download;
    t.remote = (remote / "big").string();
    t.local = (local / "big").string();
    auto control = std::make_shared<upload::TransferControl>();
    auto job = asio::co_spawn(async::make_strand(ex), files::run_transfer(registry, session, t, control, Cancel()),
                              asio::use_future);
    // Watched, not timed: a download that stops moving is reported with
    // where it stood, and then given up.
    std::uint64_t last = 0;
    int still = 0;
    // A zero wait only asks whether the job is ready. A blocking wait here would hold one of the
    // runtime's threads that the job itself needs.
    while (job.wait_for(0s) != std::future_status::ready) {
      co_await pause(500ms);
      const auto now = control->progress.get().value.bytes;
      // Counts polls in a row without a new byte; one byte of progress sets it back to 0. At 60
      // polls of 500 ms the download has stood still for about 30 seconds.
      still = now == last ? still + 1 : 0;
      last = now;
      if (still == 60) {
        ADD_FAILURE() << "the download stopped at " << now << " of " << body.size();
        // The job is asked to stop rather than abandoned, since its future is still collected
        // below and the listers still have to be told to end.
        control->request_cancel();
        break;
      }
    }
    auto outcome = job.get();
    // Cleared only after the download has ended, so listings go on beside it for its whole length.
    downloading = false;
    for (auto& f : listers) {
      while (f.wait_for(0s) != std::future_status::ready) co_await pause(20ms);
      f.get();
    }
    EXPECT_TRUE(outcome && outcome->mode == upload::JobOutcome::Mode::done) << (outcome ? "" : outcome.error().key);
    // Without at least one full listing, zero failures would say nothing about the two running
    // together.
    EXPECT_GT(listed.load(), 0);
    EXPECT_EQ(failed.load(), 0);
  });
  // Compared with == inside EXPECT_TRUE so that a mismatch does not print both bodies of some 192
  // MiB.
  EXPECT_TRUE(read_all(local / "big") == body) << "the download arrived whole";
}


// Used both as the subsystem's command and as the prefix looked for in /proc, so the counting
// works only while the two are the same path.
constexpr const char* kSftpServer = "/usr/lib/openssh/sftp-server";

// A server whose SFTP subsystem is OpenSSH's sftp-server itself (its processes can be counted).
Sshd sftp_sshd() {
  ssh::proto::testing::SshdOptions opts;
  opts.sftp_subsystem = kSftpServer;
  return Sshd(opts);
}

// A /proc file, empty once its process has gone (a read then fails).
std::string proc_text(const std::filesystem::path& p) {
  std::string out;
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buf[4096];
  // Reads until end or error, since /proc files do not report a usable size. A process that goes
  // between open and read ends the loop with what was read so far.
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, std::size_t(n));
  ::close(fd);
  return out;
}

int parent_of(int pid) {
  const auto stat = proc_text("/proc/" + std::to_string(pid) + "/stat");
  // The command name in parentheses may itself hold spaces and parentheses, so the last ")" is the
  // one that counts. From "812 (a) b) S 640" the rest is "S 640", giving 640. A process already
  // gone gives 0, which ends the caller's walk upwards.
  auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(stat.substr(close + 2));
  char state;
  int ppid = 0;
  rest >> state >> ppid;
  return ppid;
}

// OpenSSH's sftp-server processes under this sshd: one per SFTP channel open.
int sftp_servers_under(int sshd) {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const auto name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // The arguments in cmdline are separated by NUL bytes, and the match is anchored at position
    // 0. A shell that merely has the server's path as a later argument is not counted.
    if (proc_text(e.path() / "cmdline").rfind(kSftpServer, 0) != 0) continue;
    int pid = std::stoi(name);
    // sshd puts processes of its own between the listener and the subsystem, so ancestors are
    // followed for up to 8 steps instead of checking the direct parent only. The break counts a
    // process once.
    for (int hops = 0; pid > 1 && hops < 8; ++hops)
      if ((pid = parent_of(pid)) == sshd) {
        ++n;
        break;
      }
  }
  return n;
}

// Counts openings over time from the server's log. Unlike the process count it also sees channels
// opened one after another, so callers compare the number before and after a selection.
int sftp_opens(const std::string& log) {
  int n = 0;
  for (std::size_t at = 0; (at = log.find("subsystem 'sftp'", at)) != std::string::npos; ++at) ++n;
  return n;
}

// The highest count of sftp-server processes seen while it runs.
class ServerWatch {
public:
  explicit ServerWatch(int sshd)
      : thread_([this, sshd] {
          while (!stop_) {
            // Only this thread writes the peak, so a separate load and store are enough. The value
            // is a sample taken between sleeps of 5 ms: a process that lives shorter than a round
            // can be missed.
            peak_ = std::max(peak_.load(), sftp_servers_under(sshd));
            std::this_thread::sleep_for(5ms);
          }
        }) {}
  // Destroying a thread that is still joinable terminates the program, so leaving a test early has
  // to stop it too.
  ~ServerWatch() { stop(); }
  int stop() {
    stop_ = true;
    // The check lets stop() run twice, once for the result and again from the destructor.
    if (thread_.joinable()) thread_.join();
    return peak_;
  }

private:
  std::atomic<bool> stop_{false};
  std::atomic<int> peak_{0};
  // Declared last on purpose: members are built in this order, and the thread reads the flag and
  // the peak as soon as it starts.
  std::thread thread_;
};

// One transfer with its own cancel handle and progress, so a test can end a single job and leave
// the others running. The tests size their vector before starting and do not resize it while jobs
// run.
struct Selected {
  files::TransferRequest request;
  Cancel cancel;
  std::shared_ptr<upload::TransferControl> control = std::make_shared<upload::TransferControl>();
  std::future<Result<upload::JobOutcome>> job;
};

// Starts every job of a selection at once, as the page does, each on a strand of its own.
void start_all(SessionRegistry& registry, RecordId session, asio::any_io_executor ex, std::vector<Selected>& jobs) {
  for (auto& j : jobs)
    j.job = asio::co_spawn(async::make_strand(ex), files::run_transfer(registry, session, j.request, j.control, j.cancel),
                           asio::use_future);
}

// The limit is one deadline for the whole list, not for each job. Waiting does not consume the
// futures, so callers still fetch each result afterwards; after false some of them may not be
// ready.
asio::awaitable<bool> all_ended(std::vector<Selected>& jobs, std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (auto& j : jobs)
    while (j.job.wait_for(0s) != std::future_status::ready) {
      if (std::chrono::steady_clock::now() > until) co_return false;
      co_await pause(20ms);
    }
  co_return true;
}

files::TransferRequest transfer(files::TransferDirection d, const std::filesystem::path& local,
                                const std::filesystem::path& remote, std::int64_t parallel) {
  files::TransferRequest t;
  t.direction = d;
  t.local = local.string();
  t.remote = remote.string();
  t.max_parallel = parallel;
  return t;
}

// Runs 40 uploads and then 40 downloads through at most 3 clients, next cancels two jobs out of
// 12, and last checks that the server processes go away once no job is left.
TEST(FilesSshd, TheJobsOfASelectionShareTheSessionsTransferClients) {
  Sshd sshd = sftp_sshd();
  KORVANE_REQUIRE_PEER(sshd.ok() && std::filesystem::exists(kSftpServer), "OpenSSH sshd with sftp-server");
  testsupport::TempDir tmp("korvane-files-share");
  const auto src = tmp / "src", up = tmp / "up", down = tmp / "down", many = tmp / "many";
  for (const auto& d : {src, up, down, many}) std::filesystem::create_directories(d);
  std::vector<std::string> bodies;
  for (int i = 0; i < 40; ++i) {
    // Sizes run from 1 to 96604 bytes in steps of 2477. The remainder does not wrap for 40 files,
    // so no two lengths are equal and swapped files would be noticed.
    bodies.push_back(pattern(std::size_t(1 + i * 2477 % 98304)));
    std::ofstream(src / ("f" + std::to_string(i)), std::ios::binary) << bodies.back();
    std::ofstream(many / ("g" + std::to_string(i)), std::ios::binary) << bodies.back();
  }
  const std::string big = pattern(24 * 1024 * 1024);
  std::ofstream(src / "big", std::ios::binary) << big;
  constexpr std::int64_t kParallel = 3;

  with_files_session(sshd, sshd.port(), [&](SessionRegistry& registry, RecordId session,
                                            asio::any_io_executor ex) -> asio::awaitable<void> {
    // Uploads of one selection, then downloads of another: each at most the
    // parallel limit of channels (and server processes), every file whole.
    for (const auto d : {files::TransferDirection::upload, files::TransferDirection::download}) {
      const bool upload = d == files::TransferDirection::upload;
      // The log keeps the openings of earlier rounds, so only the difference belongs to this
      // selection.
      const int opens_before = sftp_opens(sshd.log());
      std::vector<Selected> jobs(40);
      for (int i = 0; i < 40; ++i) {
        const auto name = std::to_string(i);
        jobs[i].request = upload ? transfer(d, src / ("f" + name), up / ("f" + name), kParallel)
                                 : transfer(d, down / ("g" + name), many / ("g" + name), kParallel);
      }
      ServerWatch watch(sshd.server().pid());
      start_all(registry, session, ex, jobs);
      EXPECT_TRUE(co_await all_ended(jobs, 180s));
      const int peak = watch.stop();
      // The peak limits clients at the same time, the count of openings limits them over the whole
      // selection. A client reopened for each job could keep the peak at 3 and would still fail
      // the second check.
      EXPECT_LE(peak, kParallel) << "sftp-server processes at once";
      EXPECT_LE(sftp_opens(sshd.log()) - opens_before, kParallel) << "channels opened for the selection";
      for (int i = 0; i < 40; ++i) {
        auto out = jobs[i].job.get();
        EXPECT_TRUE(out && out->mode == upload::JobOutcome::Mode::done) << i << (out ? "" : out.error().key);
        const auto name = std::to_string(i);
        EXPECT_TRUE(read_all(upload ? up / ("f" + name) : down / ("g" + name)) == bodies[i]) << i;
      }
    }

    // A job cancelled while it sends, and one cancelled while it waits for
    // a client: the jobs after them still go up whole.
    std::vector<Selected> jobs(12);
    jobs[0].request = transfer(files::TransferDirection::upload, src / "big", up / "big", kParallel);
    for (int i = 1; i < 12; ++i) {
      const auto name = std::to_string(i);
      // Fresh names, because the first round already left the f files in this folder and an old
      // copy would hide an upload that did nothing.
      jobs[i].request = transfer(files::TransferDirection::upload, src / ("f" + name), up / ("again" + name), kParallel);
    }
    start_all(registry, session, ex, jobs);
    // Waits up to 60 seconds for the first byte, so that the cancel below meets a transfer that is
    // really sending.
    for (int waited = 0; jobs[0].control->progress.get().value.bytes == 0 && waited < 6000; ++waited)
      co_await pause(10ms);
    jobs[0].cancel.cancel();
    jobs[11].cancel.cancel();
    EXPECT_TRUE(co_await all_ended(jobs, 180s));
    for (int i = 0; i < 12; ++i) {
      auto out = jobs[i].job.get();
      if (i == 0 || i == 11) {
        // A cancel may come after the job has finished, so success is accepted as well. If there
        // is an error it has to be the cancelled one.
        if (!out) {
          EXPECT_EQ(out.error().code, ErrorCode::cancelled) << i;
        }
        continue;
      }
      EXPECT_TRUE(out && out->mode == upload::JobOutcome::Mode::done) << i << (out ? "" : out.error().key);
      EXPECT_TRUE(read_all(up / ("again" + std::to_string(i))) == bodies[i]) << i;
    }
    // A cancelled upload may leave nothing or the complete file under the final name; a partial
    // file there fails.
    auto whole_or_none = [&](const std::filesystem::path& p, const std::string& body) {
      return !std::filesystem::exists(p) || read_all(p) == body;
    };
    EXPECT_TRUE(whole_or_none(up / "big", big));
    EXPECT_TRUE(whole_or_none(up / "again11", bodies[11]));

    // Between selections no channel is kept: the server processes go.
    int left = -1;
    // The processes end some time after their channels close, so the count is polled for up to 30
    // seconds.
    for (int waited = 0; (left = sftp_servers_under(sshd.server().pid())) != 0 && waited < 3000; ++waited)
      co_await pause(10ms);
    EXPECT_EQ(left, 0) << "sftp-server processes left after the selections";
  });
}

// Binding to port 0 lets the kernel choose a port, which getsockname reads back. The socket is
// closed without ever listening, so connections to that port are refused.
int closed_port() {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

// A folder of many small files is bound by the server process answering each
// request in turn: with a permit free the job takes a second client (a
// second sftp-server), never more than the parallel limit, every file whole.
TEST(FilesSshd, AFolderUploadSpreadsOverTheFreePermits) {
  Sshd sshd = sftp_sshd();
  KORVANE_REQUIRE_PEER(sshd.ok() && std::filesystem::exists(kSftpServer), "OpenSSH sshd with sftp-server");
  testsupport::TempDir tmp("korvane-files-folder");
  const auto tree = tmp / "tree";
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 0; i < 300; ++i) {
    const auto rel = "d" + std::to_string(i % 3) + "/f" + std::to_string(i);
    std::filesystem::create_directories(tree / ("d" + std::to_string(i % 3)));
    // Sizes lie between 1 and 9000 bytes; for i = 10, 9770 % 9000 = 770 gives 771. Such small
    // files make the upload mostly requests and answers instead of data.
    files.emplace_back(rel, pattern(std::size_t(1 + i * 977 % 9000)));
    std::ofstream(tree / rel, std::ios::binary) << files.back().second;
  }
  // A session takes its limit with its first transfer: one session each.
  for (const std::int64_t parallel : {2, 1}) {
    with_files_session(sshd, sshd.port(), [&](SessionRegistry& registry, RecordId session,
                                              asio::any_io_executor) -> asio::awaitable<void> {
      const auto into = tmp / ("into" + std::to_string(parallel));
      std::filesystem::create_directories(into);
      files::TransferRequest r;
      r.local = tree.string();
      r.remote = into.string();
      r.max_parallel = parallel;
      ServerWatch watch(sshd.server().pid());
      auto out = co_await files::run_folder_upload(registry, session, r, std::make_shared<upload::TransferControl>(), {});
      const int peak = watch.stop();
      EXPECT_TRUE(out && out->done == files.size()) << parallel << (out ? "" : out.error().key);
      // Equality, not an upper bound: with a limit of 2 the job must really take the second
      // client, and with 1 it must stay with the first.
      EXPECT_EQ(peak, parallel) << "sftp-server processes at once";
      // The upload creates the source folder's own name below the target, hence the extra "tree"
      // in the path.
      for (const auto& [rel, body] : files) EXPECT_TRUE(read_all(into / "tree" / rel) == body) << rel;
    });
  }
}

// Cuts the connection partway through 150 uploads. Each job has to end, and what it reports has to
// agree with the file found under its name.
TEST(FilesSshd, ACutConnectionEndsTheRestOfASelection) {
  Sshd sshd = sftp_sshd();
  KORVANE_REQUIRE_PEER(sshd.ok() && std::filesystem::exists(kSftpServer), "OpenSSH sshd with sftp-server");
  testsupport::TempDir tmp("korvane-files-cut");
  const auto src = tmp / "src", up = tmp / "up";
  std::filesystem::create_directories(src);
  std::filesystem::create_directories(up);
  constexpr int kFiles = 150;
  std::vector<std::string> bodies;
  for (int i = 0; i < kFiles; ++i) {
    bodies.push_back(pattern(std::size_t(32 * 1024 + i)));
    std::ofstream(src / std::to_string(i), std::ios::binary) << bodies.back();
  }
  testsupport::TcpRelay relay(sshd.port());

  with_files_session(sshd, relay.port(), [&](SessionRegistry& registry, RecordId session,
                                             asio::any_io_executor ex) -> asio::awaitable<void> {
    std::vector<Selected> jobs(kFiles);
    for (int i = 0; i < kFiles; ++i)
      jobs[i].request = transfer(files::TransferDirection::upload, src / std::to_string(i), up / std::to_string(i), 2);
    start_all(registry, session, ex, jobs);
    auto ended = [&] {
      return std::count_if(jobs.begin(), jobs.end(),
                           [](auto& j) { return j.job.wait_for(0s) == std::future_status::ready; });
    };
    // Waits up to 120 seconds for 20 jobs to end, so the cut falls after some uploads and, with
    // only 2 clients for 150 files, before the rest.
    for (int waited = 0; ended() < 20 && waited < 12000; ++waited) co_await pause(10ms);
    // The server stays out of reach: the session cannot come back meanwhile.
    relay.retarget(closed_port());
    // Cut only after the relay points at the closed port; in the other order a quick reconnect
    // could still reach sshd and carry on with the jobs.
    relay.cut();
    EXPECT_TRUE(co_await all_ended(jobs, 240s)) << "a job still waits after the cut";
    int done = 0, failed = 0;
    for (int i = 0; i < kFiles; ++i) {
      auto out = jobs[i].job.get();
      const auto at = up / std::to_string(i);
      if (out && out->mode == upload::JobOutcome::Mode::done) {
        ++done;
        EXPECT_TRUE(read_all(at) == bodies[i]) << i << " said done";
      } else {
        ++failed;
        // A failed job may still have its whole file in place, for example when the cut took only
        // the last answer. What must not be there is a part of it.
        EXPECT_TRUE(!std::filesystem::exists(at) || read_all(at) == bodies[i]) << i << " partial under its name";
      }
    }
    EXPECT_GE(done, 20);
    // Guards the test itself: had all uploads ended before the cut, the checks above would prove
    // nothing about it.
    EXPECT_GT(failed, 0) << "the cut ended nothing";
  });
}

// A pane that still holds the browser of the folder it shows lists the next
// folder on that browser: no second server process for a refresh. Once
// nothing holds it, the next listing opens one again.
TEST(FilesSshd, ListingsShareTheBrowserThePaneStillHolds) {
  Sshd sshd = sftp_sshd();
  KORVANE_REQUIRE_PEER(sshd.ok() && std::filesystem::exists(kSftpServer), "OpenSSH sshd with sftp-server");
  testsupport::TempDir tmp("korvane-files-reuse");
  std::filesystem::create_directories(tmp / "a");
  std::filesystem::create_directories(tmp / "b");
  with_files_session(sshd, sshd.port(), [&](SessionRegistry& registry, RecordId session,
                                            asio::any_io_executor) -> asio::awaitable<void> {
    files::RemoteListRequest req;
    req.requested = (tmp / "a").string();
    auto first = co_await files::list_remote(registry, session, req);
    EXPECT_TRUE(first && first->browser);
    if (!first || !first->browser) co_return;
    auto held = first->browser;
    // Leaves `held` as the test's only reference, in the role of the pane.
    first->browser.reset();
    req.requested = (tmp / "b").string();
    auto second = co_await files::list_remote(registry, session, req);
    EXPECT_TRUE(second);
    if (!second) co_return;
    // Compares the pointers, so an equal but separate browser would fail.
    EXPECT_EQ(second->browser, held) << "a refresh started another server process";
    std::weak_ptr<sftp::browser::Browser> gone = held;
    held.reset();
    second->browser.reset();
    // Both references of the test are gone. Expiry shows that nothing else, the session included,
    // keeps the browser alive.
    EXPECT_TRUE(gone.expired());
    auto third = co_await files::list_remote(registry, session, req);
    EXPECT_TRUE(third && third->browser && third->folder == (tmp / "b").string());
  });
}

// A folder transfer whose remote tree cannot be read or made ends with the
// folder-listing error, before any row is planned.
TEST(FilesSshd, AFolderTransferThatCannotReadOrMakeTheRemoteTreeSaysWhy) {
  Sshd sshd = sftp_sshd();
  KORVANE_REQUIRE_PEER(sshd.ok() && std::filesystem::exists(kSftpServer), "OpenSSH sshd with sftp-server");
  testsupport::TempDir tmp("korvane-files-plan");
  const auto remote = tmp / "remote", local = tmp / "local";
  std::filesystem::create_directories(remote / "tree" / "sub");
  std::filesystem::create_directories(local / "src");
  std::ofstream(remote / "tree" / "sub" / "a") << "a";
  std::ofstream(remote / "plain") << "not a folder";
  std::ofstream(local / "src" / "b") << "b";
  with_files_session(sshd, sshd.port(), [&](SessionRegistry& registry, RecordId session,
                                            asio::any_io_executor) -> asio::awaitable<void> {
    files::RemoteListRequest req;
    req.requested = remote.string();
    auto listed = co_await files::list_remote(registry, session, req);
    EXPECT_TRUE(listed && listed->browser);
    if (!listed || !listed->browser) co_return;
    auto browser = listed->browser;
    auto at = [](const std::filesystem::path& p) { return *sftp::browser::RemotePath::parse(p.string()); };
    const struct {
      const char* name;
      bool upload;
      std::filesystem::path remote;
      std::string key;  // "" when the plan is made
    } cases[] = {
        {"download", false, remote / "tree", ""},
        {"download of a missing folder", false, remote / "gone", "core.transfer_failed"},
        {"download of a file", false, remote / "plain", "core.invalid_input"},
        {"upload", true, remote / "up", ""},
        {"upload below a file", true, remote / "plain" / "up", "core.transfer_failed"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      // A placeholder error that both branches overwrite; it is there because the plan has to be
      // declared before the branch is known.
      Result<files::FolderPlan> plan = fail_core(ErrorCode::internal);
      if (c.upload) {
        auto planning = files::plan_folder_upload(browser, (local / "src").string(), at(c.remote));
        plan = co_await std::move(planning);
      } else {
        auto planning = files::plan_folder_download(browser, at(c.remote), local.string(), std::string("into-") + c.name);
        plan = co_await std::move(planning);
      }
      // One comparison covers both outcomes: a plan that was made turns into the empty key, which
      // a case expecting an error does not match.
      EXPECT_EQ(plan ? std::string() : plan.error().key, c.key);
      // Both source trees hold exactly one file, sub/a for the download and b for the upload, so
      // folders must not be counted as files.
      if (plan) EXPECT_EQ(plan->files.size(), 1u);
    }
  });
}

}  // namespace
}  // namespace korvane::core::session
