// Uploads against OpenSSH's sftp-server over pipes: staged through the hidden
// temporary, or in place for a target a rename would take from its owner;
// links, modes, space, pause and resume, cancel, a source or target that
// changes; the rename fallback behind the filter that strips posix-rename.
// After every failure the folder holds no temporary.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <array>
#include <map>
#include <set>

#include "common/record_id.h"
#include "sftp/browser/local.h"
#include "sftp/browser/tests/fixture.h"
#include "sftp/browser/tests/recorders.h"
#include "sftp/browser/write.h"
#include "testsupport/testsupport.h"

namespace korvane::sftp::browser {
namespace {

using namespace std::chrono_literals;
using testing::names_in;
using testing::pattern;
using testing::read_all;
using testing::rp;
using testing::write_file;
using UK = UploadEvent::Kind;
using K = BrowserError::Kind;

#define REQUIRE_SFTP_SERVER() KORVANE_REQUIRE_PEER(proto::testing::sftp_server_available(), "OpenSSH sftp-server")

struct Dirs {
  testsupport::TempDir tmp{"korvane-sftp-put"};
  std::filesystem::path remote = tmp / "remote", local = tmp / "local";
  Dirs() {
    std::filesystem::create_directories(remote);
    std::filesystem::create_directories(local);
  }
};

UploadRequest request_for(const std::filesystem::path& source, bool overwrite = false) {
  UploadRequest r;
  r.source = UniqueFd(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  ::fstat(r.source.get(), &st);
  r.size = std::uint64_t(st.st_size);
  r.source_path = source.string();
  r.source_mtime = {st.st_mtim.tv_sec, std::uint32_t(st.st_mtim.tv_nsec)};
  r.overwrite = overwrite;
  r.transfer_id = RecordId::make().bytes();
  return r;
}

mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(Upload, NewAndReplacedFiles) {
  REQUIRE_SFTP_SERVER();
  Dirs d;
  const std::string content = pattern(9 * 1024 * 1024 + 17, 5);
  write_file(d.local / "src", content);
  write_file(d.remote / "old", "old");
  ::chmod((d.remote / "old").c_str(), 06755);
  testing::with_sftp_server([&](std::shared_ptr<Browser> b) -> asio::awaitable<void> {
    testing::KeepUpload rec;
    auto req = request_for(d.local / "src");
    req.recorder = &rec;
    req.mtime = 1700000000;
    auto r = co_await write::upload_file(b, rp(d.remote / "new"), std::move(req));
    EXPECT_TRUE(r && r->text() == (d.remote / "new").string());
    EXPECT_EQ(read_all(d.remote / "new"), content);
    EXPECT_EQ(mode_of(d.remote / "new"), 0666u & ~mode_t(022)) << "the server's own mode for a new file";
    CO_ASSERT(!rec.events.empty());
    EXPECT_EQ(rec.events.front().kind, UK::Source);
    EXPECT_TRUE(rec.events.front().temporary) << "staged";
    EXPECT_EQ(rec.events.back().kind, UK::Finalizing);
    auto cps = rec.offsets(UK::Checkpoint);
    EXPECT_EQ(cps.back(), content.size());
    for (std::size_t i = 1; i < cps.size(); ++i) EXPECT_LE(cps[i] - cps[i - 1], kCheckpointBytes);
    struct stat st {};
    ::stat((d.remote / "new").c_str(), &st);
    EXPECT_EQ(st.st_mtim.tv_sec, 1700000000);
    EXPECT_LE(std::abs(st.st_atim.tv_sec - ::time(nullptr)), 60) << "the access time is the upload's";

    // Replacing keeps the old mode but never setuid or setgid on new content.
    auto over = request_for(d.local / "src", true);
    auto o = co_await write::upload_file(b, rp(d.remote / "old"), std::move(over));
    EXPECT_TRUE(o);
    EXPECT_EQ(read_all(d.remote / "old"), content);
    EXPECT_EQ(mode_of(d.remote / "old"), 0755u);

    auto exists = co_await write::upload_file(b, rp(d.remote / "old"), request_for(d.local / "src"));
    EXPECT_TRUE(!exists && exists.error().kind == K::already_exists);
    std::filesystem::create_directory(d.remote / "dir");
    auto dir = co_await write::upload_file(b, rp(d.remote / "dir"), request_for(d.local / "src", true));
    EXPECT_TRUE(!dir && dir.error().kind == K::invalid_path);
  });
  EXPECT_EQ(names_in(d.remote), (std::vector<std::string>{"dir", "new", "old"})) << "no temporary, no probe left";
}

TEST(Upload, LinksAtTheTarget) {
  REQUIRE_SFTP_SERVER();
  Dirs d;
  write_file(d.local / "src", "through the link");
  std::filesystem::create_directory(d.remote / "elsewhere");
  write_file(d.remote / "elsewhere" / "real", "before");
  std::filesystem::create_symlink(d.remote / "elsewhere" / "real", d.remote / "link");
  testing::with_sftp_server([&](std::shared_ptr<Browser> b) -> asio::awaitable<void> {
    // In a folder upload a link at the target is refused, never written through.
    auto tree = request_for(d.local / "src", true);
    auto refused = co_await write::upload_file(b, rp(d.remote / "link"), std::move(tree));
    EXPECT_TRUE(!refused && refused.error().kind == K::invalid_path);
    EXPECT_EQ(read_all(d.remote / "elsewhere" / "real"), "before");
    // One file the user aimed at the link: its destination is replaced, the link stays.
    auto single = request_for(d.local / "src", true);
    single.follow_target_link = true;
    auto r = co_await write::upload_file(b, rp(d.remote / "link"), std::move(single));
    EXPECT_TRUE(r);
    EXPECT_EQ(read_all(d.remote / "elsewhere" / "real"), "through the link");
    EXPECT_TRUE(std::filesystem::is_symlink(d.remote / "link"));
  });
  EXPECT_EQ(names_in(d.remote / "elsewhere"), (std::vector<std::string>{"real"}));
}

// A target another user owns would change owner by a rename: it is written
// in place and keeps owner, group and mode, ending with exactly the new size.
TEST(Upload, InPlaceForATargetOfAnotherOwner) {
  REQUIRE_SFTP_SERVER();
  KORVANE_REQUIRE_PEER(::geteuid() == 0, "root, to hand the target to another user");
  Dirs d;
  write_file(d.local / "src", "short");
  write_file(d.remote / "theirs", "a much longer old content");
  ::chown((d.remote / "theirs").c_str(), 65534, 65534);
  ::chmod((d.remote / "theirs").c_str(), 0640);
  testing::with_sftp_server([&](std::shared_ptr<Browser> b) -> asio::awaitable<void> {
    testing::KeepUpload rec;
    auto req = request_for(d.local / "src", true);
    req.recorder = &rec;
    auto r = co_await write::upload_file(b, rp(d.remote / "theirs"), std::move(req));
    EXPECT_TRUE(r);
    EXPECT_FALSE(rec.events.front().temporary) << "in place";
  });
  EXPECT_EQ(read_all(d.remote / "theirs"), "short");
  struct stat st {};
  ::stat((d.remote / "theirs").c_str(), &st);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(names_in(d.remote), (std::vector<std::string>{"theirs"}));
}

TEST(Upload, FailuresLeaveNoTemporary) {
  REQUIRE_SFTP_SERVER();
  Dirs d;
  const std::string content = pattern(6 * 1024 * 1024, 9);
  write_file(d.local / "src", content);
  testing::with_sftp_server([&](std::shared_ptr<Browser> b) -> asio::awaitable<void> {
    // Cancelled during the write.
    Cancel cancel;
    testing::KeepUpload rec;
    rec.answer = [&](const UploadEvent& e) -> std::optional<BrowserError> {
      if (e.kind == UK::Checkpoint) cancel.cancel();
      return std::nullopt;
    };
    auto req = request_for(d.local / "src");
    req.recorder = &rec;
    req.cancel = cancel;
    auto c = co_await write::upload_file(b, rp(d.remote / "cancelled"), std::move(req));
    EXPECT_TRUE(!c && c.error().kind == K::cancelled);

    // The journal cannot be written.
    testing::KeepUpload broken;
    broken.answer = [](const UploadEvent& e) -> std::optional<BrowserError> {
      if (e.kind == UK::Checkpoint) return BrowserError::of(K::checkpoint);
      return std::nullopt;
    };
    auto j = request_for(d.local / "src");
    j.recorder = &broken;
    auto jr = co_await write::upload_file(b, rp(d.remote / "journal"), std::move(j));
    EXPECT_TRUE(!jr && jr.error().kind == K::checkpoint);

    // The source grows by one byte while it is sent.
    testing::KeepUpload grow;
    bool grown = false;
    grow.answer = [&](const UploadEvent& e) -> std::optional<BrowserError> {
      if (e.kind == UK::Checkpoint && !grown) {
        grown = true;
        std::ofstream(d.local / "src", std::ios::app) << 'x';
      }
      return std::nullopt;
    };
    auto g = request_for(d.local / "src");
    g.recorder = &grow;
    auto gr = co_await write::upload_file(b, rp(d.remote / "grown"), std::move(g));
    EXPECT_TRUE(!gr && gr.error().kind == K::source_changed);
    ::truncate((d.local / "src").c_str(), off_t(content.size()));

    // A small source grows after it was measured, before its one block is
    // read (which starts with the upload), with and without the look at the
    // source at the end.
    write_file(d.local / "small", "small");
    for (bool recheck : {true, false}) {
      auto sm = request_for(d.local / "small");
      std::ofstream(d.local / "small", std::ios::app) << 'x';
      sm.recheck_source = recheck;
      auto sr = co_await write::upload_file(b, rp(d.remote / "small"), std::move(sm));
      EXPECT_TRUE(!sr && sr.error().kind == K::source_changed) << recheck;
      write_file(d.local / "small", "small");
    }

    // A small source changed once its one block was read and looked at:
    // what goes up is the state that was read, whole (the look at the end
    // went with the read).
    {
      write_file(d.local / "small", "small");
      testing::KeepUpload late;
      late.answer = [&](const UploadEvent& e) -> std::optional<BrowserError> {
        if (e.kind == UK::Finalizing) std::ofstream(d.local / "small", std::ios::app) << "later";
        return std::nullopt;
      };
      auto sm = request_for(d.local / "small");
      sm.recorder = &late;
      auto sr = co_await write::upload_file(b, rp(d.remote / "small-late"), std::move(sm));
      EXPECT_TRUE(sr.has_value());
      EXPECT_EQ(read_all(d.remote / "small-late"), "small");
      std::filesystem::remove(d.remote / "small-late");
      write_file(d.local / "small", "small");
    }

    // A target created by someone else meanwhile stays theirs (a small file
    // too, whose close went with its last requests).
    for (const char* src : {"src", "small"}) {
      testing::KeepUpload race;
      race.answer = [&](const UploadEvent& e) -> std::optional<BrowserError> {
        if (e.kind == UK::Finalizing) write_file(d.remote / "raced", "theirs");
        return std::nullopt;
      };
      auto rr = request_for(d.local / src);
      rr.recorder = &race;
      auto raced = co_await write::upload_file(b, rp(d.remote / "raced"), std::move(rr));
      EXPECT_TRUE(!raced && raced.error().kind == K::already_exists) << src;
      EXPECT_EQ(read_all(d.remote / "raced"), "theirs") << src;
      std::filesystem::remove(d.remote / "raced");
    }
    write_file(d.remote / "raced", "theirs");

    // A target replaced by someone else after the data was written: Changed.
    write_file(d.remote / "swapped", "old");
    testing::KeepUpload swap;
    swap.answer = [&](const UploadEvent& e) -> std::optional<BrowserError> {
      if (e.kind == UK::Finalizing) {
        write_file(d.remote / "other", "replacement");
        std::filesystem::rename(d.remote / "other", d.remote / "swapped");
      }
      return std::nullopt;
    };
    auto sw = request_for(d.local / "src", true);
    sw.recorder = &swap;
    auto sr = co_await write::upload_file(b, rp(d.remote / "swapped"), std::move(sw));
    EXPECT_TRUE(!sr && sr.error().kind == K::changed);
    EXPECT_EQ(read_all(d.remote / "swapped"), "replacement");
    // The background clean-up of a dropped temporary has a moment to finish.
    asio::steady_timer settle(co_await asio::this_coro::executor, 200ms);
    co_await settle.async_wait(asio::use_awaitable);
  });
  EXPECT_EQ(names_in(d.remote), (std::vector<std::string>{"raced", "swapped"}));
}

TEST(Upload, PauseAndResume) {
  REQUIRE_SFTP_SERVER();
  Dirs d;
  const std::string content = pattern(9 * 1024 * 1024, 11);
  write_file(d.local / "src", content);
  testing::with_sftp_server([&](std::shared_ptr<Browser> b) -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto pause = std::make_shared<PauseSignal>();
    testing::KeepUpload rec;
    bool paused_once = false;
    rec.answer = [&](const UploadEvent& e) -> std::optional<BrowserError> {
      if (e.kind == UK::Checkpoint && !paused_once) {
        paused_once = true;
        pause->set(true);
      }
      if (e.kind == UK::Paused)  // let it go again a moment later
        asio::post(ex, [pause] { pause->set(false); });
      return std::nullopt;
    };
    auto req = request_for(d.local / "src");
    req.recorder = &rec;
    req.pause = pause;
    auto r = co_await write::upload_file(b, rp(d.remote / "paused"), std::move(req));
    EXPECT_TRUE(r);
    EXPECT_EQ(read_all(d.remote / "paused"), content);
    auto paused = rec.offsets(UK::Paused), resumed = rec.offsets(UK::Resumed);
    CO_ASSERT(paused.size() == 1u);
    CO_ASSERT(resumed.size() == 1u);
    EXPECT_EQ(resumed[0], paused[0]) << "the tail still matched: it goes on where it stopped";

    // Touched while paused: the resume refuses the changed source.
    testing::KeepUpload touch;
    auto pause2 = std::make_shared<PauseSignal>();
    touch.answer = [&](const UploadEvent& e) -> std::optional<BrowserError> {
      if (e.kind == UK::Checkpoint && !pause2->paused() && touch.offsets(UK::Paused).empty()) pause2->set(true);
      if (e.kind == UK::Paused) {
        struct timespec t[2] = {{0, UTIME_OMIT}, {1600000000, 0}};
        ::utimensat(AT_FDCWD, (d.local / "src").c_str(), t, 0);
        asio::post(ex, [pause2] { pause2->set(false); });
      }
      return std::nullopt;
    };
    auto req2 = request_for(d.local / "src");
    req2.recorder = &touch;
    req2.pause = pause2;
    auto r2 = co_await write::upload_file(b, rp(d.remote / "touched"), std::move(req2));
    EXPECT_TRUE(!r2 && r2.error().kind == K::source_changed);
  });
  EXPECT_EQ(names_in(d.remote), (std::vector<std::string>{"paused"}));
}

// Without posix-rename the replace goes through a copy moved aside: the old
// file is never removed before the new one is in its place.
TEST(Upload, ReplaceWithoutPosixRename) {
  REQUIRE_SFTP_SERVER();
  Dirs d;
  write_file(d.local / "src", "new");
  write_file(d.remote / "t", "old");
  testing::with_sftp_server(
      [&](std::shared_ptr<Browser> b) -> asio::awaitable<void> {
        EXPECT_FALSE(b->posix_rename);
        auto r = co_await write::upload_file(b, rp(d.remote / "t"), request_for(d.local / "src", true));
        EXPECT_TRUE(r);
        EXPECT_EQ(read_all(d.remote / "t"), "new");
        // The same entry under two spellings is left as it is.
        std::filesystem::create_directory(d.remote / "sub");
        std::filesystem::create_directory_symlink(d.remote / "sub", d.remote / "alias");
        write_file(d.remote / "sub" / "x", "x");
        auto same = co_await b->rename(rp(d.remote / "sub" / "x"), rp(d.remote / "alias" / "x"), true);
        EXPECT_TRUE(same);
        auto no = co_await b->rename(rp(d.remote / "t"), rp(d.remote / "sub" / "x"), false);
        EXPECT_TRUE(!no && no.error().kind == K::already_exists);
        EXPECT_EQ(read_all(d.remote / "sub" / "x"), "x");
      },
      {.strip_extensions = true});
  EXPECT_EQ(names_in(d.remote), (std::vector<std::string>{"alias", "sub", "t"})) << "no aside copy, no temporary";
  EXPECT_EQ(read_all(d.remote / "sub" / "x"), "x");
}

TEST(Upload, NoSpaceOnTheServer) {
  REQUIRE_SFTP_SERVER();
  KORVANE_REQUIRE_PEER(::geteuid() == 0, "root, to mount a small tmpfs");
  Dirs d;
  std::filesystem::create_directory(d.remote / "small");
  const std::string mnt = (d.remote / "small").string();
  ASSERT_EQ(::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=4m"), 0) << std::strerror(errno);
  struct Unmount {
    std::string p;
    ~Unmount() { ::umount2(p.c_str(), MNT_DETACH); }
  } unmount{mnt};
  write_file(d.local / "big", pattern(4 * 1024 * 1024));
  write_file(d.local / "fits", pattern(1024 * 1024));
  testing::with_sftp_server([&](std::shared_ptr<Browser> b) -> asio::awaitable<void> {
    // Looked at by the upload, or in a first trip asked ahead (the temporary
    // made there goes again).
    for (bool ahead : {false, true}) {
      auto big = request_for(d.local / "big");
      const auto target = rp(d.remote / "small" / "big");
      if (ahead) {
        auto p = co_await write::prepare(b, target, big.transfer_id, true, false);
        CO_ASSERT(p.has_value());
        big.prepared = std::move(*p);
      }
      auto r = co_await write::upload_file(b, target, std::move(big));
      EXPECT_TRUE(!r && r.error().kind == K::insufficient_space) << ahead;
    }
    auto ok = co_await write::upload_file(b, rp(d.remote / "small" / "fits"), request_for(d.local / "fits"));
    EXPECT_TRUE(ok);
    // Without the space check the server's own refusal comes through the write.
    auto full = request_for(d.local / "big");
    full.skip_space_check = true;
    auto f = co_await write::upload_file(b, rp(d.remote / "small" / "full"), std::move(full));
    EXPECT_TRUE(!f && f.error().kind == K::io);
  });
  EXPECT_EQ(names_in(d.remote / "small"), (std::vector<std::string>{"fits"}));
}

}  // namespace
}  // namespace korvane::sftp::browser

namespace korvane::sftp::browser {
namespace {

using proto::testing::FakeServer;

// A server with its files in memory, for what OpenSSH's server cannot be
// made to do: folders that give new files different modes (as default ACLs
// do), a free space of our choosing, renames that fail on demand. Paths are
// taken as they come; a file is its attributes and a tag of its content.
struct MemoryServer {
  struct File {
    proto::Attrs attrs;
    std::string tag;
  };
  std::map<std::string, File> files;
  std::map<std::string, std::string> handles;  // handle -> path
  std::set<std::string> set_on, stat_after_set, published;
  std::map<std::string, std::uint32_t> final_modes;
  std::vector<std::pair<std::string, std::string>> renames;
  std::vector<std::pair<std::string, std::string>> ext{{"posix-rename@openssh.com", "1"}};
  std::optional<std::pair<std::uint64_t, std::uint64_t>> statvfs;  // f_bavail, f_frsize
  // limits@openssh.com offered with these: packet, read, write, open handles.
  std::optional<std::array<std::uint64_t, 4>> limits;
  std::vector<std::size_t> write_sizes;
  std::function<bool(const std::string& from, const std::string& to)> refuse_rename;
  int probes = 0, next = 0;
  // With `hold`, WRITE replies wait until that many are unanswered or the
  // write that ends at `last_end` comes; `most` is the deepest the pipeline got.
  std::size_t hold = 0, most = 0;
  std::uint64_t last_end = 0;
  std::vector<std::uint32_t> held;

