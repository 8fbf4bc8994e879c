#pragma once
// Looks for bytes in the process's own writable memory: a secret that should
// be gone once used must not turn up anywhere (heap, pools, thread stacks).
#include <cstddef>
#include <string_view>

namespace korvane::testsupport {

// How many scanned chunks hold `needle`, leaving out the chunk where the
// needle itself lies. Mappings over 256 MiB (the sanitizer's shadow) are
// skipped; -1 when /proc/self/mem cannot be read.
long count_in_writable_memory(std::string_view needle);

}  // namespace korvane::testsupport
