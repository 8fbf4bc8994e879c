// links: korvane_vault
// Figures of the vault core: the password unlock against a bare Argon2id run,
// commit latency on a large vault, open and rollback times, and the load of the
// saved document of a 1000-host vault (what an unlock reads before its first row).
#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/crypto/argon2id.h"
#include "vault/doc/vault_doc.h"
#include "vault/ops/record_ops.h"
#include "vault/records/host_rules.h"
#include "vault/storage/storage.h"


using namespace korvane::vault;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// True when the name begins with the prefix, so an empty prefix picks everything. A full figure
// name is longer than a group name such as "vault_open" and does not match it, which is why
// callers test the full name as well.
bool wanted(const std::string& prefix, const char* name) { return std::string(name).starts_with(prefix); }

// Gives the same 32 bytes on each call, so a vault created with it can be opened with it again
// later.
unlock::UnlockCredential platform() {
  std::array<std::uint8_t, 32> k{};
  k.fill(9);
  return unlock::PlatformSecret{key_tree::Key32(k)};
}

// Returns a step for journal::commit that adds `count` entries keyed prefix + number. The lambda
// copies the two pointers, not their text, so `root` and `prefix` must outlive the commit; the
// callers pass literals.
storage::journal::ChangeStep fill(int first, int count, const char* root, const char* prefix) {
  return [=](doc::VaultDoc& vd) -> VaultResult<void> {
    auto m = vd.doc.root(root);
    for (int i = first; i < first + count; ++i) {
      auto r = m.child_map(std::string(prefix) + std::to_string(i));
      (void)r->set("id", std::string(prefix) + std::to_string(i));
      (void)r->set("name", "entry " + std::to_string(i));
      (void)r->set("address", "10.0." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256));
      (void)r->set("created_at", std::int64_t{1700000000000});
    }
    return {};
  };
}

// Sorts its own copy, so the caller's samples keep their order. The index is rounded down: with
// 300 samples, 0.5 gives 149 and 0.99 gives 296. The vector must not be empty.
double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

