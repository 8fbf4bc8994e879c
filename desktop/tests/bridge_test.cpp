// The core bridge on the real core runtime, with a QCoreApplication and no GUI.
#include "core/boot/host_book_open.h"
#include "core/hostbook/tests/memory_keyring.h"
#include "platform-desktop/keyring/keyring.h"
#include <gtest/gtest.h>

#include "core/session/edit/edit_store.h"

#include "desktop/tests/core_application.h"

#include "core/session/service.h"
#include "desktop/bridge/core_handles.h"
#include "core/session/tests/manual_scheduler.h"
#include <cctype>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <spdlog/sinks/ringbuffer_sink.h>

#include "common/async/cancel_wait.h"
#include "common/log.h"
#include "desktop/bridge/boot.h"
#include "desktop/bridge/core_bridge.h"
#include "desktop/bridge/held_call.h"
#include "desktop/bridge/startup_flow.h"
#include "desktop/bridge/ui_executor.h"
#include "desktop/bridge/prompt_channel.h"
#include "desktop/platform/notifications.h"
#include "desktop/platform/tpm_worker.h"
#include "testsupport/testsupport.h"
#include "testsupport/core_mux/audit_file.h"
#include "desktop/bridge/agent_calls.h"
#include "core/mux/agent_service.h"
#include "core/services/mux_transport.h"

namespace korvane::desktop::bridge {
namespace {

using ::korvane::desktop::testing::pump_until;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

class Bridge : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    ::korvane::desktop::testing::ensure_core_application();
    init_ui_executor();
  }
  void SetUp() override {
    auto rt = async::core_runtime();
    ASSERT_TRUE(rt);
    runtime_ = *rt;
    core_ = std::make_shared<CoreState>();
    core_->runtime = runtime_;
    CoreBridge::install(CoreBridge(runtime_, core_));
  }
  void TearDown() override { CoreBridge::uninstall(); }

  // Runs the UI event loop until pred holds or 10 s pass.

  // Awaits the task in a coroutine on the UI thread and returns what it yields.
  template <class R>
  R await_on_ui(CoreTask<R> task, bool* resumed_on_ui = nullptr) {
    std::optional<R> out;
    asio::co_spawn(
        ui_executor(),
        [&, task = std::move(task)]() mutable -> asio::awaitable<void> {
          auto r = co_await task.result();
          if (resumed_on_ui) *resumed_on_ui = on_ui_thread();
          out.emplace(std::move(r));
        },
        asio::detached);
    EXPECT_TRUE(pump_until([&] { return out.has_value(); }));
    return std::move(*out);
  }

  async::CoreRuntime* runtime_ = nullptr;
  std::shared_ptr<CoreState> core_;
};

std::string thread_name() {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof(name));
  return name;
}

TEST_F(Bridge, CallRunsOnTheRuntimeAndResumesOnTheUiThread) {
  std::string ran_on;
  bool on_ui = false;
  auto r = await_on_ui(CoreBridge::global().call([&](std::shared_ptr<CoreState> core, Cancel) -> asio::awaitable<Result<int>> {
    ran_on = thread_name();
    co_return core ? 42 : -1;
  }), &on_ui);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 42);
  EXPECT_TRUE(ran_on.starts_with("korvane-rt-")) << ran_on;
  EXPECT_TRUE(on_ui);
}

TEST_F(Bridge, ErrorsMapAsTheyShould) {
  // The work's own error passes unchanged.
  auto own = await_on_ui(CoreBridge::global().call([](auto, Cancel) -> asio::awaitable<Result<int>> {
    co_return fail(CodedError("vault", ErrorCode::vault_locked));
  }));
  ASSERT_FALSE(own);
  EXPECT_EQ(own.error().key, "vault.vault_locked");
  // A throwing call is core.internal, not a crash.
  auto thrown = await_on_ui(CoreBridge::global().call([](auto, Cancel) -> asio::awaitable<Result<int>> {
    throw std::runtime_error("boom");
    co_return 1;
  }));
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error().key, "core.internal");
  // Work aborted by the runtime is core.cancelled.
  auto aborted = await_on_ui(CoreBridge::global().call([](auto, Cancel) -> asio::awaitable<Result<int>> {
    async::throw_aborted();
    co_return 1;
  }));
  ASSERT_FALSE(aborted);
  EXPECT_EQ(aborted.error().key, "core.cancelled");
}

