#include "ssh/proto/channel_stream.h"

#include <asio/error.hpp>

#include "common/async/strand.h"

namespace korvane::ssh::proto {
namespace {

class ChannelStream final : public ByteStream {
public:
  ChannelStream(std::shared_ptr<Channel> ch, asio::any_io_executor ex) : ch_(std::move(ch)), ex_(std::move(ex)) {}
  asio::any_io_executor executor() override { return ex_; }
  asio::awaitable<std::size_t> read_some(std::span<std::uint8_t> buf, std::error_code& ec) override {
    ec.clear();
    std::size_t n = co_await ch_->read_some(buf);
    if (n == 0) ec = end_code();
    co_return n;
  }
  bool lends() const override { return true; }
  asio::awaitable<std::span<const std::uint8_t>> borrow(std::error_code& ec) override {
    ec.clear();
    ByteView v = co_await ch_->borrow();
    if (v.empty()) ec = end_code();
    co_return v;
  }
  void give_back(std::size_t n) override { ch_->give_back(n); }
  asio::awaitable<void> write_all(std::span<const std::uint8_t> buf, std::error_code& ec) override {
    ec.clear();
    auto r = co_await ch_->write(buf);
    if (!r) ec = std::make_error_code(std::errc::broken_pipe);
  }
  void shutdown_send() override { (void)ch_->send_eof(); }
  void close() override { (void)ch_->close(); }

private:
  // A clean end of the peer's data reads as end of file, anything else as a reset.
  std::error_code end_code() const {
    return ch_->eof_received() ? std::error_code(asio::error::eof) : std::make_error_code(std::errc::connection_reset);
  }
  std::shared_ptr<Channel> ch_;
  asio::any_io_executor ex_;
};

}  // namespace

std::unique_ptr<ByteStream> channel_stream(std::shared_ptr<Channel> ch, asio::any_io_executor ex) {
  // A relay reads as fast as it can write: the sender should never idle
  // waiting for a window we have read but not yet given back. Every largest
  // packet read goes back at once (two packets or more measured slower). A
  // bulk channel's reader asks for what it gets (SFTP: a few MiB of reads in
  // flight, well inside its window): a thirty-second of the window at a time
  // spares both sides most of the adjust packets (a 1 GiB download 3-7 %
  // faster than with one per packet).
  ch->give_back_every(ch->window_max() >= kBulkWindow ? ch->window_max() / 32 : kLocalMaxPacket);
  return std::make_unique<ChannelStream>(std::move(ch), async::make_strand(ex));
}

}  // namespace korvane::ssh::proto
