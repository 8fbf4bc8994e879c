// links: korvane_sync korvane_testsupport
// links: korvane_core_sync
// The engine at rest: CPU time of the process over 60 s while an engine with
// a WebDAV target on loopback Apache waits between polls (its cycles do no
// run work here), and the time of one cycle whose run has nothing to do.
// The first pull: a device that joined reads 1000 logs another device left on
// loopback Apache, against one keep-alive curl fetching the same URLs.
// The join: a device joins, by the recovery words, a vault of 400 hosts that
// another device synced one host at a time, through the sync facade as the
// page does (the target's objects read, the joined copy made and put in
// place, its first run), against one keep-alive curl fetching the objects
// the join reads.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "bench/bench_common.h"
#include "common/async/runtime.h"
#include "core/hostbook/tests/memory_keyring.h"
#include "core/hostbook/trust/trust_plan.h"
#include "core/sync/sync_facade.h"
#include "sync/engine/engine.h"
#include "sync/engine/run_steps.h"
#include "sync/engine/secrets.h"
#include "sync/storage/webdav.h"
#include "sync/tests/recovery_join.h"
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

template <class A>
auto run(A a) {
  auto rt = async::core_runtime();
  return asio::co_spawn((*rt)->executor(), std::move(a), asio::use_future).get();
}

struct NoProvider final : engine::BackendProvider {
  asio::awaitable<engine::SyncResult<std::shared_ptr<storage::StorageBackend>>> open(RecordId, storage::TargetConfig) override {
    co_return std::unexpected(SyncError::of(SyncError::Kind::not_configured));
  }
};

// One device running the document runs by hand, as the cycle would.
struct Device {
  std::shared_ptr<engine::DocumentRun> steps = std::make_shared<engine::DocumentRun>();
  std::shared_ptr<engine::OwnedVault> vault;
  std::shared_ptr<engine::SyncEngine> engine;
  engine::PersistedState state;
  bool make(std::unique_ptr<vault::storage::Storage> s) {
    vault = std::make_shared<engine::OwnedVault>(std::move(s));
    auto e = engine::SyncEngine::make(vault, std::make_shared<engine::SystemClock>(), std::make_shared<NoProvider>(), steps);
    if (!e) return false;
    engine = *e;
    return true;
  }
  bool sync(std::shared_ptr<storage::StorageBackend> backend) {
    auto ctx = engine::RunContext::make(engine, std::move(backend), Cancel(), state);
    if (!ctx) return false;
    auto r = run(steps->run(*ctx));
    state = ctx->persisted;
    return r.has_value();
  }
};

// A step that fails leaves the figures out, and says which on stderr.
void note(int step) { std::fprintf(stderr, "syncrun_pull: step %d failed\n", step); }