TEST_F(Bridge, DroppingTheTaskCancelsItsToken) {
  std::atomic<bool> saw_cancel{false}, applied{false};
  {
    auto task = CoreBridge::global().call([&](auto, Cancel token) -> asio::awaitable<Result<int>> {
      co_await async::cancelled(token);
      saw_cancel = true;
      co_return 1;
    });
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(saw_cancel);
  }  // dropped here, result never taken
  EXPECT_TRUE(pump_until([&] { return saw_cancel.load(); }));
  EXPECT_FALSE(applied);
  // Once the result is taken, dropping the handle changes nothing.
  Cancel seen;
  auto r = await_on_ui(CoreBridge::global().call([&](auto, Cancel token) -> asio::awaitable<Result<int>> {
    seen = token;
    co_return 7;
  }));
  EXPECT_EQ(r.value_or(0), 7);
  EXPECT_FALSE(seen.is_cancelled());
}

// A held call answers on the UI thread while its handle lives; a handle
// dropped before the answer is taken, whether the work still runs or has
// already finished, cancels it and nothing is answered.
TEST_F(Bridge, AHeldCallAnswersOnlyWhileItsHandleLives) {
  using R = Result<int>;
  int answers = 0;
  bool on_ui = false;
  Cancel seen;
  auto count = [&](R r) {
    on_ui = on_ui_thread();
    answers += r.value_or(0);
  };
  auto held = held_call<R>([&](auto, Cancel token) -> asio::awaitable<R> {
    seen = token;
    co_return 5;
  }, count);
  ASSERT_TRUE(pump_until([&] { return answers != 0; }));
  EXPECT_EQ(answers, 5);
  EXPECT_TRUE(on_ui);
  held.reset();  // after the answer: nothing left to cancel
  EXPECT_FALSE(seen.is_cancelled());

  std::atomic<bool> saw_cancel{false}, finished{false};
  auto waiting = held_call<R>([&](auto, Cancel token) -> asio::awaitable<R> {
    co_await async::cancelled(token);
    saw_cancel = true;
    co_return 100;
  }, count);
  auto done_early = held_call<R>([&](auto, Cancel) -> asio::awaitable<R> {
    finished = true;
    co_return 1000;
  }, count);
  // The finished one's answer waits in the UI queue, which nothing runs yet.
  for (int i = 0; i < 200 && !finished; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(finished);
  std::this_thread::sleep_for(20ms);
  waiting.reset();
  done_early.reset();
  EXPECT_TRUE(pump_until([&] { return saw_cancel.load(); }));
  pump_until([] { return false; }, 200ms);
  EXPECT_EQ(answers, 5);
}

TEST_F(Bridge, DetachedFailureLogsItsCode) {
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
  auto lg = log::logger("korvane");
  lg->sinks().push_back(sink);
  lg->set_level(spdlog::level::warn);
  Cancel seen;
  std::atomic<bool> done{false};
  auto task = CoreBridge::global().call([&](auto, Cancel token) -> asio::awaitable<Result<void>> {
    seen = token;
    done = true;
    co_return fail_core(ErrorCode::timeout);
  });
  std::move(task).detach();
  auto logged = [&] {
    for (const auto& line : sink->last_formatted())
      if (line.find("timeout") != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(pump_until(logged));
  EXPECT_FALSE(seen.is_cancelled());
  lg->sinks().pop_back();
}

TEST_F(Bridge, InstallReplacesAndReleases) {
  std::weak_ptr<CoreState> first = core_;
  auto second = std::make_shared<CoreState>();
  core_.reset();
  EXPECT_FALSE(first.expired());  // the global still holds it
  CoreBridge::install(CoreBridge(runtime_, second));
  EXPECT_TRUE(first.expired());
  EXPECT_EQ(CoreBridge::global().core(), second);
  // A call's clone keeps the state alive until the call ends.
  std::weak_ptr<CoreState> weak = second;
  auto r = await_on_ui(CoreBridge::global().call([](std::shared_ptr<CoreState> core, Cancel) -> asio::awaitable<Result<long>> {
    co_return core.use_count();
  }));
  EXPECT_GE(r.value_or(0), 2);
  second.reset();
  CoreBridge::uninstall();
  EXPECT_TRUE(weak.expired());
}

TEST(BridgeDeath, LookupBeforeInstallStops) {
  CoreBridge::uninstall();
  EXPECT_DEATH(CoreBridge::global(), "no state of type korvane_desktop::bridge::CoreBridge exists");
}

TEST_F(Bridge, BootChecksTheConfigurationAndOpensStorage) {
  testsupport::TempDir dir;
  entry::StartConfig cfg{dir / "data", dir / "cache", dir / "run", (dir / "conf").string(), "DE", "1.0.0-beta.1"};
  auto run_boot = [&](entry::StartConfig c) {
    return await_on_ui(CoreBridge::spawn_call<Result<std::shared_ptr<CoreState>>>(
        runtime_, nullptr, [c, rt = runtime_](auto, Cancel) mutable { return boot(std::move(c), rt); }));
  };
  auto ok = run_boot(cfg);
  ASSERT_TRUE(ok) << ok.error().key;
  EXPECT_EQ((*ok)->config.language, "en");  // only exactly "de" stays German
  EXPECT_EQ((*ok)->language, i18n::Language::English);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "data"));
  // The host book opens over the data folder with the Secret Service client as its keyring.
  ASSERT_TRUE((*ok)->core_context && (*ok)->core_context->boot);
  EXPECT_EQ((*ok)->core_context->boot->data_dir, dir / "data");
  EXPECT_TRUE(std::dynamic_pointer_cast<keyring::Keyring>((*ok)->core_context->boot->keyring));
  // The sessions the tabs open live in the core state; shutdown ends them and refuses new ones.
  ASSERT_TRUE((*ok)->sessions);
  EXPECT_FALSE((*ok)->sessions->shutting_down());
  auto done = await_on_ui(CoreBridge::spawn_call<Result<void>>(runtime_, *ok, [](auto core, Cancel) { return shutdown(core); }));
  EXPECT_TRUE(done);
  EXPECT_TRUE((*ok)->sessions->shutting_down());
  cfg.language = "de";
  EXPECT_EQ((*run_boot(cfg))->language, i18n::Language::German);
  for (auto l : {"", "de_DE", "en", "fr"}) EXPECT_EQ(normalise_language(l), "en") << l;

  auto no_config = cfg;
  no_config.config_dir.clear();
  auto r = run_boot(no_config);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().key, "core.invalid_input");
  EXPECT_STREQ(startup_key_for(r.error().code), "startup.storage");

  testsupport::write_file(dir / "file", "x");
  auto blocked = cfg;
  blocked.data_dir = dir / "file" / "data";
  r = run_boot(blocked);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ErrorCode::local_io);
  EXPECT_STREQ(startup_key_for(ErrorCode::local_io), "startup.storage");
  for (auto c : {ErrorCode::vault_locked, ErrorCode::internal, ErrorCode::resource_exhausted})
    EXPECT_STREQ(startup_key_for(c), "startup.runtime");
}

