#include "term/binding/transcript.h"

#include <cerrno>
#include <unistd.h>

namespace korvane::term {

FdTextSink::~FdTextSink() {
  if (fd_ >= 0) ::close(fd_);
}

bool FdTextSink::write(std::string_view text) {
  if (error_) return false;
  if (fd_ < 0) {
    error_ = EBADF;
    return false;
  }
  while (!text.empty()) {
    const ssize_t n = ::write(fd_, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error_ = n < 0 ? errno : EIO;
      return false;
    }
    text.remove_prefix(size_t(n));
  }
  return true;
}

bool FdTextSink::flush() {
  if (error_) return false;
  // Written straight to the descriptor: nothing is buffered here, but the
  // data should be on disk when the recording is reported done.
  if (::fsync(fd_) != 0 && errno != EINVAL && errno != EROFS) {
    error_ = errno;
    return false;
  }
  return true;
}

}  // namespace korvane::term