void pull(const std::string& prefix) {
  if (!bench::wants(prefix, "syncrun_pull_curl_ratio")) return;
  namespace ta = vault::test_access;
  testsupport::WebDavOptions o;
  o.extra_config = {"KeepAlive On", "MaxKeepAliveRequests 0", "KeepAliveTimeout 30"};
  testsupport::WebDavServer server(o);
  testsupport::TempDir tmp("korvane-bench-pull");
  auto made = vault::storage::create(tmp.path() / "a" / ta::kVaultId.to_string(), ta::kVaultId, ta::platform_cred(),
                                     1700000000000, {"", "linux"});
  if (!made) return note(1);
  auto s = std::move(*made);
  // The second device joins by the recovery words before anything is on the target.
  const RecordId own = *RecordId::parse("01890a5d-ac96-7a3c-8b2e-0c1d2e3f4a60");
  auto joining = vault::storage::create(tmp.path() / "b" / own.to_string(), own, ta::platform_cred(3), 1700000005000,
                                        {"", "linux"});
  if (!joining) return note(2);
  auto joined = korvane::sync::testing::join_by_recovery(*s, **joining, ta::platform_cred(4));
  if (!joined || !ta::confirm_recovery(*s)) return note(3);
  Device a, b;
  if (!a.make(std::move(s)) || !b.make(std::move(*joined))) return note(4);
  auto dav = [&]() -> std::shared_ptr<storage::StorageBackend> {
    auto w = storage::WebDavBackend::open_now(storage::WebDavTarget{server.url(), server.user(), true, {}, {}},
                                              SecretString(server.password()), std::chrono::seconds(60));
    return w ? *w : nullptr;
  };
  auto writer = dav();
  if (!writer) return note(5);
  // One change per run, one log each.
  for (int i = 0; i < 1000; ++i) {
    auto put = a.vault->with_vault([&](vault::storage::Storage& st) {
      return vault::storage::journal::commit(st, ta::put_value("h" + std::to_string(i), "host " + std::to_string(i)));
    });
    if (!put || !a.sync(writer)) return note(6);
  }
  // A's runs cover their logs by snapshots now and then; taken away, the
  // logs are what the first pull reads.
  const auto root = server.root_dir() / "korvane-vault" / "v1";
  std::filesystem::remove_all(root / "snapshots");
  auto listed = writer->list_now("log/");
  if (!listed || listed->size() < 1000) return note(7);
  testsupport::TempDir dir("korvane-bench-pull-curl");
  const auto config = dir.path() / "curl.cfg";
  {
    std::ofstream c(config);
    const std::string user = "user = \"" + server.user() + ":" + server.password() + "\"\n";
    // "next" between the transfers only: one after the last would be a transfer without a URL.
    for (std::size_t i = 0; i < listed->size(); ++i)
      c << (i ? "next\n" : "") << user << "url = \"" << server.url() << "korvane-vault/v1/" << (*listed)[i].key
        << "\"\noutput = /dev/null\n";
  }
  auto reader = dav();
  if (!reader) return note(8);
  const auto t0 = bench::Clock::now();
  if (!b.sync(reader)) return note(9);
  const double ours = bench::ms_since(t0);
  // Every log was read and merged.
  bool last = false;
  (void)b.vault->with_vault([&](vault::storage::Storage& st) -> vault::VaultResult<void> {
    last = st.vdoc().doc.root("hosts").get_map("h999").has_value();
    return {};
  });
  if (!last) return note(10);
  auto args = server.curl_args();
  args.insert(args.end(), {"--config", config.string()});
  const double curl = bench::program_ms(args);
  if (curl <= 0) return note(11);
  // The same GETs through the back end alone: what the run adds beyond them.
  auto plain = dav();
  if (!plain) return note(12);
  const auto t1 = bench::Clock::now();
  for (const auto& obj : *listed)
    if (!plain->read_now(obj.key)) return note(13);
  const double reads = bench::ms_since(t1);
  std::printf("syncrun_pull_curl_ratio: %.3f\n", ours / curl);
  std::printf("syncrun_pull_backend_reads_ms: %.3f\n", reads);
  std::printf("syncrun_pull_ms: %.3f\n", ours);
  std::printf("syncrun_pull_curl_ms: %.3f\n", curl);
  std::printf("syncrun_pull_logs: %zu\n", listed->size());
}

// The GETs of a join counted by the server's access log: each object once.
struct Gets {
  std::map<std::string, int> by_path;
  std::size_t total = 0;
};
Gets gets_in(const std::string& log) {
  Gets g;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("GET ")) continue;  // "%r %>s": the request line, then the status
    const auto path = line.substr(4, line.find(' ', 4) - 4);
    ++g.by_path[path];
    ++g.total;
  }
  return g;
}

void join_note(int step) { std::fprintf(stderr, "syncrun_join: step %d failed\n", step); }

