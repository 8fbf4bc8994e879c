// The browser over real SSH: sshd 9.2 with internal-sftp and with the
// external sftp-server; a relay cut in the middle of a download, resumed on
// a new connection; small files whose last requests share one trip, each
// failing alone, and cut in flight.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros
#include <sys/mount.h>

#include <asio/co_spawn.hpp>

#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "sftp/browser/compare.h"
#include "sftp/browser/listing.h"
#include "sftp/browser/read.h"
#include "sftp/browser/tests/fixture.h"
#include "sftp/browser/tests/recorders.h"
#include "sftp/browser/write.h"
#include "common/record_id.h"
#include "ssh/proto/channel_stream.h"
#include "ssh/proto/tests/client_util.h"
#include "testsupport/sshd.h"
#include "testsupport/tcp_relay.h"

namespace korvane::sftp::browser {
namespace {

using namespace std::chrono_literals;
using testing::names_in;
using testing::read_all;
using testing::rp;
using testing::write_file;
using K = BrowserError::Kind;

struct Server {
  std::unique_ptr<testsupport::Sshd> sshd;
  testsupport::KeyPair key;
  explicit Server(std::string subsystem) {
    testsupport::SshdOptions o;
    o.sftp_subsystem = std::move(subsystem);
    o.password_user = false;
    sshd = std::make_unique<testsupport::Sshd>(o);
    key = sshd->make_client_key("root");
  }
};

struct Session {
  std::shared_ptr<ssh::proto::Client> ssh;
  std::shared_ptr<Browser> browser;
};

asio::awaitable<BrowserResult<Session>> open_over_ssh(int port, const std::filesystem::path& key,
                                                      std::chrono::seconds timeout = 20s) {
  ssh::proto::testing::Login login;
  login.key = key;
  auto c = co_await ssh::proto::testing::connect_client(port, login);
  if (!c) co_return fail(K::io);
  // A failed open ends the connection too, or its tasks keep the run going.
  auto failed = [&](BrowserError e) -> asio::awaitable<BrowserResult<Session>> {
    co_await (*c)->disconnect();
    co_return std::unexpected(e);
  };
  auto ch = co_await (*c)->open_session();
  if (!ch) co_return co_await failed(BrowserError::of(K::io));
  if (!(*ch)->request_subsystem("sftp")) co_return co_await failed(BrowserError::of(K::io));
  auto ok = co_await (*ch)->wait_reply();
  if (!ok || !*ok) co_return co_await failed(BrowserError::of(K::unsupported));
  auto ex = co_await asio::this_coro::executor;
  auto b = co_await Browser::open(ssh::proto::channel_stream(*ch, ex), timeout, false);
  if (!b) co_return co_await failed(b.error());
  co_return Session{*c, *b};
}

UploadRequest request_for(const std::filesystem::path& source) {
  UploadRequest r;
  r.source = UniqueFd(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  ::fstat(r.source.get(), &st);
  r.size = std::uint64_t(st.st_size);
  r.source_path = source.string();
  r.source_mtime = {st.st_mtim.tv_sec, std::uint32_t(st.st_mtim.tv_nsec)};
  r.transfer_id = RecordId::make().bytes();
  return r;
}

TEST(SftpOverSsh, InternalAndExternalServers) {
  KORVANE_REQUIRE_PEER(testsupport::Sshd::available(), "OpenSSH sshd");
  for (const std::string sub : {"internal-sftp", "/usr/lib/openssh/sftp-server"}) {
    Server server(sub);
    testing::Scratch s;
    std::filesystem::create_directories(s / "remote");
    std::filesystem::create_directories(s / "local");
    const std::string content = testing::pattern(3 * 1024 * 1024 + 5, 4);
    write_file(s / "local" / "up", content);
    asio::io_context io;
    testing::run_io(io, [&]() -> asio::awaitable<void> {
      auto sess = co_await open_over_ssh(server.sshd->port(), server.key.private_key);
      CO_ASSERT(sess.has_value());
      auto b = sess->browser;
      EXPECT_TRUE(b->posix_rename && b->limits) << sub;
      auto up = co_await write::upload_file(b, rp(s / "remote" / "up"), request_for(s / "local" / "up"));
      EXPECT_TRUE(up) << sub;
      auto l = co_await listing::list(*b, rp(s / "remote"));
      EXPECT_TRUE(l && l->entries.size() == 1 && l->entries[0].name == "up") << sub;
      auto part = PartialFile::create((s / "local").string(), "down", false);
      CO_ASSERT(part.has_value());
      DownloadSlot slot;
      slot.partial.emplace(std::move(*part));
      slot.remote = rp(s / "remote" / "up");
      slot.local_path = (s / "local" / "down").string();
      testing::KeepDownload rec;
      auto down = co_await read::download_file(b, slot, rec, Cancel());
      EXPECT_TRUE(down && *down) << sub;
      EXPECT_EQ(read_all(s / "local" / "down"), content) << sub;
      auto cmp = co_await compare::compare_files(b, (s / "local" / "down").string(), rp(s / "remote" / "up"), true,
                                                 Cancel());
      EXPECT_TRUE(cmp && cmp->outcome == CompareOutcome::Equal) << sub;
      co_await sess->ssh->disconnect();
    });
    EXPECT_EQ(names_in(s / "remote"), std::vector<std::string>{"up"}) << sub;
  }
}

// The server's sftp program ends without a word (a login shell that gives
// up, a missing program): the open fails at once, through the channel's
// close, and does not wait for the request time limit or for ever.
TEST(SftpOverSsh, AServerProgramThatEndsSilentlyFailsTheOpen) {
  KORVANE_REQUIRE_PEER(testsupport::Sshd::available(), "OpenSSH sshd");
  for (const std::string program : {"/bin/true", "/bin/sleep 1"}) {
    Server server(program);
    asio::io_context io;
    testing::run_io(io, [&]() -> asio::awaitable<void> {
      // A time limit longer than the test's own: only the close can end the open.
      auto sess = co_await open_over_ssh(server.sshd->port(), server.key.private_key, 3600s);
      EXPECT_FALSE(sess) << program;
      if (!sess) EXPECT_EQ(sess.error().kind, K::io) << program;
    });
  }
}

// The connection drops in the middle of a download: the download fails, the
// partial file keeps its durable checkpoint, and a new connection continues
// from there after the tail check.
TEST(SftpOverSsh, ADroppedConnectionResumesFromTheCheckpoint) {
  KORVANE_REQUIRE_PEER(testsupport::Sshd::available(), "OpenSSH sshd");
  Server server("internal-sftp");
  testsupport::TcpRelay relay(server.sshd->port());
  testing::Scratch s;
  std::filesystem::create_directories(s / "local");
  const std::string content = testing::pattern(24 * 1024 * 1024, 8);
  write_file(s / "big", content);
  asio::io_context io;
  testing::run_io(io, [&]() -> asio::awaitable<void> {
    auto part = PartialFile::create((s / "local").string(), "big", false);
    CO_ASSERT(part.has_value());
    CO_ASSERT(part->keep(true).has_value());
    DownloadSlot slot;
    slot.partial.emplace(std::move(*part));
    slot.remote = rp(s / "big");
    slot.local_path = (s / "local" / "big").string();
    {
      auto sess = co_await open_over_ssh(relay.port(), server.key.private_key, 3s);
      CO_ASSERT(sess.has_value());
      testing::KeepDownload rec;
      rec.stop_at = [&](const DownloadEvent& e) {
        if (e.kind == DownloadEvent::Kind::Checkpoint) relay.cut();  // the link goes, mid-file
        return false;
      };
      auto r = co_await read::download_file(sess->browser, slot, rec, Cancel());
      EXPECT_FALSE(r) << "the transfer fails with the connection";
      if (!r) EXPECT_TRUE(r.error().kind == K::io || r.error().kind == K::timeout);
    }
    EXPECT_GT(slot.checkpoint, 0u);
    EXPECT_LT(slot.checkpoint, content.size());
    auto again = co_await open_over_ssh(relay.port(), server.key.private_key);
    CO_ASSERT(again.has_value());
    testing::KeepDownload rec2;
    auto done = co_await read::download_file(again->browser, slot, rec2, Cancel());
    EXPECT_TRUE(done && *done);
    CO_ASSERT(!rec2.events.empty());
    EXPECT_TRUE(rec2.events[0].resumed);
    EXPECT_GT(rec2.events[0].offset, 0u) << "continued, not restarted";
    co_await again->ssh->disconnect();
  });
  EXPECT_EQ(read_all(s / "local" / "big"), content);
  EXPECT_EQ(names_in(s / "local"), std::vector<std::string>{"big"});
}

// One upload, its first trip asked ahead as a job does when `ahead`.
asio::awaitable<BrowserResult<RemotePath>> upload_one(std::shared_ptr<Browser> b, RemotePath target, UploadRequest req,
                                                      bool ahead) {
  if (ahead) {
    auto p = co_await write::prepare(b, target, req.transfer_id, !req.skip_space_check, false);
    req.prepared = CO_VALUE(p);
  }
  co_return co_await write::upload_file(b, std::move(target), std::move(req));
}

// Uploads of small files (one trip for the writes, the flush, the close and
// the look) running side by side on one connection; `adjust` says which
// ones have their first trip asked ahead.
struct SmallUploads {
  std::vector<std::optional<BrowserResult<RemotePath>>> outs;
  std::vector<std::unique_ptr<testing::KeepUpload>> recs;
  asio::awaitable<void> run(std::shared_ptr<Browser> b, const std::vector<std::pair<std::filesystem::path, RemotePath>>& files,
                            std::function<bool(std::size_t, UploadRequest&)> adjust) {
    outs.assign(files.size(), std::nullopt);
    recs.clear();
    auto ex = co_await asio::this_coro::executor;
    for (std::size_t i = 0; i < files.size(); ++i) {
      recs.push_back(std::make_unique<testing::KeepUpload>());
      auto req = request_for(files[i].first);
      req.recorder = recs.back().get();
      const bool ahead = adjust(i, req);
      asio::co_spawn(ex, upload_one(b, files[i].second, std::move(req), ahead),
                     [this, i](std::exception_ptr, BrowserResult<RemotePath> r) { outs[i] = std::move(r); });
    }
    asio::steady_timer t(ex);
    while (std::any_of(outs.begin(), outs.end(), [](const auto& o) { return !o.has_value(); })) {
      t.expires_after(5ms);
      co_await t.async_wait(asio::use_awaitable);
    }
  }
};

TEST(SftpOverSsh, SmallFilesFailOneByOneInTheirPipeline) {
  KORVANE_REQUIRE_PEER(testsupport::Sshd::available(), "OpenSSH sshd");
  KORVANE_REQUIRE_PEER(::geteuid() == 0, "root, to mount a small tmpfs");
  Server server("/usr/lib/openssh/sftp-server");
  testsupport::TcpRelay relay(server.sshd->port());
  testing::Scratch s;
  const auto remote = s / "remote", local = s / "local", full = s / "remote" / "full";
  for (const auto& d : {remote, local, full}) std::filesystem::create_directories(d);
  // A disk with room for the new file's name but not its bytes: the write's
  // refusal comes back after the close went out.
  ASSERT_EQ(::mount("tmpfs", full.c_str(), "tmpfs", 0, "size=64k"), 0) << std::strerror(errno);
  struct Unmount {
    std::string p;
    ~Unmount() { ::umount2(p.c_str(), MNT_DETACH); }
  } unmount{full.string()};
  write_file(full / "filler", testing::pattern(56 * 1024, 1));
  std::map<std::string, std::string> content;
  std::vector<std::pair<std::filesystem::path, RemotePath>> files;
  for (int i = 0; i < 24; ++i) {
    const std::string name = "f" + std::to_string(i);
    // One byte, one write, and two writes of the largest size sent whole.
    const std::size_t size = i % 3 == 0 ? 1 : i % 3 == 1 ? 4096 : 48 * 1024 + std::size_t(i);
    content[name] = testing::pattern(size, i + 2);
    write_file(local / name, content[name]);
    files.emplace_back(local / name, rp(remote / name));
  }
  files[5].second = rp(remote / "missing" / "f5");  // no temporary can be made there
  files[8].second = rp(full / "f8");               // no room for its bytes
  asio::io_context io;
  testing::run_io(io, [&]() -> asio::awaitable<void> {
    auto sess = co_await open_over_ssh(relay.port(), server.key.private_key, 5s);
    CO_ASSERT(sess.has_value());
    SmallUploads up;
    // Half of them with their first trip asked ahead, as a job does.
    co_await up.run(sess->browser, files, [](std::size_t i, UploadRequest& r) {
      r.skip_space_check = i == 8;
      return i % 2 == 1;
    });
    for (std::size_t i = 0; i < files.size(); ++i) {
      const auto& r = *up.outs[i];
      if (i == 5 || i == 8) {
        EXPECT_TRUE(!r && r.error().kind == K::io) << i << (r ? " sent" : "");
      } else {
        EXPECT_TRUE(r) << i << ": " << r.error().code_text();
      }
    }
    for (auto& [path, target] : files) std::filesystem::remove(remote / target.name());

    // The link goes while uploads are between their writes and their rename.
    std::size_t finalizing = 0;
    co_await up.run(sess->browser, files, [&](std::size_t i, UploadRequest&) {
      up.recs[i]->answer = [&](const UploadEvent& e) -> std::optional<BrowserError> {
        if (e.kind == UploadEvent::Kind::Finalizing && ++finalizing == 8) relay.cut();
        return std::nullopt;
      };
      return i % 2 == 1;
    });
    std::size_t failed = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
      const auto& r = *up.outs[i];
      if (r) {
        EXPECT_EQ(read_all(remote / files[i].second.name()), content[std::string(files[i].second.name())]) << i;
        continue;
      }
      ++failed;
      if (i != 5 && i != 8) EXPECT_TRUE(r.error().kind == K::io || r.error().kind == K::timeout) << r.error().code_text();
    }
    EXPECT_GT(failed, 2u) << "the cut came with uploads in flight";
  });
  // Whatever reached its name is whole; the cut may leave temporaries (a
  // resume takes them up), never a part under a file's own name.
  for (const auto& name : names_in(remote)) {
    if (name == "full" || name.front() == '.') continue;
    ASSERT_TRUE(content.contains(name)) << name;
    EXPECT_EQ(read_all(remote / name), content[name]) << name;
  }
  EXPECT_EQ(names_in(full), std::vector<std::string>{"filler"}) << "the refused file's temporary removed";
}

}  // namespace
}  // namespace korvane::sftp::browser
