// Downloads into partial files against OpenSSH's sftp-server over pipes (and
// a scripted server for sources that change under the reader): the events a
// job sees, resume after a stop, the commit that never replaces what it has
// not seen, and after every failure a folder with no partial file left.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "sftp/browser/local_faults.h"
#include "sftp/browser/read.h"
#include "sftp/browser/tests/fixture.h"
#include "sftp/browser/tests/recorders.h"

namespace korvane::sftp::browser {
namespace {

using namespace std::chrono_literals;
using testing::names_in;
using testing::pattern;
using testing::read_all;
using testing::rp;
using testing::write_file;
using DK = DownloadEvent::Kind;
using K = BrowserError::Kind;

struct Dirs {
  testsupport::TempDir tmp{"korvane-sftp-get"};
  std::filesystem::path remote = tmp / "remote", local = tmp / "local";
  Dirs() {
    std::filesystem::create_directories(remote);
    std::filesystem::create_directories(local);
  }
};

BrowserResult<DownloadSlot> slot_for(const std::filesystem::path& remote, const std::filesystem::path& folder,
                                     const std::string& name, bool overwrite = false) {
  auto p = TRY(PartialFile::create(folder.string(), name, overwrite));
  DownloadSlot s;
  s.partial.emplace(std::move(p));
  s.remote = rp(remote);
  s.local_path = (folder / name).string();
  return s;
}

#define REQUIRE_SFTP_SERVER() KORVANE_REQUIRE_PEER(proto::testing::sftp_server_available(), "OpenSSH sftp-server")

TEST(Download, OneFileWithItsEvents) {
  REQUIRE_SFTP_SERVER();
  Dirs d;
  const std::string content = pattern(100000);
  write_file(d.remote / "a.bin", content);
  ::chmod((d.remote / "a.bin").c_str(), 04777);
  write_file(d.remote / "empty", "");
  testing::with_sftp_server([&](std::shared_ptr<Browser> b) -> asio::awaitable<void> {
    testing::KeepDownload rec;
    auto slot = slot_for(d.remote / "a.bin", d.local, "a.bin");
    EXPECT_TRUE(slot);
    auto got = co_await read::download_file(b, *slot, rec, Cancel());
    EXPECT_TRUE(got && *got && **got == (d.local / "a.bin").string());
    EXPECT_EQ(rec.kinds(), (std::vector<DK>{DK::Source, DK::Checkpoint, DK::Finalizing}));
    EXPECT_EQ(rec.events[0].offset, 0u);
    EXPECT_FALSE(rec.events[0].resumed);
    EXPECT_EQ(rec.events[1].offset, 100000u);
    EXPECT_EQ(read_all(d.local / "a.bin"), content);
    struct stat st {};
    ::stat((d.local / "a.bin").c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0755u & ~local::creation_mask()) << "no setuid, no write for others";

    testing::KeepDownload rec0;
    auto empty = slot_for(d.remote / "empty", d.local, "empty");
    auto e = co_await read::download_file(b, *empty, rec0, Cancel());
    EXPECT_TRUE(e && *e);
    EXPECT_EQ(rec0.kinds(), (std::vector<DK>{DK::Source, DK::Finalizing})) << "no read, no checkpoint";

    auto folder = slot_for(d.remote, d.local, "folder");
    testing::KeepDownload rec1;
    auto f = co_await read::download_file(b, *folder, rec1, Cancel());
    EXPECT_TRUE(!f && f.error().kind == K::invalid_path);
  });
  EXPECT_EQ(names_in(d.local), (std::vector<std::string>{"a.bin", "empty"})) << "no partial file is left";
}

TEST(Download, StopsAtACheckpointAndResumes) {
  REQUIRE_SFTP_SERVER();
  Dirs d;
  const std::string content = pattern(10 * 1024 * 1024 + 123, 7);
  write_file(d.remote / "big", content);
  testing::with_sftp_server([&](std::shared_ptr<Browser> b) -> asio::awaitable<void> {
    auto slot = slot_for(d.remote / "big", d.local, "big");
    testing::KeepDownload first;
    first.stop_at = [](const DownloadEvent& e) { return e.kind == DK::Checkpoint; };
    auto stopped = co_await read::download_file(b, *slot, first, Cancel());
    EXPECT_TRUE(stopped && !*stopped) << "stopped, not failed";
    // The first checkpoint: 4 MiB, or less when 2 seconds passed first.
    const std::uint64_t cp = slot->checkpoint;
    EXPECT_TRUE(cp > 0 && cp <= kCheckpointBytes) << cp;
    EXPECT_EQ(first.events.back().offset, cp);
    EXPECT_TRUE(std::filesystem::exists(d.local / "big.korvane-part"));
    // Bytes after the checkpoint in the partial file are cut on resume.
    ::truncate((d.local / "big.korvane-part").c_str(), off_t(cp + 4096));

    testing::KeepDownload second;
    auto done = co_await read::download_file(b, *slot, second, Cancel());
    EXPECT_TRUE(done && *done);
    CO_ASSERT(!second.events.empty());
    EXPECT_EQ(second.events[0].kind, DK::Source);
    EXPECT_EQ(second.events[0].offset, cp) << "resumed after the tail check";
    EXPECT_TRUE(second.events[0].resumed);
    EXPECT_EQ(read_all(d.local / "big"), content);

    // A source whose time changed meanwhile starts over.
    auto again = slot_for(d.remote / "big", d.local, "again");
    testing::KeepDownload third;
    third.stop_at = [](const DownloadEvent& e) { return e.kind == DK::Checkpoint; };
    (void)co_await read::download_file(b, *again, third, Cancel());
    struct timespec t[2] = {{0, UTIME_OMIT}, {1700000000, 0}};
    ::utimensat(AT_FDCWD, (d.remote / "big").c_str(), t, 0);
    testing::KeepDownload fourth;
    auto restarted = co_await read::download_file(b, *again, fourth, Cancel());
    EXPECT_TRUE(restarted && *restarted);
    EXPECT_EQ(fourth.events[0].offset, 0u);
    EXPECT_TRUE(fourth.events[0].resumed);
    EXPECT_EQ(read_all(d.local / "again"), content);

    // A stop at Finalizing leaves the whole file in the partial, uncommitted.
    auto last = slot_for(d.remote / "big", d.local, "last");
    testing::KeepDownload fifth;
    fifth.stop_at = [](const DownloadEvent& e) { return e.kind == DK::Finalizing; };
    auto held = co_await read::download_file(b, *last, fifth, Cancel());
    EXPECT_TRUE(held && !*held);
    EXPECT_EQ(last->checkpoint, content.size());
    EXPECT_FALSE(std::filesystem::exists(d.local / "last"));
  });
  EXPECT_EQ(names_in(d.local), (std::vector<std::string>{"again", "big"}))
      << "the held partial file went with its slot";
}

TEST(Download, TheStopSignalEndsAtADurableCheckpoint) {
  REQUIRE_SFTP_SERVER();
  Dirs d;
  write_file(d.remote / "f", pattern(6 * 1024 * 1024, 3));
  testing::with_sftp_server([&](std::shared_ptr<Browser> b) -> asio::awaitable<void> {
    auto slot = slot_for(d.remote / "f", d.local, "f");
    Cancel stop;
    testing::KeepDownload rec;
    rec.stop_at = [&](const DownloadEvent& e) {
      if (e.kind == DK::Source) stop.cancel();  // fires while the first batch is out
      return false;
    };
    auto r = co_await read::download_file(b, *slot, rec, stop);
    EXPECT_TRUE(r && !*r);
    EXPECT_EQ(rec.kinds(), (std::vector<DK>{DK::Source, DK::Checkpoint}));
    EXPECT_EQ(rec.events[1].offset, 0u) << "the first byte of the interrupted batch";
    EXPECT_EQ(slot->checkpoint, 0u);
  });
}

// Checkpoints are written behind the reads: each one is recorded only once
// the bytes before it are in the partial file, in order, and a stop its
// record asks for ends the download at that checkpoint, resumable there.
TEST(Download, CheckpointsWrittenBehindTheReadsAreRecordedOnceOnDisk) {
  REQUIRE_SFTP_SERVER();
  Dirs d;
  const std::string content = pattern(13 * 1024 * 1024 + 5, 11);
  write_file(d.remote / "f", content);
  testing::with_sftp_server([&](std::shared_ptr<Browser> b) -> asio::awaitable<void> {
    const auto part = d.local / "f.korvane-part";
    auto slot = slot_for(d.remote / "f", d.local, "f");
    CO_ASSERT(slot);
    std::vector<std::uint64_t> seen;
    bool on_disk = true;
    testing::KeepDownload rec;
    rec.stop_at = [&](const DownloadEvent& e) {
      if (e.kind != DK::Checkpoint) return false;
      seen.push_back(e.offset);
      const std::string now = read_all(part);
      on_disk = on_disk && now.size() >= e.offset && now.compare(0, e.offset, content, 0, e.offset) == 0;
      return false;
    };
    auto done = co_await read::download_file(b, *slot, rec, Cancel());
    EXPECT_TRUE(done && *done);
    EXPECT_TRUE(on_disk) << "a checkpoint recorded before its bytes were written";
    CO_ASSERT(seen.size() >= 2u);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()) && std::adjacent_find(seen.begin(), seen.end()) == seen.end());
    EXPECT_EQ(seen.back(), content.size());
    EXPECT_EQ(read_all(d.local / "f"), content);

    // The second checkpoint's record asks to stop: the download ends there.
    auto again = slot_for(d.remote / "f", d.local, "g");
    CO_ASSERT(again);
    int checkpoints = 0;
    std::uint64_t second = 0;
    testing::KeepDownload stopping;
    stopping.stop_at = [&](const DownloadEvent& e) {
      if (e.kind != DK::Checkpoint || ++checkpoints < 2) return false;
      second = e.offset;
      return true;
    };
    auto stopped = co_await read::download_file(b, *again, stopping, Cancel());
    EXPECT_TRUE(stopped && !*stopped) << "stopped, not failed";
    EXPECT_EQ(checkpoints, 2);
    EXPECT_EQ(again->checkpoint, second);
    testing::KeepDownload rest;
    auto finished = co_await read::download_file(b, *again, rest, Cancel());
    EXPECT_TRUE(finished && *finished);
    CO_ASSERT(!rest.events.empty());
    EXPECT_EQ(rest.events[0].offset, second) << "resumed from the checkpoint that stopped it";
    EXPECT_EQ(read_all(d.local / "g"), content);
  });
}

