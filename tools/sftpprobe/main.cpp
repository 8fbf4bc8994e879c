// sftpprobe: sign in as sshprobe does, then run one SFTP operation through
// the transfer jobs and the browser, as the window runs them, and print how
// long the operation took (the connection not counted).
//   get REMOTE LOCAL           one download job (an existing target is overwritten)
//   put LOCAL REMOTE           one upload job (the same)
//   put-r LOCALDIR REMOTEDIR   the folder into REMOTEDIR as one folder job
//                              (--jobs files in flight on each of --clients, 16 and 1)
//   put-r-files LOCALDIR REMOTEDIR  the same as one upload job per file,
//                              --jobs jobs at once on as many clients, the
//                              jobs of the selection sharing one journal
//   ls REMOTEDIR               the listing as the file pane reads it
//   stat-loop REMOTE COUNT     COUNT stats of REMOTE one after another on one
//                              client: the cost of a request's round trip
// With --data DIR the jobs keep their journals there (else none). With
// KORVANE_PROBE_ON_RUNTIME set the run goes on the core runtime's threads.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <future>

#include "common/async/runtime.h"
#include "common/async/strand.h"
#include "core/session/upload/held_journal.h"
#include "core/session/upload/jobs.h"
#include "sftp/browser/blocking.h"
#include "sftp/browser/listing.h"
#include "sftp/browser/local_tree.h"
#include "sftp/browser/tree.h"
#include "ssh/proto/channel_stream.h"
#include "tools/sshprobe/sign_in.h"

