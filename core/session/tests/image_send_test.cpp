// Images sent into a live session over OpenSSH: what lands on the server (its
// name, its bytes, its mode, its folder) and what the session's program
// receives as typed input. The program is `cat` into a file with the line
// discipline off, so every byte that arrives, an Enter included, is seen.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <set>

#include "core/image/image_file.h"
#include "core/session/image_send.h"
#include "core/session/service.h"
#include "core/session/tests/typed_far_side.h"
#include "ssh/proto/tests/client_util.h"
#include "ssh/proto/tests/sshd_fixture.h"
#include "testsupport/test_user.h"
#include "testsupport/testsupport.h"

namespace korvane::core::session {
namespace {

namespace fs = std::filesystem;
namespace ts = korvane::testsupport;
using namespace std::chrono_literals;
using ssh::proto::testing::run_io;
using ssh::proto::testing::Sshd;

using testing::pause;

Bytes file_bytes(const fs::path& p) {
  auto s = ts::read_file(p);
  return Bytes(s.begin(), s.end());
}

// A JPEG with a position, a description and a comment, as a phone leaves it.
fs::path tagged_jpeg(const fs::path& dir, const std::string& name) {
  const auto p = dir / name;
  if (ts::run({"/usr/bin/convert", "-size", "96x64", "plasma:fractal", p.string()}).status != 0) return {};
  if (ts::run({"exiftool", "-q", "-overwrite_original", "-GPSLatitude=48.8584", "-GPSLatitudeRef=N",
               "-GPSLongitude=2.2945", "-GPSLongitudeRef=E", "-XMP-dc:Description=at home", "-Comment=our flat",
               p.string()})
          .status != 0)
    return {};
  return p;
}

class ImageSend : public ::testing::Test {
protected:
  void SetUp() override {
    KORVANE_REQUIRE_PEER(ts::Sshd::available() && ts::can_make_test_user(), "OpenSSH sshd as root");
    KORVANE_REQUIRE_PEER(ts::find_program("exiftool") && ts::find_program("/usr/bin/convert"),
                         "exiftool and imagemagick");
    // What earlier runs left on the far side goes first.
    ASSERT_TRUE(far.start("korvane-media-", {".cache"}));
    jpeg = tagged_jpeg(local.path(), "holiday.jpg");
    ASSERT_FALSE(jpeg.empty());
  }

  fs::path images() const { return user.home / ".cache/korvane/images"; }
  std::string typed() const { return far.typed(); }

  // A session whose program records what it is sent; `body` runs with it.
  void with_session(const std::function<asio::awaitable<void>(SessionService&, const OpenedTerminal&)>& body) {
    far.with_session([&](const std::shared_ptr<SessionService>& service, const OpenedTerminal& t) {
      return body(*service, t);
    });
  }

  asio::awaitable<Result<SendImageOutcome>> send(SessionService& service, const OpenedTerminal& t, SendImageRequest r,
                                                 Cancel cancel = {}) {
    r.session = t.session;
    r.attachment = t.attachment;
    auto op = send_image(*service.registry(), std::move(r), std::move(cancel));
    co_return co_await std::move(op);
  }

  asio::awaitable<std::string> received(std::size_t n) { return far.received(n); }

