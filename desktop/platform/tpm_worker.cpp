/*
 * Runs queued TPM requests one after another on a single named thread. submit puts a request into
 * the channel; serve, a coroutine on the worker's own io_context, receives it and runs it there.
 * Service and thread share the State, whose mutex guards the callback and the worker id. forward
 * bypasses the queue and runs the callback on the calling thread.
 */
#include "desktop/platform/tpm_worker.h"

#include <cstdlib>
#include <mutex>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "common/async/channel.h"
#include "common/async/runtime.h"
#include "common/cancel.h"
#include "desktop/entry/environment.h"

namespace korvane::desktop::platform {

std::optional<std::string> tcti_from(const char* value) {
  if (!value) return std::string("device:/dev/tpmrm0");
  if (!entry::valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> tcti_from_env() { return tcti_from(std::getenv("TPM2TOOLS_TCTI")); }

struct TpmService::State {
  async::Channel<std::unique_ptr<TpmRequest>> requests{1024};
  Cancel cancel;
  mutable std::mutex m;
  Callback callback;
  std::thread::id worker;
};

namespace {
TpmService* installed = nullptr;

asio::awaitable<void> serve(std::shared_ptr<TpmService::State> state) {
  while (auto req = co_await state->requests.receive()) {
    // Checked before each run, so requests still queued when the service ends are dropped, not
    // run.
    if (state->cancel.is_cancelled()) break;
    (*req)->run();
  }
}
}  // namespace

TpmService::TpmService(std::string tcti) : tcti_(std::move(tcti)), state_(std::make_shared<State>()) {
  worker_ = std::thread([state = state_] {
    async::set_current_thread_name("korvane-tpm");
    {
      std::lock_guard l(state->m);
      state->worker = std::this_thread::get_id();
    }
    // A runtime of its own on this one thread.
    asio::io_context io(1);
    asio::co_spawn(io, serve(state), asio::detached);
    io.run();
  });
}

std::unique_ptr<TpmService> TpmService::install(std::string tcti) {
  auto service = std::unique_ptr<TpmService>(new TpmService(std::move(tcti)));
  installed = service.get();
  return service;
}

TpmService* TpmService::global() { return installed; }

TpmService::~TpmService() {
  // A service installed later keeps its place when an older one is destroyed.
  if (installed == this) installed = nullptr;
  // Cancelling comes before the close, so a worker that the close wakes already sees it; the join
  // then waits out a request under way.
  state_->cancel.cancel();
  state_->requests.close();
  if (worker_.joinable()) worker_.join();
}

bool TpmService::submit(std::unique_ptr<TpmRequest> request) { return state_->requests.try_send(request); }

int TpmService::forward(std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint32_t d) const {
  Callback cb;
  {
    std::lock_guard l(state_->m);
    // Copied out so that the call runs without the lock; the callback may then call set_callback
    // itself.
    cb = state_->callback;
  }
  return cb ? cb(a, b, c, d) : kNoCallback;
}

void TpmService::set_callback(Callback cb) {
  std::lock_guard l(state_->m);
  state_->callback = std::move(cb);
}

std::thread::id TpmService::worker_id() const {
  std::lock_guard l(state_->m);
  return state_->worker;
}

}  // namespace korvane::desktop::platform
