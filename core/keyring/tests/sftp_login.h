#pragma once
// An SFTP browser on a fresh sign-in to a test sshd, for the body's time.
#include <cstddef>  // before asio

#include <asio/this_coro.hpp>

#include <chrono>
#include <filesystem>
#include <functional>

#include "sftp/browser/browser.h"
#include "ssh/proto/channel_stream.h"
#include "ssh/proto/tests/client_util.h"

namespace korvane::core::keyring::testing {

// The body does not run when the sign-in or the subsystem fails.
inline asio::awaitable<void> with_sftp(int port, std::filesystem::path key,
                                       std::function<asio::awaitable<void>(sftp::browser::Browser&)> body) {
  namespace pt = ssh::proto::testing;
  pt::Login login;
  login.key = std::move(key);
  auto c = co_await pt::connect_client(port, login);
  if (!c) co_return;
  auto ch = co_await (*c)->open_session();
  if (ch && (*ch)->request_subsystem("sftp")) {
    auto ok = co_await (*ch)->wait_reply();
    if (ok && *ok) {
      auto ex = co_await asio::this_coro::executor;
      auto b = co_await sftp::browser::Browser::open(ssh::proto::channel_stream(*ch, ex), std::chrono::seconds(20),
                                                     false);
      if (b) co_await body(**b);
    }
  }
  co_await (*c)->disconnect();
}

}  // namespace korvane::core::keyring::testing