// Each of the three folders is checked alike, and the error names the one that failed.
TEST_F(Bridge, BootRefusesUnusableFoldersAndNamesThem) {
  testsupport::TempDir dir;
  const bool root = ::geteuid() == 0;
  struct Case {
    const char* what;
    fs::path entry::StartConfig::*folder;  // null: the configuration folder (a string)
    std::function<void(const fs::path&)> spoil;
  };
  auto a_file = [](const fs::path& p) {
    fs::create_directories(p.parent_path());
    testsupport::write_file(p, "x");
  };
  auto not_ours = [](const fs::path& p) {
    fs::create_directories(p);
    ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
  };
  auto read_only = [](const fs::path& p) {
    fs::create_directories(p.parent_path());
    ::chmod(p.parent_path().c_str(), 0500);
  };
  std::vector<Case> cases = {{"config is a file", nullptr, a_file},
                             {"data is a file", &entry::StartConfig::data_dir, a_file},
                             {"cache is a file", &entry::StartConfig::cache_dir, a_file}};
  // Root writes and owns what it likes; these need the other user or a plain one.
  if (root) {
    cases.push_back({"config of another user", nullptr, not_ours});
    cases.push_back({"data of another user", &entry::StartConfig::data_dir, not_ours});
  } else {
    cases.push_back({"config under a read-only folder", nullptr, read_only});
  }
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path base = dir / std::to_string(n++);
    entry::StartConfig cfg{base / "data", base / "cache", base / "run", (base / "conf").string(), "en", "1"};
    const fs::path bad = c.folder ? cfg.*c.folder : fs::path(cfg.config_dir);
    c.spoil(bad);
    auto r = await_on_ui(CoreBridge::spawn_call<Result<std::shared_ptr<CoreState>>>(
        runtime_, nullptr, [cfg, rt = runtime_](auto, Cancel) mutable { return boot(std::move(cfg), rt); }));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::local_io);
    EXPECT_EQ(r.error().detail("folder"), bad.string());
    ::chmod(bad.parent_path().c_str(), 0700);
  }
  // A missing configuration folder is made, private.
  entry::StartConfig cfg{dir / "d", dir / "c", dir / "r", (dir / "new" / "conf").string(), "en", "1"};
  ASSERT_TRUE(open_storage(cfg));
  struct stat st {};
  ASSERT_EQ(::stat(cfg.config_dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

struct RecordingView : StartupView {
  std::string error, folder;
  bool ready = false;
  void show_startup_error(const char* key, const std::string& f) override {
    error = key;
    folder = f;
  }
  bool open_main_window() override { return true; }
  void adopt_local_session(const core::session::OpenedTerminal&) override { ++adopted; }
  void main_window_ready() override { ready = true; }
  int adopted = 0;
};

// The start-up task boots the core with what the launch built; a boot that fails
// on a folder tells the view which one.
TEST_F(Bridge, StartupHandsTheLaunchServicesToTheCoreOrNamesTheFailedFolder) {
  testsupport::TempDir dir;
  entry::StartConfig cfg{dir / "data", dir / "cache", dir / "run", (dir / "conf").string(), "en", "1"};
  PlatformServices services;
  services.prompts = make_prompt_channel(runtime_).handler;
  services.notifier = std::make_shared<platform::NotifierHandle>(platform::make_request_channel(), i18n::Language::English);
  services.platform_label = std::string(kPlatformLabel);
  services.security_keys_available = [] { return true; };
  auto alive = std::make_shared<bool>(true);
  RecordingView view;
  start_startup(&view, cfg, services, runtime_, false, alive);
  ASSERT_TRUE(pump_until([&] { return view.ready || !view.error.empty(); }));
  EXPECT_EQ(view.error, "");
  EXPECT_EQ(view.adopted, 0);  // no "--local": no shell before the window
  auto core = CoreBridge::global().core();
  EXPECT_EQ(core->platform.prompts, services.prompts);
  EXPECT_EQ(core->platform.notifier, services.notifier);
  EXPECT_EQ(core->platform.platform_label, "Linux");
  ASSERT_TRUE(core->platform.security_keys_available);
  EXPECT_TRUE(core->platform.security_keys_available());
  EXPECT_FALSE(core->platform.tpm);
  // A launch without a keyring still hands the core one: the same object the vault opening uses.
  ASSERT_TRUE(core->platform.keyring);
  EXPECT_EQ(core->core_context->boot->keyring, core->platform.keyring);
  EXPECT_FALSE(core->platform.network);
  EXPECT_TRUE(shutdown_core(5s));

  testsupport::write_file(dir / "conf2", "x");
  cfg.config_dir = (dir / "conf2").string();
  RecordingView failed;
  start_startup(&failed, cfg, {}, runtime_, false, alive);
  ASSERT_TRUE(pump_until([&] { return failed.ready || !failed.error.empty(); }));
  EXPECT_EQ(failed.error, "startup.storage");
  EXPECT_EQ(failed.folder, cfg.config_dir);
}

TEST_F(Bridge, ShutdownRunsOnceAndCoreWatchEndsWithIt) {
  std::atomic<int> shutdowns{0}, served{0};
  core_->shutdown_work = [&]() -> Result<void> {
    ++shutdowns;
    return {};
  };
  core_->workspace_task = [&](const WorkspaceMessage& m) -> Result<void> {
    ++served;
    if (m.kind == "bad") return fail_core(ErrorCode::local_io);
    return {};
  };
  auto watch = CoreBridge::global().call(core_watch);
  core_->workspace_requests->try_send(WorkspaceMessage{"save", "{}"});
  core_->workspace_requests->try_send(WorkspaceMessage{"bad", ""});
  EXPECT_TRUE(pump_until([&] { return served.load() == 2; }));
  EXPECT_EQ(shutdowns, 0);
  // The quit hook shuts down; the watch then ends and its own shutdown is a no-op.
  EXPECT_TRUE(shutdown_core(2s));
  auto r = await_on_ui(std::move(watch));
  EXPECT_TRUE(r);
  EXPECT_TRUE(shutdown_core(2s));
  EXPECT_EQ(shutdowns, 1);
  EXPECT_TRUE(core_->cancel.is_cancelled());
}

// A layout that cannot be written at quit keeps nothing running: the sessions
// end, the rest of the shutdown runs and the core's work is cancelled; the
// failed save is the answer, and a second quit finds nothing left to do.
TEST_F(Bridge, AFailedSaveAtQuitStillEndsTheSessionsAndCancelsTheCore) {
  struct Counting final : core::session::SessionBackend {
    std::atomic<int> closes{0};
    void close() override { ++closes; }
  };
  core_->sessions = std::make_shared<core::session::SessionService>(
      std::make_shared<core::session::testing::ManualScheduler>(), term::Dispatcher{}, pty::ShellSources{});
  auto s = core_->sessions->registry()->create({}, core::session::Instant(0));
  ASSERT_TRUE(s);
  auto backend = std::make_shared<Counting>();
  (*s)->set_backend(backend);
  std::atomic<int> saves{0}, rest{0};
  core_->flush_workspace = [&]() -> asio::awaitable<Result<void>> {
    ++saves;
    co_return fail_core(ErrorCode::local_io);
  };
  core_->shutdown_work = [&]() -> Result<void> {
    ++rest;
    return {};
  };
  auto quit = [this] {
    return await_on_ui(CoreBridge::spawn_call<Result<void>>(runtime_, core_, [](auto c, Cancel) { return shutdown(c); }));
  };
  auto r = quit();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ErrorCode::local_io);
  EXPECT_EQ(backend->closes, 1);
  EXPECT_EQ(rest, 1);
  EXPECT_TRUE(core_->cancel.is_cancelled());
  EXPECT_TRUE(core_->sessions->core_token().is_cancelled());
  EXPECT_TRUE(core_->sessions->shutting_down());
  EXPECT_TRUE(core_->sessions->registry()->sessions().empty());
  EXPECT_TRUE(quit());
  EXPECT_EQ(saves, 1);
  EXPECT_EQ(rest, 1);
  EXPECT_EQ(backend->closes, 1);
}

// The vault open of start-up runs in the core: a quit while it runs waits for
// it, and an open asked for after the quit gives up at once.
TEST_F(Bridge, ShutdownWaitsForAVaultOpenInFlight) {
  testsupport::TempDir dir;
  entry::StartConfig cfg{dir / "data", dir / "cache", dir / "run", (dir / "conf").string(), "en", "1.0.0"};
  auto core = await_on_ui(CoreBridge::spawn_call<Result<std::shared_ptr<CoreState>>>(
      runtime_, nullptr, [cfg, rt = runtime_](auto, Cancel) mutable { return boot(std::move(cfg), rt); }));
  ASSERT_TRUE(core) << core.error().key;
  using Book = Result<std::shared_ptr<core::hostbook::HostBook>>;
  auto open = [](std::optional<SecretString> pw) {
    return [pw = std::move(pw)](std::shared_ptr<CoreState> c, Cancel) mutable -> asio::awaitable<Book> {
      auto p = std::move(pw);
      co_return co_await open_vault(std::move(c), std::move(p));
    };
  };
  // Without a keyring and without a password: a first vault is to be made.
  (*core)->core_context->boot->keyring.reset();
  auto refused = await_on_ui(CoreBridge::spawn_call<Book>(runtime_, *core, open(std::nullopt)));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ErrorCode::vault_locked);
  EXPECT_EQ(refused.error().detail("vault"), "none");

  // A new vault with a password takes its key derivation's time; quit meanwhile.
  auto first = CoreBridge::spawn_call<Book>(runtime_, *core, open(SecretString("long enough pw")));
  ASSERT_TRUE(pump_until([&] { return (*core)->opens_running.load() == 1; }));
  auto done = await_on_ui(CoreBridge::spawn_call<Result<void>>(runtime_, *core, [](auto c, Cancel) { return shutdown(c); }));
  EXPECT_TRUE(done);
  EXPECT_EQ((*core)->opens_running.load(), 0);
  EXPECT_TRUE(first.done());
  auto late = await_on_ui(CoreBridge::spawn_call<Book>(runtime_, *core, open(SecretString("long enough pw"))));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().code, ErrorCode::cancelled);
}