namespace korvane::sftpprobe {
namespace {

namespace browser = sftp::browser;
namespace upload = core::session::upload;
using Clock = std::chrono::steady_clock;

struct Op {
  std::string name;
  std::vector<std::string> paths;
  std::optional<std::filesystem::path> data;
  std::optional<std::size_t> jobs;
  std::size_t clients = 1;
};

std::optional<Op> parse_op(const std::vector<std::string>& args) {
  Op op;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if ((args[i] == "--data" || args[i] == "--jobs" || args[i] == "--clients") && i + 1 < args.size()) {
      if (args[i] == "--data") op.data = args[++i];
      else if (args[i] == "--clients") op.clients = std::clamp<std::size_t>(std::strtoul(args[++i].c_str(), nullptr, 10), 1, 4);
      else op.jobs = std::max<std::size_t>(1, std::strtoul(args[++i].c_str(), nullptr, 10));
    } else if (op.name.empty()) {
      op.name = args[i];
    } else {
      op.paths.push_back(args[i]);
    }
  }
  const std::size_t want = op.name == "ls" ? 1 : 2;
  if ((op.name != "get" && op.name != "put" && op.name != "put-r" && op.name != "put-r-files" && op.name != "ls" &&
       op.name != "stat-loop") ||
      op.paths.size() != want)
    return std::nullopt;
  return op;
}

int fail(const char* what, std::string_view why) {
  std::fprintf(stderr, "sftpprobe: %s: %.*s\n", what, int(why.size()), why.data());
  return 1;
}

std::optional<browser::RemotePath> remote(const std::string& text) {
  auto p = browser::RemotePath::parse(text);
  if (!p) return std::nullopt;
  return *p;
}

// One transfer client: its own channel with the "sftp" subsystem, as a
// session hands one to each job.
asio::awaitable<Result<std::shared_ptr<core::session::TransferClient>>> transfer_client(ssh::proto::Client& ssh) {
  auto ex = co_await asio::this_coro::executor;
  auto ch = co_await ssh.open_session({}, {}, ssh::proto::kBulkWindow);
  if (!ch) co_return fail_core(ErrorCode::connection_lost);
  if (!(*ch)->request_subsystem("sftp")) co_return fail_core(ErrorCode::connection_lost);
  auto ok = co_await (*ch)->wait_reply();
  if (!ok || !*ok) co_return fail_core(ErrorCode::unsupported);
  auto b = co_await browser::Browser::open(ssh::proto::channel_stream(*ch, ex), std::chrono::seconds(60), false);
  if (!b) co_return fail_core(browser::transfer_code(b.error()));
  auto c = std::make_shared<core::session::TransferClient>();
  c->browser = std::move(*b);
  co_return c;
}

upload::JobContext context(const Op& op, const RecordId& host) {
  upload::JobContext ctx;
  ctx.data_dir = op.data;
  if (op.data) ctx.host = host;
  ctx.choice = upload::make_choice(upload::ConflictChoice::overwrite);
  return ctx;
}

int outcome(const Result<upload::JobOutcome>& r) {
  if (!r) return fail("transfer", r.error().key);
  if (r->mode != upload::JobOutcome::Mode::done) return fail("transfer", "did not finish");
  return 0;
}

asio::awaitable<int> put_folder(const Op& op, ssh::proto::Client& ssh, const RecordId& host) {
  std::vector<std::shared_ptr<core::session::TransferClient>> clients;
  for (std::size_t i = 0; i < op.clients; ++i) {
    auto c = co_await transfer_client(ssh);
    if (!c) co_return fail("open", c.error().key);
    clients.push_back(std::move(*c));
  }
  auto into = remote(op.paths[1]);
  if (!into) co_return fail("target", op.paths[1]);
  upload::FolderUploadInput in;
  in.ctx = context(op, host);
  in.local = op.paths[0];
  in.into = *into;
  in.files_in_flight = op.jobs.value_or(upload::kFolderFilesInFlight);
  auto r = co_await upload::run_folder_upload_job(std::move(in), std::move(clients));
  if (!r) co_return fail("transfer", r.error().key);
  if (r->done != r->files) co_return fail("transfer", "not every file was sent");
  co_return 0;
}

asio::awaitable<int> put_tree(const Op& op, ssh::proto::Client& ssh, const RecordId& host) {
  auto walk = [folder = op.paths[0]] { return browser::local::walk(folder); };
  auto tree = co_await browser::on_pool(std::move(walk));
  if (!tree || !*tree) co_return fail("walk", tree ? (*tree).error().code_text() : "pool");
  auto first = co_await transfer_client(ssh);
  if (!first) co_return fail("open", first.error().key);
  const auto& b = *(*first)->browser;
  auto name = std::filesystem::path((*tree)->root).filename().string();
  auto base = remote(op.paths[1]);
  if (!base) co_return fail("target", op.paths[1]);
  auto target = browser::RemotePath::join(*base, name);
  if (!target) co_return fail("target", name);
  auto made = co_await browser::tree::ensure_dir(b, *target);
  if (!made) co_return fail("mkdir", made.error().code_text());
  for (const auto& rel : (*tree)->folders) {
    auto p = *target;
    for (const auto& n : rel) {
      auto next = browser::RemotePath::join(p, n);
      if (!next) co_return fail("mkdir", n);
      p = std::move(*next);
    }
    auto m = co_await browser::tree::ensure_dir(b, p);
    if (!m) co_return fail("mkdir", m.error().code_text());
  }
  std::deque<const browser::LocalFile*> queue;
  std::vector<upload::RequestFile> files;
  auto target_of = [&](const browser::LocalFile& f) {
    auto p = *target;
    for (const auto& n : f.relative) p = *browser::RemotePath::join(p, n);
    return p;
  };
  for (const auto& f : (*tree)->files) {
    queue.push_back(&f);
    files.push_back({f.path, target_of(f)});
  }
  // One selection, as the window sends it: its jobs share one journal, which
  // knows every file of it from the start.
  const auto request = upload::make_request_journal(std::move(files));
  int status = 0;
  auto worker = [&](std::shared_ptr<core::session::TransferClient> c) -> asio::awaitable<void> {
    while (!queue.empty() && status == 0) {
      const auto* f = queue.front();
      queue.pop_front();
      auto p = target_of(*f);
      upload::UploadJobInput in;
      in.ctx = context(op, host);
      in.ctx.request_journal = request;
      in.local = f->path;
      in.target = p;
      in.single_file = false;
      auto r = co_await upload::run_upload_job(std::move(in), c);
      if (int s = outcome(r)) status = s;
    }
  };
  std::vector<std::shared_ptr<core::session::TransferClient>> clients{*first};
  for (std::size_t i = 1; i < op.jobs.value_or(4); ++i) {
    auto c = co_await transfer_client(ssh);
    if (!c) co_return fail("open", c.error().key);
    clients.push_back(*c);
  }
  auto ex = co_await asio::this_coro::executor;
  std::size_t left = clients.size();
  auto all_done = std::make_shared<asio::steady_timer>(ex, Clock::time_point::max());
  for (auto& c : clients)
    asio::co_spawn(ex, worker(c), [&, all_done](std::exception_ptr) {
      if (--left == 0) all_done->cancel();
    });
  std::error_code ec;
  co_await all_done->async_wait(asio::redirect_error(asio::use_awaitable, ec));
  co_return status;
}

// The operation, timed; the caller ends the connection whatever happens.
asio::awaitable<int> operate(const Op& op, ssh::proto::Client& ssh) {
  const RecordId host = RecordId::make();
  const auto started = Clock::now();
  int status = 0;
  if (op.name == "put-r") {
    status = co_await put_folder(op, ssh, host);
  } else if (op.name == "put-r-files") {
    status = co_await put_tree(op, ssh, host);
  } else {
    auto c = co_await transfer_client(ssh);
    if (!c) co_return fail("open", c.error().key);
    if (op.name == "ls") {
      auto folder = remote(op.paths[0]);
      if (!folder) co_return fail("path", op.paths[0]);
      auto l = co_await browser::listing::list(*(*c)->browser, *folder);
      if (!l) co_return fail("list", l.error().code_text());
      std::fprintf(stderr, "entries: %zu\n", l->entries.size());
    } else if (op.name == "stat-loop") {
      const std::size_t count = std::max<std::size_t>(1, std::strtoul(op.paths[1].c_str(), nullptr, 10));
      const auto t0 = Clock::now();
      for (std::size_t i = 0; i < count; ++i) {
        auto a = co_await (*c)->browser->session->stat(op.paths[0]);
        if (!a) co_return fail("stat", a.error().message);
      }
      const double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / double(count);
      std::printf("round_trip_us: %.1f\n", us);
    } else if (op.name == "get") {
      auto from = remote(op.paths[0]);
      if (!from) co_return fail("path", op.paths[0]);
      upload::DownloadJobInput in;
      in.ctx = context(op, host);
      in.remote = *from;
      in.local = op.paths[1];
      status = outcome(co_await upload::run_download_job(std::move(in), *c));
    } else {
      auto to = remote(op.paths[1]);
      if (!to) co_return fail("path", op.paths[1]);
      upload::UploadJobInput in;
      in.ctx = context(op, host);
      in.local = op.paths[0];
      in.target = *to;
      status = outcome(co_await upload::run_upload_job(std::move(in), *c));
    }
  }
  const double s = std::chrono::duration<double>(Clock::now() - started).count();
  if (status == 0) std::printf("seconds: %.6f\n", s);
  co_return status;
}

asio::awaitable<int> run(const sshprobe::Options& o, const Op& op) {
  auto ssh = co_await sshprobe::sign_in(o);
  if (!ssh) co_return 255;
  // A failure too: the connection's tasks would otherwise keep the run going.
  const int status = co_await operate(op, *ssh);
  co_await ssh->disconnect();
  co_return status;
}

}  // namespace
}  // namespace korvane::sftpprobe

