/*
 * Opens the terminal device just long enough to compare its window size with the expected one; a
 * failed open or ioctl counts as a mismatch.
 */
#include "testsupport/tty_size.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace korvane::testsupport {

bool tty_has_size(const std::string& tty, std::uint16_t cols, std::uint16_t rows) {
  const int fd = ::open(tty.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  winsize ws{};
  const bool got = ::ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col == cols && ws.ws_row == rows;
  ::close(fd);
  return got;
}

}  // namespace korvane::testsupport
