#pragma once
// An SFTP server made of the fuzz input, for the targets that drive the
// client: the input is the server's replies, one per request (a length,
// then the reply's type and body), each sent with the id of the request it
// answers; an input whose first byte is odd is the raw stream instead, ids
// and all.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <cstdint>
#include <deque>

#include "fuzz/peer_output.h"
#include "sftp/proto/client.h"

namespace korvane::fuzz {

using namespace korvane::sftp::proto;

class FakeServer final : public ssh::proto::ByteStream {
public:
  FakeServer(asio::any_io_executor ex, ByteView input) : ex_(ex) {
    raw_ = !input.empty() && (input[0] & 1);
    if (!input.empty()) input = input.subspan(1);
    if (raw_) {
      out_.assign(input.begin(), input.end());
      return;
    }
    wire::Reader r(input);
    while (r.remaining() > 0) {
      ByteView reply = r.string();
      if (!r.ok() || reply.empty()) break;
      replies_.emplace_back(reply.begin(), reply.end());
    }
  }
  asio::any_io_executor executor() override { return ex_; }
  asio::awaitable<std::size_t> read_some(std::span<std::uint8_t> buf, std::error_code& ec) override {
    // Nothing to send: let the client run until it writes a request. A client
    // that goes quiet instead waits for a reply it will never get (one to an
    // id it does not know), which a real session's time limit ends.
    auto done = [this] { return closed_ || raw_ || replies_.empty(); };
    auto reading = read_peer_output(ex_, out_, pos_, 509, buf, ec, done);
    co_return co_await std::move(reading);
  }
  asio::awaitable<void> write_all(std::span<const std::uint8_t> b, std::error_code& ec) override {
    ec.clear();
    in_.insert(in_.end(), b.begin(), b.end());
    // Each whole request is answered with the next reply, under its id.
    while (in_.size() >= 9) {
      std::uint32_t len = std::uint32_t(in_[0]) << 24 | in_[1] << 16 | in_[2] << 8 | in_[3];
      if (in_.size() < 4 + std::size_t(len)) break;
      Bytes id(in_.begin() + 5, in_.begin() + 9);
      if (in_[4] == std::uint8_t(Type::init)) id.clear();  // VERSION carries no id
      in_.erase(in_.begin(), in_.begin() + 4 + len);
      if (raw_ || replies_.empty()) continue;
      Bytes reply = std::move(replies_.front());
      replies_.pop_front();
      Bytes packet;
      wire::Writer w(packet);
      w.u32(std::uint32_t(reply.size() + id.size())).u8(reply[0]).raw(id).raw(ByteView(reply).subspan(1));
      out_.insert(out_.end(), packet.begin(), packet.end());
    }
    co_return;
  }
  void close() override { closed_ = true; }

private:
  asio::any_io_executor ex_;
  bool raw_ = false, closed_ = false;
  std::deque<Bytes> replies_;
  Bytes out_, in_;
  std::size_t pos_ = 0;
};

}  // namespace korvane::fuzz