  static std::uint32_t folder_mode(const std::string& path) { return path.rfind("/a/", 0) == 0 ? 0640 : 0604; }
  static proto::Attrs file_attrs(std::uint32_t mode) {
    proto::Attrs a;
    a.size = 0;
    a.uid = a.gid = 0;
    a.permissions = proto::kTypeFile | mode;
    a.atime = a.mtime = 1;
    return a;
  }

  void operator()(FakeServer& s, const proto::testing::Request& r) {
    auto rd = r.reader();
    auto ok = [&] { s.send(FakeServer::status(r.id, proto::kOk)); };
    switch (r.type) {
      case proto::Type::init: {
        auto offered = ext;
        if (limits) offered.emplace_back("limits@openssh.com", "1");
        return s.send(FakeServer::version(3, offered));
      }
      case proto::Type::realpath: {
        std::string path(rd.text());
        return s.send(FakeServer::names(r.id, {{path.starts_with("/") ? path : "/", "", {}}}));
      }
      case proto::Type::lstat:
      case proto::Type::stat: {
        auto it = files.find(std::string(rd.text()));
        if (it == files.end()) return s.send(FakeServer::status(r.id, proto::kNoSuchFile));
        return s.send(FakeServer::attrs(r.id, it->second.attrs));
      }
      case proto::Type::open: {
        std::string path(rd.text());
        (void)rd.u32();
        proto::Attrs given;
        (void)proto::decode_attrs(rd, given);
        if (!given.permissions) ++probes;
        files[path] = {file_attrs(given.permissions ? *given.permissions : folder_mode(path)), "new"};
        std::string h = "h" + std::to_string(next++);
        handles[h] = path;
        return s.send(FakeServer::handle(r.id, h));
      }
      case proto::Type::write: {
        std::string h(rd.text());
        const auto off = rd.u64();
        const auto data = rd.string();
        write_sizes.push_back(data.size());
        auto& a = files[handles[h]].attrs;
        a.size = std::max<std::uint64_t>(*a.size, off + data.size());
        if (!hold) return ok();
        held.push_back(r.id);
        most = std::max(most, held.size());
        if (held.size() < hold && off + data.size() < last_end) return;
        for (auto id : held) s.send(FakeServer::status(id, proto::kOk));
        held.clear();
        return;
      }
      case proto::Type::fsetstat: {
        std::string h(rd.text());
        proto::Attrs given;
        (void)proto::decode_attrs(rd, given);
        auto& a = files[handles[h]].attrs;
        if (given.permissions) a.permissions = proto::kTypeFile | (*given.permissions & 07777);
        if (given.mtime) a.mtime = given.mtime;
        set_on.insert(h);
        return ok();
      }
      case proto::Type::fstat: {
        std::string h(rd.text());
        if (set_on.count(h)) stat_after_set.insert(h);
        return s.send(FakeServer::attrs(r.id, files[handles[h]].attrs));
      }
      case proto::Type::remove:
        files.erase(std::string(rd.text()));
        return ok();
      case proto::Type::rename:
      case proto::Type::extended: {
        const bool posix = r.type == proto::Type::extended;
        if (posix) {
          auto name = rd.text();
          if (name == "limits@openssh.com" && limits)
            return s.send(FakeServer::frame(proto::Type::extended_reply, r.id, [&](wire::Writer& w) {
              for (auto x : *limits) w.u64(x);
            }));
          if (name == "statvfs@openssh.com" && statvfs)
            return s.send(FakeServer::frame(proto::Type::extended_reply, r.id, [&](wire::Writer& w) {
              w.u64(4096).u64(statvfs->second).u64(1000).u64(1000).u64(statvfs->first);
              for (int i = 0; i < 6; ++i) w.u64(0);
            }));
          if (name != "posix-rename@openssh.com") return s.send(FakeServer::status(r.id, proto::kOpUnsupported));
        }
        std::string from(rd.text()), to(rd.text());
        renames.emplace_back(from, to);
        if (!files.count(from) || (refuse_rename && refuse_rename(from, to)) || (!posix && files.count(to)))
          return s.send(FakeServer::status(r.id, proto::kFailure));
        files[to] = files[from];
        files.erase(from);
        published.insert(from);
        final_modes[to] = *files[to].attrs.permissions & 07777;
        return ok();
      }
      default: return ok();
    }
  }
};

// The size of the largest file in a folder (a staged upload's temporary).
std::uint64_t largest_in(const std::filesystem::path& folder) {
  std::uint64_t most = 0;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec))
    if (e.is_regular_file(ec)) most = std::max<std::uint64_t>(most, e.file_size(ec));
  return most;
}

// A slow journal: the first checkpoint's record waits until the server holds
// the next checkpoint's bytes as well, which only writes sent while it waits
// can bring. Every checkpoint is recorded only once the server has its bytes.
class SlowFirstCheckpoint final : public UploadRecorder {
public:
  explicit SlowFirstCheckpoint(std::filesystem::path folder) : folder_(std::move(folder)) {}
  std::vector<UploadEvent> events;
  std::uint64_t on_server_when_released = 0;
  asio::awaitable<BrowserResult<void>> record(const UploadEvent& e) override {
    events.push_back(e);
    if (e.kind != UK::Checkpoint) co_return BrowserResult<void>{};
    EXPECT_GE(largest_in(folder_), e.offset) << "a checkpoint recorded before the server had its bytes";
    if (std::exchange(waited_, true)) co_return BrowserResult<void>{};
    asio::steady_timer t(co_await asio::this_coro::executor);
    const auto limit = std::chrono::steady_clock::now() + 30s;
    while (largest_in(folder_) < e.offset + kCheckpointBytes) {
      if (std::chrono::steady_clock::now() > limit) co_return std::unexpected(BrowserError::of(K::timeout));
      t.expires_after(2ms);
      co_await t.async_wait(asio::use_awaitable);
    }
    on_server_when_released = largest_in(folder_);
    co_return BrowserResult<void>{};
  }

private:
  std::filesystem::path folder_;
  bool waited_ = false;
};

// A checkpoint's record is written while the writes after it go on: a slow
// journal does not hold the pipeline, and the records still come in order,
// each after its bytes reached the server.
TEST(Upload, WritesGoOnWhileACheckpointIsRecorded) {
  REQUIRE_SFTP_SERVER();
  Dirs d;
  const std::string content = pattern(3 * kCheckpointBytes + 4099, 7);
  write_file(d.local / "src", content);
  SlowFirstCheckpoint rec(d.remote);
  testing::with_sftp_server([&](std::shared_ptr<Browser> b) -> asio::awaitable<void> {
    auto req = request_for(d.local / "src");
    req.recorder = &rec;
    auto r = co_await write::upload_file(b, rp(d.remote / "big"), std::move(req));
    EXPECT_TRUE(r) << (r ? "" : r.error().code_text());
  });
  EXPECT_TRUE(read_all(d.remote / "big") == content) << "the file arrived whole";
  EXPECT_GE(rec.on_server_when_released, 2 * kCheckpointBytes);
  std::vector<std::uint64_t> cps;
  for (const auto& e : rec.events)
    if (e.kind == UK::Checkpoint) cps.push_back(e.offset);
  ASSERT_FALSE(cps.empty());
  EXPECT_TRUE(std::is_sorted(cps.begin(), cps.end()) && std::adjacent_find(cps.begin(), cps.end()) == cps.end());
  EXPECT_EQ(cps.back(), content.size());
  ASSERT_GE(rec.events.size(), 2u);
  EXPECT_EQ(rec.events.front().kind, UK::Source);
  EXPECT_EQ(rec.events.back().kind, UK::Finalizing);
  EXPECT_EQ(names_in(d.remote), (std::vector<std::string>{"big"}));
}

// The write pipeline keeps its full depth in flight, and never more: a
// server that answers only once that many writes wait still gets the whole
// file.
TEST(Upload, AWindowOfWritesKeptFull) {
  MemoryServer m;
  testsupport::TempDir tmp("korvane-sftp-window");
  const std::size_t size = 3 * 1024 * 1024 + 17;
  testing::write_file(tmp / "src", std::string(size, 'w'));
  m.hold = kDepth;
  m.last_end = size;
  testing::with_fake_server(std::ref(m), [&](std::shared_ptr<Browser> b) -> asio::awaitable<void> {
    auto r = co_await write::upload_file(b, rp("/a/big"), request_for(tmp / "src"));
    EXPECT_TRUE(r) << (r ? "" : r.error().code_text());
  });
  EXPECT_EQ(m.most, kDepth) << "never more writes in flight than the window";
  ASSERT_TRUE(m.files.count("/a/big"));
  EXPECT_EQ(m.files["/a/big"].attrs.size, std::optional<std::uint64_t>(size));
}

// A server that names its limits gets 128 KiB packets, or writes as large as
// its limits allow below that (one that names none: 32 KiB packets), and
// about 2.5 MiB of them in flight, never more. Only the first read-ahead
// block's end and the file's end cut a write short.
TEST(Upload, WritesAsLargeAsTheServerTakes) {
  struct Case {
    std::optional<std::array<std::uint64_t, 4>> limits;
    std::size_t chunk, depth;
  };
  // Handles are "h0": 2 bytes, 27 bytes of framing with the length fields.
  const std::vector<Case> cases{
      {std::nullopt, 32768 - 27, kDepth},
      {std::array<std::uint64_t, 4>{262144, 261120, 261120, 0}, 131072 - 27, 20},
      {std::array<std::uint64_t, 4>{1 << 20, 0, 1 << 20, 0}, 131072 - 27, 20},
      {std::array<std::uint64_t, 4>{262144, 0, 100000, 0}, 100000, 26},
      {std::array<std::uint64_t, 4>{100000, 0, 0, 0}, 32768 - 27, kDepth},
      {std::array<std::uint64_t, 4>{34000, 0, 20000, 0}, 20000, kDepth},
  };
  testsupport::TempDir tmp("korvane-sftp-write-size");
  const std::size_t size = 9 * 1024 * 1024 + 17;
  testing::write_file(tmp / "src", pattern(size, 5));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chunk);
    MemoryServer m;
    m.limits = c.limits;
    m.hold = c.depth;
    m.last_end = size;
    testing::with_fake_server(std::ref(m), [&](std::shared_ptr<Browser> b) -> asio::awaitable<void> {
      auto r = co_await write::upload_file(b, rp("/a/big"), request_for(tmp / "src"));
      EXPECT_TRUE(r) << (r ? "" : r.error().code_text());
    });
    EXPECT_EQ(m.most, c.depth) << "the window kept full, and never more";
    ASSERT_TRUE(m.files.count("/a/big"));
    EXPECT_EQ(m.files["/a/big"].attrs.size, std::optional<std::uint64_t>(size));
    ASSERT_FALSE(m.write_sizes.empty());
    EXPECT_EQ(*std::max_element(m.write_sizes.begin(), m.write_sizes.end()), c.chunk);
    const auto whole = std::count(m.write_sizes.begin(), m.write_sizes.end(), c.chunk);
    EXPECT_GE(std::size_t(whole) + 2, m.write_sizes.size()) << "writes cut short only at the first block and the end";
  }
}