TEST(Download, TheCommitNeverReplacesWhatItHasNotSeen) {
  REQUIRE_SFTP_SERVER();
  Dirs d;
  write_file(d.remote / "f", "new content");
  testing::with_sftp_server([&](std::shared_ptr<Browser> b) -> asio::awaitable<void> {
    // A target that appears during the download is left alone.
    auto slot = slot_for(d.remote / "f", d.local, "f");
    write_file(d.local / "f", "someone else's");
    testing::KeepDownload rec;
    auto r = co_await read::download_file(b, *slot, rec, Cancel());
    EXPECT_TRUE(!r && r.error().kind == K::already_exists);
    EXPECT_EQ(read_all(d.local / "f"), "someone else's");

    // Overwriting a target that was edited after the download began: Changed.
    write_file(d.local / "g", "old");
    auto over = slot_for(d.remote / "f", d.local, "g", true);
    write_file(d.local / "g", "edited meanwhile");
    auto c = co_await read::download_file(b, *over, rec, Cancel());
    EXPECT_TRUE(!c && c.error().kind == K::changed);
    EXPECT_EQ(read_all(d.local / "g"), "edited meanwhile");

    // The same overwrite with an untouched target replaces it.
    auto ok = slot_for(d.remote / "f", d.local, "g", true);
    auto done = co_await read::download_file(b, *ok, rec, Cancel());
    EXPECT_TRUE(done && *done);
    EXPECT_EQ(read_all(d.local / "g"), "new content");
  });
  EXPECT_EQ(names_in(d.local), (std::vector<std::string>{"f", "g"}));
}

