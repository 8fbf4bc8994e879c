// Runs every escape-sequence case file in data/cases (one test per file).
#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "term/vt/tests/case_runner.h"

namespace korvane::term::vt::testing {
namespace {

std::vector<std::string> case_files() {
  std::vector<std::string> out;
  const auto dir = std::filesystem::path(KORVANE_SOURCE_DIR) / "term/vt/tests/data/cases";
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().extension() == ".vtt") out.push_back(e.path().string());
  // directory_iterator yields entries in no fixed order, so sorting keeps the test order the same
  // on every run.
  std::sort(out.begin(), out.end());
  return out;
}

class VtCases : public ::testing::TestWithParam<std::string> {};

TEST_P(VtCases, AllCasesPass) {
  const auto cases = read_cases(GetParam());
  // Without this check, a file that yields no cases would skip the loop and pass.
  ASSERT_FALSE(cases.empty()) << GetParam();
  for (const Case& c : cases) {
    const std::string fail = run_case(c);
    // EXPECT rather than ASSERT, so one failing case does not hide the ones after it in the file.
    EXPECT_TRUE(fail.empty()) << c.file << ":" << c.line << ": " << c.name << fail;
  }
}

INSTANTIATE_TEST_SUITE_P(Files, VtCases, ::testing::ValuesIn(case_files()),
                         [](const ::testing::TestParamInfo<std::string>& i) {
                           // The stem becomes the test name, so it must be unique and hold only
                           // ASCII letters, digits and underscores, as GoogleTest requires.
                           return std::filesystem::path(i.param).stem().string();
                         });

}  // namespace
}  // namespace korvane::term::vt::testing
