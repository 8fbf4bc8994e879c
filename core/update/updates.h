#pragma once
// The update checker as the window reaches it: how this copy is installed,
// the checker prepared at start, and the calls behind the update controls.
#include <memory>

#include "update/checker.h"
#include "update/download.h"
#include "update/install.h"
#include "update/startup.h"

namespace korvane::core::updates {

using update::UpdateContext;
namespace install = update::install;

// How the running copy was installed.
install::InstallKind current_install();

// The workspace's start: consent asked, automatic checks off, not due yet,
// or the check's outcome.
asio::awaitable<update::CheckResult<update::DueCheck>> start_check(std::shared_ptr<update::Checker> c, Cancel cancel);
// "Check now": the whole check at once.
asio::awaitable<update::CheckResult<std::optional<update::AvailableUpdate>>> check_now(
    std::shared_ptr<update::Checker> c, Cancel cancel);
// The user's answer about automatic checks; yes goes on with the start rules.
asio::awaitable<update::CheckResult<update::DueCheck>> answer(std::shared_ptr<update::Checker> c, bool automatic,
                                                              Cancel cancel);
// The offered version into this installation's target (and installed there
// for the install script's layout).
asio::awaitable<update::DownloadOutcome> download(std::shared_ptr<update::Checker> c, update::AvailableUpdate offer,
                                                  install::InstallKind kind,
                                                  std::shared_ptr<update::DownloadProgress> progress, Cancel cancel);

}  // namespace korvane::core::updates
