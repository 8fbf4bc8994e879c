// The remote user's home directory, for "~/" socket paths: the server's SFTP
// service starts in it, so its REALPATH of "." names it.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <chrono>

#include "common/wire.h"
#include "core/tunnel/transport.h"
#include "ssh/proto/channel.h"

namespace korvane::core::tunnel {
namespace {

constexpr std::chrono::seconds kSftpLimit{20};
constexpr std::size_t kMaxPacket = 64 * 1024;
constexpr std::uint8_t kInit = 1, kVersion = 2, kRealpath = 16, kName = 104;

// One SFTP packet's type and body, read whole.
asio::awaitable<ssh::SshResult<std::pair<std::uint8_t, Bytes>>> read_packet(ssh::proto::Channel& ch, Bytes& pending) {
  std::uint8_t buf[4096];
  for (;;) {
    if (pending.size() >= 4) {
      const std::uint32_t len = wire::Reader(pending).u32();
      if (len == 0 || len > kMaxPacket) co_return ssh::fail(ssh::SshErrorKind::Transport);
      if (pending.size() >= 4 + len) {
        Bytes body(pending.begin() + 5, pending.begin() + 4 + len);
        const std::uint8_t type = pending[4];
        pending.erase(pending.begin(), pending.begin() + 4 + len);
        co_return std::pair{type, std::move(body)};
      }
    }
    const Cancel none;  // named: GCC 12 destroys temporaries of a co_await operand too early
    const std::size_t n = co_await ch.read_some(buf, none, kSftpLimit);
    if (n == 0) co_return ssh::fail(ssh::SshErrorKind::Disconnected);
    pending.insert(pending.end(), buf, buf + n);
  }
}

asio::awaitable<ssh::SshResult<void>> send_packet(ssh::proto::Channel& ch, std::uint8_t type, ByteView body) {
  Bytes p;
  wire::Writer(p).u32(std::uint32_t(body.size() + 1)).u8(type).raw(body);
  const Cancel none;
  auto w = co_await ch.write(p, none, kSftpLimit);
  if (!w) co_return ssh::fail(ssh::from_protocol(w.error()));
  co_return ssh::SshResult<void>{};
}

}  // namespace

asio::awaitable<ssh::SshResult<std::string>> remote_home(std::shared_ptr<ssh::connection::Connection> connection) {
  auto opened = co_await connection->open_sftp();
  auto ch = CO_VALUE(opened);
  struct Close {
    std::shared_ptr<ssh::proto::Channel> ch;
    ~Close() { (void)ch->close(); }
  } close{ch};
  Bytes body, pending;
  wire::Writer(body).u32(3);
  CO_CHECK(co_await send_packet(*ch, kInit, body));
  CO_TRY(version, co_await read_packet(*ch, pending));
  if (version.first != kVersion) co_return ssh::fail(ssh::SshErrorKind::Transport);
  body.clear();
  wire::Writer(body).u32(1).string(".");
  CO_CHECK(co_await send_packet(*ch, kRealpath, body));
  CO_TRY(name, co_await read_packet(*ch, pending));
  wire::Reader r(name.second);
  const std::uint32_t id = r.u32(), count = r.u32();
  std::string home(r.text());
  if (name.first != kName || id != 1 || count < 1 || !r.ok() || home.empty())
    co_return ssh::fail(ssh::SshErrorKind::Transport);
  co_return home;
}

}  // namespace korvane::core::tunnel
