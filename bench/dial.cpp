// links: korvane_core_connect korvane_core korvane_vault korvane_keys korvane_common korvane_testsupport
// Figures of dialling a saved host:
//   dial_jump2_connect_ratio   a saved host behind two jump hosts (three loopback sshd): plan, dial every
//                              hop, ed25519 sign-in, exec `true`, close; our wall time ÷ `ssh -F cfg target
//                              true` with ProxyJump through the same servers (goal <= 1.0)
//   dial_proxy_connect_ratio   the same through ProxyCommand `socat - TCP:127.0.0.1:%p` ÷ ssh with that
//                              ProxyCommand (goal <= 1.0)
//   dial_jump_download_ratio   MiB/s of `head -c N /dev/zero` through one jump host (chacha20 inside
//                              chacha20), ours ÷ `ssh -J` (goal >= 1.0); N is 1 GiB, KORVANE_BENCH_BYTES
//                              sets another size
//   dial_hostkey_check_growth  the host-key lookup of a connection for a known host (the host book's keys for
//                              the host, through the trust store the connection uses) among 20000 trust
//                              records ÷ among 2000 (goal <= 2)
//   dial_hostkey_check_us      the same at 20000 records, in microseconds
#include <cstddef>  // before asio

#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "common/async/runtime.h"
#include "common/async/strand.h"
#include "common/wire.h"
#include "core/connect/prepare.h"
#include "core/host_key_store.h"
#include "core/hostbook/trust/trust_store.h"
#include "keys/private_key.h"
#include "keys/public_key.h"
#include "vault/doc/records_access.h"
#include "keys/known_hosts.h"
#include "vault/credentials/unlock_settings.h"
#include "vault/unlock/unlock.h"
#include "vault/ops/record_ops.h"
#include "vault/software_keys/software_keys.h"
#include "testsupport/sshd.h"
#include "bench/recovery_words.h"
#include "bench/temp_vault.h"

namespace {

using namespace korvane;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

const RecordId kVault = *RecordId::parse("01890a5d-ac96-7a3c-8b2e-0c1d2e3f4a5c");

// An ed25519 key blob of the wire form, its 32 bytes from `n`.
vault::Bytes filler_key(std::uint32_t n) {
  vault::Bytes out;
  wire::Writer w(out);
  const std::string type = "ssh-ed25519";
  w.string(ByteView(reinterpret_cast<const std::uint8_t*>(type.data()), type.size()));
  std::vector<std::uint8_t> k(32, 0x5a);
  for (int i = 0; i < 4; ++i) k[std::size_t(i)] = std::uint8_t(n >> (8 * i));
  w.string(k);
  return out;
}

struct Book {
  bench::TempVault temp{3, "korvane-bench", kVault};
  std::shared_ptr<core::hostbook::HostBook::Cell> cell;
  RecordId device;

