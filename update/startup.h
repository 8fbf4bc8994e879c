#pragma once
// Preparing the update checker once at start: whether this installation takes
// updates from the feed, the checker with its store, transport and clock, and
// the feed it accepted last, verified again without the network.
#include <filesystem>
#include <memory>
#include <string>

#include "update/checker.h"
#include "update/install.h"

namespace korvane::update {

struct UpdateContext {
  std::filesystem::path cache_folder;
  install::InstallKind kind = install::Other{};
  std::shared_ptr<Checker> checker;
  bool state_unreadable = false;
};

// The feed address built in (a test build may take KORVANE_UPDATE_URL instead).
std::string builtin_feed_url();

namespace checker {
asio::awaitable<CheckResult<std::shared_ptr<Checker>>> open(CheckerSettings settings, std::shared_ptr<StateStore> store,
                                                             std::shared_ptr<Transport> transport,
                                                             std::shared_ptr<Clock> clock);
}  // namespace checker

asio::awaitable<UpdateContext> prepare_update_checker(async::CoreRuntime& rt, std::filesystem::path data_folder,
                                                      std::filesystem::path cache_folder, std::string feed_url,
                                                      install::InstallKind kind);

// Removes a stored state that cannot be read, so that checks can start afresh.
CheckResult<void> reset_state(const std::filesystem::path& data_folder);

}  // namespace korvane::update
