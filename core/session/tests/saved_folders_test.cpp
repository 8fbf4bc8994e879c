// The panes' folders kept between runs: written whole and read back, and a
// damaged or foreign file read as nothing (never a crash, never a relative
// path handed to a pane).
#include <gtest/gtest.h>

#include "core/session/files/saved_folders.h"
#include "testsupport/testsupport.h"

namespace korvane::core::session::files {
namespace {

namespace ts = korvane::testsupport;

TEST(SavedFolders, WrittenWholeAndReadBack) {
  ts::TempDir dir{"korvane-saved-folders"};
  EXPECT_TRUE(load_saved_folders(dir.path()).empty()) << "no file: none";
  SavedFolderMap m;
  m[""] = SavedFolders{"/home/u/work", std::nullopt};
  m["host-a"] = SavedFolders{"/home/u/down", "/srv/www"};
  m["host-b"] = SavedFolders{"", "/var/log"};
  ASSERT_TRUE(store_saved_folders(dir.path(), m));
  EXPECT_EQ(load_saved_folders(dir.path()), m);
  m.erase("host-b");
  ASSERT_TRUE(store_saved_folders(dir.path(), m));
  EXPECT_EQ(load_saved_folders(dir.path()), m) << "replaced, not merged";
}

TEST(SavedFolders, WhatDoesNotReadIsLeftOut) {
  ts::TempDir dir{"korvane-saved-folders"};
  const auto file = dir.path() / "files-folders.json";
  struct Case {
    std::string text;
    SavedFolderMap expected;
  };
  const Case cases[] = {
      {"", {}},
      {"not json", {}},
      {"[1,2]", {}},
      {R"({"h":"text"})", {}},
      {R"({"h":{"local":"relative/path","remote":"/ok"}})", {{"h", SavedFolders{"", "/ok"}}}},
      {R"({"h":{"local":7,"remote":null}})", {}},
      {R"({"h":{"local":"/a"},"g":{"remote":""}})", {{"h", SavedFolders{"/a", std::nullopt}}}},
  };
  for (const auto& c : cases) {
    ts::write_file(file, c.text);
    EXPECT_EQ(load_saved_folders(dir.path()), c.expected) << c.text;
  }
}

}  // namespace
}  // namespace korvane::core::session::files
