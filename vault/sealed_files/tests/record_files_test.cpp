#include "vault/sealed_files/record_files.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "testsupport/testsupport.h"

namespace korvane::vault::sealed_files {
namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

const std::string kId = "01890a5d-ac96-774b-bcce-b302099a8057";
const std::string kId2 = "01890a5d-ac96-774b-bcce-b302099a8058";
const std::string kId3 = "01890a5d-ac96-774b-8cce-b302099a8059";

void touch(const fs::path& p) { std::ofstream(p) << ""; }

TEST(RecordFiles, ListsEachIdOnceInOrderAndSkipsWhatIsNoRecordFile) {
  TempDir dir;
  EXPECT_TRUE(list_record_files(dir.path()).empty());  // no folder at all
  const auto v = dir / "vault";
  fs::create_directory(v);
  EXPECT_TRUE(list_record_files(dir.path()).empty());

  struct Case {
    std::string name;
    bool listed;
  };
  const Case cases[] = {
      {kId2, true},
      {kId + ".bin", true},  // a suffix is fine
      {kId + ".json", true},  // the same id twice
      {kId3 + "-journal", true},
      {"01890A5D-AC96-774B-BCCE-B302099A805A", false},  // upper case is not canonical
      {"01890a5d-ac96-774B-bcce-b302099a805b", false},
      {"01890a5d-ac96-474b-bcce-b302099a805c", false},  // version 4
      {"01890a5d-ac96-774b-ccce-b302099a805d", false},  // not the standard variant
      {"01890a5d-ac96-774b-bcce-b302099a805", false},   // 35 bytes
      {"01890a5dac96774bbccea302099a805e0000", false},  // 36 bytes, no dashes
      {"short", false},
      {"creation.lock", false},
      {"01890a5d-ac96-774b-bcce-b302099a80\xc3\xa9", false},  // 36 bytes that end in a character
      {kId2 + "\xc3\xa9", true},  // a whole character after the id
      {"01890a5d-ac96-774b-bcce-b302099a80\xff\xfe", false},  // not UTF-8
  };
  for (const auto& c : cases) touch(v / c.name);
  // A folder named by an id is a record entry as well: the listing does not look inside.
  fs::create_directory(v / "01890a5d-ac96-774b-bcce-b302099a80ff");

  auto ids = list_record_files(dir.path());
  std::vector<std::string> texts;
  for (const auto& id : ids) texts.push_back(id.to_string());
  EXPECT_EQ(texts, (std::vector<std::string>{kId3, kId, kId2, "01890a5d-ac96-774b-bcce-b302099a80ff"}));
}

TEST(RecordFiles, NextRecordFileWalksAnOpenListingToItsEnd) {
  TempDir dir;
  const auto v = dir / "vault";
  fs::create_directory(v);
  touch(v / "notes.txt");
  touch(v / kId);
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(v.c_str()), ::closedir);
  ASSERT_TRUE(d);
  auto first = next_record_file(d.get());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->to_string(), kId);
  EXPECT_FALSE(next_record_file(d.get()));
  EXPECT_FALSE(next_record_file(d.get()));  // the end stays the end
  EXPECT_FALSE(next_record_file(nullptr));
}

}  // namespace
}  // namespace korvane::vault::sealed_files
