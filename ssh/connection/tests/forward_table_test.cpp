/*
 * Drives the table that matches channels opened by the server to the forwards registered for them.
 * An open goes in through route(): an empty result means the table dealt with it, by queueing or
 * by refusing it, while a returned open is still the caller's to answer. Queues are shared between
 * test and table, so the tests read their size and closed state to see where an open went.
 * Removing an entry, directly or through a guard, is the other half of the cycle.
 */
#include <gtest/gtest.h>

#include "ssh/connection/forward.h"

namespace korvane::ssh::connection {
namespace {

proto::PendingOpen tcp_open(std::string address, std::uint32_t port) {
  proto::ServerOpen info;
  info.type = "forwarded-tcpip";
  info.address = std::move(address);
  info.port = port;
  return proto::PendingOpen({}, std::move(info), 1, 0, 0);
}

proto::PendingOpen socket_open(std::string path) {
  proto::ServerOpen info;
  info.type = "forwarded-streamlocal@openssh.com";
  info.path = std::move(path);
  return proto::PendingOpen({}, std::move(info), 1, 0, 0);
}

// Nothing in these tests reads from a queue, so its size counts the opens routed to it.
std::shared_ptr<ForwardQueue> queue() { return std::make_shared<ForwardQueue>(kForwardQueueDepth); }

TEST(ForwardTable, SharedPortRoutesByAddress) {
  ForwardTable table;
  auto v4 = queue(), v6 = queue();
  table.register_tcpip("127.0.0.1", 8080, v4);
  table.register_tcpip("::1", 8080, v6);
  EXPECT_EQ(table.tcpip_entries(8080), 2u);
  EXPECT_FALSE(table.route(tcp_open("::1", 8080)));
  EXPECT_FALSE(table.route(tcp_open("127.0.0.1", 8080)));
  EXPECT_EQ(v4->size(), 1u);
  EXPECT_EQ(v6->size(), 1u);
  // Two forwards and neither address: nobody's.
  auto unknown = table.route(tcp_open("0.0.0.0", 8080));
  ASSERT_TRUE(unknown);
  // It comes back unanswered, so the caller still has to refuse it.
  EXPECT_FALSE(unknown->answered());
  EXPECT_TRUE(table.route(tcp_open("127.0.0.1", 9090)));

  // Cancelling one leaves the other; its reader sees the end.
  table.unregister_tcpip("127.0.0.1", 8080);
  EXPECT_EQ(table.tcpip_entries(8080), 1u);
  EXPECT_TRUE(v4->is_closed());
  EXPECT_FALSE(v6->is_closed());
  // One forward left on the port: a differently written address is still it.
  EXPECT_FALSE(table.route(tcp_open("localhost", 8080)));
  // The open for localhost joins the earlier one for ::1.
  EXPECT_EQ(v6->size(), 2u);
  table.unregister_tcpip("::1", 8080);
  EXPECT_EQ(table.tcpip_entries(8080), 0u);
  EXPECT_TRUE(table.route(tcp_open("::1", 8080)));
}

TEST(ForwardTable, FullQueueRefusesWithoutWaiting) {
  ForwardTable table;
  auto q = queue();
  table.register_tcpip("localhost", 65535, q);
  // No reader drains the queue, so these opens fill it exactly to its depth.
  for (std::size_t i = 0; i < kForwardQueueDepth; ++i) EXPECT_FALSE(table.route(tcp_open("localhost", 65535)));
  EXPECT_EQ(q->size(), kForwardQueueDepth);
  // Answered here (connect failed) rather than handed back or queued.
  EXPECT_FALSE(table.route(tcp_open("localhost", 65535)));
  EXPECT_EQ(q->size(), kForwardQueueDepth);
}

TEST(ForwardTable, OneForwardPerSocketPath) {
  ForwardTable table;
  auto first = queue(), second = queue();
  EXPECT_TRUE(table.register_streamlocal("/run/app.sock", first));
  // A duplicate path is turned down and the first queue keeps the entry, as the sizes below show.
  EXPECT_FALSE(table.register_streamlocal("/run/app.sock", second));
  EXPECT_FALSE(table.route(socket_open("/run/app.sock")));
  EXPECT_EQ(first->size(), 1u);
  EXPECT_EQ(second->size(), 0u);
  EXPECT_TRUE(table.route(socket_open("/run/other.sock")));
  table.unregister_streamlocal("/run/app.sock");
  EXPECT_TRUE(first->is_closed());
  EXPECT_FALSE(table.has_streamlocal("/run/app.sock"));
}

TEST(ForwardTable, GuardsRemoveTheirEntry) {
  auto table = std::make_shared<ForwardTable>();
  table->register_tcpip("127.0.0.1", 2222, queue());
  table->register_streamlocal("/tmp/s", queue());
  {
    // The entry outlives this block only because the guard is disarmed before its destructor runs.
    ForwardGuard disarmed(ForwardGuard::Kind::tcpip, "127.0.0.1", 2222, table, {});
    disarmed.disarm();
  }
  EXPECT_EQ(table->tcpip_entries(2222), 1u);
  // Without a connection there is nobody to ask: the entry goes all the same.
  { ForwardGuard tcp(ForwardGuard::Kind::tcpip, "127.0.0.1", 2222, table, {}); }
  EXPECT_EQ(table->tcpip_entries(2222), 0u);
  {
    ForwardGuard moved_from(ForwardGuard::Kind::streamlocal, "/tmp/s", 0, table, {});
    // Moving hands over the duty to remove the entry. The moved-from guard must do nothing, and
    // the entry goes once, when holder leaves the scope.
    ForwardGuard holder(std::move(moved_from));
    EXPECT_FALSE(moved_from.armed());
    EXPECT_TRUE(table->has_streamlocal("/tmp/s"));
  }
  EXPECT_FALSE(table->has_streamlocal("/tmp/s"));
}

}  // namespace
}  // namespace korvane::ssh::connection