  explicit Book(std::uint32_t count, const vault::Bytes& target_key) {
    device = temp.s->header().device_id;
    bench::fill_known_hosts(*temp.s, count,
                            [&](std::uint32_t i) { return i == count / 2 ? target_key : filler_key(i); });
    cell = std::make_shared<core::hostbook::HostBook::Cell>(std::move(temp.s));
  }
  ~Book() { cell.reset(); }
};


// Seconds per lookup, best of several runs after one that builds what a first
// connection builds.
double check_time(std::uint32_t count) {
  auto key = keys::generate_private_key(keys::KeyType::ed25519);
  if (!key) std::exit(1);
  const auto blob = keys::encode_public_key(key->public_key);
  Book b(count, blob);
  // The store a connection uses; a known host asks no question, so no prompt is needed.
  core::PromptedHostKeys store(b.cell, core::hostbook::trust::known_hosts_matcher(), b.device, nullptr, std::nullopt);
  const std::string host = "host" + std::to_string(count / 2) + ".example";
  double best = 1e300;
  for (int run = 0; run < 8; ++run) {
    auto t0 = Clock::now();
    auto found = store.known_keys(host);
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    if (!found || found->size() != 1 || keys::encode_public_key(found->front().key) != blob) {
      std::fprintf(stderr, "the known host's key was not found\n");
      std::exit(1);
    }
    if (run > 0) best = std::min(best, s);
  }
  return best;
}

bool wants(const std::string& prefix, const std::string& name) {
  return prefix.empty() || name.starts_with(prefix) || prefix.starts_with(name);
}

// ---- Connecting saved hosts against the OpenSSH client ----

// On a strand of the core runtime, as a session runs: the connection's
// channels are read from the strand that the connection was dialled on.
template <class T>
T on_core(asio::awaitable<T> a) {
  auto rt = async::core_runtime();
  if (!rt) std::exit(1);
  return asio::co_spawn(async::make_strand((*rt)->executor()), std::move(a), asio::use_future).get();
}

void check(const Result<void>& r, const char* what) {
  if (!r) {
    std::fprintf(stderr, "dial bench: %s: %s\n", what, r.error().key.c_str());
    std::exit(1);
  }
}

// A new vault takes changes once its recovery words are confirmed.
void confirm_recovery(vault::storage::Storage& s) {
  if (!bench::confirm_recovery(s)) {
    std::fprintf(stderr, "dial bench: recovery words not confirmed\n");
    std::exit(1);
  }
}

// Three servers (two jump hosts and a target), one client key, and a host
// book that knows them all: a known host asks nothing, as for ssh's known_hosts.
struct Chain {
  std::vector<std::unique_ptr<testsupport::Sshd>> servers;
  testsupport::KeyPair key;
  bench::TempVault temp{4, "korvane-bench", kVault};
  std::shared_ptr<core::hostbook::HostBook> book;
  RecordId key_id;
  std::vector<RecordId> hosts;  // one per server, each dialled directly

  Chain() {
    for (int i = 0; i < 3; ++i)
      servers.push_back(std::make_unique<testsupport::Sshd>(
          testsupport::SshdOptions{.host_key_types = {"ed25519"}, .password_user = false, .use_pam = false}));
    key = servers[0]->make_client_key("root");
    for (int i = 1; i < 3; ++i) servers[std::size_t(i)]->authorize("root", key.public_line);
    confirm_recovery(*temp.s);
    book = std::make_shared<core::hostbook::HostBook>(std::move(temp.s), core::hostbook::trust::known_hosts_matcher());
    auto pk = keys::import_private_key(testsupport::read_file(key.private_key));
    if (!pk) std::exit(1);
    auto blob = keys::encode_private_key(*pk);
    if (!blob) std::exit(1);
    auto rec = vault::software_keys::new_software_key("bench", std::string(pk->public_key.algorithm()),
                                                      keys::encode_public_key(pk->public_key), 1700000000000);
    key_id = rec.id;
    std::vector<vault::records::KnownRecord> known;
    for (const auto& s : servers) {
      auto line = keys::parse_public_key_line(testsupport::read_file(s->host_public_key("ed25519")));
      if (!line) std::exit(1);
      vault::records::KnownRecord kr;
      kr.id = RecordId::make();
      kr.host_patterns = {"[127.0.0.1]:" + std::to_string(s->port())};
      kr.key_type = "ssh-ed25519";
      kr.public_key = keys::encode_public_key(line->key);
      kr.source = "tofu";
      known.push_back(std::move(kr));
    }
    check(on_core(book->with_vault([&](vault::storage::Storage& st) -> Result<void> {
            if (auto w = vault::software_keys::store_software_key(st, rec, blob->span()); !w)
              return fail(CodedError::from_vault(w.error()));
            auto c = vault::storage::journal::commit(st, [&](vault::doc::VaultDoc& vd) -> vault::VaultResult<void> {
              for (const auto& kr : known)
                TRY(vault::doc::put(vd, kr.id, kr));
              return {};
            });
            if (!c) return fail(CodedError::from_vault(c.error()));
            return {};
          })),
          "fill");
    for (std::size_t i = 0; i < servers.size(); ++i)
      hosts.push_back(save_host("hop" + std::to_string(i), servers[i]->port(), std::nullopt));
  }
  ~Chain() { book.reset(); }

