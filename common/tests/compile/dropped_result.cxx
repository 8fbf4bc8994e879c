// Must not compile with the build's warnings: a result is dropped.
#include "common/coded_error.h"

korvane::Result<int> answer() { return 42; }

int main() {
#ifdef KORVANE_HANDLED
  return answer() ? 0 : 1;
#else
  answer();
  return 0;
#endif
}
