// A descriptor handed over by the caller (a pipe, socket, terminal or file)
// as a ByteStream: a full pipe or socket waits in the reactor, never in a
// blocking write on the I/O thread.
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include <asio/posix/stream_descriptor.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "common/async/strand.h"
#include "testsupport/ssh/descriptor_stream.h"
#include "ssh/proto/ignore_sigpipe.h"

namespace korvane::ssh::proto {
namespace {

class DescriptorStream final : public ByteStream {
public:
  DescriptorStream(asio::any_io_executor ex, int fd) : flags_(::fcntl(fd, F_GETFL)), d_(ex, fd) {}
  ~DescriptorStream() override { close(); }

  asio::any_io_executor executor() override { return d_.get_executor(); }
  asio::awaitable<std::size_t> read_some(std::span<std::uint8_t> buf, std::error_code& ec) override {
    ec.clear();
    co_return co_await d_.async_read_some(asio::buffer(buf.data(), buf.size()),
                                          asio::redirect_error(asio::use_awaitable, ec));
  }
  asio::awaitable<void> write_all(std::span<const std::uint8_t> buf, std::error_code& ec) override {
    ec.clear();
    co_await asio::async_write(d_, asio::buffer(buf.data(), buf.size()), asio::redirect_error(asio::use_awaitable, ec));
  }
  std::size_t write_ready(std::span<const std::uint8_t> buf) override {
    // Only once the reactor's own write made the file non-blocking: a write
    // here must never block the thread.
    if (!d_.is_open() || buf.empty() || !d_.native_non_blocking()) return 0;
    const ssize_t n = ::write(d_.native_handle(), buf.data(), buf.size());
    return n > 0 ? std::size_t(n) : 0;
  }
  void close() override {
    if (!d_.is_open()) return;
    // The open file may be shared (a shell's terminal, a pipe another
    // program writes to as well): it leaves as blocking as it came.
    if (flags_ >= 0) (void)::fcntl(d_.native_handle(), F_SETFL, flags_);
    std::error_code ec;
    d_.close(ec);
  }

private:
  int flags_;
  asio::posix::stream_descriptor d_;
};

}  // namespace

std::unique_ptr<ByteStream> descriptor_stream(asio::any_io_executor ex, int fd) {
  ignore_sigpipe();
  return std::make_unique<DescriptorStream>(async::make_strand(ex), fd);
}

}  // namespace korvane::ssh::proto
