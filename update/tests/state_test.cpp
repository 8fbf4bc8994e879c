/*
 * Covers the stored update state and the choice of what to offer. The first tests turn
 * StoredUpdate into text and back, then send that text through FileStateStore to check
 * permissions, size limits and simultaneous saves. The selection tests work on values in memory
 * only: feed_with builds an already verified feed, and the results of select_update,
 * file_name_from_url, month_end_ms and later_date are compared with fixed cases.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "update/selection.h"
#include "update/state.h"
#include "update/tests/token_maker.h"

namespace korvane::update {
namespace {

namespace fs = std::filesystem;

std::string temp_folder(const char* name) {
  auto d = fs::path(::testing::TempDir()) / ("update-" + std::string(name) + "-" + std::to_string(::getpid()));
  fs::remove_all(d);
  fs::create_directories(d);
  return d.string();
}

void write_file(const std::string& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }
// Bytes are read in binary mode, so the size compared with the cap is the size on disk.
std::string read_file(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

TEST(UpdateState, TheFileFormKeepsOrderAndLeavesAbsentMembersOut) {
  StoredUpdate s;
  // An empty state still writes v and last_seq; the other members appear only once they are set.
  EXPECT_EQ(encode_state(s), "{\n  \"v\": 1,\n  \"last_seq\": 0\n}");
  s.automatic = true;
  s.answered_at = 10;
  s.last_attempt_ms = 20;
  s.last_success_ms = 30;
  s.last_seq = 4;
  s.last_kid = "uk-2027-a";
  s.revoked_kids = {"uk-old"};
  s.file = "v4.public.x.y";
  std::string text = encode_state(s);
  EXPECT_LT(text.find("\"automatic\""), text.find("\"answered_at\""));
  EXPECT_LT(text.find("\"last_seq\""), text.find("\"last_kid\""));
  EXPECT_LT(text.find("\"revoked_kids\""), text.find("\"file\""));
  // Every member was given a value above, so the round trip shows that none is lost or altered,
  // beyond the order checked before it.
  EXPECT_EQ(decode_state(text), s);
}

TEST(UpdateState, ReadingRefusesWhatIsNotAState) {
  // v has to be a whole number from 0 to 255, so 256, -1 and 1.5 are refused. Also refused are a
  // missing v, a repeated member, text after the object, a wrong type, and null for last_seq or
  // revoked_kids.
  for (const char* bad : {"", "{}", "[]", R"({"v":256})", R"({"v":-1})", R"({"v":1,"v":1})", R"({"v":1} x)",
                          R"({"v":1,"last_seq":null})", R"({"v":1,"revoked_kids":null})", R"({"v":1,"automatic":1})",
                          R"({"v":1,"file":5})", R"({"v":1.5})"})
    EXPECT_FALSE(decode_state(bad)) << bad;
  auto plain = decode_state(R"({"v":1})");
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, StoredUpdate{});
  // For the optional members null means absent, and an unknown member is skipped.
  auto nulls = decode_state(R"({"v":7,"automatic":null,"last_kid":null,"other":[1]})");
  ASSERT_TRUE(nulls);
  EXPECT_EQ(nulls->v, 7);  // written back as it was read
  // The text starts with a brace, a line break and two spaces, so the first member begins at
  // position 4.
  EXPECT_EQ(encode_state(*nulls).find("\"v\": 7"), 4u);
  // The array form takes the members by position: 1 is v, false is automatic, null leaves
  // answered_at empty, and 5 is last_attempt_ms. Members after the last element keep their
  // defaults.
  auto array = decode_state(R"([1,false,null,5])");
  ASSERT_TRUE(array);
  EXPECT_EQ(array->automatic, false);
  EXPECT_EQ(array->last_attempt_ms, 5);
}

TEST(UpdateState, TheFileStoreLoadsSavesAndCaps) {
  auto dir = temp_folder("store");
  auto path = dir + "/deeper/update.json";
  // A missing file is a success that holds no state, so callers have to check two levels: first
  // the result, then the optional inside it.
  auto none = FileStateStore::load_now(path);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  StoredUpdate s;
  s.last_seq = 3;
  // A missing folder is made private; a stale temporary file does not stop the save.
  fs::create_directories(dir + "/x");
  ASSERT_TRUE(FileStateStore::save_now(path, encode_state(s)));
  struct stat st{};
  ASSERT_EQ(::stat((dir + "/deeper").c_str(), &st), 0);
  // Folder and file are open to their owner alone, whatever wider rights the surrounding folder
  // has.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  write_file(path + ".tmp", "stale");
  s.last_seq = 4;
  ASSERT_TRUE(FileStateStore::save_now(path, encode_state(s)));
  EXPECT_FALSE(fs::exists(path + ".tmp"));
  EXPECT_EQ(FileStateStore::load_now(path).value()->last_seq, 4u);
  // No temporary file is left beside it.
  int files = 0;
  for (auto& e : fs::directory_iterator(dir + "/deeper")) files += e.is_regular_file();
  EXPECT_EQ(files, 1);

  // The cap on reading and on saving.
  write_file(path, R"({"v":1,"file":")" + std::string(kMaxStateBytes - 17, 'a') + "\"}");
  EXPECT_EQ(read_file(path).size(), kMaxStateBytes);
  EXPECT_TRUE(FileStateStore::load_now(path));
  write_file(path, R"({"v":1,"file":")" + std::string(kMaxStateBytes - 16, 'a') + "\"}");
  EXPECT_EQ(FileStateStore::load_now(path).error().kind, CheckError::Kind::local_io);
  StoredUpdate huge;
  // The file member alone reaches the cap, so the encoded state, with its other text, has to
  // exceed it.
  huge.file = std::string(kMaxStateBytes, 'a');
  EXPECT_FALSE(FileStateStore::save_now(path, encode_state(huge)));
  // An existing but empty file is an error, unlike a missing one.
  write_file(path, "");
  EXPECT_FALSE(FileStateStore::load_now(path));
  // Not a regular file.
  fs::remove(path);
  fs::create_directory(path);
  EXPECT_FALSE(FileStateStore::load_now(path));
}

// Eight threads each save their own state twenty times to one path. Which save lands last is open,
// but the file must hold one complete state.
TEST(UpdateState, ConcurrentSavesNeverTearTheFile) {
  auto dir = temp_folder("race");
  auto path = dir + "/update.json";
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      StoredUpdate s;
      s.last_seq = static_cast<std::uint64_t>(t);
      // The letter is tied to last_seq, for instance 3 goes with d, so a file mixed from two
      // writers would show either two letters or a letter that does not match its number.
      s.file = std::string(20000, static_cast<char>('a' + t));
      // Single results are ignored, as only the file left at the end is judged.
      for (int i = 0; i < 20; ++i) (void)FileStateStore::save_now(path, encode_state(s));
    });
  for (auto& t : threads) t.join();
  auto loaded = FileStateStore::load_now(path);
  ASSERT_TRUE(loaded);
  ASSERT_TRUE(*loaded);
  EXPECT_EQ((*loaded)->file, std::string(20000, static_cast<char>('a' + (*loaded)->last_seq)));
}

// version must be one that Version::parse accepts, because the result is dereferenced at once.
// Tests add further fields, such as security_below or min_os, to the returned feed themselves.
VerifiedFeed feed_with(std::string_view version, std::string_view extra = "") {
  VerifiedFeed f;
  f.entry = FeedEntry{};
  f.entry->version = *Version::parse(version);
  f.entry->url = "https://updates.example/pkg-1.2.0.tar.gz?sig=1";
  (void)extra;
  return f;
}

TEST(UpdateSelection, OffersOnlyWhatIsNewerAndFitting) {
  auto v = [](const char* t) { return *Version::parse(t); };
  // A pre-release is offered to someone running a pre-release, but not to someone on a release:
  // 1.0.0-beta.1 may go to 1.0.0-beta.2, while 1.0.0 does not go to 1.1.0-rc.1. The part after a
  // plus sign does not make a version newer.
  struct Case { const char* current; const char* entry; bool offered; };
  for (Case c : {Case{"1.0.0-beta.1", "1.0.0", true}, Case{"1.0.0", "1.1.0-rc.1", false},
                 Case{"1.0.0-beta.1", "1.0.0-beta.2", true}, Case{"1.0.0", "1.0.0", false},
                 Case{"1.0.0", "1.0.0+other", false}, Case{"1.1.0", "1.0.9", false}})
    EXPECT_EQ(select_update(v(c.current), std::nullopt, feed_with(c.entry)).has_value(), c.offered)
        << c.current << " → " << c.entry;
  // A verified feed without an entry for this platform offers nothing.
  EXPECT_FALSE(select_update(v("1.0.0"), std::nullopt, VerifiedFeed{}));

  auto f = feed_with("1.0.2");
  // The bound is exclusive: 1.0.0 lies below 1.0.1 and gets a security update, while 1.0.1 itself
  // gets an ordinary one.
  f.entry->security_below = v("1.0.1");
  EXPECT_TRUE(select_update(v("1.0.0"), std::nullopt, f)->security);
  EXPECT_FALSE(select_update(v("1.0.1"), std::nullopt, f)->security);

  // A missing third number counts as zero, so 10.15.0 meets 10.15. A system that is too old is
  // still given the update, only marked as unsupported, and an unknown system version counts as
  // supported.
  f.entry->min_os = *OsVersion::parse("10.15");
  EXPECT_TRUE(select_update(v("1.0.0"), *OsVersion::parse("10.15.0"), f)->os_supported);
  EXPECT_FALSE(select_update(v("1.0.0"), *OsVersion::parse("10.14.9"), f)->os_supported);
  EXPECT_TRUE(select_update(v("1.0.0"), std::nullopt, f)->os_supported);
}

TEST(UpdateSelection, DownloadNamesComeOnlyFromSafeLastSegments) {
  AvailableUpdate u;
  struct Case { const char* url; std::optional<std::string> name; };
  // The query and fragment are cut off before the last segment is judged. An empty segment, a
  // leading dot, a percent sign or a space gives no name at all; nothing is decoded or repaired.
  for (Case c : {Case{"https://u.example/a/pkg-1.2.0.tar.gz?sig=1", "pkg-1.2.0.tar.gz"},
                 Case{"https://u.example/a/", std::nullopt}, Case{"https://u.example/.hidden", std::nullopt},
                 Case{"https://u.example/a%20b", std::nullopt}, Case{"https://u.example/a b", std::nullopt},
                 Case{"https://u.example/K_1+2.AppImage#x", "K_1+2.AppImage"}}) {
    u.url = c.url;
    EXPECT_EQ(file_name_from_url(u), c.name) << c.url;
  }
}

TEST(UpdateSelection, TheSupportMonthEndsAtTheNextMonthsFirstMillisecond) {
  YearMonth built{2031, 12};
  // December 2031 ends at 2032-01-01 00:00 UTC, which is 22,645 days of 86,400,000 ms after the
  // epoch. The value is exclusive, so one millisecond earlier support still runs.
  EXPECT_EQ(month_end_ms(built), 1956528000000);
  auto s = later_date(built, std::nullopt, 1956528000000 - 1);
  EXPECT_TRUE(s.valid);
  EXPECT_FALSE(s.ended);
  EXPECT_TRUE(later_date(built, std::nullopt, 1956528000000).ended);
  // The later of the built-in and the feed's month wins, so a feed can extend support but not
  // shorten it. With neither present the result is not valid.
  EXPECT_EQ(later_date(built, YearMonth{2033, 6}, 0).year, 2033);
  EXPECT_EQ(later_date(built, YearMonth{2030, 1}, 0).year, 2031);
  EXPECT_FALSE(later_date(std::nullopt, std::nullopt, 0).valid);
  // February of a leap year.
  EXPECT_EQ(month_end_ms({2028, 2}), 1835481600000);
}

}  // namespace
}  // namespace korvane::update
