#pragma once
// Reads the escape-sequence case files: each case is three lines,
//   case: <name>
//   feed: <bytes with \e \r \n \t \a \\ \xNN \u{XXXX}; {{resize CxR}} resizes>
//   expect: <assertion>; <assertion>; ...
// and "size: CxR" lines set the terminal size of the cases after them.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace korvane::term::vt {
class Terminal;
}

namespace korvane::term::vt::testing {

struct Case {
  std::string file;
  int line = 0;
  std::string name;
  std::string feed;
  std::string expect;
  int cols = 80, rows = 24;
};

std::vector<Case> read_cases(const std::string& path);
// Decodes the escapes of a feed or expected string.
std::string unescape(const std::string& s);
// Runs one case; returns an empty string on success, else what failed.
std::string run_case(const Case& c);
// A terminal of that size keeping that many lines of scrollback.
std::unique_ptr<Terminal> make(int cols, int rows, uint32_t lines = 1000);

}  // namespace korvane::term::vt::testing
