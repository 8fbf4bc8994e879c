// Global requests both ways, keep-alive and the server's host-key
// announcement.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "ssh/proto/connection.h"
#include "ssh/proto/messages.h"

namespace korvane::ssh::proto {

void Client::handle_global_request(Reader& r) {
  std::string name(r.text());
  bool want_reply = r.boolean();
  if (!r.ok()) return;
  if (name == "hostkeys-00@openssh.com") {
    std::vector<Bytes> keys;
    while (r.remaining() > 0) {
      ByteView k = r.string();
      if (!r.ok()) break;
      keys.emplace_back(k.begin(), k.end());
    }
    if (cfg_.debug_log) {
      for (const auto& k : keys) {
        Reader kr(k);
        cfg_.debug_log("server announced host key " + std::string(kr.text()));
      }
    }
    announced_ = std::move(keys);
  }
  if (want_reply) {
    Writer w = transport_->begin(msg::kRequestFailure);
    (void)w;
    (void)transport_->commit();
  }
}

asio::awaitable<Expected<GlobalReply>> Client::global_request(std::string_view name, ByteView data, const ReplyHook& hook,
                                                              Cancel cancel, async::TimeLimit limit) {
  auto self = shared_from_this();
  if (!transport_->alive()) co_return std::unexpected(*transport_->error());
  auto pending = std::make_shared<PendingGlobal>();
  pending->hook = hook;
  Writer w = transport_->begin(msg::kGlobalRequest);
  w.string(name).boolean(true).raw(data);
  CO_CHECK(transport_->commit());
  globals_.push_back(pending);
  async::Deadline dl(transport_->executor(), cancel, limit);
  while (!pending->done) {
    // A stopped wait leaves `pending` queued: replies come in request order.
    Cancel token = dl.token();
    if (!co_await replies_.wait(token)) {
      pending->hook = nullptr;  // it may point into the caller's frame
      co_return std::unexpected(stopped(dl, "global request"));
    }
  }
  if (!pending->reply)
    co_return std::unexpected(transport_->error().value_or(Error{ErrorKind::HangUp, 0, "connection ended"}));
  co_return std::move(*pending->reply);
}

asio::awaitable<void> Client::keepalive_loop() {
  auto self = shared_from_this();
  asio::steady_timer timer(transport_->executor());
  while (transport_->alive() && !ended_) {
    timer.expires_after(cfg_.keepalive_interval);
    std::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (!transport_->alive() || ended_) co_return;
    if (keepalive_misses_ >= cfg_.keepalive_count) {
      // A named value: GCC 12 mishandles temporaries in a co_await operand.
      Error timeout{ErrorKind::Timeout, kDisconnectConnectionLost, "keep-alive timed out"};
      co_await transport_->fail_connection(timeout);
      co_return;
    }
    ++keepalive_misses_;
    // Any reply counts; the reply hook runs in the dispatcher.
    auto pending = std::make_shared<PendingGlobal>();
    pending->hook = [this](const GlobalReply&) { keepalive_misses_ = 0; };
    Writer w = transport_->begin(msg::kGlobalRequest);
    w.string("keepalive@openssh.com").boolean(true);
    if (!transport_->commit()) co_return;
    globals_.push_back(pending);
  }
}

}  // namespace korvane::ssh::proto
