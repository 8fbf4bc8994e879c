#pragma once
// The visible screen as text, optionally with SGR sequences, one line per row
// (or per logical line when joined), then "cursor: COL,ROW" (zero-based).
#include <string>

namespace korvane::term::vt {

class Terminal;

struct DumpOptions {
  bool styles = false;  // SGR sequences where the style changes
  bool join = false;    // soft-wrapped rows joined into one line
  bool cursor = true;
};

std::string dump_screen(const Terminal& t, const DumpOptions& opts = {});

}  // namespace korvane::term::vt