  RecordId save_host(std::string name, int port, std::optional<vault::records::JumpSpec> jump) {
    vault::records::Host h;
    h.id = RecordId::make();
    h.name = std::move(name);
    h.address = "127.0.0.1";
    h.params.port = std::uint16_t(port);
    h.params.user = "root";
    h.params.key_ids = std::vector<RecordId>{key_id};
    h.params.auth_order = std::vector<vault::records::AuthMethod>{vault::records::AuthMethod::public_key};
    if (jump) h.params.jump = *jump;
    auto saved = on_core(book->save_host(h, std::nullopt, {}, 1700000000000));
    if (!saved) check(Result<void>(std::unexpected(saved.error())), "save host");
    return h.id;
  }

  // ssh's view of the same servers: every host by name, the client key, known_hosts checked.
  fs::path ssh_config() const {
    std::string known, cfg;
    for (const auto& s : servers) {
      auto line = testsupport::read_file(s->host_public_key("ed25519"));
      known += "[127.0.0.1]:" + std::to_string(s->port()) + " " + line;
      if (!line.ends_with('\n')) known += '\n';
    }
    const fs::path kh = temp.tmp / "known_hosts";
    std::ofstream(kh) << known;
    cfg += "Host hop0 hop1 hop2 proxied\n  HostName 127.0.0.1\n  User root\n  IdentityFile " + key.private_key.string() +
           "\n  IdentitiesOnly yes\n  BatchMode yes\n  StrictHostKeyChecking yes\n  UserKnownHostsFile " + kh.string() +
           "\n  GlobalKnownHostsFile /dev/null\n  LogLevel ERROR\n  ConnectTimeout 20\n";
    for (std::size_t i = 0; i < servers.size(); ++i)
      cfg += "Host hop" + std::to_string(i) + "\n  Port " + std::to_string(servers[i]->port()) + "\n";
    cfg += "Host proxied\n  Port " + std::to_string(servers[2]->port()) +
           "\n  ProxyCommand socat - TCP:127.0.0.1:%p\n";
    const fs::path p = temp.tmp / "ssh_config";
    std::ofstream(p) << cfg;
    return p;
  }