int main(int argc, char** argv) {
  using namespace korvane;
  std::string error;
  auto opts = sshprobe::parse_args(argc, argv, error);
  auto op = opts ? sftpprobe::parse_op(opts->args) : std::nullopt;
  if (!opts || !op) {
    std::fprintf(stderr, "sftpprobe: %s\n", opts ? "unknown operation" : error.c_str());
    std::fprintf(stderr,
                 "usage: sftpprobe [sshprobe's options] HOST PORT USER (get REMOTE LOCAL | put LOCAL REMOTE |\n"
                 "                 put-r LOCALDIR REMOTEDIR | put-r-files LOCALDIR REMOTEDIR | ls REMOTEDIR |\n"
                 "                 stat-loop REMOTE COUNT)\n"
                 "                 [--data DIR] [--jobs N] [--clients N]\n");
    return 255;
  }
  // Connected as the window connects: small requests leave at once.
  opts->app_dial = true;
  std::signal(SIGPIPE, SIG_IGN);
  int status = 255;
  if (std::getenv("KORVANE_PROBE_ON_RUNTIME")) {
    // On a strand of the core runtime's threads, as the window's sessions run
    // (the default keeps the whole run on this one thread).
    auto rt = async::core_runtime();
    if (!rt) return 255;
    std::promise<int> done;
    asio::co_spawn(async::make_strand((*rt)->executor()), sftpprobe::run(*opts, *op), [&](std::exception_ptr e, int s) {
      done.set_value(e ? 255 : s);
    });
    status = done.get_future().get();
  } else {
    asio::io_context io(1);
    // On a strand, as the window's core calls run.
    asio::co_spawn(async::make_strand(io.get_executor()), sftpprobe::run(*opts, *op), [&](std::exception_ptr e, int s) {
      if (!e) status = s;
    });
    io.run();
    // The blocking pool holds io's strand a moment after handing work back.
    async::settle_core_pool();
  }
  async::stop_core_runtime();
  return status;
}