  testing::TypedFarSide far;
  ts::TestUser& user = far.user;
  ts::TempDir local{"korvane-image-send"};
  fs::path jpeg;
};

SendImageRequest request_for(const fs::path& file) {
  SendImageRequest r;
  r.file = file;
  return r;
}

TEST_F(ImageSend, TheStrippedImageLandsUnderAFreshNameAndItsPathIsTypedWithoutEnter) {
  with_session([&](SessionService& service, const OpenedTerminal& t) -> asio::awaitable<void> {
    auto sent = co_await send(service, t, request_for(jpeg));
    EXPECT_TRUE(sent) << (sent ? "" : sent.error().key);
    if (!sent) co_return;
    EXPECT_EQ(sent->typed, SendImageOutcome::Typed::typed);
    const fs::path remote = sent->remote_path;
    EXPECT_EQ(remote.parent_path(), images());
    EXPECT_TRUE(image::is_upload_name(remote.filename().string())) << remote;
    EXPECT_EQ(remote.extension(), ".jpg");

    const auto want = image::strip_metadata(image::ImageKind::jpg, file_bytes(jpeg));
    EXPECT_TRUE(want);
    EXPECT_EQ(file_bytes(remote), want.value_or(Bytes{}));
    const auto tags = ts::run_stdout({"exiftool", "-s", "-a", remote.string()}).output;
    for (const char* gone : {"GPSLatitude", "GPSLongitude", "Description", "Comment"})
      EXPECT_EQ(tags.find(gone), std::string::npos) << gone << " is still there:\n" << tags;
    EXPECT_EQ(ts::run({"identify", remote.string()}).status, 0);

    // Private to the user who sent it, folders included.
    struct stat st{};
    EXPECT_EQ(::stat(remote.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, user.uid);
    for (const auto& dir : {images(), images().parent_path(), user.home / ".cache"}) {
      st = {};
      EXPECT_EQ(::stat(dir.c_str(), &st), 0) << dir;
      EXPECT_EQ(st.st_mode & 0777, 0700u) << dir;
    }

    // The path and one space, nothing more: no Enter runs it.
    const std::string typed_text = sent->remote_path + " ";
    (void)co_await received(typed_text.size());
    co_await pause(300ms);
    EXPECT_EQ(typed(), typed_text);

    // Unstripped on request: the bytes as they are.
    auto raw = request_for(jpeg);
    raw.strip = false;
    auto again = co_await send(service, t, raw);
    EXPECT_TRUE(again);
    if (again) {
      EXPECT_EQ(file_bytes(again->remote_path), file_bytes(jpeg));
    }
  });
}

// Earlier sends older than the retention are cleared after a send; what
// only looks like one (a link, a folder, another name) and what is younger
// stays, and a retention of 0 keeps everything.
TEST_F(ImageSend, SendsOlderThanTheRetentionAreClearedAndNothingElse) {
  with_session([&](SessionService& service, const OpenedTerminal& t) -> asio::awaitable<void> {
    auto first = co_await send(service, t, request_for(jpeg));
    EXPECT_TRUE(first);
    if (!first) co_return;
    const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    const std::int64_t old = now - 10 * 86400, young = now - 2 * 86400;
    const auto planted = [&](const fs::path& p, std::int64_t at) {
      EXPECT_EQ(::lchown(p.c_str(), user.uid, user.gid), 0) << p;
      EXPECT_EQ(ts::run({"touch", "-h", "-d", "@" + std::to_string(at), p.string()}).status, 0) << p;
      return p;
    };
    const auto file = [&](const std::string& name, std::int64_t at) {
      ts::write_file(images() / name, "x");
      return planted(images() / name, at);
    };
    const fs::path stale = file(image::upload_name(old, 1, image::ImageKind::png), old);
    const fs::path recent = file(image::upload_name(young, 2, image::ImageKind::jpg), young);
    const fs::path theirs = file("notes-from-" + image::upload_name(old, 3, image::ImageKind::png), old);
    const fs::path outside = local.path() / "kept.png";
    ts::write_file(outside, "mine");
    const fs::path link = images() / image::upload_name(old, 4, image::ImageKind::gif);
    fs::create_symlink(outside, link);
    planted(link, old);
    const fs::path folder = images() / image::upload_name(old, 5, image::ImageKind::webp);
    fs::create_directory(folder);
    planted(folder, old);

    auto kept_all = request_for(jpeg);
    kept_all.retention_days = 0;
    EXPECT_TRUE(co_await send(service, t, kept_all));
    EXPECT_TRUE(fs::exists(stale)) << "a retention of 0 keeps every send";

    auto sent = co_await send(service, t, request_for(jpeg));
    EXPECT_TRUE(sent);
    EXPECT_FALSE(fs::exists(fs::symlink_status(stale))) << stale;
    for (const auto& stays : {recent, theirs, link, folder, fs::path(first->remote_path)})
      EXPECT_TRUE(fs::exists(fs::symlink_status(stays))) << stays;
    EXPECT_EQ(ts::read_file(outside), "mine");
    if (sent) EXPECT_TRUE(fs::exists(sent->remote_path));
  });
}

// Larger than what is read first: a photo of megabytes goes up while the rest
// of it is read, one with more comments in front of its scan than that first
// read holds, and a PNG; each arrives as stripping the whole file leaves it.
TEST_F(ImageSend, LargeImagesArriveAsTheirWholeFileStripped) {
  const auto photo = local.path() / "photo.jpg";
  ASSERT_EQ(ts::run({"/usr/bin/convert", "-size", "2400x1600", "xc:gray", "+noise", "Random", "-quality", "90",
                     photo.string()})
                .status,
            0);
  ASSERT_EQ(ts::run({"exiftool", "-q", "-overwrite_original", "-GPSLatitude=48.8584", "-GPSLatitudeRef=N",
                     "-Comment=our flat", photo.string()})
                .status,
            0);
  ASSERT_GT(fs::file_size(photo), 1u << 20);
  auto wordy = file_bytes(jpeg);
  Bytes comments;
  for (int i = 0; i < 6; ++i) {
    comments.insert(comments.end(), {0xFF, 0xFE, 0xFF, 0xFF});
    comments.insert(comments.end(), 0xFFFF - 2, 'c');
  }
  wordy.insert(wordy.begin() + 2, comments.begin(), comments.end());
  const auto wordy_file = local.path() / "wordy.jpg";
  ts::write_file(wordy_file, std::string(wordy.begin(), wordy.end()));
  const auto shot = local.path() / "shot.png";
  ASSERT_EQ(ts::run({"/usr/bin/convert", "-size", "640x480", "plasma:fractal", shot.string()}).status, 0);
  with_session([&](SessionService& service, const OpenedTerminal& t) -> asio::awaitable<void> {
    const std::pair<fs::path, image::ImageKind> files[] = {
        {photo, image::ImageKind::jpg}, {wordy_file, image::ImageKind::jpg}, {shot, image::ImageKind::png}};
    for (const auto& [file, kind] : files) {
      SCOPED_TRACE(file.filename().string());
      auto sent = co_await send(service, t, request_for(file));
      EXPECT_TRUE(sent) << (sent ? "" : sent.error().key);
      const auto want = image::strip_metadata(kind, file_bytes(file));
      EXPECT_TRUE(want);
      if (sent && want) {
        EXPECT_EQ(file_bytes(sent->remote_path), *want);
      }
    }
  });
}

// Two sends in one second with the same random part, and a name someone else
// holds already: the server's refusal of an existing name moves each on to the
// next counter, and no file is written over.
TEST_F(ImageSend, NamesThatAreTakenAreNeverWrittenOver) {
  fs::create_directories(images());
  const std::int64_t when = 1798761600;
  const auto taken = images() / image::upload_name(when, 0x1000, image::ImageKind::jpg);
  ts::write_file(taken, "someone else's");
  chown(images().c_str(), user.uid, user.gid);
  chown(images().parent_path().c_str(), user.uid, user.gid);
  chown((user.home / ".cache").c_str(), user.uid, user.gid);
  with_session([&](SessionService& service, const OpenedTerminal& t) -> asio::awaitable<void> {
    auto r = request_for(jpeg);
    r.now = [when] { return when; };
    r.random = [] { return Result<std::uint16_t>(0x1000); };
    auto ex = co_await asio::this_coro::executor;
    auto a = asio::co_spawn(ex, send(service, t, r), asio::use_awaitable);
    auto b = asio::co_spawn(ex, send(service, t, r), asio::use_awaitable);
    auto first = co_await std::move(a);
    auto second = co_await std::move(b);
    EXPECT_TRUE(first && second);
    if (!first || !second) co_return;
    std::set<std::string> names{fs::path(first->remote_path).filename(), fs::path(second->remote_path).filename()};
    EXPECT_EQ(names, (std::set<std::string>{image::upload_name(when, 0x1001, image::ImageKind::jpg),
                                            image::upload_name(when, 0x1002, image::ImageKind::jpg)}));
    EXPECT_EQ(ts::read_file(taken), "someone else's");
    const auto want = image::strip_metadata(image::ImageKind::jpg, file_bytes(jpeg));
    EXPECT_EQ(file_bytes(first->remote_path), *want);
    EXPECT_EQ(file_bytes(second->remote_path), *want);

    // Every name it may try taken: refused, and nothing new in the folder.
    for (int i = 0; i < kImageNameTries; ++i)
      ts::write_file(images() / image::upload_name(when, std::uint16_t(0x2000 + i), image::ImageKind::jpg), "x");
    r.random = [] { return Result<std::uint16_t>(0x2000); };
    const auto before = std::distance(fs::directory_iterator(images()), fs::directory_iterator());
    auto full = co_await send(service, t, r);
    EXPECT_FALSE(full);
    if (!full) {
      EXPECT_EQ(full.error().key, "image.already_exists");
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(images()), fs::directory_iterator()), before);
  });
}

// Failures before the upload leave the server as it was; a path the shell
// would misread is placed but never typed.
TEST_F(ImageSend, RefusalsLeaveTheServerAndThePromptAlone) {
  ts::write_file(local.path() / "notes.jpg", "just text, not a picture");
  auto damaged = file_bytes(jpeg);
  damaged.resize(200);
  ts::write_file(local.path() / "cut.jpg", std::string(damaged.begin(), damaged.end()));
  with_session([&](SessionService& service, const OpenedTerminal& t) -> asio::awaitable<void> {
    struct Case {
      const char* name;
      fs::path file;
      std::string folder;
      bool cancelled;
      const char* key;
    } cases[] = {
        {"not an image", local.path() / "notes.jpg", std::string(kImageFolder), false, "image.unsupported"},
        {"damaged", local.path() / "cut.jpg", std::string(kImageFolder), false, "image.invalid_input"},
        {"missing", local.path() / "gone.jpg", std::string(kImageFolder), false, "core.not_found"},
        {"cancelled", jpeg, std::string(kImageFolder), true, "core.cancelled"},
        {"a relative folder", jpeg, "pictures", false, "sftp.invalid_path"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      auto r = request_for(c.file);
      r.folder = c.folder;
      Cancel cancel;
      if (c.cancelled) cancel.cancel();
      auto sent = co_await send(service, t, r, cancel);
      EXPECT_FALSE(sent);
      if (!sent) {
        EXPECT_EQ(sent.error().key, c.key);
      }
      const bool any = fs::exists(images()) && !fs::is_empty(images());
      EXPECT_FALSE(any);
    }
    EXPECT_FALSE(fs::exists(user.home / ".cache")) << "nothing was made before the image was known";

    // A folder whose name the terminal must not see: placed, not typed.
    auto odd = request_for(jpeg);
    odd.folder = (user.home / "fun!").string();
    auto placed = co_await send(service, t, odd);
    EXPECT_TRUE(placed);
    if (placed) {
      EXPECT_EQ(placed->typed, SendImageOutcome::Typed::refused);
      EXPECT_TRUE(fs::exists(placed->remote_path));
    }
    // A folder with a space and a quote is typed inside quotes.
    auto quoted = request_for(jpeg);
    quoted.folder = "~/it's mine/";
    auto typed_ok = co_await send(service, t, quoted);
    EXPECT_TRUE(typed_ok);
    if (!typed_ok) co_return;
    EXPECT_EQ(fs::path(typed_ok->remote_path).parent_path(), user.home / "it's mine");
    const std::string want = "'" + std::regex_replace(typed_ok->remote_path, std::regex("'"), "'\\''") + "' ";
    auto got = co_await received(want.size());
    EXPECT_EQ(got, want);
  });
  fs::remove_all(user.home / "fun!");
  fs::remove_all(user.home / "it's mine");
}

TEST(ImageUploadFolder, TildeFormsAndWhatIsRefused) {
  struct Case {
    std::string_view home, configured;
    std::optional<std::string_view> want;
  } cases[] = {
      {"/home/u", "~", "/home/u"},
      {"/home/u", "~/.cache/korvane/images", "/home/u/.cache/korvane/images"},
      {"/home/u", "~/pics///", "/home/u/pics"},
      {"/home/u/", "~/pics", "/home/u/pics"},
      {"/home/u", "~/", "/home/u"},
      {"/", "~", "/"},
      {"/", "~/x", "/x"},
      {"/home/u", "/srv/drop/", "/srv/drop"},
      {"/home/u", "pics", std::nullopt},
      {"/home/u", "///", std::nullopt},
      {"/home/u", "", std::nullopt},
      {"/home/u", "~user/pics", std::nullopt},
      {"/home/u", "/srv/../etc", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = image_upload_folder(c.home, c.configured);
    if (c.want) {
      EXPECT_TRUE(got) << c.configured;
      if (got) {
        EXPECT_EQ(*got, *c.want) << c.configured;
      }
    } else {
      EXPECT_FALSE(got) << c.configured << " gave " << (got ? *got : "");
    }
  }
}

}  // namespace
}  // namespace korvane::core::session
