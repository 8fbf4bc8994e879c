// links: korvane_ssh
// sources: core/tunnel/socks.cpp
// (the tunnel library needs the file browser, whose diff header clang refuses)
// The SOCKS5 handshake of a dynamic tunnel as any local program may speak it.
// Oracle: a straight model of the exchange (greeting, method choice, request)
// gives the outcome, the bytes answered and how much of the input is read;
// an address comes back as text that reads as the same address.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <arpa/inet.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "common/text.h"
#include "core/tunnel/socks.h"

using namespace korvane;
namespace socks = korvane::core::tunnel::socks;

namespace {

// An in-memory peer for the handshake: input comes from a view it doesn't own, answers collect in
// `written`, and no call ever suspends. The position counts the bytes handed out, which the oracle
// compares with the model's count.
class FuzzStream final : public ssh::proto::ByteStream {
public:
  FuzzStream(asio::any_io_executor ex, ByteView data) : ex_(ex), data_(data) {}
  asio::any_io_executor executor() override { return ex_; }
  asio::awaitable<std::size_t> read_some(std::span<std::uint8_t> buf, std::error_code& ec) override {
    if (pos_ >= data_.size()) {
      ec = std::make_error_code(std::errc::connection_reset);
      co_return 0;
    }
    // Short reads of one to three bytes, so the handshake has to gather each field over several
    // calls: with room in the buffer, position 0 gives 1 byte, position 1 gives 2, position 3
    // gives 1 again.
    std::size_t n = std::min({buf.size(), data_.size() - pos_, std::size_t(1 + pos_ % 3)});
    std::copy_n(data_.data() + pos_, n, buf.data());
    pos_ += n;
    ec.clear();
    co_return n;
  }
  asio::awaitable<void> write_all(std::span<const std::uint8_t> b, std::error_code& ec) override {
    written.insert(written.end(), b.begin(), b.end());
    ec.clear();
    co_return;
  }
  void close() override {}
  std::size_t read() const { return pos_; }
  Bytes written;

private:
  asio::any_io_executor ex_;
  ByteView data_;
  std::size_t pos_ = 0;
};

// What the handshake should do with `in`.
struct Model {
  // Starts as `io`, so a model that returns early because the input ran out already has the right
  // outcome.
  enum class End : std::uint8_t { target, refused, io } end = End::io;
  std::size_t read = 0;
  Bytes written;
  std::optional<Bytes> address;  // IPv4 or IPv6 bytes
  std::string name;              // a domain name
  std::uint16_t port = 0;
};

// Judges code points, not bytes: U+00C0 is C3 80 in UTF-8 and passes, though 80 alone lies in the
// refused control range. The loop moves on only because `decode_utf8` advances `pos`.
bool acceptable_name(std::string_view name) {
  if (name.empty()) return false;
  for (std::size_t pos = 0; pos < name.size();) {
    auto c = text::decode_utf8(name, pos);
    if (!c || *c < 0x20 || (*c >= 0x7f && *c <= 0x9f)) return false;
  }
  return true;
}

Model model(ByteView in) {
  Model m;
  std::size_t at = 0;
  auto take = [&](std::size_t n) -> std::optional<ByteView> {
    if (in.size() - at < n) {
      // A field cut short still uses up the rest of the input, since the stream hands out what is
      // left before it reports the end.
      m.read = in.size();
      return std::nullopt;
    }
    auto v = in.subspan(at, n);
    at += n;
    m.read = at;
    return v;
  };
  // A refusal answer is ten bytes: four of header, then a zero IPv4 address and a zero port.
  auto reply = [&](std::uint8_t code) {
    for (std::uint8_t b : {std::uint8_t(5), code, std::uint8_t(0), std::uint8_t(1)}) m.written.push_back(b);
    m.written.resize(m.written.size() + 6, 0);
    m.end = Model::End::refused;
    return m;
  };
  auto greeting = take(2);
  if (!greeting) return m;
  // A wrong version is refused without a byte of answer.
  if ((*greeting)[0] != 5) return m.end = Model::End::refused, m;
  // A count of zero succeeds with an empty list, so 05 00 is answered 05 ff and refused.
  auto methods = take((*greeting)[1]);
  if (!methods) return m;
  const bool open = std::find(methods->begin(), methods->end(), 0) != methods->end();
  m.written = {5, std::uint8_t(open ? 0x00 : 0xff)};
  if (!open) return m.end = Model::End::refused, m;
  auto head = take(4);
  if (!head) return m;
  if ((*head)[0] != 5) return m.end = Model::End::refused, m;
  switch ((*head)[3]) {
    case 1:
    case 4: {
      auto a = take((*head)[3] == 1 ? 4 : 16);
      if (!a) return m;
      m.address = Bytes(a->begin(), a->end());
      break;
    }
    case 3: {
      auto len = take(1);
      if (!len) return m;
      auto name = take((*len)[0]);
      if (!name) return m;
      m.name.assign(name->begin(), name->end());
      // Refused before the port is taken, so the port's two bytes must stay unread. An empty name
      // ends here too.
      if (!acceptable_name(m.name)) return reply(socks::kGeneralFailure);
      break;
    }
    default: return reply(socks::kAddressTypeNotSupported);
  }
  auto port = take(2);
  if (!port) return m;
  m.port = std::uint16_t((*port)[0] << 8 | (*port)[1]);
  // The command is checked last: an unsupported one with a good address is refused only after the
  // port is read, and a bad address type wins over it.
  if ((*head)[1] != 1) return reply(socks::kCommandNotSupported);
  // No reply is added here, so on success the handshake may have written only the method choice,
  // 05 00.
  m.end = Model::End::target;
  return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ByteView in(data, size);
  asio::io_context io;
  FuzzStream s(io.get_executor(), in);
  std::optional<Expected<socks::Target, socks::HandshakeError>> got;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> { got = co_await socks::handshake(s); }, asio::detached);
  io.run();
  // Empty if the handshake never finished or threw, as `detached` drops the exception.
  if (!got) std::abort();
  const Model want = model(in);
  // Reading past the request fails as well: in a real connection those bytes would already belong
  // to the tunnelled stream.
  if (s.read() != want.read || s.written != want.written) std::abort();
  switch (want.end) {
    case Model::End::io:
      if (*got || got->error().kind != socks::HandshakeError::Kind::Io) std::abort();
      break;
    case Model::End::refused:
      if (*got || got->error().kind != socks::HandshakeError::Kind::Refused) std::abort();
      break;
    case Model::End::target: {
      if (!*got || (*got)->port != want.port) std::abort();
      const std::string& host = (*got)->host;
      if (!want.address) {
        if (host != want.name) std::abort();
        break;
      }
      std::uint8_t back[16] = {};
      // The family follows the length, so four bytes must come back as dotted IPv4 text and
      // sixteen as IPv6 text without brackets.
      const int family = want.address->size() == 4 ? AF_INET : AF_INET6;
      if (host.find_first_of("[]") != std::string::npos || ::inet_pton(family, host.c_str(), back) != 1 ||
          !std::equal(want.address->begin(), want.address->end(), back))
        std::abort();
      break;
    }
  }
  return 0;
}
