#include "mux/herdr/transport_opener.h"

#include "mux/text.h"
#include "mux/transport.h"

namespace korvane::mux::herdr::link {
namespace {

using Kind = MuxError::Kind;

class TransportOpener final : public Opener {
public:
  TransportOpener(std::shared_ptr<RemoteTransport> t, asio::any_io_executor ex) : transport_(t), ex_(std::move(ex)) {}
  asio::any_io_executor executor() override { return ex_; }

  static asio::awaitable<bool> socket_present(RemoteTransport& transport, const std::string& socket) {
    if (!is_safe_path(socket)) co_return false;
    QueryRequest q;
    q.command = "test -S " + socket;
    auto r = co_await transport.query(std::move(q));
    co_return r && r->status == 0u;
  }

  asio::awaitable<MuxResult<Stream>> open(std::string socket) override {
    auto transport = transport_.lock();
    if (!transport) co_return mux_fail(Kind::transport, "link closed");
    auto opened = co_await transport->open_unix(socket);
    if (opened) co_return std::move(*opened);
    const auto& f = opened.error();
    if (f.kind == TransportError::Denied) {
      // A forward the server refused outright.
      if (!f.target_unreachable) co_return mux_fail(Kind::socket_forward_refused);
      // OpenSSH answers a forward its configuration forbids exactly as a
      // socket nobody listens on ("connect failed"): a socket that is there
      // tells the two apart. One there whose queue is full looks forbidden
      // too; the link asks again before it takes the refusal.
      if (co_await socket_present(*transport, socket)) co_return mux_fail(Kind::socket_forward_refused);
    }
    co_return mux_fail(Kind::transport, f.detail);
  }

private:
  std::weak_ptr<RemoteTransport> transport_;
  asio::any_io_executor ex_;
};

}  // namespace

std::shared_ptr<Opener> transport_opener(std::shared_ptr<RemoteTransport> transport, asio::any_io_executor executor) {
  return std::make_shared<TransportOpener>(std::move(transport), std::move(executor));
}

}  // namespace korvane::mux::herdr::link
