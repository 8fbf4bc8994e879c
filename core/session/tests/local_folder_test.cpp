// The local pane's reads on the core runtime's blocking pool, over real
// folders: the folder a choice names once its links are resolved, the
// refusals the pane shows as one failure, and counts kept in the asked order.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/async/runtime.h"
#include "core/session/files/local_folder.h"
#include "testsupport/testsupport.h"

namespace korvane::core::session::files {
namespace {

namespace fs = std::filesystem;

template <class T>
T on_core(asio::awaitable<T> a) {
  auto rt = async::core_runtime();
  EXPECT_TRUE(rt.has_value());
  return asio::co_spawn((*rt)->executor(), std::move(a), asio::use_future).get();
}

std::vector<std::string> shown(const Listing& l) {
  std::vector<std::string> out;
  for (auto i : l.visible) out.push_back(l.entries[i].name);
  return out;
}

TEST(LocalFolder, AChosenFolderIsListedUnderItsResolvedPath) {
  testsupport::TempDir tmp("korvane-local-folder");
  const auto real = fs::canonical(tmp.path()) / "real";
  fs::create_directories(real / "sub");
  std::ofstream(real / "b.txt") << "x";
  std::ofstream(real / "a.txt") << "yy";
  fs::create_directory_symlink(real, tmp / "link");

  for (const auto& chosen : {real.string(), (tmp / "link").string(), (tmp / "link").string() + "/sub/.."}) {
    auto l = on_core(list_local(chosen));
    ASSERT_TRUE(l) << chosen << ": " << l.error().key;
    EXPECT_EQ(l->folder, real.string()) << chosen;
    EXPECT_EQ(shown(l->listing), (std::vector<std::string>{"sub", "a.txt", "b.txt"})) << chosen;
  }

  // Each refusal reads the same to the pane.
  for (const auto& chosen : {(real / "a.txt").string(), (tmp / "gone").string(), std::string("real"), std::string()}) {
    auto l = on_core(list_local(chosen));
    ASSERT_FALSE(l) << chosen;
    EXPECT_EQ(l.error().code, ErrorCode::local_io) << chosen;
  }
}

TEST(LocalFolder, CountsFollowTheAskedOrderAndAnUnreadableFolderHasNone) {
  testsupport::TempDir tmp("korvane-local-count");
  fs::create_directories(tmp / "two" / "inner");
  std::ofstream(tmp / "two" / ".hidden") << "x";
  fs::create_directories(tmp / "empty");
  auto counts = on_core(count_local({(tmp / "two").string(), (tmp / "gone").string(), (tmp / "empty").string()}));
  ASSERT_TRUE(counts) << counts.error().key;
  EXPECT_EQ(*counts, (EntryCounts{2u, std::nullopt, 0u}));
  EXPECT_EQ(on_core(count_local({})).value(), EntryCounts{});
}

}  // namespace
}  // namespace korvane::core::session::files