// The first vault open of a run prunes the saved remote edits: an edit whose
// copy holds nothing new and a stray working folder go; an open later in the
// same run (edits may be open by then) leaves the edit folder alone.
TEST_F(Bridge, TheFirstVaultOpenOfARunPrunesSavedEdits) {
  testsupport::TempDir dir;
  entry::StartConfig cfg{dir / "data", dir / "cache", dir / "run", (dir / "conf").string(), "en", "1.0.0"};
  auto core = await_on_ui(CoreBridge::spawn_call<Result<std::shared_ptr<CoreState>>>(
      runtime_, nullptr, [cfg, rt = runtime_](auto, Cancel) mutable { return boot(std::move(cfg), rt); }));
  ASSERT_TRUE(core) << core.error().key;
  (*core)->core_context->boot->keyring.reset();
  const auto data = cfg.data_dir;
  namespace es = core::session::edit_store;
  es::SavedEdit clean;
  clean.id = *RecordId::parse("01890a5d-ac96-774b-bcce-b302099a8011");
  clean.host = clean.id;
  clean.peer = std::string(64, 'a');
  clean.remote = es::hex_lower("/srv/a.txt");
  clean.file = es::hex_lower("a.txt");
  std::filesystem::create_directories(es::edit_path(data, clean.id));
  testsupport::write_file(es::edit_path(data, clean.id) / "a.txt", "same");
  auto digest = es::file_sha256(es::edit_path(data, clean.id) / "a.txt");
  ASSERT_TRUE(digest);
  clean.sha256 = es::hex_lower(std::string_view(reinterpret_cast<const char*>(digest->data()), digest->size()));
  ASSERT_TRUE(es::save(data, {clean}));
  ASSERT_EQ(es::load(data).size(), 1u);
  std::filesystem::create_directories(data / "edit" / "stray");
  using Book = Result<std::shared_ptr<core::hostbook::HostBook>>;
  auto open = [](std::shared_ptr<CoreState> c, Cancel) -> asio::awaitable<Book> {
    std::optional<SecretString> pw(SecretString("long enough pw"));
    auto opening = open_vault(std::move(c), std::move(pw));
    co_return co_await std::move(opening);
  };
  auto first = await_on_ui(CoreBridge::spawn_call<Book>(runtime_, *core, open));
  ASSERT_TRUE(first) << first.error().key;
  EXPECT_TRUE(es::load(data).empty());
  EXPECT_FALSE(std::filesystem::exists(data / "edits.json"));
  EXPECT_FALSE(std::filesystem::exists(data / "edit" / "stray"));
  EXPECT_FALSE(std::filesystem::exists(es::edit_path(data, clean.id)));
  std::filesystem::create_directories(data / "edit" / "open-now");
  auto again = await_on_ui(CoreBridge::spawn_call<Book>(runtime_, *core, open));
  ASSERT_TRUE(again);
  EXPECT_TRUE(std::filesystem::exists(data / "edit" / "open-now"));
  EXPECT_TRUE(await_on_ui(CoreBridge::spawn_call<Result<void>>(runtime_, *core, [](auto c, Cancel) { return shutdown(c); })));
}

