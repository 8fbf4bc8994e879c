#include "testsupport/memory_scan.h"

#include <fcntl.h>
#include <unistd.h>

#include <string.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace korvane::testsupport {

long count_in_writable_memory(std::string_view needle) {
  if (needle.empty()) return 0;
  std::ifstream maps("/proc/self/maps");
  int mem = ::open("/proc/self/mem", O_RDONLY);
  if (mem < 0) return -1;
  const auto own = reinterpret_cast<unsigned long>(needle.data());
  long hits = 0;
  std::vector<char> chunk(1 << 20);
  std::string line;
  while (std::getline(maps, line)) {
    unsigned long lo = 0, hi = 0;
    char perms[5] = {};
    if (std::sscanf(line.c_str(), "%lx-%lx %4s", &lo, &hi, perms) != 3 || perms[0] != 'r' || perms[1] != 'w') continue;
    if (line.find("[vvar]") != std::string::npos) continue;
    if (hi - lo > (256ul << 20)) continue;
    for (unsigned long at = lo; at < hi; at += chunk.size() - needle.size()) {
      const std::size_t want = std::min<unsigned long>(chunk.size(), hi - at);
      ssize_t got = ::pread(mem, chunk.data(), want, static_cast<off_t>(at));
      if (got <= 0) break;
      std::string_view view(chunk.data(), static_cast<std::size_t>(got));
      // Neither the needle itself nor this buffer (which may hold the needle's
      // chunk from an earlier read) counts.
      const auto buf = reinterpret_cast<unsigned long>(chunk.data());
      for (auto p = view.find(needle); p != std::string_view::npos; p = view.find(needle, p + 1)) {
        const unsigned long addr = at + p;
        if (addr == own || (addr >= buf && addr < buf + chunk.size())) continue;
        ++hits;
        break;
      }
      if (static_cast<std::size_t>(got) < want || want < chunk.size()) break;
    }
  }
  ::close(mem);
  // The buffer held copies of what it read (the needle's own chunk too): a
  // later scan must not find them.
  ::explicit_bzero(chunk.data(), chunk.size());
  return hits;
}

}  // namespace korvane::testsupport