// File systems without RENAME_NOREPLACE answer EINVAL: the commit falls back
// to a hard link, which refuses an existing target just the same.
TEST(Download, CommitWithoutRenameNoReplace) {
  REQUIRE_SFTP_SERVER();
  Dirs d;
  write_file(d.remote / "f", "content");
  local::faults::set_rename_noreplace([](int, const char*, int, const char*) {
    errno = EINVAL;
    return -1;
  });
  testing::with_sftp_server([&](std::shared_ptr<Browser> b) -> asio::awaitable<void> {
    testing::KeepDownload rec;
    auto slot = slot_for(d.remote / "f", d.local, "f");
    auto r = co_await read::download_file(b, *slot, rec, Cancel());
    EXPECT_TRUE(r && *r);
    EXPECT_EQ(read_all(d.local / "f"), "content");
    auto again = slot_for(d.remote / "f", d.local, "g");
    write_file(d.local / "g", "taken");
    auto refused = co_await read::download_file(b, *again, rec, Cancel());
    EXPECT_TRUE(!refused && refused.error().kind == K::already_exists);
    EXPECT_EQ(read_all(d.local / "g"), "taken");
  });
  local::faults::set_rename_noreplace(nullptr);
  EXPECT_EQ(names_in(d.local), (std::vector<std::string>{"f", "g"}));
}