// New files into one folder probe its mode once; a folder of its own probes
// again; each upload's final mode is its folder's. The closing requests on a
// handle reach the server in the order sent: FSETSTAT, then FSTAT.
TEST(Upload, NewFileModesLearntOncePerFolder) {
  MemoryServer m;
  testsupport::TempDir tmp("korvane-sftp-modes");
  testing::write_file(tmp / "src", "some bytes");
  testing::with_fake_server(std::ref(m), [&](std::shared_ptr<Browser> b) -> asio::awaitable<void> {
    for (const char* target : {"/a/one", "/a/two", "/b/three", "/a/four"}) {
      auto r = co_await write::upload_file(b, rp(target), request_for(tmp / "src"));
      EXPECT_TRUE(r) << target << ": " << (r ? "" : r.error().code_text());
    }
  });
  EXPECT_EQ(m.probes, 2) << "one probe per folder";
  EXPECT_EQ(m.final_modes, (std::map<std::string, std::uint32_t>{
                               {"/a/one", 0640}, {"/a/two", 0640}, {"/b/three", 0604}, {"/a/four", 0640}}));
  for (const auto& [h, path] : m.handles)
    if (m.published.count(path)) {
      EXPECT_TRUE(m.stat_after_set.count(h)) << "the attributes are read after they were set";
    }
  EXPECT_EQ(m.files.size(), 4u) << "no temporary and no probe is left";
}