// One load of a saved document in this process; prints its time in ms.
int load_once(const char* path, const char* id) {
  auto vault_id = korvane::RecordId::parse(id);
  FILE* f = std::fopen(path, "rb");
  if (!f || !vault_id) return 1;
  std::vector<std::uint8_t> bytes;
  std::uint8_t buf[65536];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.insert(bytes.end(), buf, buf + n);
  std::fclose(f);
  // The file is already in memory by now, so the time covers the import alone.
  auto t0 = Clock::now();
  auto vd = doc::import_checked(*vault_id, bytes);
  double ms = ms_since(t0);
  if (!vd) return 1;
  std::printf("%.4f\n", ms);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // This is the child mode used for the cold samples below. It comes before the prefix handling,
  // so a child does one load and never starts the benches itself.
  if (const char* once = std::getenv("KORVANE_VAULT_LOAD_ONCE")) return load_once(once, std::getenv("KORVANE_VAULT_LOAD_ID"));
  std::string prefix = argc > 1 ? argv[1] : "";
  // Matches in both directions: "va" and "vault_open" go on, while a prefix for another bench ends
  // here without an error.
  if (!prefix.starts_with("vault") && !std::string("vault").starts_with(prefix)) return 0;
  const korvane::RecordId vault_id = korvane::RecordId::make();

  if (wanted(prefix, "vault_unlock_kdf_ratio") || std::string("vault_unlock_kdf_ratio").starts_with(prefix)) {
    // mkdtemp writes the chosen name over the X's, so the template has to be a writable array and
    // not a literal.
    char tmpl[] = "/tmp/korvane-bench-XXXXXX";
    std::filesystem::path dir = ::mkdtemp(tmpl);
    auto pw = [] { return unlock::UnlockCredential(unlock::PasswordCredential{korvane::SecretString("bench password 123")}); };
    {
      // The inner scope closes the new vault before its header is read back from disk.
      auto s = storage::create(dir / "v", vault_id, pw(), 1, {});
      if (!s) return 1;
    }
    // The best of three is kept for each side, since other load on the machine only ever adds
    // time.
    double best_open = 1e18, best_kdf = 1e18;
    auto header = unlock::load_header(dir / "v", vault_id);
    for (int i = 0; i < 3; ++i) {
      auto t0 = Clock::now();
      auto lmk = unlock::unwrap_lmk(*header, pw());
      best_open = std::min(best_open, ms_since(t0));
      if (!lmk) return 1;
      auto t1 = Clock::now();
      // Uses the same password and salt as the unwrap above, so the part of the ratio above 1
      // shows what the unlock adds to this bare run.
      auto k = korvane::crypto::argon2id(korvane::crypto::as_bytes("bench password 123"), header->salt, {65536, 3, 4}, 32);
      best_kdf = std::min(best_kdf, ms_since(t1));
      if (!k) return 1;
    }
    std::printf("vault_unlock_kdf_ratio: %.3f\n", best_open / best_kdf);
    std::filesystem::remove_all(dir);
  }

  if (std::string("vault_import_1000_hosts_ms").starts_with(prefix) || wanted(prefix, "vault_import")) {
    // Filled the way the unlock bench fills its vault: one saved host per commit.
    char tmpl[] = "/tmp/korvane-bench-XXXXXX";
    std::filesystem::path dir = ::mkdtemp(tmpl);
    auto s = storage::create(dir / "v", vault_id, platform(), 1, {});
    if (!s) return 1;
    for (int i = 0; i < 1000; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "host-%04d", i);
      auto h = records::hosts::new_host(std::string(name) + ".example.org", 1);
      h.name = name;
      if (!ops::hosts::save_with_tags(**s, std::move(h), {}, 1)) return 1;
    }
    // The snapshot is taken while the vault is open; the next line closes it, and the loads below
    // work from these bytes alone.
    auto snap = (*s)->vdoc().doc.export_snapshot();
    s->reset();
    const char* keep = std::getenv("KORVANE_VAULT_SNAPSHOT_OUT");  // for profiling the load on its own
    // A path from the environment normally lies outside `dir`, so the snapshot survives the
    // remove_all below.
    auto snap_path = keep ? std::filesystem::path(keep) : dir / "snapshot.bin";
    if (FILE* f = std::fopen(snap_path.c_str(), "wb")) {
      std::fwrite(snap.data(), 1, snap.size(), f);
      std::fclose(f);
    }
    // An unlock loads once, in a process whose heap has not held a document
    // yet: each sample is a fresh run of this program.
    std::vector<double> cold;
    // Resolved here because inside the command /proc/self/exe would name the process that looks it
    // up, such as the shell.
    auto self = std::filesystem::read_symlink("/proc/self/exe");
    // Assignments in front of the command reach only the child's environment, so this process
    // never sees the load mode set.
    auto cmd = "KORVANE_VAULT_LOAD_ONCE='" + snap_path.string() + "' KORVANE_VAULT_LOAD_ID='" + vault_id.to_string() +
               "' '" + self.string() + "'";
    for (int i = 0; i < 21; ++i) {
      FILE* p = ::popen(cmd.c_str(), "r");
      double ms = 0;
      bool read = p && std::fscanf(p, "%lf", &ms) == 1;
      // A child that printed a number but exited with an error is refused too, and one bad sample
      // ends the bench.
      if (p && ::pclose(p) != 0) read = false;
      if (!read) return 1;
      cold.push_back(ms);
    }
    std::vector<double> warm;
    // The same import repeated in this process, whose heap has already held documents. The clock
    // stops before `vd` is destroyed, so freeing it is not counted.
    for (int i = 0; i < 101; ++i) {
      auto t0 = Clock::now();
      auto vd = doc::import_checked(vault_id, snap);
      warm.push_back(ms_since(t0));
      if (!vd) return 1;
    }
    std::filesystem::remove_all(dir);
    std::printf("vault_import_1000_hosts_bytes: %zu\n", snap.size());
    std::printf("vault_import_1000_hosts_ms: %.3f\n", percentile(cold, 0.5));
    std::printf("vault_import_1000_hosts_warm_ms: %.3f\n", percentile(warm, 0.5));
  }

  // Commit, rollback and open figures share one large vault, so asking for any of them builds it.
  bool commits = std::string("vault_commit_p50_ms").starts_with(prefix) || wanted(prefix, "vault_commit") ||
                 std::string("vault_open_ms").starts_with(prefix) || std::string("vault_rollback_ms").starts_with(prefix);
  if (!commits) return 0;
  char tmpl[] = "/tmp/korvane-bench-XXXXXX";
  std::filesystem::path root = ::mkdtemp(tmpl);
  auto dir = root / "v";
  auto s = storage::create(dir, vault_id, platform(), 1, {});
  if (!s) return 1;
  // Two commits bring in hosts h0 to h999, and ten more the 20000 known_hosts entries.
  for (int i = 0; i < 1000; i += 500)
    if (!storage::journal::commit(**s, fill(i, 500, "hosts", "h"))) return 1;
  for (int i = 0; i < 20000; i += 2000)
    if (!storage::journal::commit(**s, fill(i, 2000, "known_hosts", "k"))) return 1;
  std::vector<double> times;
  // These 300 commits run even when only rollback or open is asked for, so those figures are taken
  // on a vault that already holds them.
  for (int i = 0; i < 300; ++i) {
    auto step = [i](doc::VaultDoc& vd) -> VaultResult<void> {
      // The modulo keeps the key among the hosts filled in above, and the new name differs in each
      // round, so every commit has a real change to write.
      auto h = vd.doc.root("hosts").get_map("h" + std::to_string(i % 1000));
      (void)h->set("name", "renamed " + std::to_string(i));
      return {};
    };
    auto t0 = Clock::now();
    if (!storage::journal::commit(**s, step)) return 1;
    times.push_back(ms_since(t0));
  }
  if (std::string("vault_commit_p50_ms").starts_with(prefix) || wanted(prefix, "vault_commit")) {
    std::printf("vault_commit_p50_ms: %.3f\n", percentile(times, 0.5));
    std::printf("vault_commit_p99_ms: %.3f\n", percentile(times, 0.99));
  }
  if (std::string("vault_rollback_ms").starts_with(prefix) || wanted(prefix, "vault_rollback")) {
    std::vector<double> rb;
    for (int i = 0; i < 20; ++i) {
      auto t0 = Clock::now();
      // The step changes a name and then returns an error, so the time covers the change and its
      // undoing. A commit that succeeds here ends the bench with 1.
      auto r = storage::journal::commit(**s, [](doc::VaultDoc& vd) -> VaultResult<void> {
        (void)vd.doc.root("hosts").get_map("h1")->set("name", "doomed");
        return std::unexpected(VaultError::invalid("name"));
      });
      rb.push_back(ms_since(t0));
      if (r) return 1;
    }
    std::printf("vault_rollback_ms: %.3f\n", percentile(rb, 0.5));
  }
  if (std::string("vault_open_ms").starts_with(prefix) || wanted(prefix, "vault_open")) {
    // Closes the vault first, so each open below starts from the files on disk.
    s->reset();
    std::vector<double> op;
    for (int i = 0; i < 5; ++i) {
      auto t0 = Clock::now();
      auto o = storage::open(dir, vault_id, platform());
      // Read before `o` goes out of scope, so closing the vault between rounds is left out of the
      // time.
      op.push_back(ms_since(t0));
      if (!o) return 1;
    }
    std::printf("vault_open_ms: %.3f\n", percentile(op, 0.5));
  }
  std::filesystem::remove_all(root);
  return 0;
}