// A vault the keyring opens is opening once the core is up, before anything
// asks for it; the open asked for later gets that same book. A password vault
// waits for its question.
TEST_F(Bridge, AVaultTheKeyringOpensOpensWithTheBoot) {
  testsupport::TempDir dir;
  entry::StartConfig cfg{dir / "data", dir / "cache", dir / "run", (dir / "conf").string(), "en", "1.0.0"};
  auto ring = std::make_shared<core::hostbook::testing::MemoryKeyring>();
  using Booted = Result<std::shared_ptr<CoreState>>;
  using Book = Result<std::shared_ptr<core::hostbook::HostBook>>;
  auto boot_with = [&](std::shared_ptr<keyring::PlatformKeyring> k) {
    PlatformServices services;
    services.keyring = std::move(k);
    return await_on_ui(CoreBridge::spawn_call<Booted>(
        runtime_, nullptr, [cfg, rt = runtime_, services](auto, Cancel) mutable { return boot(cfg, rt, services); }));
  };
  auto open = [](std::optional<std::string> pw) {
    return [pw](std::shared_ptr<CoreState> c, Cancel) -> asio::awaitable<Book> {
      std::optional<SecretString> p;
      if (pw) p.emplace(*pw);
      co_return co_await open_vault(std::move(c), std::move(p));
    };
  };
  // As at quit: the vault's LOCK goes with the core.
  auto stop = [&](std::shared_ptr<CoreState>& c) {
    EXPECT_TRUE(await_on_ui(CoreBridge::spawn_call<Result<void>>(runtime_, c, [](auto c, Cancel) { return shutdown(c); })));
    std::weak_ptr<CoreState> gone = c;
    c.reset();
    EXPECT_TRUE(pump_until([&] { return gone.expired(); }));
  };
  auto status = [](const std::shared_ptr<CoreState>& c) { return core::boot::vault_status(*c->core_context->boot).state; };

  // The first start makes the vault with a keyring key: nothing opens it before it exists.
  auto first = boot_with(ring);
  ASSERT_TRUE(first) << first.error().key;
  EXPECT_NE(status(*first), core::boot::VaultState::open);
  ASSERT_TRUE(await_on_ui(CoreBridge::spawn_call<Book>(runtime_, *first, open(std::nullopt))));
  stop(*first);

  auto second = boot_with(ring);
  ASSERT_TRUE(second) << second.error().key;
  ASSERT_TRUE(pump_until([&] { return status(*second) == core::boot::VaultState::open; }));
  const int gets = ring->gets;
  auto book = await_on_ui(CoreBridge::spawn_call<Book>(runtime_, *second, open(std::nullopt)));
  ASSERT_TRUE(book) << book.error().key;
  EXPECT_EQ(ring->gets, gets) << "the open asked for found the vault open";
  stop(*second);

  // A password vault opens only with its password.
  testsupport::TempDir other;
  cfg = {other / "data", other / "cache", other / "run", (other / "conf").string(), "en", "1.0.0"};
  auto made = boot_with(nullptr);
  ASSERT_TRUE(made);
  (*made)->core_context->boot->keyring.reset();
  ASSERT_TRUE(await_on_ui(CoreBridge::spawn_call<Book>(runtime_, *made, open("long enough pw"))));
  stop(*made);
  auto again = boot_with(ring);
  ASSERT_TRUE(again);
  auto asked = await_on_ui(CoreBridge::spawn_call<Book>(runtime_, *again, open(std::nullopt)));
  ASSERT_FALSE(asked);
  EXPECT_EQ(asked.error().code, ErrorCode::vault_locked);
  EXPECT_NE(status(*again), core::boot::VaultState::open);
  stop(*again);
}

