// vtdump: feeds stdin into a terminal of --cols C --rows R and prints the final
// screen, one line per row with trailing blanks cut, then "cursor: COL,ROW".
// --styles adds SGR sequences where the style changes; --join joins
// soft-wrapped rows into one line.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "term/vt/dump.h"
#include "term/vt/terminal.h"

namespace vt = korvane::term::vt;

int main(int argc, char** argv) {
  vt::Config cfg;
  vt::DumpOptions opts;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if ((a == "--cols" || a == "--rows") && i + 1 < argc) {
      (a == "--cols" ? cfg.cols : cfg.rows) = std::atoi(argv[++i]);
    } else if (a == "--styles") {
      opts.styles = true;
    } else if (a == "--join") {
      opts.join = true;
    } else {
      std::fprintf(stderr, "usage: vtdump [--cols C] [--rows R] [--styles] [--join] < bytes\n");
      return 2;
    }
  }
  auto term = vt::Terminal::create(cfg);
  if (!term) {
    std::fprintf(stderr, "vtdump: columns must be 1..1000 and rows 1..500\n");
    return 2;
  }
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(0, buf, sizeof buf);
    if (n < 0) {
      std::perror("vtdump: read");
      return 1;
    }
    if (n == 0) break;
    (*term)->write(std::string_view(buf, size_t(n)));
  }
  const std::string out = vt::dump_screen(**term, opts);
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}