void join(const std::string& prefix) {
  if (!bench::wants(prefix, "syncrun_join_curl_ratio")) return;
  namespace ta = vault::test_access;
  testsupport::TempDir tmp("korvane-bench-join");
  testsupport::WebDavOptions o;
  o.extra_config = {"KeepAlive On", "MaxKeepAliveRequests 0", "KeepAliveTimeout 30",
                    "CustomLog " + (tmp.path() / "access.log").string() + " \"%r %>s\""};
  testsupport::WebDavServer server(o);
  // The first device: 400 hosts, each synced as it was added.
  auto made = vault::storage::create(tmp.path() / "a" / ta::kVaultId.to_string(), ta::kVaultId, ta::platform_cred(),
                                     1700000000000, {"desk-a", "linux"});
  if (!made) return join_note(1);
  auto s = std::move(*made);
  // The words as written down, then confirmed: they are kept no longer.
  std::string phrase;
  for (const auto& w : ta::recovery_words(*s)) phrase += (phrase.empty() ? "" : " ") + w;
  if (!ta::confirm_recovery(*s)) return join_note(2);
  Device a;
  if (!a.make(std::move(s))) return join_note(3);
  auto writer = storage::WebDavBackend::open_now(storage::WebDavTarget{server.url(), server.user(), true, {}, {}},
                                                 SecretString(server.password()), std::chrono::seconds(60));
  if (!writer) return join_note(4);
  for (int i = 0; i < 400; ++i) {
    auto put = a.vault->with_vault([&](vault::storage::Storage& st) {
      return vault::storage::journal::commit(st, ta::put_value("h" + std::to_string(i), "host-" + std::to_string(i) + ".example"));
    });
    if (!put || !a.sync(*writer)) return join_note(5);
  }
  // The second device: a host book over a vault of its own, opened by the keyring.
  const RecordId own = *RecordId::parse("01890a5d-ac96-7a3c-8b2e-0c1d2e3f4a60");
  auto fresh = vault::storage::create(tmp.path() / "b" / own.to_string(), own, ta::platform_cred(3), 1700000005000,
                                      {"desk-b", "linux"});
  if (!fresh) return join_note(6);
  auto book = std::make_shared<core::hostbook::HostBook>(std::move(*fresh), core::hostbook::trust::known_hosts_matcher());
  auto ring = std::make_shared<core::hostbook::testing::MemoryKeyring>();
  auto rt = *async::core_runtime();
  auto facade = std::make_shared<core::sync::SyncFacade>(
      [book]() -> Result<std::shared_ptr<core::hostbook::HostBook>> { return book; }, ring, rt->executor());
  auto connected = run(facade->connect_target(storage::WebDavTarget{server.url(), server.user(), true, {}, {}},
                                              SecretString(server.password())));
  if (!connected || connected->kind != core::sync::ConnectResult::Kind::other_vault) return join_note(7);
  const std::size_t log_from = testsupport::read_file(tmp.path() / "access.log").size();
  const auto t0 = bench::Clock::now();
  auto joined = run(facade->join_with_secret(SecretString(phrase), true, core::sync::JoinChoice{}));
  const double ours = bench::ms_since(t0);
  if (!joined) return join_note(8);
  bool last = false;
  (void)run(book->with_vault([&](vault::storage::Storage& st) -> vault::VaultResult<void> {
    last = st.vdoc().doc.root("hosts").get_map("h399").has_value();
    return {};
  }));
  if (!last) return join_note(9);
  facade->stop();
  // What the join read, each by one GET: curl fetches the same over one connection.
  const auto read = gets_in(testsupport::read_file(tmp.path() / "access.log").substr(log_from));
  std::size_t twice = 0;
  for (const auto& [path, n] : read.by_path) twice += n > 1 && path.find("/log/") != std::string::npos ? 1 : 0;
  testsupport::TempDir dir("korvane-bench-join-curl");
  const auto config = dir.path() / "curl.cfg";
  {
    std::ofstream c(config);
    const std::string user = "user = \"" + server.user() + ":" + server.password() + "\"\n";
    bool first = true;
    for (const auto& [path, n] : read.by_path) {
      c << (first ? "" : "next\n") << user << "url = \"" << server.url() << path.substr(1) << "\"\noutput = /dev/null\n";
      first = false;
    }
  }
  auto args = server.curl_args();
  args.insert(args.end(), {"--config", config.string()});
  const double curl = bench::program_ms(args);
  if (curl <= 0) return join_note(10);
  std::printf("syncrun_join_curl_ratio: %.3f\n", ours / curl);
  std::printf("syncrun_join_ms: %.3f\n", ours);
  std::printf("syncrun_join_curl_ms: %.3f\n", curl);
  std::printf("syncrun_join_objects: %zu\n", read.by_path.size());
  std::printf("syncrun_join_gets: %zu\n", read.total);
  std::printf("syncrun_join_logs_read_twice: %zu\n", twice);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string prefix = argc > 1 ? argv[1] : "";
  if (!testsupport::WebDavServer::available()) return 0;
  pull(prefix);
  join(prefix);
  if (!bench::wants(prefix, "syncrun_idle_cpu_ms") && !bench::wants(prefix, "syncrun_noop_cycle_ms")) return 0;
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
