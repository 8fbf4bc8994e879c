/*
 * Forwards the window's update actions to the update library's checker and downloader. The calls
 * are coroutines that own a shared_ptr to the checker, so it outlives their suspensions although
 * the library takes it by reference. Checker failures travel back in the CheckResult, while a
 * download reports its own inside the DownloadOutcome.
 */
#include "core/update/updates.h"

namespace korvane::core::updates {

install::InstallKind current_install() { return install::current_layout(); }

asio::awaitable<update::CheckResult<update::DueCheck>> start_check(std::shared_ptr<update::Checker> c, Cancel cancel) {
  co_return co_await update::checker::check_if_due(*c, std::move(cancel));
}

asio::awaitable<update::CheckResult<std::optional<update::AvailableUpdate>>> check_now(
    std::shared_ptr<update::Checker> c, Cancel cancel) {
  co_return co_await update::checker::check(*c, std::move(cancel));
}

asio::awaitable<update::CheckResult<update::DueCheck>> answer(std::shared_ptr<update::Checker> c, bool automatic,
                                                              Cancel cancel) {
  // The answer is stored before anything else; if that fails, the error is returned and no check
  // starts.
  CO_CHECK(co_await update::checker::set_automatic(*c, automatic));
  if (!automatic) co_return update::DueCheck{update::DueCheck::Kind::disabled, 0, std::nullopt};
  co_return co_await update::checker::check_if_due(*c, std::move(cancel));
}

asio::awaitable<update::DownloadOutcome> download(std::shared_ptr<update::Checker> c, update::AvailableUpdate offer,
                                                  install::InstallKind kind,
                                                  std::shared_ptr<update::DownloadProgress> progress, Cancel cancel) {
  // The target is worked out while kind and offer are still whole, because both are moved into the
  // download below. An installation without a target ends with an internal error, before any
  // transfer.
  auto target = update::download_target(kind, offer);
  if (!target) {
    update::DownloadOutcome none;
    none.error = update::CheckError::of(update::CheckError::Kind::internal);
    co_return none;
  }
  auto rt = async::core_runtime();
  if (!rt) {
    update::DownloadOutcome none;
    none.error = update::CheckError::of(update::CheckError::Kind::internal);
    co_return none;
  }
  co_return co_await update::download(**rt, c->transport(), std::move(offer), std::move(kind), *target,
                                      std::move(progress), std::move(cancel));
}

}  // namespace korvane::core::updates
