// The compare of a local and a remote file, against OpenSSH's sftp-server,
// and the conflict classification both directions share.
#include <sys/stat.h>
#include <unistd.h>

#include "sftp/browser/compare.h"
#include "sftp/browser/conflict.h"
#include "sftp/browser/read.h"
#include "sftp/browser/tests/fixture.h"

namespace korvane::sftp::browser {
namespace {

using testing::rp;
using testing::write_file;
using K = BrowserError::Kind;
using O = CompareOutcome;

#define REQUIRE_SFTP_SERVER() KORVANE_REQUIRE_PEER(proto::testing::sftp_server_available(), "OpenSSH sftp-server")

// All comparisons run in one session on a single Browser, against files made before it starts.
// Each pair isolates one reason for an outcome, so changing a file's content can leave a later
// check passing for the wrong reason.
TEST(Compare, LocalAndRemoteFiles) {
  REQUIRE_SFTP_SERVER();
  testing::Scratch s;
  write_file(s / "l_empty", "");
  write_file(s / "r_empty", "");
  // 30 bytes against 27: the sizes already differ, yet a diff is still expected for this pair.
  write_file(s / "l_text", "line one\nline two\nline three!\n");
  write_file(s / "r_text", "line one\nline 2\nline three\n");
  const std::string big = testing::pattern(5 * 1024 * 1024, 2);
  std::string big2 = big;
  // Flips one bit of the first byte and keeps the size, so only reading the contents can tell
  // l_big from r_big.
  big2[0] ^= 1;
  write_file(s / "l_big", big);
  write_file(s / "r_big", big2);
  // The first 5 MiB match l_big and one byte follows, so this pair differs in length alone.
  write_file(s / "r_big_plus", big + "x");
  write_file(s / "l_same", big);
  write_file(s / "r_same", big);
  // Points at l_text, so following the link gives the same content as the plain l_text
  // comparisons.
  std::filesystem::create_symlink(s / "l_text", s / "l_link");
  testing::with_sftp_server([&](std::shared_ptr<Browser> b) -> asio::awaitable<void> {
    // `target` is true when the local file is the one to be replaced, as in a download. It sets
    // which side of the diff is old and whether a local link is followed.
    auto cmp = [&](const char* l, const char* r, bool target) {
      return compare::compare_files(b, (s / l).string(), rp(s / r), target, Cancel());
    };
    auto e = co_await cmp("l_empty", "r_empty", false);
    EXPECT_TRUE(e && e->outcome == O::Equal && !e->diff);
    auto t = co_await cmp("l_text", "r_text", true);
    // A failure here ends the whole body, because the lines below dereference the result and its
    // diff.
    CO_ASSERT(t.has_value());
    EXPECT_EQ(t->outcome, O::Different);
    CO_ASSERT(t->diff.has_value());
    EXPECT_NE(t->diff->find("-line two"), std::string::npos) << "the local file is the old side of a download";
    EXPECT_NE(t->diff->find("+line 2"), std::string::npos);
    auto up = co_await cmp("l_text", "r_text", false);
    EXPECT_TRUE(up && up->diff && up->diff->find("+line two") != std::string::npos) << "an upload replaces the remote";
    auto first_byte = co_await cmp("l_big", "r_big", false);
    // Unlike the short text pair, these differ without a diff being returned.
    EXPECT_TRUE(first_byte && first_byte->outcome == O::Different && !first_byte->diff);
    auto sizes = co_await cmp("l_big", "r_big_plus", false);
    EXPECT_TRUE(sizes && sizes->outcome == O::Different);
    auto same = co_await cmp("l_same", "r_same", false);
    EXPECT_TRUE(same && same->outcome == O::Equal);
    EXPECT_EQ(same->remote_size, big.size());
    auto folder = co_await compare::compare_files(b, (s / "l_text").string(), rp(s.path()), false, Cancel());
    EXPECT_TRUE(folder && folder->outcome == O::NotCompared) << "a remote folder";
    auto link_target = co_await cmp("l_link", "r_text", true);
    EXPECT_TRUE(link_target && link_target->outcome == O::NotCompared) << "a local link that a download would replace";
    auto link_source = co_await cmp("l_link", "r_text", false);
    EXPECT_TRUE(link_source && link_source->outcome == O::Different) << "an upload reads through its link";
    // A missing local file is an error of kind changed, not an outcome.
    auto gone = co_await cmp("nothing", "r_text", true);
    EXPECT_TRUE(!gone && gone.error().kind == K::changed);
    // Called directly, since cmp puts the scratch folder in front of every local name and would
    // make this path absolute.
    auto relative = co_await compare::compare_files(b, "relative/name", rp(s / "r_text"), false, Cancel());
    EXPECT_TRUE(!relative && relative.error().kind == K::invalid_path);
    Cancel cancel;
    // Cancelled before the call starts: the same pair gave Different above, so the error can come
    // only from the cancel.
    cancel.cancel();
    auto cancelled = co_await compare::compare_files(b, (s / "l_big").string(), rp(s / "r_big"), false, cancel);
    EXPECT_TRUE(!cancelled && cancelled.error().kind == K::cancelled);
  });
}

TEST(Compare, ConflictKinds) {
  using CK = ConflictKind;
  // The fields other than `want` describe the existing target, apart from source_mtime; the source
  // size is fixed at 10 in the call below.
  struct Case {
    bool is_file;
    std::optional<std::uint64_t> size;
    std::optional<std::int64_t> target_mtime, source_mtime;
    CK want;
  };
  // Times up to 2 apart count as equal, both ends included: 102 and 98 against 100 are the same,
  // 103 is newer, 97 differs. A newer target wins over a size mismatch (11 against 10), and a
  // missing size or time gives differs, even when the rest matches. The last row's times are 2^64
  // - 1 apart, which a signed 64-bit subtraction cannot hold.
  const std::vector<Case> cases{
      {false, 10, 100, 100, CK::not_a_file},
      {true, 10, 102, 100, CK::same},
      {true, 10, 98, 100, CK::same},
      {true, 10, 103, 100, CK::newer},
      {true, 10, 97, 100, CK::differs},
      {true, 10, 100, std::nullopt, CK::differs},
      {true, 10, std::nullopt, 100, CK::differs},
      {true, 11, 103, 100, CK::newer},
      {true, std::nullopt, 100, 100, CK::differs},
      {true, 10, INT64_MAX, INT64_MIN, CK::newer},
  };
  for (const auto& c : cases)
    EXPECT_EQ(classify_conflict(c.is_file, c.size, c.target_mtime, 10, c.source_mtime), c.want);
}

}  // namespace
}  // namespace korvane::sftp::browser
