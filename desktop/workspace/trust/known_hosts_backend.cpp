/*
 * Turns the known hosts tasks of the host book into calls that answer through a callback. Each
 * method hands the book's run a coroutine that starts one task on the HostBook and awaits it,
 * together with the caller's done for the Result. Errors are passed on in that Result and not
 * handled here.
 */
#include "desktop/workspace/trust/known_hosts_backend.h"

#include "desktop/workspace/hosts/host_book_calls.h"

namespace korvane::desktop::workspace::trust {
namespace {

using core::hostbook::HostBook;

class CoreKnownHosts final : public KnownHostsBackend {
public:
  explicit CoreKnownHosts(std::shared_ptr<HostBookBackend> book) : book_(std::move(book)) {}

  void list(std::function<void(Result<kh::RowListing>)> done) override {
    using R = Result<kh::RowListing>;
    book_->run<R>(
        [](HostBook& b) -> asio::awaitable<R> {
          // The task is awaited through std::move because an asio awaitable can only be moved and
          // is consumed by the await.
          auto task = kh::list_task(b);
          co_return co_await std::move(task);
        },
        std::move(done));
  }

  void preview(kh::PreviewRequest request, std::function<void(Result<kh::PreviewAnswer>)> done) override {
    using R = Result<kh::PreviewAnswer>;
    // The request is moved into the lambda so that it does not depend on the caller's copy. A
    // coroutine lambda keeps its captures in the closure, not in the coroutine frame, so the
    // closure must outlive the awaitable; the same goes for the lambdas below that capture.
    book_->run<R>(
        [request = std::move(request)](HostBook& b) -> asio::awaitable<R> {
          auto task = kh::preview_task(b, request);
          co_return co_await std::move(task);
        },
        std::move(done));
  }

  void add(std::vector<kh::KnownHostLine> lines, std::function<void(Result<std::uint64_t>)> done) override {
    using R = Result<std::uint64_t>;
    book_->run<R>(
        [lines = std::move(lines)](HostBook& b) -> asio::awaitable<R> {
          auto task = kh::add_task(b, lines);
          co_return co_await std::move(task);
        },
        std::move(done));
  }

  void replace(std::string host, kh::KnownHostLine line, std::function<void(Result<void>)> done) override {
    using R = Result<void>;
    book_->run<R>(
        [host = std::move(host), line = std::move(line)](HostBook& b) -> asio::awaitable<R> {
          auto task = kh::replace_task(b, host, line);
          co_return co_await std::move(task);
        },
        std::move(done));
  }

  void remove(kh::KnownHostRow row, std::function<void(Result<std::uint64_t>)> done) override {
    using R = Result<std::uint64_t>;
    // The whole row is handed over, not a position, so a list that changed in the meantime cannot
    // shift the removal to a neighbour.
    book_->run<R>(
        [row = std::move(row)](HostBook& b) -> asio::awaitable<R> {
          auto task = kh::remove_task(b, row);
          co_return co_await std::move(task);
        },
        std::move(done));
  }

  void checking(std::function<void(Result<std::uint8_t>)> done) override {
    using R = Result<std::uint8_t>;
    book_->run<R>(
        [](HostBook& b) -> asio::awaitable<R> {
          auto task = kh::checking_task(b);
          co_return co_await std::move(task);
        },
        std::move(done));
  }

private:
  // Shared ownership keeps the book's backend alive for as long as this object may call it.
  std::shared_ptr<HostBookBackend> book_;
};

}  // namespace

std::unique_ptr<KnownHostsBackend> core_known_hosts_backend(std::shared_ptr<HostBookBackend> book) {
  return std::make_unique<CoreKnownHosts>(std::move(book));
}

}  // namespace korvane::desktop::workspace::trust
