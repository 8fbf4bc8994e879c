/*
 * Runs export_task on a test book with steps the tests supply, so that the task's own order of
 * work can be seen. A build step turns storage, options and a selection count into text, and a
 * write step puts that text into a folder and answers with the file's path. The fixture makes both
 * steps and counts the builds. Tests then keep them or swap the write step, to check the early
 * refusal, the lock and the passing on of errors.
 */
#include <chrono>
#include <future>

#include <gtest/gtest.h>

#include "core/hostbook/export_task.h"
#include "core/hostbook/tests/book_fixture.h"
#include "testsupport/testsupport.h"

namespace korvane::core::hostbook {
namespace {

using namespace std::chrono_literals;
using testing::run;

struct Options {
  std::string label;
};
using Steps = ExportSteps<Options, std::string, std::filesystem::path>;

struct ExportTask : testing::BookFixture {
  testsupport::TempDir out{"korvane-export-to"};
  int built = 0;
  Steps steps() {
    Steps s;
    // Captures the fixture to count builds, so the steps must not outlive the test. The text joins
    // label, selection and number of stored hosts, which lets one string show what reached the
    // build.
    s.build = [this](vault::storage::Storage& st, const Options& o, std::uint32_t selection) -> vault::VaultResult<std::string> {
      ++built;
      auto hosts = TRY(vault::ops::hosts::list(st));
      return o.label + ":" + std::to_string(selection) + ":" + std::to_string(hosts.size());
    };
    s.write = [](std::string& content, const std::filesystem::path& dir) -> Result<std::filesystem::path> {
      testsupport::write_file(dir / "export.txt", content);
      return dir / "export.txt";
    };
    return s;
  }
};

TEST_F(ExportTask, NothingSelectedIsRefusedBeforeAnyWork) {
  auto r = run(export_task(*book, ExportRequest<Options>{out.path(), {"x"}, 0}, steps()));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ErrorCode::invalid_input);
  EXPECT_EQ(built, 0);
  EXPECT_TRUE(std::filesystem::is_empty(out.path()));
}

TEST_F(ExportTask, BuildsUnderTheLockAndWritesWithoutIt) {
  auto s = steps();
  // The write waits for another host book operation: with the lock still
  // held by the export, that one could never run.
  auto plain_write = s.write;
  // The plain write is captured by value: this lambda replaces s.write, so calling s.write from
  // inside it would call itself again.
  s.write = [&, plain_write](std::string& content, const std::filesystem::path& dir) -> Result<std::filesystem::path> {
    auto other = std::async(std::launch::async, [&] { return on_vault([](vault::storage::Storage&) -> vault::VaultResult<int> { return 1; }); });
    if (other.wait_for(10s) != std::future_status::ready) return fail(CodedError::internal());
    if (!other.get()) return fail(CodedError::internal());
    return plain_write(content, dir);
  };
  auto r = run(export_task(*book, ExportRequest<Options>{out.path(), {"all"}, 3}, s));
  ASSERT_TRUE(r) << r.error().key;
  // The label "all", the selection 3, and 0 hosts, as nothing was saved in the book.
  EXPECT_EQ(testsupport::read_file(*r), "all:3:0");
}

TEST_F(ExportTask, WriterErrorsComeBackUnchanged) {
  auto s = steps();
  s.write = [](std::string&, const std::filesystem::path&) -> Result<std::filesystem::path> {
    return fail(CodedError::core(ErrorCode::local_io));
  };
  auto r = run(export_task(*book, ExportRequest<Options>{out.path(), {"x"}, 1}, s));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ErrorCode::local_io);
}

}  // namespace
}  // namespace korvane::core::hostbook
