#include "desktop/bridge/boot.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>

#include "common/async/cancel_wait.h"
#include "common/async/hop.h"
#include "common/local_files.h"
#include "common/log.h"
#include "desktop/entry/start_trace.h"
#include "core/boot/host_book_open.h"
#include "core/boot/this_device.h"
#include "core/deep_link.h"
#include "core/keyring/key_services.h"
#include "core/sync/sync_service.h"
#include "desktop/i18n/text.h"
#include "desktop/platform/notifications.h"
#include "desktop/platform/tpm_worker.h"
#include "core/mux/hub.h"
#include "core/services/hub_attach.h"
#include "desktop/bridge/agent_calls.h"
#include "desktop/bridge/hub_links.h"
#include "desktop/bridge/reopen_calls.h"
#include "desktop/bridge/setup_marker.h"
#include "core/session/edit/edit_store.h"
#include "core/session/service.h"
#include "core/tunnel/service.h"
#include "platform-desktop/network/network.h"
#include "platform-desktop/keyring/keyring.h"

namespace korvane::desktop::bridge {
namespace fs = std::filesystem;

std::string normalise_language(const std::string& code) { return code == "de" ? "de" : "en"; }

namespace {

// Creates the folder when missing and accepts only a folder of ours that we can
// write to, narrowed to 0700. A link to such a folder is fine (data moved to
// another disk). The failing folder is named in the error, for the error view.
Result<void> check_folder(const fs::path& dir) {
  auto refused = [&dir] { return fail(CodedError::core(ErrorCode::local_io).with_detail("folder", dir.string())); };
  std::error_code ec;
  fs::create_directories(dir, ec);
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return refused();
  // The data of a vault, its caches and settings are nobody else's business.
  if ((st.st_mode & 0777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) return refused();
  if (::access(dir.c_str(), W_OK | X_OK) != 0) return refused();
  return {};
}

// A recovery that waits for the user tells the desktop: the notice opens the
// session's tab, where the sign-in is asked again.
core::session::SessionService::InterruptedSink interrupted_notice(std::weak_ptr<platform::NotifierHandle> weak) {
  return [weak](const RecordId& session, const std::optional<RecordId>&) {
    auto notifier = weak.lock();
    if (!notifier) return;
    const auto lang = notifier->language();
    platform::NotificationRequest r;
    r.key = "interrupted:" + session.to_string();
    r.title = i18n::tr(lang, "notify.session_interrupted.title");
    r.body = i18n::tr(lang, "notify.session_interrupted.body");
    r.target = deep_link::format(deep_link::TerminalLink{session.to_string()});
    (void)notifier->submit(std::move(r));
  };
}

// A vault the keyring opens starts opening as soon as the core is up, beside
// the window's set-up; the lock screen's open then finds it open, or waits
// for this one. Its failure says nothing: that open asks again and tells.
asio::awaitable<void> open_early(std::shared_ptr<CoreState> core) {
  try {
    entry::start_mark("early-open");
    (void)co_await open_vault(core, std::nullopt);
    entry::start_mark("early-opened");
  } catch (...) {
  }
}

}  // namespace

Result<void> open_storage(const entry::StartConfig& config) {
  for (const fs::path& dir : {config.data_dir, config.cache_dir, fs::path(config.config_dir)}) TRY(check_folder(dir));
  return {};
}

asio::awaitable<Result<std::shared_ptr<CoreState>>> boot(entry::StartConfig config, async::CoreRuntime* runtime,
                                                         PlatformServices services) {
  if (config.data_dir.empty() || config.cache_dir.empty() || config.config_dir.empty())
    co_return fail_core(ErrorCode::invalid_input);
  config.language = normalise_language(config.language);
  Result<void> opened = fail(CodedError::internal());
  try {
    opened = co_await async::run_blocking(*runtime, [&config] { return open_storage(config); });
  } catch (...) {
    co_return fail(CodedError::internal());
  }
  CO_CHECK(opened);
  // Whether this is a first run, before the vault's open makes the first vault.
  // A join cut short is finished first: until then the vault folders read as
  // two vaults. Its failure is the open's to tell.
  Result<bool> setup = false;
  try {
    setup = co_await async::run_blocking(*runtime, [&config] {
      (void)core::boot::settle_interrupted_join(config.data_dir / "vault");
      return show_setup_file(config.data_dir);
    });
  } catch (...) {
    co_return fail(CodedError::internal());
  }
  CO_CHECK(setup);
  auto core = std::make_shared<CoreState>();
  core->setup_pending.store(*setup, std::memory_order_release);
  core->language = i18n::language_from_code(config.language);
  core->config = std::move(config);
  core->runtime = runtime;
  // The one keyring of the launch; a boot without one (tests) gets its own.
  if (!services.keyring) services.keyring = std::make_shared<keyring::Keyring>();
  core->core_context = std::make_shared<core::boot::CoreContext>();
  core->core_context->boot = std::make_unique<core::boot::BootContext>();
  core->core_context->boot->data_dir = core->config.data_dir;
  core->core_context->boot->device_name = core::boot::computer_name();
  core->core_context->boot->keyring = services.keyring;
  core->keys = core::keyring::KeyServices::start(
      core->core_context, *runtime,
      {services.tpm ? std::optional(services.tpm->tcti()) : std::nullopt, core->config.data_dir, services.prompts});
  core->sync = core::sync::start_sync_service(core->core_context, services.keyring, runtime->executor());
  core->platform = std::move(services);
  // Terminal events are delivered on the core runtime; the tabs hop to the UI thread themselves.
  auto ex = runtime->executor();
  core->sessions = std::make_shared<core::session::SessionService>(
      core::session::executor_scheduler(ex),
      [ex](std::function<void()> fn) {
        asio::post(ex, std::move(fn));
        return true;
      },
      pty::process_sources());
  // A tab reopened on a multiplexer target goes through the hub's side.
  core->sessions->set_reattach(hub_reattach(core));
  core->tunnels = std::make_shared<core::tunnel::TunnelService>(core->sessions, ex);
  core->agents = std::make_shared<AgentsSlot>();
  core->hub = std::make_shared<core::multiplexer::MuxHub>();
  core::services::publish_holds(*core->sessions->registry(), core->hub);
  if (core->platform.notifier) core->sessions->on_interrupted(interrupted_notice(core->platform.notifier));
  if (core->platform.network) {
    // The reconnect policies follow the network watcher: route 0 is offline, unknown counts as online.
    std::weak_ptr<core::session::SessionService> weak = core->sessions;
    auto report = [weak](network::NetworkStatus st) {
      if (auto s = weak.lock()) s->report_network(st.route != 0, st.kind, st.generation);
    };
    report(core->platform.network->status());
    core->platform.network->set_listener(std::make_shared<network::NetworkMonitor::Listener>(report));
  }
  // A named job: a capturing lambda made inside the co_await is destroyed twice by this compiler.
  auto quiet = [dir = core->config.data_dir] { return core::boot::opens_without_question(dir); };
  try {
    core->opens_quietly = co_await async::run_blocking(*runtime, std::move(quiet));
  } catch (...) {
  }
  if (core->opens_quietly) asio::co_spawn(runtime->executor(), open_early(core), asio::detached);
  co_return core;
}

asio::awaitable<Result<std::shared_ptr<core::hostbook::HostBook>>> open_vault(std::shared_ptr<CoreState> core,
                                                                            std::optional<SecretString> password,
                                                                            core::boot::Entered entered,
                                                                            std::function<void()> key_proven) {
  using Book = std::shared_ptr<core::hostbook::HostBook>;
  if (!core || !core->core_context) co_return fail_core(ErrorCode::invalid_input);
  struct Running {
    CoreState& c;
    explicit Running(CoreState& s) : c(s) { ++c.opens_running; }
    ~Running() { --c.opens_running; }
  } running(*core);
  Result<Book> r = co_await core::boot::open_task(core->core_context, std::move(password), entered, std::move(key_proven));
  // Once per run, before any page takes up a saved edit: edits without local
  // changes and stray working folders go. Its outcome changes nothing here.
  if (r && !core->config.data_dir.empty() && !core->edits_pruned.exchange(true)) {
    auto prune = [dir = core->config.data_dir] {
      core::session::edit_store::prune(dir);
      return true;
    };
    try {
      [[maybe_unused]] bool done = co_await async::run_blocking(*core->runtime, std::move(prune));
    } catch (...) {
    }
  }
  if (r && core->agents && !core->agents->get()) co_await start_agents(core, *r);
  if (r) hold_hub_notices(core, false);
  if (r || (r.error().code != ErrorCode::vault_locked && r.error().code != ErrorCode::invalid_input)) co_return r;
  // Which question to ask: a new vault's password or the existing one's.
  auto told = with_vault_detail(std::move(core), std::move(r.error()));
  co_return fail(co_await std::move(told));
}

asio::awaitable<CodedError> with_vault_detail(std::shared_ptr<CoreState> core, CodedError refused) {
  if (!core || !core->runtime) co_return refused;
  auto dir = core->config.data_dir;
  auto find = [dir] { return vault_dir::locate(dir); };
  Result<std::optional<RecordId>> found = std::nullopt;
  try {
    found = co_await async::run_blocking(*core->runtime, std::move(find));
  } catch (...) {
    co_return refused;
  }
  const bool exists = !found || found->has_value();  // an unreadable folder is not a new vault
  co_return std::move(refused).with_detail("vault", exists ? "existing" : "none");
}

asio::awaitable<Result<void>> prepare_password_open(std::shared_ptr<CoreState> core) {
  if (core && core->core_context) co_await core::boot::prepare_password_open(core->core_context);
  co_return Result<void>{};
}

asio::awaitable<Result<void>> shutdown(std::shared_ptr<CoreState> core) {
  if (!core || core->shut_down.exchange(true)) co_return Result<void>{};
  // Tunnels stop listening first; then the sessions end, one after the other;
  // the rest of the core follows.
  if (core->tunnels) core->tunnels->runtime().stop_all();
  if (core->keys) core->keys->stop();
  if (core->agents) core->agents->stop();
  if (core->sync) core->sync->stop();
  if (core->sessions) core->sessions->close_all_sessions();
  // The last layout is written before the core's work is cancelled. Quitting
  // goes on either way; a failed save is the shutdown's answer, told by the caller.
  Result<void> saved;
  if (core->flush_workspace) {
    auto flush = std::move(core->flush_workspace);
    saved = co_await flush();
    if (!saved) log::logger("korvane_desktop::bridge")->warn("workspace not saved at quit: {}", saved.error().key);
  }
  core->cancel.cancel();
  // A dial still running gives up with the core.
  if (core->sessions) core->sessions->cancel_core_token();
  core->workspace_requests->close();
  if (core->core_context) {
    // A queued open gives up at once; a running one at its next step. Its vault
    // work is not cut short: the caller's limit bounds the wait.
    {
      std::lock_guard l(core->core_context->shared_mutex);
      core->core_context->closing = true;
    }
    asio::steady_timer t(co_await asio::this_coro::executor);
    while (core->opens_running.load() > 0) {
      t.expires_after(std::chrono::milliseconds(10));
      co_await t.async_wait(asio::use_awaitable);
    }
  }
  Result<void> rest;
  if (core->shutdown_work) rest = core->shutdown_work();
  if (!saved) co_return saved;
  co_return rest;
}

asio::awaitable<Result<void>> core_watch(std::shared_ptr<CoreState> core, Cancel token) {
  auto requests = core->workspace_requests;
  for (;;) {
    // Whichever comes first: the core's shutdown or the next request.
    auto next = co_await async::unless_cancelled(requests->receive(), core->cancel);
    if (!next) break;
    auto& msg = *next;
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
