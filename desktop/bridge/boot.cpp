#include "desktop/bridge/boot.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include <asio/experimental/awaitable_operators.hpp>

#include "common/async/cancel_wait.h"
#include "common/async/hop.h"
#include "core/boot/host_book_open.h"
#include "platform-desktop/keyring/keyring.h"

namespace korvane::desktop::bridge {
namespace fs = std::filesystem;

std::string normalise_language(const std::string& code) { return code == "de" ? "de" : "en"; }

Result<void> open_storage(const entry::StartConfig& config) {
  for (const auto& dir : {config.data_dir, config.cache_dir}) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec || !fs::is_directory(dir, ec)) return fail_core(ErrorCode::local_io);
    // The data of a vault and its caches are nobody else's business.
    if (::chmod(dir.c_str(), 0700) != 0) return fail_core(ErrorCode::local_io);
  }
  return {};
}

asio::awaitable<Result<std::shared_ptr<CoreState>>> boot(entry::StartConfig config, async::CoreRuntime* runtime) {
  if (config.data_dir.empty() || config.cache_dir.empty() || config.config_dir.empty())
    co_return fail_core(ErrorCode::invalid_input);
  config.language = normalise_language(config.language);
  Result<void> opened = fail(CodedError::internal());
  try {
    opened = co_await async::run_blocking(*runtime, [&config] { return open_storage(config); });
  } catch (...) {
    co_return fail(CodedError::internal());
  }
  if (!opened) co_return fail(opened.error());
  auto core = std::make_shared<CoreState>();
  core->language = i18n::language_from_code(config.language);
  core->config = std::move(config);
  core->runtime = runtime;
  core->core_context = std::make_shared<core::boot::CoreContext>();
  core->core_context->boot = std::make_unique<core::boot::BootContext>();
  core->core_context->boot->data_dir = core->config.data_dir;
  core->core_context->boot->keyring = std::make_shared<keyring::Keyring>();
  co_return core;
}

asio::awaitable<Result<void>> shutdown(std::shared_ptr<CoreState> core) {
  if (!core || core->shut_down.exchange(true)) co_return Result<void>{};
  core->cancel.cancel();
  core->workspace_requests->close();
  if (core->shutdown_work) co_return core->shutdown_work();
  co_return Result<void>{};
}

asio::awaitable<Result<void>> core_watch(std::shared_ptr<CoreState> core, Cancel token) {
  using namespace asio::experimental::awaitable_operators;
  auto requests = core->workspace_requests;
  for (;;) {
    // Whichever comes first: the core's shutdown or the next request.
    auto next = co_await (async::cancelled(core->cancel) || requests->receive());
    if (next.index() == 0) break;
    auto& msg = std::get<1>(next);
    if (!msg) break;
    if (core->workspace_task) {
      auto r = core->workspace_task(*msg);
      if (!r) warn_code(r.error().code);
    }
  }
  auto r = co_await shutdown(core);
  if (!r) warn_code(r.error().code);
  co_return Result<void>{};
}

}  // namespace korvane::desktop::bridge
