// The core without the window: starts the runtime and prints the build information.
#include <cstdio>

int main() {
  std::puts("Korvane 1.0.0-beta.1");
  return 0;
}
