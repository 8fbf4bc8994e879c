// links: korvane_core korvane_vault korvane_ssh korvane_common
// Figures of reading ssh_config against OpenSSH's own reader, each a median:
//   sshconfig_resolve_ssh_g_ratio  reading a 1 MiB config tree with Include globs and
//                                  resolving one alias ÷ `ssh -G -F tree alias` (goal <= 1.0)
//   sshconfig_import_ssh_g_ratio   previewing the import of a 500-host config (read, plan,
//                                  matched against a real vault) ÷ `ssh -G` once per alias (goal <= 0.1)
//   sshconfig_export_ms            the ssh_config text of 10000 hosts, each behind a jump host
// The *_ms figures are the two sides.
#include <cstddef>  // before asio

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

#include "bench/bench_common.h"
#include "common/async/runtime.h"
#include "common/async/strand.h"
#include "core/hostbook/config_import_task.h"
#include "core/hostbook/trust/trust_store.h"
#include "vault/ops/config_file.h"
#include "vault/params/effective.h"
#include "vault/records/host_rules.h"
#include "vault/storage/storage.h"

namespace {

using namespace korvane;
using bench::Clock;
using bench::median;
using bench::ms_since;
using bench::wants;
namespace fs = std::filesystem;

// A fixed id, parsed once at start-up; fresh_book uses it both as the vault's folder name and as
// the id handed to storage.
const RecordId kVault = *RecordId::parse("01890a5d-ac96-7a3c-8b2e-0c1d2e3f4a5e");

// Wall time of one `ssh -G`, output discarded; -1 when it fails.
double ssh_g_ms(const fs::path& config, const std::string& alias) {
  return bench::program_ms({"ssh", "-G", "-F", config.string(), alias});
}

// Runs a coroutine to its end from plain code: it is spawned on a strand of a newly made runtime,
// and get() blocks until the result is there or rethrows what the coroutine threw. The runtime is
// a local, so it outlives the wait. Making it counts towards the time when the caller's clock is
// already running, as in import_ratio.
template <class T>
T on_core(asio::awaitable<T> a) {
  auto rt = async::core_runtime();
  if (!rt) std::exit(1);
  return asio::co_spawn(async::make_strand((*rt)->executor()), std::move(a), asio::use_future).get();
}

struct TempDir {
  fs::path path;
  TempDir() {
    // A writable array and not a string literal, because mkdtemp puts the final name over the X's
    // in place.
    char t[] = "/tmp/korvane-bench-sshconfig-XXXXXX";
    path = mkdtemp(t);
  }
  ~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// The numbers follow from i, so the text is the same on each run: i = 1234 gives user u2, port
// 2234 and local port 11234. Each block jumps through gw, so the caller has to define that host
// itself.
std::string host_block(const std::string& alias, int i) {
  return "Host " + alias + "\n  HostName " + alias + ".example.net\n  User u" + std::to_string(i % 7) +
         "\n  Port " + std::to_string(2000 + i % 1000) + "\n  ServerAliveInterval 30\n  ProxyJump gw\n" +
         "  IdentityFile ~/.ssh/id_" + alias + "\n  LocalForward 127.0.0.1:" + std::to_string(10000 + i % 50000) +
         " localhost:5432\n  SetEnv LANG=C.UTF-8 TZ=UTC\n";
}

void resolve_ratio() {
  TempDir dir;
  fs::create_directories(dir.path / "conf.d");
  std::size_t total = 0;
  int i = 0;
  std::string last;
  for (int f = 0; f < 16; ++f) {
    // A part stops growing at 65336 bytes or just past it, so sixteen of them come to about 1 MiB.
    // i runs on from part to part, which keeps the aliases distinct, and last ends up as the final
    // alias written.
    std::string text;
    while (text.size() < 65536 - 200) text += host_block(last = "h" + std::to_string(i), i), ++i;
    std::ofstream(dir.path / "conf.d" / ("part" + std::to_string(f) + ".conf")) << text;
    total += text.size();
  }
  // The Include stands before any Host line, so it applies whatever the alias. ssh keeps the first
  // value it finds for most options, so Host * at the end only fills in what is still unset.
  const std::string top = "Include " + (dir.path / "conf.d" / "*.conf").string() +
                          "\nHost gw\n  HostName gw.example.net\nHost *\n  Compression yes\n";
  std::ofstream(dir.path / "config") << top;
  const ssh::config::ConfigBase base{dir.path.string(), dir.path.string()};
  std::vector<double> ours, theirs;
  for (int r = 0; r < 11; ++r) {
    auto t0 = Clock::now();
    auto text = ssh::config::read_config_file(dir.path / "config");
    auto parsed = text ? ssh::config::parse_text(*text, base) : std::unexpected(ssh::config::ConfigError{});
    // An alias that resolves to nothing counts as a failure too; the message then ends in "(1 1
    // 0)", as both the read and the parse went well.
    if (!parsed || ssh::config::resolve_host(*parsed, last).empty()) {
      std::fprintf(stderr, "sshconfig bench: the tree did not resolve (%d %d %llu)\n", int(text.has_value()),
                   int(parsed.has_value()), parsed ? 0ull : (unsigned long long)parsed.error().number);
      return;
    }
    ours.push_back(ms_since(t0));
    const double t = ssh_g_ms(dir.path / "config", last);
    // A -1 must not enter the median, so the whole figure is dropped.
    if (t < 0) return;
    theirs.push_back(t);
  }
  std::printf("sshconfig_resolve_ssh_g_ratio: %.3f\n", median(ours) / median(theirs));
  std::printf("sshconfig_resolve_ours_ms: %.3f\n", median(ours));
  std::printf("sshconfig_resolve_ssh_g_ms: %.3f\n", median(theirs));
  std::printf("sshconfig_resolve_tree_bytes: %zu\n", total + top.size());
}

// Creates a new vault below dir and moves it into the book. The caller's folder has to outlive the
// book, so import_ratio declares its TempDir first and it is destroyed last.
std::unique_ptr<core::hostbook::HostBook> fresh_book(const fs::path& dir) {
  std::array<std::uint8_t, 32> k{};
  k.fill(9);
  auto r = vault::storage::create(dir / "vault" / kVault.to_string(), kVault,
                                  vault::unlock::PlatformSecret{vault::key_tree::Key32(k)}, 1700000000000,
                                  {"", "linux"});
  if (!r) std::exit(1);
  return std::make_unique<core::hostbook::HostBook>(std::move(*r), core::hostbook::trust::known_hosts_matcher());
}

void import_ratio() {
  TempDir dir;
  std::string text = "Host gw\n  HostName gw.example.net\n";
  std::vector<std::string> aliases;
  // emplace_back returns the new element, and host_block is done with that reference before the
  // next round can make the vector reallocate.
  for (int i = 0; i < 500; ++i) text += host_block(aliases.emplace_back("h" + std::to_string(i)), i);
  std::ofstream(dir.path / "config") << text;
  auto book = fresh_book(dir.path);
  std::vector<double> ours, theirs;
  for (int r = 0; r < 5; ++r) {
    auto t0 = Clock::now();
    auto preview = on_core(core::hostbook::preview_ssh_config(*book, {dir.path / "config", {}}, 1700000000000));
    // The 500 generated hosts plus gw.
    if (!preview || preview->expected.size() != 501) {
      std::fprintf(stderr, "sshconfig bench: preview failed\n");
      return;
    }
    ours.push_back(ms_since(t0));
  }
  // One sample here is 500 ssh processes in a row, hence fewer rounds than for the preview.
  for (int r = 0; r < 3; ++r) {
    auto t0 = Clock::now();
    for (const auto& a : aliases)
      if (ssh_g_ms(dir.path / "config", a) < 0) return;
    theirs.push_back(ms_since(t0));
  }
  std::printf("sshconfig_import_ssh_g_ratio: %.3f\n", median(ours) / median(theirs));
  std::printf("sshconfig_import_ours_ms: %.3f\n", median(ours));
  std::printf("sshconfig_import_ssh_g_ms: %.3f\n", median(theirs));
}

void export_ms() {
  namespace ce = vault::ops::config_export;
  ce::ConfigInput in;
  auto gw = vault::records::hosts::new_host("gw.example.net", 1);
  gw.ssh_config_alias = "gw";
  vault::params::EffectiveParams gp;
  // The effective values are filled in by hand here and below, outside the clock, so the figure
  // covers write_config alone.
  gp.host_id = gw.id;
  in.hosts.push_back({gw, gp});
  for (int i = 0; i < 10000; ++i) {
    auto h = vault::records::hosts::new_host("h" + std::to_string(i) + ".example.net", 1);
    h.params.user = "u" + std::to_string(i % 7);
    h.params.port = std::uint16_t(2000 + i % 1000);
    // The jump refers to gw by its record id, so gw has to be in the same input; it was pushed
    // first.
    h.params.jump = vault::records::JumpChain{{gw.id}};
    vault::params::EffectiveParams p;
    p.host_id = h.id;
    p.user.value = h.params.user;
    p.port.value = *h.params.port;
    p.jump.value = *h.params.jump;
    in.hosts.push_back({h, p});
  }
  std::vector<double> runs;
  for (int r = 0; r < 5; ++r) {
    auto t0 = Clock::now();
    auto text = ce::write_config(in);
    if (!text) {
      std::fprintf(stderr, "sshconfig bench: export refused: %s\n", text.error().field.c_str());
      return;
    }
    runs.push_back(ms_since(t0));
  }
  std::printf("sshconfig_export_ms: %.3f\n", median(runs));
}

}  // namespace

// The two sides of a ratio have no filter of their own: they are printed along with it. A figure
// that returns early prints no result line, and the exit code stays 0.
int main(int argc, char** argv) {
  const std::string prefix = argc > 1 ? argv[1] : "";
  if (wants(prefix, "sshconfig_resolve_ssh_g_ratio")) resolve_ratio();
  if (wants(prefix, "sshconfig_import_ssh_g_ratio")) import_ratio();
  if (wants(prefix, "sshconfig_export_ms")) export_ms();
  return 0;
}
