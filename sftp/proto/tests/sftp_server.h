#pragma once
// OpenSSH's sftp-server as a child over pipes (no SSH), optionally behind a
// filter that strips every extension from its VERSION reply.
#include <unistd.h>

#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/any_io_executor.hpp>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/wire.h"
#include "sftp/proto/client.h"
#include "ssh/proto/byte_stream.h"

namespace korvane::sftp::proto::testing {

inline constexpr const char* kSftpServer = "/usr/lib/openssh/sftp-server";

inline bool sftp_server_available() { return ::access(kSftpServer, X_OK) == 0; }

// Passes everything through, but rewrites the server's first packet (its
// VERSION) to carry no extensions.
class StripVersion final : public ssh::proto::ByteStream {
public:
  explicit StripVersion(std::unique_ptr<ssh::proto::ByteStream> inner) : inner_(std::move(inner)) {}
  asio::any_io_executor executor() override { return inner_->executor(); }
  asio::awaitable<std::size_t> read_some(std::span<std::uint8_t> buf, std::error_code& ec) override {
    while (!done_) {
      std::uint8_t tmp[4096];
      std::size_t n = co_await inner_->read_some(std::span(tmp, sizeof tmp), ec);
      if (n == 0) co_return 0;
      head_.insert(head_.end(), tmp, tmp + n);
      if (head_.size() >= 9 && head_.size() >= 4 + wire::load_be32(head_.data())) {
        const std::size_t len = wire::load_be32(head_.data());
        Bytes rest(head_.begin() + std::ptrdiff_t(4 + len), head_.end());
        Bytes v(head_.begin(), head_.begin() + 9);  // length, type, version
        wire::store_be32(v.data(), 5);
        pending_ = std::move(v);
        pending_.insert(pending_.end(), rest.begin(), rest.end());
        done_ = true;
      }
    }
    if (!pending_.empty()) {
      std::size_t n = std::min(buf.size(), pending_.size());
      std::copy_n(pending_.begin(), n, buf.begin());
      pending_.erase(pending_.begin(), pending_.begin() + std::ptrdiff_t(n));
      co_return n;
    }
    co_return co_await inner_->read_some(buf, ec);
  }
  asio::awaitable<void> write_all(std::span<const std::uint8_t> buf, std::error_code& ec) override {
    co_await inner_->write_all(buf, ec);
  }
  void close() override { inner_->close(); }

private:
  std::unique_ptr<ssh::proto::ByteStream> inner_;
  Bytes head_, pending_;
  bool done_ = false;
};

// Passes everything through but takes the size out of every attribute set
// the server sends (ATTRS and NAME replies), as servers that do not tell it.
class DropSizes final : public ssh::proto::ByteStream {
public:
  explicit DropSizes(std::unique_ptr<ssh::proto::ByteStream> inner) : inner_(std::move(inner)) {}
  asio::any_io_executor executor() override { return inner_->executor(); }
  asio::awaitable<std::size_t> read_some(std::span<std::uint8_t> buf, std::error_code& ec) override {
    while (out_.empty()) {
      std::uint8_t tmp[16384];
      std::size_t n = co_await inner_->read_some(std::span(tmp, sizeof tmp), ec);
      if (n == 0) co_return 0;
      in_.insert(in_.end(), tmp, tmp + n);
      while (in_.size() >= 4 && in_.size() >= 4 + wire::load_be32(in_.data())) {
        const std::size_t len = wire::load_be32(in_.data());
        Bytes packet(in_.begin() + 4, in_.begin() + std::ptrdiff_t(4 + len));
        in_.erase(in_.begin(), in_.begin() + std::ptrdiff_t(4 + len));
        rewrite(packet);
        Bytes head(4);
        wire::store_be32(head.data(), std::uint32_t(packet.size()));
        out_.insert(out_.end(), head.begin(), head.end());
        out_.insert(out_.end(), packet.begin(), packet.end());
      }
    }
    const std::size_t n = std::min(buf.size(), out_.size());
    std::copy_n(out_.begin(), n, buf.begin());
    out_.erase(out_.begin(), out_.begin() + std::ptrdiff_t(n));
    co_return n;
  }
  asio::awaitable<void> write_all(std::span<const std::uint8_t> buf, std::error_code& ec) override {
    co_await inner_->write_all(buf, ec);
  }
  void close() override { inner_->close(); }

private:
  // The attributes at `at`: the size flag cleared and its eight bytes cut;
  // the offset past them.
  static std::size_t strip(Bytes& p, std::size_t at) {
    auto u32 = [&](std::size_t i) { return wire::load_be32(p.data() + i); };
    std::uint32_t flags = u32(at);
    std::size_t end = at + 4;
    if (flags & 1u) {
      wire::store_be32(p.data() + at, flags & ~1u);
      p.erase(p.begin() + std::ptrdiff_t(end), p.begin() + std::ptrdiff_t(end + 8));
    }
    if (flags & 2u) end += 8;
    if (flags & 4u) end += 4;
    if (flags & 8u) end += 8;
    if (flags & 0x80000000u) {
      std::uint32_t count = u32(end);
      end += 4;
      for (std::uint32_t i = 0; i < 2 * count; ++i) end += 4 + u32(end);
    }
    return end;
  }
  static void rewrite(Bytes& p) {
    if (p.size() < 9) return;
    if (p[0] == 105) {  // ATTRS: id, attrs
      strip(p, 5);
    } else if (p[0] == 104) {  // NAME: id, count, (name, long name, attrs) each
      const std::uint32_t count = wire::load_be32(p.data() + 5);
      std::size_t at = 9;
      for (std::uint32_t i = 0; i < count; ++i) {
        at += 4 + wire::load_be32(p.data() + at);
        at += 4 + wire::load_be32(p.data() + at);
        at = strip(p, at);
      }
    }
  }
  std::unique_ptr<ssh::proto::ByteStream> inner_;
  Bytes in_, out_;
};

// `pid`: the child's, for tests that kill it in the middle of a transfer.
inline std::unique_ptr<ssh::proto::ByteStream> sftp_server_stream(asio::any_io_executor ex, bool strip = false,
                                                                  int* pid = nullptr) {
  std::error_code ec;
  auto s = ssh::proto::spawn_process_stream(ex, {kSftpServer}, ec, -1, pid);
  if (!s) throw std::runtime_error("sftp-server: " + ec.message());
  if (strip) return std::make_unique<StripVersion>(std::move(s));
  return s;
}

inline std::shared_ptr<Client> start_sftp_server(asio::any_io_executor ex, ClientOptions options = {},
                                                 bool strip = false) {
  return Client::start(sftp_server_stream(ex, strip), options);
}

}  // namespace korvane::sftp::proto::testing
