// links: korvane_sync korvane_testsupport
// The engine at rest: CPU time of the process over 60 s while an engine with
// a WebDAV target on loopback Apache waits between polls (its cycles do no
// run work here), and the time of one cycle whose run has nothing to do.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "bench/bench_common.h"
#include "common/async/runtime.h"
#include "sync/engine/engine.h"
#include "sync/engine/secrets.h"
#include "testsupport/testsupport.h"
#include "testsupport/webdav_server.h"
#include "vault/storage/tests/vault_fixture.h"

namespace {
using namespace korvane;
using namespace korvane::sync;
using namespace std::chrono_literals;

struct NothingToDo final : engine::RunSteps {
  asio::awaitable<engine::SyncResult<engine::RunOutcome>> run(engine::RunContext&) override {
    co_return engine::RunOutcome::of(engine::RunOutcome::Kind::done_without_rotation);
  }
  asio::awaitable<engine::SyncResult<engine::RotationStep>> rotate(engine::RunContext&, const membership::RotationPlan&) override {
    co_return engine::RotationStep{};
  }
};

double cpu_ms() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string prefix = argc > 1 ? argv[1] : "";
  if (!bench::wants(prefix, "syncrun_idle_cpu_ms") && !bench::wants(prefix, "syncrun_noop_cycle_ms")) return 0;
  if (!testsupport::WebDavServer::available()) return 0;
  testsupport::WebDavServer server;
  testsupport::TempDir tmp("korvane-bench-syncrun");
  auto s = vault::storage::create(tmp.path() / "vault", vault::test_access::kVaultId, vault::test_access::platform_cred(),
                                  1700000000000, {"", "linux"});
  if (!s) return 1;
  auto vault = std::make_shared<engine::OwnedVault>(std::move(*s));
  auto factory = std::make_shared<storage::BackendFactory>(nullptr, std::make_shared<engine::VaultSecretStore>(vault));
  auto rt = *async::core_runtime();
  const storage::TargetConfig target = storage::WebDavTarget{server.url(), server.user(), true, 30, {}};
  if (!asio::co_spawn(rt->executor(), factory->connect(vault::test_access::kVaultId, target, SecretString(server.password())),
                      asio::use_future).get())
    return 1;
  if (!engine::save_persisted_state(*vault, engine::PersistedState::for_target(target))) return 1;
  auto made = engine::SyncEngine::make(vault, std::make_shared<engine::SystemClock>(),
                                       std::make_shared<engine::FactoryProvider>(factory), std::make_shared<NothingToDo>());
  if (!made) return 1;
  auto e = *made;
  {
    engine::SyncHandle handle(e);
    handle.start(rt->executor());
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (e->cycles() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
    std::vector<double> cycles;
    for (int i = 0; i < 20; ++i) {
      const auto t0 = bench::Clock::now();
      if (!asio::co_spawn(rt->executor(), e->run_cycle(Cancel()), asio::use_future).get()) return 1;
      cycles.push_back(bench::ms_since(t0));
    }
    std::printf("syncrun_noop_cycle_ms: %.3f\n", bench::median(cycles));
    if (bench::wants(prefix, "syncrun_idle_cpu_ms")) {
      const double c0 = cpu_ms();
      std::this_thread::sleep_for(60s);
      std::printf("syncrun_idle_cpu_ms: %.3f\n", cpu_ms() - c0);
    }
  }
  return 0;
}
