/*
 * Connects to the user's SSH agent over a Unix socket and puts a time limit on each exchange with
 * it. connect_local checks the socket name, connects and, if asked, binds the session before it
 * hands out a LocalAgent, whose two request methods then run over that one connection.
 */
#include "ssh/agent/local_agent.h"

#include <chrono>
#include <cstdlib>

#include <asio/this_coro.hpp>

#include "common/async/timeout.h"
#include "common/text.h"

namespace korvane::ssh::agent {
namespace {

using namespace std::chrono_literals;
constexpr std::size_t kSunLen = 108;

}  // namespace

Expected<void, std::string> check_socket_name(std::string_view v) {
  if (v.empty()) return std::unexpected(std::string("SSH_AUTH_SOCK is empty"));
  if (!text::is_valid_utf8(v)) return std::unexpected(std::string("SSH_AUTH_SOCK is not UTF-8"));
  if (v[0] == '\0') {
    if (v.size() > kSunLen) return std::unexpected(std::string("abstract socket name must be shorter than SUN_LEN"));
    return {};
  }
  if (v.find('\0') != std::string_view::npos) return std::unexpected(std::string("paths must not contain interior null bytes"));
  // A path of 107 bytes still leaves room for the closing NUL in the 108 bytes; an abstract name
  // needs none, so 108 pass above.
  if (v.size() >= kSunLen) return std::unexpected(std::string("path must be shorter than SUN_LEN"));
  return {};
}

asio::awaitable<SshResult<std::vector<proto::agent::Identity>>> LocalAgent::list_identities() {
  auto r = co_await async::with_timeout(client_.list_identities(), 5s);
  if (!r || !*r) co_return fail(SshErrorKind::SignFailed);
  co_return std::move(**r);
}

asio::awaitable<SshResult<Bytes>> LocalAgent::sign(ByteView key_blob, ByteView data, std::uint32_t flags) {
  auto r = co_await async::with_timeout(client_.sign(key_blob, data, flags), 60s);
  // The outer result is the timer's, the inner one the agent's; list_identities folds both into
  // SignFailed, while here a timeout stays visible.
  if (!r) co_return fail(SshErrorKind::Timeout);
  if (!*r) co_return fail(SshErrorKind::SignFailed);
  co_return std::move(**r);
}

asio::awaitable<SshResult<std::unique_ptr<LocalAgent>>> connect_local(std::optional<SessionBinding> binding,
                                                                     std::optional<std::string> socket) {
  if (!socket) {
    const char* env = std::getenv("SSH_AUTH_SOCK");
    if (!env) co_return fail(SshErrorKind::SignFailed);
    socket = std::string(env);
  }
  if (!check_socket_name(*socket)) co_return fail(SshErrorKind::SignFailed);
  auto ex = co_await asio::this_coro::executor;
  // path is taken by value, so the coroutine keeps its own copy while the connect is pending.
  auto connect = [](asio::any_io_executor ex, std::string path) -> asio::awaitable<std::unique_ptr<proto::ByteStream>> {
    std::error_code ec;
    auto s = co_await proto::connect_unix(ex, path, ec);
    if (ec) co_return nullptr;
    co_return s;
  };
  auto op = connect(ex, *socket);
  auto stream = co_await async::with_timeout(std::move(op), 5s);
  if (!stream || !*stream) co_return fail(SshErrorKind::SignFailed);
  auto agent = std::make_unique<LocalAgent>(std::move(*stream));
  // Sent before any other request, so that signing requests follow the binding. On failure agent
  // is destroyed on return, which closes the socket.
  if (binding) {
    auto bind = agent->client().session_bind(*binding);
    auto r = co_await async::with_timeout(std::move(bind), 5s);
    if (!r || !*r) co_return fail(SshErrorKind::SignFailed);
  }
  co_return agent;
}

}  // namespace korvane::ssh::agent