// A source that changes between the two looks is read once more from the
// start; a second change gives SourceChanged.
TEST(Download, ASourceThatChangesIsReadAgainOnce) {
  for (int changes : {1, 2}) {
    int stats = 0;
    const std::string data = "0123456789";
    auto script = [&](proto::testing::FakeServer& s, const proto::testing::Request& r) {
      using proto::testing::FakeServer;
      switch (r.type) {
        case proto::Type::init: return s.send(FakeServer::version(3));
        case proto::Type::realpath: return s.send(FakeServer::names(r.id, {{"/", "/", {}}}));
        case proto::Type::stat: {
          ++stats;
          proto::Attrs a;
          a.size = data.size();
          a.permissions = 0100644;
          a.atime = 1;
          // Every second look of the first `changes` attempts sees a new time.
          a.mtime = std::uint32_t(1000 + (stats % 2 == 0 && stats / 2 <= changes ? stats : 0));
          return s.send(FakeServer::attrs(r.id, a));
        }
        case proto::Type::open: return s.send(FakeServer::handle(r.id, "h"));
        case proto::Type::read: {
          auto rd = r.reader();
          (void)rd.text();
          std::uint64_t off = rd.u64();
          if (off >= data.size()) return s.send(FakeServer::status(r.id, proto::kEof));
          return s.send(FakeServer::data(r.id, as_bytes(std::string_view(data).substr(std::size_t(off)))));
        }
        default: return s.send(FakeServer::status(r.id, proto::kOk));
      }
    };
    Dirs d;
    testing::with_fake_server(script, [&](std::shared_ptr<Browser> b) -> asio::awaitable<void> {
      testing::KeepDownload rec;
      auto slot = slot_for("/src", d.local, "f");
      auto r = co_await read::download_file(b, *slot, rec, Cancel());
      if (changes == 1) {
        EXPECT_TRUE(r && *r);
        EXPECT_EQ(read_all(d.local / "f"), data);
        const auto kinds = rec.kinds();
        EXPECT_EQ(std::count(kinds.begin(), kinds.end(), DK::Source), 2) << "read twice";
      } else {
        EXPECT_TRUE(!r && r.error().kind == K::source_changed);
      }
    });
    EXPECT_EQ(names_in(d.local), changes == 1 ? std::vector<std::string>{"f"} : std::vector<std::string>{});
  }
}