// The free space must hold the file and 1 MiB more; a product beyond 64 bits
// saturates instead of wrapping to a small number.
TEST(Upload, FreeSpaceAtItsLimits) {
  constexpr std::uint64_t kMiB = 1048576;
  struct Case {
    std::uint64_t bavail, frsize;
    std::size_t size;
    bool fits;
  };
  const std::vector<Case> cases{
      {kMiB + 100, 1, 100, true},
      {kMiB + 99, 1, 100, false},
      {kMiB - 1, 1, 0, false},
      {kMiB, 1, 0, true},
      {std::uint64_t(1) << 62, 8, 100, true},  // 2^65 bytes
  };
  testsupport::TempDir tmp("korvane-sftp-space");
  for (const auto& c : cases) {
    MemoryServer m;
    m.ext.emplace_back("statvfs@openssh.com", "2");
    m.statvfs = std::pair(c.bavail, c.frsize);
    testing::write_file(tmp / "src", std::string(c.size, 'x'));
    testing::with_fake_server(std::ref(m), [&](std::shared_ptr<Browser> b) -> asio::awaitable<void> {
      auto r = co_await write::upload_file(b, rp("/a/f"), request_for(tmp / "src"));
      if (c.fits) {
        EXPECT_TRUE(r) << c.bavail << " x " << c.frsize << ": " << (r ? "" : r.error().code_text());
      } else {
        EXPECT_TRUE(!r && r.error().kind == K::insufficient_space) << c.bavail << " x " << c.frsize;
      }
    });
    EXPECT_EQ(m.files.size(), c.fits ? 1u : 0u) << "nothing opened when it cannot fit";
  }
}