  // Plans the saved host, dials its route, runs `command` and reads its output to the end; bytes read.
  std::int64_t run_saved(const RecordId& host, const std::string& command, bool stream) {
    return on_core([&]() -> asio::awaitable<std::int64_t> {
      const RecordId id = host;
      auto job = book->with_vault([id](const vault::storage::Storage& st) { return core::connect::plan_dial(st, id); });
      auto plan = co_await std::move(job);
      if (!plan) co_return -1;
      core::connect::ConnectContext ctx{book, nullptr, core::kHostKeyQuestionLimit};
      auto dial = core::session::connect_hops(core::connect::plan_hops(*plan, ctx), Cancel{});
      auto c = co_await std::move(dial);
      if (!c) {
        std::fprintf(stderr, "dial bench: dial: %s\n", std::string(ssh::kind_name(c.error().kind)).c_str());
        co_return -1;
      }
      std::int64_t bytes = 0;
      if (!stream) {
        auto q = co_await (*c)->query(command);
        if (!q || q->status != std::optional<std::uint32_t>(0)) bytes = -1;
      } else {
        auto ch = co_await (*c)->open_exec(command);
        if (!ch) co_return -1;
        std::vector<std::uint8_t> buf(256 * 1024);
        for (;;) {
          const auto n = co_await (*ch)->read_some(buf);
          if (n == 0) break;
          bytes += std::int64_t(n);
        }
        (void)(*ch)->close();
      }
      co_await (*c)->close();
      co_return bytes;
    }());
  }
};

// Wall time of a program, its output thrown away; -1 when it fails.
double seconds_of(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  const auto t0 = Clock::now();
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

template <class F>
double seconds_of_call(F&& f) {
  const auto t0 = Clock::now();
  if (!f()) return -1;
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1 : v[v.size() / 2];
}

// Ours and theirs taken in turns, so a busy moment of the machine weighs on both; medians.
template <class Ours>
std::pair<double, double> alternate(int rounds, Ours&& ours, const std::vector<std::string>& theirs) {
  std::vector<double> a, b;
  for (int i = 0; i < rounds; ++i) {
    const double x = seconds_of_call(ours), y = seconds_of(theirs);
    if (x < 0 || y < 0) return {-1, -1};
    a.push_back(x);
    b.push_back(y);
  }
  return {median(a), median(b)};
}

std::uint64_t bench_bytes() {
  if (const char* v = std::getenv("KORVANE_BENCH_BYTES")) return std::strtoull(v, nullptr, 10);
  return 1ull << 30;
}

void chain_figures(const std::string& prefix) {
  if (!testsupport::Sshd::available()) {
    std::fprintf(stderr, "dial bench: sshd missing\n");
    return;
  }
  Chain c;
  const auto cfg = c.ssh_config().string();
  const auto& p = c.servers;
  const RecordId one_jump = c.save_host("behind-one", p[2]->port(), vault::records::JumpChain{{c.hosts[0]}});
  const RecordId two_jumps = c.save_host("behind-two", p[2]->port(), vault::records::JumpChain{{c.hosts[0], c.hosts[1]}});
  const RecordId proxied = c.save_host("proxied", p[2]->port(), vault::records::ProxyCommand{"socat - TCP:127.0.0.1:%p"});
  const auto ssh = [&](std::vector<std::string> extra, std::string host, std::string cmd) {
    std::vector<std::string> argv{"ssh", "-F", cfg};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(std::move(host));
    argv.push_back(std::move(cmd));
    return argv;
  };
  // One of each first: both sides' caches and the servers' first start-ups are not measured.
  if (c.run_saved(two_jumps, "true", false) < 0 || seconds_of(ssh({"-J", "hop0,hop1"}, "hop2", "true")) < 0) {
    std::fprintf(stderr, "dial bench: the chain does not connect\n");
    return;
  }
  constexpr int kRounds = 15;
  if (wants(prefix, "dial_jump2_connect_ratio")) {
    auto [ours, theirs] = alternate(kRounds, [&] { return c.run_saved(two_jumps, "true", false) >= 0; },
                                    ssh({"-J", "hop0,hop1"}, "hop2", "true"));
    if (ours > 0 && theirs > 0) std::printf("dial_jump2_connect_ratio: %.3f\n", ours / theirs);
    std::fprintf(stderr, "dial bench: two jumps ours %.1f ms, ssh %.1f ms\n", ours * 1e3, theirs * 1e3);
  }
  if (wants(prefix, "dial_proxy_connect_ratio")) {
    auto [ours, theirs] =
        alternate(kRounds, [&] { return c.run_saved(proxied, "true", false) >= 0; }, ssh({}, "proxied", "true"));
    if (ours > 0 && theirs > 0) std::printf("dial_proxy_connect_ratio: %.3f\n", ours / theirs);
    std::fprintf(stderr, "dial bench: proxy ours %.1f ms, ssh %.1f ms\n", ours * 1e3, theirs * 1e3);
  }
  if (wants(prefix, "dial_jump_download_ratio")) {
    const std::uint64_t n = bench_bytes();
    const std::string cmd = "head -c " + std::to_string(n) + " /dev/zero";
    std::int64_t got = 0;
    auto [ours, theirs] = alternate(3, [&] { return (got = c.run_saved(one_jump, cmd, true)) == std::int64_t(n); },
                                    ssh({"-J", "hop0"}, "hop2", cmd));
    const double mib = double(n) / (1 << 20);
    if (ours > 0 && theirs > 0) std::printf("dial_jump_download_ratio: %.3f\n", (mib / ours) / (mib / theirs));
    else std::fprintf(stderr, "dial bench: download read %lld of %llu bytes\n", (long long)got, (unsigned long long)n);
    std::fprintf(stderr, "dial bench: download ours %.0f MiB/s, ssh %.0f MiB/s\n", mib / ours, mib / theirs);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string prefix = argc > 1 ? argv[1] : "";
  if (wants(prefix, "dial_hostkey_check_growth") || wants(prefix, "dial_hostkey_check_us")) {
    const double large = check_time(20000);
    const double small = check_time(2000);
    std::printf("dial_hostkey_check_growth: %.2f\n", large / small);
    std::printf("dial_hostkey_check_us: %.1f\n", large * 1e6);
  }
  if (wants(prefix, "dial_jump2_connect_ratio") || wants(prefix, "dial_proxy_connect_ratio") ||
      wants(prefix, "dial_jump_download_ratio"))
    chain_figures(prefix);
  return 0;
}