// The reads form a window: the server holds every READ until a whole window
// is waiting (or the last one came), then answers the lowest alone, or all of
// them highest first. Only a client that sends the next read as soon as the
// lowest is written gets past the first of these; both must put every chunk
// back in file order.
TEST(Download, AWindowOfReadsRefilledAsChunksAreWritten) {
  const std::string data = pattern(80 * 32768 + 100, 3);
  for (bool lowest_alone : {true, false}) {
    struct Held {
      std::uint32_t id;
      std::uint64_t off;
    };
    std::vector<Held> held;
    std::size_t most = 0;
    auto answer = [&](proto::testing::FakeServer& s, const Held& h) {
      using proto::testing::FakeServer;
      const auto n = std::min<std::size_t>(32768, data.size() - std::size_t(h.off));
      s.send(FakeServer::data(h.id, as_bytes(std::string_view(data).substr(std::size_t(h.off), n))));
    };
    auto script = [&](proto::testing::FakeServer& s, const proto::testing::Request& r) {
      using proto::testing::FakeServer;
      switch (r.type) {
        case proto::Type::init: return s.send(FakeServer::version(3));
        case proto::Type::realpath: return s.send(FakeServer::names(r.id, {{"/", "/", {}}}));
        case proto::Type::stat: {
          proto::Attrs a;
          a.size = data.size();
          a.permissions = 0100644;
          a.atime = 1;
          a.mtime = 1000;
          return s.send(FakeServer::attrs(r.id, a));
        }
        case proto::Type::open: return s.send(FakeServer::handle(r.id, "h"));
        case proto::Type::read: {
          auto rd = r.reader();
          (void)rd.text();
          held.push_back({r.id, rd.u64()});
          most = std::max(most, held.size());
          std::sort(held.begin(), held.end(), [](const Held& x, const Held& y) { return x.off < y.off; });
          const bool last = held.back().off + 32768 >= data.size();
          if (held.size() < kDepth && !last) return;
          if (lowest_alone && !last) {
            answer(s, held.front());
            held.erase(held.begin());
            return;
          }
          for (auto h = held.rbegin(); h != held.rend(); ++h) answer(s, *h);
          held.clear();
          return;
        }
        default: return s.send(FakeServer::status(r.id, proto::kOk));
      }
    };
    Dirs d;
    testing::with_fake_server(
        script,
        [&](std::shared_ptr<Browser> b) -> asio::awaitable<void> {
          testing::KeepDownload rec;
          auto slot = slot_for("/src", d.local, "f");
          auto r = co_await read::download_file(b, *slot, rec, Cancel());
          EXPECT_TRUE(r && *r) << (r ? "stopped" : r.error().code_text());
        },
        {.timeout = std::chrono::seconds(5)});
    EXPECT_TRUE(read_all(d.local / "f") == data) << (lowest_alone ? "lowest alone" : "highest first");
    EXPECT_EQ(most, kDepth) << "never more reads in flight than the window";
  }
}

// A local disk that fills up is a lack of space, not a failed transfer, and
// the partial file goes with the failure.
TEST(Download, ALocalDiskThatFillsUp) {
  REQUIRE_SFTP_SERVER();
  testing::Scratch small("2m");
  KORVANE_REQUIRE_PEER(small.mounted(), "root, to mount a small tmpfs");
  Dirs d;
  write_file(d.remote / "big", pattern(5 * 1024 * 1024, 7));
  testing::with_sftp_server([&](std::shared_ptr<Browser> b) -> asio::awaitable<void> {
    testing::KeepDownload rec;
    auto slot = slot_for(d.remote / "big", small.path(), "big");
    CO_ASSERT(slot);
    auto r = co_await read::download_file(b, *slot, rec, Cancel());
    EXPECT_TRUE(!r && r.error().kind == K::insufficient_space) << (r ? "no error" : r.error().code_text());
    // The writes behind the reads follow one another: none after the one
    // that failed records a checkpoint.
    for (const auto& e : rec.events)
      if (e.kind == DK::Checkpoint) EXPECT_LE(e.offset, 2u << 20) << "a checkpoint past the full disk";
    EXPECT_LE(slot->checkpoint, 2u << 20);
  });
  EXPECT_TRUE(names_in(small.path()).empty()) << "no partial file is left";
}

