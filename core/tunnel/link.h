#pragma once
// The tunnel's hold on its SSH connection: the current connection (none while
// the session reconnects) and the state cell every open and forward request
// waits on.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <mutex>

#include "common/async/watch.h"
#include "common/cancel.h"
#include "core/session/remote_session.h"
#include "ssh/connection/connection.h"
#include "ssh/hooks.h"

namespace korvane::core::tunnel {

inline constexpr std::chrono::seconds kReadyLimit{10};

class TunnelLink {
public:
  TunnelLink() : status_(std::make_shared<async::Watch<ssh::LinkStatus>>()) {}

  // The connection now, or none; `closed` once no connection will come again.
  void set(std::shared_ptr<ssh::connection::Connection> connection);
  void close();
  std::shared_ptr<ssh::connection::Connection> current() const;
  const std::shared_ptr<async::Watch<ssh::LinkStatus>>& status() const { return status_; }

private:
  mutable std::mutex mu_;  // the connection slot only, never across a wait
  std::shared_ptr<ssh::connection::Connection> conn_;
  std::shared_ptr<async::Watch<ssh::LinkStatus>> status_;
};

// true once the state reports a ready connection, within `limit`; false
// when the time passes or the state is closed.
asio::awaitable<bool> wait_connected(async::Watch<ssh::LinkStatus>& status,
                                     std::chrono::steady_clock::duration limit = kReadyLimit);

// Returns once the connection's phase is closed.
asio::awaitable<void> until_closed(ssh::connection::PhaseCell phase);

// Keeps `link` in step with a session's connections until `cancel` fires or
// the session ends: a connection counts as ready while its phase is live.
asio::awaitable<void> follow_session(std::shared_ptr<session::TransportWatch> transports,
                                     std::shared_ptr<TunnelLink> link, Cancel cancel);

}  // namespace korvane::core::tunnel