TEST_F(Bridge, QuitHookDoesNotWaitForeverOnTheCore) {
  Cancel release;
  core_->shutdown_work = [release]() -> Result<void> {
    release.wait_for(10s);
    return fail_core(ErrorCode::local_io);
  };
  EXPECT_FALSE(shutdown_core(200ms));
  release.cancel();
}

TEST(TpmWorker, RunsRequestsOnItsOwnThread) {
  EXPECT_EQ(platform::tcti_from(nullptr), "device:/dev/tpmrm0");
  EXPECT_EQ(platform::tcti_from("swtpm:port=2321"), "swtpm:port=2321");
  EXPECT_EQ(platform::tcti_from("bad\xff"), std::nullopt);
  auto service = platform::TpmService::install("device:/dev/tpmrm0");
  EXPECT_EQ(platform::TpmService::global(), service.get());
  EXPECT_EQ(service->forward(1, 2, 3, 4), platform::TpmService::kNoCallback);
  service->set_callback([](std::uint64_t a, std::uint64_t, std::uint64_t, std::uint32_t d) { return int(a + d); });
  EXPECT_EQ(service->forward(1, 2, 3, 4), 5);
  struct Record : platform::TpmRequest {
    std::atomic<bool>* done;
    std::string* name;
    explicit Record(std::atomic<bool>* d, std::string* n) : done(d), name(n) {}
    void run() override {
      *name = thread_name();
      *done = true;
    }
  };
  std::atomic<bool> done{false};
  std::string name;
  ASSERT_TRUE(service->submit(std::make_unique<Record>(&done, &name)));
  for (int i = 0; i < 500 && !done; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(done);
  EXPECT_EQ(name, "korvane-tpm");
  service.reset();
  EXPECT_EQ(platform::TpmService::global(), nullptr);
}

}  // namespace
}  // namespace korvane::desktop::bridge

