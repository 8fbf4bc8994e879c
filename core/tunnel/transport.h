#pragma once
// The tunnel's side of its SSH connection: direct channels for the local
// listeners, remote forwards with their guards, and remote socket paths.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/awaitable.hpp>

#include <memory>
#include <string>

#include "core/tunnel/link.h"
#include "ssh/hooks.h"

namespace korvane::core::tunnel {

class CoreTunnelTransport final : public ssh::TunnelTransport {
public:
  // `cancel` is the tunnel's: it also ends the guards of its forwards.
  CoreTunnelTransport(std::shared_ptr<TunnelLink> link, Cancel cancel)
      : link_(std::move(link)), cancel_(std::move(cancel)) {}

  asio::awaitable<Expected<std::unique_ptr<ssh::proto::ByteStream>, ssh::OpenError>> open_tcpip(
      std::string host, std::uint16_t port) override;
  std::shared_ptr<async::Watch<ssh::LinkStatus>> connection_state() override { return link_->status(); }
  asio::awaitable<Expected<ssh::RemoteForwardHandle, ssh::ForwardError>> request_tcpip_forward(
      std::string address, std::uint16_t port) override;
  asio::awaitable<Expected<std::unique_ptr<ssh::proto::ByteStream>, ssh::OpenError>> open_streamlocal(
      std::string path) override;
  asio::awaitable<Expected<ssh::RemoteForwardHandle, ssh::ForwardError>> request_streamlocal_forward(
      std::string path) override;

  const std::shared_ptr<TunnelLink>& link() const { return link_; }

private:
  std::shared_ptr<TunnelLink> link_;
  Cancel cancel_;
};

// How a failed open reads to the tunnel.
ssh::OpenError open_error(const ssh::SshError& e) noexcept;

// "/x" as it is; "~/x" joined to the remote user's home (asked over SFTP,
// trailing slashes of the home dropped); anything else as it is.
asio::awaitable<ssh::SshResult<std::string>> resolve_remote_path(std::shared_ptr<ssh::connection::Connection> connection,
                                                                 std::string path);
// The remote user's home directory, as the server's SFTP service reports ".".
asio::awaitable<ssh::SshResult<std::string>> remote_home(std::shared_ptr<ssh::connection::Connection> connection);

}  // namespace korvane::core::tunnel