TEST(Download, PartialFilesAndTheirIdentity) {
  testsupport::TempDir tmp("korvane-sftp-partial");
  const std::string dir = tmp.path().string();
  // A folder path through a link is refused, even though the folder exists.
  std::filesystem::create_directory(tmp / "real");
  std::filesystem::create_directory_symlink(tmp / "real", tmp / "link");
  EXPECT_EQ(PartialFile::create((tmp / "link").string(), "x", false).error().kind, K::invalid_path);
  EXPECT_EQ(PartialFile::create(dir + "/real/../real", "x", false).error().kind, K::invalid_path);
  EXPECT_TRUE(PartialFile::create(dir + "//real/./", "x", false)) << "doubled slashes and /./ are fine";
  EXPECT_EQ(local::canonical_folder((tmp / "link").string()).value(), (tmp / "real").string())
      << "the folder the user chose is resolved once, at the choice";

  auto p = PartialFile::create(dir, "report.pdf", false);
  ASSERT_TRUE(p);
  struct stat st {};
  ::stat((tmp / "report.pdf.korvane-part").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u & ~local::creation_mask());
  EXPECT_EQ(PartialFile::create(dir, "report.pdf", false).error().kind, K::io) << "a second partial";
  std::filesystem::create_directory(tmp / "folder");
  EXPECT_EQ(PartialFile::create(dir, "folder", true).error().kind, K::invalid_path);
  EXPECT_EQ(PartialFile::create(dir, "folder", false).error().kind, K::already_exists);

  auto id = transfers::partial_identity(p->fd());
  ASSERT_TRUE(id);
  ASSERT_TRUE(p->keep(true));
  { auto gone = std::move(*p); }
  EXPECT_TRUE(std::filesystem::exists(tmp / "report.pdf.korvane-part")) << "kept";
  auto again = PartialFile::reopen(dir, "report.pdf", *id);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->kept());
  { auto gone = std::move(*again); }
  // A second link, or a copy in its place, is not the partial file any more.
  std::filesystem::create_hard_link(tmp / "report.pdf.korvane-part", tmp / "other");
  EXPECT_EQ(PartialFile::reopen(dir, "report.pdf", *id).error().kind, K::changed);
  std::filesystem::remove(tmp / "other");
  std::filesystem::copy_file(tmp / "report.pdf.korvane-part", tmp / "copy");
  std::filesystem::rename(tmp / "copy", tmp / "report.pdf.korvane-part");
  EXPECT_EQ(PartialFile::reopen(dir, "report.pdf", *id).error().kind, K::changed);
  PartialIdentity with_birth = *id;
  with_birth.created_ns = with_birth.created_ns ? std::nullopt : std::optional<std::uint64_t>(1);
  EXPECT_FALSE(with_birth.matches(*id));
  EXPECT_EQ(PartialFile::reopen(dir, "missing", *id).error().kind, K::missing_partial);

  // Dropping an unkept partial removes it, unless its name now names another file.
  auto drop = PartialFile::create(dir, "d", false);
  { auto gone = std::move(*drop); }
  EXPECT_FALSE(std::filesystem::exists(tmp / "d.korvane-part"));
  auto moved = PartialFile::create(dir, "e", false);
  write_file(tmp / "intruder", "x");
  std::filesystem::rename(tmp / "intruder", tmp / "e.korvane-part");
  { auto gone = std::move(*moved); }
  EXPECT_TRUE(std::filesystem::exists(tmp / "e.korvane-part")) << "another process's file stays";
}

// The read size, and the reads in flight: about 4 MiB of them, within the
// pipeline's depth.
TEST(Download, ReadChunkSizeFromTheLimits) {
  struct Case {
    std::optional<Limits> limits;
    std::uint64_t want;
    std::size_t depth;
  };
  const std::vector<Case> cases{
      {std::nullopt, 32768, kDepth},
      {Limits{}, 32768, kDepth},
      {Limits{.max_read_length = 16384}, 16384, kDepth},
      {Limits{.max_packet_length = 34000, .max_read_length = 262144}, 33987, kDepth},
      {Limits{.max_read_length = 1048576}, 262144, 16},
      {Limits{.max_packet_length = 262144, .max_read_length = 261120}, 261120, 16},
      {Limits{.max_packet_length = 13}, 0, 1},
  };
  for (const auto& c : cases) {
    Browser b;
    b.limits = c.limits;
    EXPECT_EQ(read::chunk_len(b), c.want);
    EXPECT_EQ(transfer_depth(b, c.want), c.depth);
    b.small_pipeline = true;
    EXPECT_EQ(transfer_depth(b, c.want), std::min(c.depth, kSmallDepth));
  }
}

}  // namespace
}  // namespace korvane::sftp::browser
