/*
 * Maps each forwarded port or socket path to the queue its channels go to, and ends a forward on
 * both sides of the connection. route() finds the queue under a lock and fills it once the lock is
 * released; the unregister calls close a queue in the same way. Ports and paths have a mutex each,
 * and no method holds both at once. A ForwardGuard owns one forward through weak pointers: it
 * removes the table entry first, then sends the cancel request, and armed_ keeps that to one time.
 */
#include "ssh/connection/forward.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "common/wire.h"

namespace korvane::ssh::connection {

// Does not look for an equal address, so registering the same address and port twice leaves two
// entries, and each needs its own unregister call.
void ForwardTable::register_tcpip(std::string_view address, std::uint32_t port, std::shared_ptr<ForwardQueue> queue) {
  std::lock_guard l(tcp_mu_);
  tcp_[port].push_back(TcpEntry{std::string(address), std::move(queue)});
}

void ForwardTable::unregister_tcpip(std::string_view address, std::uint32_t port) {
  // Moved out under the lock and closed after it, so code woken by the close can call the table
  // without meeting a held tcp_mu_.
  std::shared_ptr<ForwardQueue> gone;
  {
    std::lock_guard l(tcp_mu_);
    auto it = tcp_.find(port);
    if (it == tcp_.end()) return;
    auto& list = it->second;
    for (auto e = list.begin(); e != list.end(); ++e) {
      if (e->address != address) continue;
      gone = std::move(e->queue);
      list.erase(e);
      break;
    }
    // The last entry takes the port's key with it, so tcp_ does not collect empty lists.
    if (list.empty()) tcp_.erase(it);
  }
  if (gone) gone->close();
}

bool ForwardTable::register_streamlocal(std::string_view path, std::shared_ptr<ForwardQueue> queue) {
  std::lock_guard l(unix_mu_);
  return unix_.try_emplace(std::string(path), std::move(queue)).second;
}

void ForwardTable::unregister_streamlocal(std::string_view path) {
  std::shared_ptr<ForwardQueue> gone;
  {
    std::lock_guard l(unix_mu_);
    auto it = unix_.find(std::string(path));
    if (it == unix_.end()) return;
    gone = std::move(it->second);
    unix_.erase(it);
  }
  if (gone) gone->close();
}

std::optional<proto::PendingOpen> ForwardTable::route(proto::PendingOpen open) {
  const auto& info = open.info();
  // This copy of the shared pointer keeps the queue alive if the forward is unregistered between
  // the lookup and try_send.
  std::shared_ptr<ForwardQueue> queue;
  if (info.type == "forwarded-tcpip") {
    std::lock_guard l(tcp_mu_);
    auto it = tcp_.find(info.port);
    if (it != tcp_.end() && !it->second.empty()) {
      // The server names the address as it was asked for; with one forward
      // on the port, a differently written address still means that one.
      queue = it->second.front().queue;
      for (const auto& e : it->second)
        if (e.address == info.address) queue = e.queue;
    }
  } else if (info.type == "forwarded-streamlocal@openssh.com") {
    std::lock_guard l(unix_mu_);
    if (auto it = unix_.find(info.path); it != unix_.end()) queue = it->second;
  }
  if (!queue) return std::optional<proto::PendingOpen>(std::move(open));
  // The queue owns the open once it is in; a full one leaves it with us.
  if (!queue->try_send(open)) open.refuse(proto::kOpenConnectFailed, "too many pending connections");
  return std::nullopt;
}

std::size_t ForwardTable::tcpip_entries(std::uint32_t port) const {
  std::lock_guard l(tcp_mu_);
  auto it = tcp_.find(port);
  return it == tcp_.end() ? 0 : it->second.size();
}

bool ForwardTable::has_streamlocal(std::string_view path) const {
  std::lock_guard l(unix_mu_);
  return unix_.contains(std::string(path));
}

ForwardGuard::ForwardGuard(Kind kind, std::string address, std::uint32_t port, std::weak_ptr<ForwardTable> table,
                           std::weak_ptr<proto::Client> client)
    : kind_(kind), address_(std::move(address)), port_(port), table_(std::move(table)), client_(std::move(client)),
      armed_(true) {}

// The exchange disarms the source, so of the two guards only the new one ends the forward.
ForwardGuard::ForwardGuard(ForwardGuard&& o) noexcept
    : kind_(o.kind_), address_(std::move(o.address_)), port_(o.port_), table_(std::move(o.table_)),
      client_(std::move(o.client_)), armed_(std::exchange(o.armed_, false)) {}

ForwardGuard& ForwardGuard::operator=(ForwardGuard&& o) noexcept {
  if (this == &o) return *this;
  // `old` takes the forward held so far, and its destructor ends that one when this function
  // returns. Plain overwriting would leave the entry in the table with no guard for it.
  ForwardGuard old(std::move(*this));
  kind_ = o.kind_;
  address_ = std::move(o.address_);
  port_ = o.port_;
  table_ = std::move(o.table_);
  client_ = std::move(o.client_);
  armed_ = std::exchange(o.armed_, false);
  return *this;
}

void ForwardGuard::unregister() {
  auto table = table_.lock();
  if (!table) return;
  if (kind_ == Kind::tcpip) table->unregister_tcpip(address_, port_);
  else table->unregister_streamlocal(address_);
}

ForwardGuard::~ForwardGuard() {
  if (!armed_) return;
  armed_ = false;
  unregister();
  // Nothing to ask once the connection is gone.
  auto client = client_.lock();
  if (!client || !client->alive()) return;
  // Fetched in its own statement: the call below moves client in one argument, and the order in
  // which arguments are evaluated is not fixed.
  auto ex = client->transport().executor();
  // A destructor cannot wait, so the coroutine gets the client and address by value and may
  // outlive the guard.
  asio::co_spawn(ex, send_forward_cancel(std::move(client), kind_, std::move(address_), port_), asio::detached);
}

asio::awaitable<void> ForwardGuard::cancel() {
  if (!armed_) co_return;
  // Cleared before the first wait, so a second cancel() or the destructor during the request sends
  // nothing more.
  armed_ = false;
  unregister();
  auto client = client_.lock();
  if (!client || !client->alive()) co_return;
  co_await send_forward_cancel(std::move(client), kind_, std::move(address_), port_);
}

asio::awaitable<void> send_forward_cancel(std::shared_ptr<proto::Client> client, ForwardGuard::Kind kind,
                                          std::string address, std::uint32_t port) {
  Bytes data;
  wire::Writer w(data);
  w.string(address);
  // A socket forward has no port: its path, held in address, is the whole payload.
  if (kind == ForwardGuard::Kind::tcpip) w.u32(port);
  const std::string_view name =
      kind == ForwardGuard::Kind::tcpip ? "cancel-tcpip-forward" : "cancel-streamlocal-forward@openssh.com";
  // Refused, late or lost: the entry is gone already, so it ends just the same.
  auto sent = client->global_request(name, data, {}, Cancel{}, kForwardRequestLimit);
  (void)co_await std::move(sent);
}

}  // namespace korvane::ssh::connection