// Without posix-rename a replace moves the old file aside, puts the new one
// in and removes the aside copy; when the new one cannot be put in, the old
// one goes back to its name and nothing is left beside it.
TEST(Upload, ReplaceByHandRollsBack) {
  for (bool fail_in : {false, true}) {
    MemoryServer m;
    m.ext.clear();
    m.files["/a/target"] = {MemoryServer::file_attrs(0644), "old"};
    m.files["/a/.new"] = {MemoryServer::file_attrs(0600), "new"};
    m.refuse_rename = [&](const std::string& from, const std::string& to) {
      return fail_in && from == "/a/.new" && to == "/a/target";
    };
    testing::with_fake_server(std::ref(m), [&](std::shared_ptr<Browser> b) -> asio::awaitable<void> {
      auto r = co_await b->rename(rp("/a/.new"), rp("/a/target"), true);
      EXPECT_EQ(bool(r), !fail_in);
    });
    ASSERT_TRUE(m.files.count("/a/target"));
    EXPECT_EQ(m.files["/a/target"].tag, fail_in ? "old" : "new");
    EXPECT_EQ(m.files.size(), fail_in ? 2u : 1u) << "no aside copy is left";
    if (fail_in) {
      EXPECT_TRUE(m.files.count("/a/.new")) << "the new file stays for the caller to discard";
    }
    const auto& last = m.renames.back();
    if (fail_in) {
      EXPECT_EQ(last.second, "/a/target") << "the last rename puts the old file back";
    }
  }
}

