/*
 * Builds the UpdateContext at start. prepare_update_checker settles whether the install kind takes
 * updates, then gathers settings, store and transport for checker::open, which loads the stored
 * state and verifies the feed kept in it again. Where updating does not apply or a step reports
 * failure, the context comes back without a checker. reset_state deletes the same update.json that
 * the store reads.
 */
#include "update/startup.h"

#include <cstdlib>

#include "common/build_info.h"
#include "common/error_code.h"

namespace korvane::update {

namespace fs = std::filesystem;

std::string builtin_feed_url() {
#ifdef KORVANE_UPDATE_TEST_FEED
  if (const char* u = std::getenv("KORVANE_UPDATE_URL"); u && *u) return u;
#endif
  return "https://updates.korvane.example/updates/v1/version";
}

namespace checker {

asio::awaitable<CheckResult<std::shared_ptr<Checker>>> open(CheckerSettings settings, std::shared_ptr<StateStore> store,
                                                             std::shared_ptr<Transport> transport,
                                                             std::shared_ptr<Clock> clock) {
  auto loaded = co_await store->load();
  if (!loaded) co_return std::unexpected(loaded.error());
  StoredUpdate state = loaded->value_or(StoredUpdate{});
  // A file of a later format is used for this run and never written back.
  bool persistence = !loaded->has_value() || state.v < 2;
  std::optional<VerifiedFeed> latest;
  if (state.file) {
    // The keys passed in may differ from those in use when the feed was stored, so it has to pass
    // again. A feed that fails, or whose kid is revoked, is dropped without failing the open.
    auto feed = verify_feed(*state.file, settings.keys, settings.allow_restricted_keys, settings.platform);
    if (feed && std::find(state.revoked_kids.begin(), state.revoked_kids.end(), feed->kid) == state.revoked_kids.end())
      latest = std::move(*feed);
  }
  // settings and state are moved away here, so the feed check that reads them has to come first.
  auto c = std::make_shared<Checker>(std::move(settings), std::move(store), std::move(transport), std::move(clock),
                                     persistence, std::move(state));
  c->set_latest_feed(std::move(latest));
  store::publish_status(*c, false);
  co_return c;
}

}  // namespace checker

// The store keeps a reference to rt, so rt has to outlive the checker handed back in the context.
asio::awaitable<UpdateContext> prepare_update_checker(async::CoreRuntime& rt, fs::path data_folder,
                                                      fs::path cache_folder, std::string feed_url,
                                                      install::InstallKind kind) {
  // A root that overlaps the protected folders turns the kind into Other, which gets no platform
  // below and therefore no checker.
  if (auto* s = std::get_if<install::Script>(&kind)) {
    if (!install::is_disjoint(s->root, install::protected_dirs(data_folder, cache_folder))) {
      warn_code(ErrorCode::invalid_input);
      kind = install::Other{};
    }
  }
  UpdateContext ctx{cache_folder, kind, nullptr, false};
  std::string platform;
  if (std::holds_alternative<install::AppImage>(kind)) platform = "linux-appimage-x86_64";
  else if (std::holds_alternative<install::Script>(kind)) platform = "linux-x86_64";
  else co_return ctx;
  if (!transport::parse_url(feed_url)) {
    warn_code(ErrorCode::internal);
    co_return ctx;
  }
  auto version = Version::parse(kVersion);
  if (!version) {
    warn_code(ErrorCode::internal);
    co_return ctx;
  }
  CheckerSettings settings;
  settings.feed_url = std::move(feed_url);
  settings.current_version = std::move(*version);
  settings.keys.assign(builtin_keys().begin(), builtin_keys().end());
  settings.platform = platform;
  auto store = std::make_shared<FileStateStore>(rt, (data_folder / "update.json").string());
  auto transport = std::make_shared<HttpsTransport>("korvane/" + std::string(kVersion));
  auto opened = co_await checker::open(std::move(settings), store, transport, system_clock());
  if (!opened) {
    warn_code(opened.error().code());
    // The one error open returns is a failed load, so this flag tells that case from the other
    // returns without a checker.
    ctx.state_unreadable = true;
    co_return ctx;
  }
  ctx.checker = std::move(*opened);
  co_return ctx;
}

CheckResult<void> reset_state(const fs::path& data_folder) {
  std::error_code ec;
  // A file that is already missing sets no error, so resetting twice succeeds.
  fs::remove(data_folder / "update.json", ec);
  if (ec) return std::unexpected(CheckError::of(CheckError::Kind::local_io));
  return {};
}

}  // namespace korvane::update
