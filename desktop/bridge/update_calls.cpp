/*
 * Both calls end in the same preparation, which builds an update context from the core's runtime,
 * its data and cache folders, the built-in feed and the current installation; a reset only clears
 * the stored state first.
 */
#include "desktop/bridge/update_calls.h"

#include "desktop/bridge/core_state.h"

namespace korvane::desktop::bridge {

asio::awaitable<Result<update::UpdateContext>> prepare_updates(std::shared_ptr<CoreState> core, Cancel) {
  if (!core || !core->runtime) co_return fail(CodedError::core(ErrorCode::unsupported));
  co_return co_await update::prepare_update_checker(*core->runtime, core->config.data_dir, core->config.cache_dir,
                                                    update::builtin_feed_url(), core::updates::current_install());
}

asio::awaitable<Result<update::UpdateContext>> reset_updates(std::shared_ptr<CoreState> core, Cancel cancel) {
  if (!core || !core->runtime) co_return fail(CodedError::core(ErrorCode::unsupported));
  // A failed reset ends the call with its converted error, so preparation runs only after a
  // successful one.
  auto reset = update::reset_state(core->config.data_dir);
  if (!reset) co_return fail(update::to_coded(reset.error()));
  co_return co_await prepare_updates(std::move(core), std::move(cancel));
}

}  // namespace korvane::desktop::bridge