// A block read into the room of the one before: only the file's bytes come
// back, whatever the room held, its size or the end of the file.
TEST(Upload, ABlockReadIntoAnEarlierBlocksRoom) {
  testsupport::TempDir tmp("korvane-sftp-room");
  write_file(tmp / "src", "0123456789");
  UniqueFd fd(::open((tmp / "src").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(fd);
  struct Case {
    const char* name;
    std::size_t room;  // bytes of 'x' the room holds
    std::uint64_t at;
    std::size_t n;
    std::string want;
  };
  const std::vector<Case> cases{
      {"a larger room", 64, 2, 5, "23456"},
      {"the end inside a larger room", 64, 6, 20, "6789"},
      {"a room just as large", 5, 0, 5, "01234"},
      {"a smaller room", 2, 1, 8, "12345678"},
      {"no room", 0, 0, 10, "0123456789"},
      {"past the end", 64, 10, 4, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto b = local::read_at(fd.get(), c.at, c.n, WipedBytes(Bytes(c.room, 'x')));
    ASSERT_TRUE(b);
    EXPECT_EQ(std::string(b->get().begin(), b->get().end()), c.want);
  }
  EXPECT_FALSE(local::read_at(-1, 0, 4, WipedBytes(Bytes(8, 'x')))) << "a read error is none";
}

}  // namespace
}  // namespace korvane::sftp::browser
