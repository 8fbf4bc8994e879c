/*
 * Runs one value of each SyncPath kind through fmt and then classify, fixes the exact text of two
 * names, and feeds classify near misses that must fail with the path error. Both tests build their
 * names from one version 7 record id.
 */
#include <gtest/gtest.h>

#include "vault/sync_paths/sync_path.h"

namespace korvane::vault::sync_paths {
namespace {
const RecordId kDev = *RecordId::parse("01890a5d-ac96-7a3c-8b2e-0c1d2e3f4a5b");

TEST(SyncPaths, FormatAndClassifyRoundTrip) {
  std::vector<SyncPath> all = {SyncPath{SyncPath::Meta{}}, SyncPath{SyncPath::Device{kDev}},
                               SyncPath{SyncPath::LogEntry{kDev, 1, 255}},
                               SyncPath{SyncPath::Snapshot{7, 1700000000000, kDev}}};
  for (const auto& p : all) {
    auto back = sync_paths::classify(p.fmt());
    ASSERT_TRUE(back) << p.fmt();
    EXPECT_EQ(*back, p) << p.fmt();
  }
  // The sequence is sixteen lower-case hex digits, so 255 ends in ff; the snapshot time stays
  // decimal.
  EXPECT_EQ(all[2].fmt(), "log/" + kDev.to_string() + "/g00000001-00000000000000ff.bin");
  EXPECT_EQ(all[3].fmt(), "snapshots/g00000007-1700000000000-" + kDev.to_string() + ".bin");
}

TEST(SyncPaths, RefusesForeignNames) {
  auto upper = kDev.to_string();
  for (auto& c : upper) c = static_cast<char>(std::toupper(c));
  // Same id with the version digit changed from 7 to 4, which alone must make the device name
  // foreign.
  const std::string v4 = "01890a5d-ac96-4a3c-8b2e-0c1d2e3f4a5b";
  for (std::string p : std::vector<std::string>{std::string("meta.json.bak"), std::string("META.JSON"), "devices/" + upper + ".json",
                        "devices/" + v4 + ".json", "log/" + kDev.to_string() + "/g0000001-00000000000000ff.bin",
                        "log/" + kDev.to_string() + "/g0000000A-00000000000000ff.bin",
                        "snapshots/g00000007-170000000000-" + kDev.to_string() + ".bin",
                        "snapshots/g00000007-1700000000000-nope.bin", std::string("other"), std::string("")})
    EXPECT_EQ(sync_paths::classify(p).error(), VaultError::invalid("path")) << p;
}

}  // namespace
}  // namespace korvane::vault::sync_paths