namespace korvane::desktop::bridge {
namespace {

std::optional<RecordId> pointed(CoreState& c) {
  std::lock_guard lock(c.pointer.mutex);
  return c.pointer.session;
}

// Only a canonical session id is kept; anything else, or none, clears it. A
// core that is gone is not touched, nor kept alive.
TEST(CoreHandles, ThePressedSessionIsKeptOnlyAsACanonicalId) {
  auto core = std::make_shared<CoreState>();
  const auto id = RecordId::make();
  const std::string text = id.to_string();
  std::string upper = text;
  for (auto& ch : upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));
  std::string v4 = text;
  v4[14] = '4';
  std::string variant = text;
  variant[19] = 'c';
  const std::pair<std::optional<std::string>, bool> rows[] = {
      {text, true},           {upper, false},         {v4, false},      {variant, false},
      {"{" + text + "}", false}, {text.substr(0, 35), false}, {std::nullopt, false},
  };
  for (const auto& [given, kept] : rows) {
    TerminalView::session_action(core, text);  // something stored first
    TerminalView::session_action(core, given);
    EXPECT_EQ(pointed(*core), kept ? std::optional(id) : std::nullopt) << given.value_or("(none)");
  }
  std::weak_ptr<CoreState> gone;
  {
    auto c = std::make_shared<CoreState>();
    gone = c;
  }
  TerminalView::session_action(gone, text);  // nothing to do, nothing fails
  EXPECT_TRUE(gone.expired());
}


// The watching mode lands in the manager's cell, once the manager runs; before
// that, and with the core gone, it changes nothing.
TEST(CoreHandles, TheWatchingModeReachesTheManagersCellOnceItRuns) {
  auto rt = async::core_runtime();
  ASSERT_TRUE(rt);
  auto core = std::make_shared<CoreState>();
  SessionRef::set_mode(core, 1);  // no manager slot yet
  core->agents = std::make_shared<AgentsSlot>();
  SessionRef::set_mode(core, 1);  // the slot has no manager yet
  testsupport::TempDir dir;
  core::multiplexer::AgentServiceOptions o;
  o.audit_file = testsupport::plain_audit_file(dir.path() / "approval-audit.json");
  o.device_id = RecordId::make().to_string();
  o.transport = core::services::mux_transport;
  auto service = core::multiplexer::AgentService::start((*rt)->executor(), std::move(o));
  core->agents->set(service);
  auto& cell = service->state().mode_cell();
  EXPECT_EQ(cell.get().version, 0u);
  SessionRef::set_mode(core, 1);
  EXPECT_EQ(cell.get().value, 1);
  EXPECT_EQ(cell.get().version, 1u);
  SessionRef::set_mode(core, 0);
  EXPECT_EQ(cell.get().value, 0);
  EXPECT_EQ(cell.get().version, 2u);
  std::weak_ptr<CoreState> gone = core;
  core.reset();
  SessionRef::set_mode(gone, 1);
  EXPECT_EQ(cell.get().version, 2u);
  service->stop();
}

}  // namespace
}  // namespace korvane::desktop::bridge
