#include "ssh/connection/dial.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fcntl.h>
#include <cerrno>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "common/async/timeout.h"
#include "ssh/proto/channel_stream.h"
#include "ssh/proto/connection.h"

namespace korvane::ssh::connection {

std::string shell_quote(std::string_view value) {
  std::string out = "'";
  for (char c : value) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  out += '\'';
  return out;
}

SshResult<std::string> expand_tokens(std::string_view command, std::string_view host, std::string_view given_name,
                                     std::uint16_t port, std::string_view user) {
  std::string out;
  for (std::size_t i = 0; i < command.size(); ++i) {
    if (command[i] != '%') {
      out += command[i];
      continue;
    }
    if (i + 1 == command.size()) return fail(SshErrorKind::Config);
    switch (command[++i]) {
      case '%': out += '%'; break;
      case 'h': out += shell_quote(host); break;
      case 'n': out += shell_quote(given_name); break;
      case 'p': out += shell_quote(std::to_string(port)); break;
      case 'r': out += shell_quote(user); break;
      default: return fail(SshErrorKind::Config);
    }
  }
  return out;
}

bool is_private_or_link_local(std::string_view address) {
  std::error_code ec;
  auto a = asio::ip::make_address(std::string(address), ec);
  if (ec) return false;
  if (a.is_v4()) {
    auto b = a.to_v4().to_bytes();
    return b[0] == 10 || (b[0] == 172 && (b[1] & 0xF0) == 16) || (b[0] == 192 && b[1] == 168) ||
           (b[0] == 169 && b[1] == 254);
  }
  auto b = a.to_v6().to_bytes();
  return (b[0] & 0xFE) == 0xFC || (b[0] == 0xFE && (b[1] & 0xC0) == 0x80);
}

SshError classify_connect_error(std::error_code ec, std::string_view address) {
  // Asio's own category carries the errno values too.
  const int v = ec.value();
  if (v == ECONNREFUSED) return SshError::of(SshErrorKind::ConnectionRefused);
  if (v == ETIMEDOUT) return SshError::of(SshErrorKind::Timeout);
  if (v == EACCES || v == EPERM)
    return SshError::of(is_private_or_link_local(address) ? SshErrorKind::LocalNetworkPermission
                                                          : SshErrorKind::NetworkUnreachable);
  return SshError::of(SshErrorKind::NetworkUnreachable);
}

void ProxyChild::append(std::string_view bytes) {
  std::lock_guard l(m);
  tail.append(bytes);
  if (tail.size() > kStderrTail) tail.erase(0, tail.size() - kStderrTail);
}

std::string ProxyChild::tail_text() {
  std::lock_guard l(m);
  return tail;
}

namespace {

using namespace asio::experimental::awaitable_operators;

asio::awaitable<SshResult<asio::ip::tcp::socket>> attempt(asio::ip::tcp::endpoint ep) {
  asio::ip::tcp::socket sock(co_await asio::this_coro::executor);
  std::error_code ec;
  auto connect = [&]() -> asio::awaitable<void> {
    co_await sock.async_connect(ep, asio::redirect_error(asio::use_awaitable, ec));
  };
  auto op = connect();
  if (!co_await async::with_timeout(std::move(op), kPerAddressLimit)) co_return fail(SshErrorKind::Timeout);
  if (ec) co_return fail(classify_connect_error(ec, ep.address().to_string()));
  co_return std::move(sock);
}

asio::awaitable<SshResult<asio::ip::tcp::socket>> attempts(std::vector<asio::ip::tcp::endpoint> eps) {
  SshError last = SshError::of(SshErrorKind::Dns);
  for (auto& ep : eps) {
    auto r = co_await attempt(ep);
    if (r) co_return std::move(*r);
    last = r.error();
  }
  co_return fail(last);
}

asio::awaitable<void> pump_stderr(std::shared_ptr<ProxyChild> child, std::shared_ptr<asio::posix::stream_descriptor> d) {
  std::array<char, 1024> buf;
  for (;;) {
    std::error_code ec;
    auto n = co_await d->async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
    if (n > 0) child->append({buf.data(), n});
    if (ec) break;
  }
  std::lock_guard l(child->m);
  child->stderr_done = true;
}

}  // namespace

asio::awaitable<SshResult<OpenedStream>> dial_direct(std::string host, std::uint16_t port,
                                                     std::optional<std::chrono::seconds> connect_timeout) {
  auto ex = co_await asio::this_coro::executor;
  asio::ip::tcp::resolver resolver(ex);
  std::error_code rec;
  asio::ip::tcp::resolver::results_type results;
  auto resolve = [&]() -> asio::awaitable<void> {
    results = co_await resolver.async_resolve(host, std::to_string(port), asio::redirect_error(asio::use_awaitable, rec));
  };
  auto rop = resolve();
  if (!co_await async::with_timeout(std::move(rop), kResolveLimit)) co_return fail(SshErrorKind::Timeout);
  if (rec || results.empty()) co_return fail(SshErrorKind::Dns);
  std::vector<asio::ip::tcp::endpoint> eps;
  for (const auto& r : results) eps.push_back(r.endpoint());

  SshResult<asio::ip::tcp::socket> sock = fail(SshErrorKind::Timeout);
  if (connect_timeout) {
    auto op = attempts(eps);
    auto r = co_await async::with_timeout(std::move(op), *connect_timeout);
    if (!r) co_return fail(SshErrorKind::Timeout);
    sock = std::move(*r);
  } else {
    sock = co_await attempts(eps);
  }
  CO_CHECK(sock);
  std::error_code ec;
  sock->set_option(asio::ip::tcp::no_delay(true), ec);
  if (ec) co_return fail(SshErrorKind::Transport);
  int fd = sock->release(ec);
  if (ec) co_return fail(SshErrorKind::Transport);
  co_return OpenedStream{proto::tcp_stream_from_fd(ex, fd), nullptr};
}

SshResult<OpenedStream> spawn_proxy(const asio::any_io_executor& ex, const std::string& command) {
  int err[2];
  if (::pipe2(err, O_CLOEXEC) != 0) return fail(SshError::proxy_failed(std::nullopt, {}));
  auto child = std::make_shared<ProxyChild>();
  std::error_code ec;
  std::weak_ptr<ProxyChild> weak = child;
  auto on_exit = [weak](int status) {
    if (auto c = weak.lock()) {
      std::lock_guard l(c->m);
      c->wait_status = status;
    }
  };
  auto stream = proto::spawn_process_stream(ex, {"/bin/sh", "-c", command}, ec, err[1], &child->pid, on_exit);
  ::close(err[1]);
  if (!stream) {
    ::close(err[0]);
    return fail(SshError::proxy_failed(std::nullopt, ec.message()));
  }
  auto d = std::make_shared<asio::posix::stream_descriptor>(stream->executor(), err[0]);
  asio::co_spawn(stream->executor(), pump_stderr(child, d), asio::detached);
  return OpenedStream{std::move(stream), child};
}

asio::awaitable<SshError> proxy_failure(std::shared_ptr<ProxyChild> child) {
  asio::steady_timer t(co_await asio::this_coro::executor);
  std::optional<std::int32_t> code;
  bool exited = false;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (std::chrono::steady_clock::now() < until) {
    int status = 0;
    {
      std::lock_guard l(child->m);
      if (child->wait_status) status = *child->wait_status, exited = true;
    }
    if (exited) {
      if (WIFEXITED(status)) code = WEXITSTATUS(status);
      break;
    }
    // Looked at, not reaped: the stream reaps it, and until then the
    // program's process group stays its own.
    siginfo_t info{};
    if (child->pid > 0 && ::waitid(P_PID, id_t(child->pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == child->pid) {
      exited = true;
      if (info.si_code == CLD_EXITED) code = info.si_status;
      break;
    }
    t.expires_after(std::chrono::milliseconds(10));
    co_await t.async_wait(asio::use_awaitable);
  }
  // Let the pump take in what the program wrote last.
  auto until_tail = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
  while (exited && std::chrono::steady_clock::now() < until_tail) {
    {
      std::lock_guard l(child->m);
      if (child->stderr_done) break;
    }
    t.expires_after(std::chrono::milliseconds(5));
    co_await t.async_wait(asio::use_awaitable);
  }
  co_return SshError::proxy_failed(code, child->tail_text());
}

SshError gateway_error(const proto::Error& e) {
  if (e.kind == proto::ErrorKind::Refused) {
    switch (e.reason) {
      case proto::kOpenAdministrativelyProhibited:
      case proto::kOpenUnknownChannelType: return SshError::of(SshErrorKind::GatewayForwardingDenied);
      case proto::kOpenConnectFailed: return SshError::of(SshErrorKind::GatewayTargetUnreachable);
      case proto::kOpenResourceShortage: return SshError::of(SshErrorKind::GatewayBusy);
      default: break;
    }
  }
  return from_protocol(e);
}


}  // namespace korvane::ssh::connection
