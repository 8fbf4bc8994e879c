// links: korvane_sync korvane_testsupport
// Sealing and opening a 64 MiB snapshot object against python cryptography's
// ChaCha20-Poly1305 over the same bytes, timed in the same run, and the peak
// memory of a seal beside the object's size; a password join's key opening
// against python's Argon2id with the same parameters; merging 1000 logs into
// a vault of 10000 hosts.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "bench/bench_common.h"
#include "sync/membership/access.h"
#include "sync/membership/merge.h"
#include "sync/membership/sync_object.h"
#include "vault/unlock/access.h"
#include "testsupport/testsupport.h"

namespace {
using namespace korvane;
using namespace korvane::sync::membership;
using bench::Clock;

// 67108840 bytes. python_times adds the 24 back, so the Python side works on exactly 67108864
// bytes, which is 64 MiB.
constexpr std::size_t kBody = (std::size_t{64} << 20) - 24;  // a full snapshot payload

// The bytes are fixed, so the forked child in seal_rss_ratio and main derive their key from the
// same input.
SyncKey bench_key() {
  std::array<std::uint8_t, 32> vk{};
  vk.fill(7);
  RecordId::Bytes v{};
  v.fill(0x11);
  return sync_key_of(RecordId::from_bytes(v), 1, Key32(vk));
}

// The times mean something only when ok is true. The zeros of a failed run must not reach a
// std::min, where they would win.
struct PyTimes {
  double encrypt_ms = 0, decrypt_ms = 0;
  bool ok = false;
};

// Gives the best time per call in milliseconds. Each sample times two calls, so a sample of 0.08 s
// becomes 0.08 / 2 * 1e3 = 40 ms. The ciphertext for decrypt is made before timing starts. No
// Python with the module, a non-zero exit or fewer than two numbers printed gives a result with ok
// false.
PyTimes python_times(int rounds) {
  const std::string script =
      "import os, timeit\n"
      "from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305\n"
      "a = ChaCha20Poly1305(bytes(range(32)))\n"
      "n = bytes(12)\n"
      "p = os.urandom(" + std::to_string(kBody + 24) + ")\n"
      "h = bytes(64)\n"
      "c = a.encrypt(n, p, h)\n"
      "R = " + std::to_string(rounds) + "\n"
      "e = min(timeit.repeat(lambda: a.encrypt(n, p, h), number=2, repeat=R)) / 2 * 1e3\n"
      "d = min(timeit.repeat(lambda: a.decrypt(n, c, h), number=2, repeat=R)) / 2 * 1e3\n"
      "print(e, d)\n";
  // Looked up once per process, since main calls this in each of its passes.
  static const auto py = testsupport::find_python("from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305");
  if (!py) return {};
  const auto r = testsupport::run_stdout({py->string(), "-c", script});
  PyTimes t;
  if (r.status != 0 || std::sscanf(r.output.c_str(), "%lf %lf", &t.encrypt_ms, &t.decrypt_ms) != 2) return {};
  t.ok = true;
  return t;
}

// ru_maxrss is in KiB on Linux and is a high-water mark: it does not fall when memory is freed.
// Two readings therefore show growth only if the process has not peaked higher before, hence the
// fork in seal_rss_ratio.
long max_rss_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// Peak memory of one seal in a fresh process, beside the object's size.
double seal_rss_ratio() {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    // Read before the body exists, so the growth counts the body as well as the sealed object.
    // Growth of 131072 KiB for an object of 67108864 bytes would give 2.0.
    const long base = max_rss_kib();
    Bytes body(kBody, 0x5a);
    auto sealed = seal_object(bench_key(), ObjectKind::snapshot, RecordId::make(), 1, {{}, body, 0, 1});
    const double ratio = sealed ? double(max_rss_kib() - base) * 1024.0 / double(sealed->size()) : -1;
    (void)!write(fds[1], &ratio, sizeof ratio);
    // _exit skips the stdio flush, so figures still buffered from the parent are not printed a
    // second time by the child.
    _exit(0);
  }
  // The parent has to drop its own write end before reading. Otherwise a child that died without
  // writing would leave read waiting for an end of file that could not come.
  close(fds[1]);
  double ratio = -1;
  // A short read means that the child sent no figure; -1 marks that for the caller.
  if (read(fds[0], &ratio, sizeof ratio) != sizeof ratio) ratio = -1;
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return ratio;
}

namespace fs = std::filesystem;
struct TempDir {
  fs::path path;
  TempDir() {
    std::string t = "/tmp/korvane-syncobj-XXXXXX";
    // mkdtemp writes the final name over the X's in place, so it needs the string's own buffer,
    // and path is set only afterwards.
    if (!mkdtemp(t.data())) std::exit(1);
    path = t;
  }
  ~TempDir() {
    // With the error code a failed removal is ignored instead of throwing out of the destructor,
    // which would end the program.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};
const RecordId kVault = *RecordId::parse("01890a5d-ac96-7a3c-8b2e-0c1d2e3f4a5b");
// join_argon2 pastes this into a Python bytes literal between single quotes, so it must stay ASCII
// without quotes or backslashes.
constexpr std::string_view kPassword = "correct horse battery staple";

// The directory is named by kVault, so two vaults need different parent directories, as merge_logs
// gives them. A failure ends the whole run.
std::unique_ptr<Storage> make_vault(const fs::path& dir, vault::unlock::UnlockCredential cred) {
  auto r = vault::storage::create(dir / kVault.to_string(), kVault, std::move(cred), 1700000000000, {"", "linux"});
  if (!r) {
    std::fprintf(stderr, "create: %s\n", r.error().display().c_str());
    std::exit(1);
  }
  return std::move(*r);
}

// The key opening of a password join at the default parameters, beside
// python's Argon2id alone with the same parameters.
void join_argon2() {
  TempDir t;
  auto v = make_vault(t.path, vault::unlock::PasswordCredential{SecretString(kPassword)});
  auto meta = wrap_current_for_access(*v, 1, std::nullopt);
  if (!meta || !meta->password) std::exit(1);
  // The script takes its iterations, lanes and memory from here, so both sides stay on the same
  // parameters when the defaults change.
  const auto& p = *meta->password;
  const std::string script =
      "import timeit\n"
      "from cryptography.hazmat.primitives.kdf.argon2 import Argon2id\n"
      "f = lambda: Argon2id(salt=bytes(range(16)), length=32, iterations=" + std::to_string(p.t) +
      ", lanes=" + std::to_string(p.p) + ", memory_cost=" + std::to_string(p.m_kib) +
      ").derive(b'" + std::string(kPassword) + "')\n"
      "print(min(timeit.repeat(f, number=1, repeat=3)) * 1e3)\n";
  static const auto py = testsupport::find_python("from cryptography.hazmat.primitives.kdf.argon2 import Argon2id");
  // The machine is shared: alternate the two sides and keep each side's best.
  double ours = 1e300, theirs = 1e300;
  // Four passes of three openings give 12 samples, and Python's four scripts with repeat=3 give 12
  // as well.
  for (int pass = 0; pass < 4; ++pass) {
    for (int i = 0; i < 3; ++i) {
      auto t0 = Clock::now();
      auto key = vault::unlock::open_with_password(*meta, kPassword);
      ours = std::min(ours, bench::ms_since(t0));
      // Checked after the time is taken. A failed opening ends the run before anything is printed,
      // so a quick failure cannot pass as the best time.
      if (!key) std::exit(1);
    }
    if (!py) continue;
    const auto r = testsupport::run_stdout({py->string(), "-c", script});
    double t = 0;
    if (r.status == 0 && std::sscanf(r.output.c_str(), "%lf", &t) == 1 && t > 0) theirs = std::min(theirs, t);
  }
  std::printf("syncobj_join_argon2_ms: %.1f\n", ours);
  // 1e300 still standing means that no Python run gave a time, and the ratio is left out.
  if (theirs < 1e300) std::printf("syncobj_join_argon2_python_ratio: %.2f\n", ours / theirs);
}

// 1000 logs of another copy merged into a vault of 10000 hosts.
void merge_logs() {
  TempDir t;
  std::array<std::uint8_t, 32> k{};
  k.fill(1);
  auto a = make_vault(t.path / "a", vault::unlock::PlatformSecret{Key32(k)});
  k.fill(2);
  auto b = make_vault(t.path / "b", vault::unlock::PlatformSecret{Key32(k)});
  auto put = [](int from, int to, const std::string& value) {
    // Captures by copy, because the returned function outlives the string that value refers to.
    return [=](vault::doc::VaultDoc& vd) -> VaultResult<void> {
      auto hosts = vd.doc.root("hosts");
      for (int i = from; i < to; ++i) {
        auto m = hosts.child_map("h" + std::to_string(i));
        if (!m || !m->set("name", value)) return verr(VaultError::Kind::document_invalid);
      }
      return {};
    };
  };
  if (!vault::storage::journal::commit(*a, put(0, 10000, "host"))) std::exit(1);
  std::vector<SecretBytes> first;
  first.push_back(SecretBytes(a->vdoc().doc.export_snapshot()));
  // Gives b the 10000 hosts first, outside the timing, so that the logs below are merged into a
  // full vault.
  if (!merge_documents(*b, std::move(first))) std::exit(1);
  std::vector<SecretBytes> logs;
  for (int i = 0; i < 1000; ++i) {
    // Taken before the commit, so each log holds just that commit's change. For i = 7 it is host
    // h70 with the name "renamed 7".
    const auto since = a->vdoc().doc.version_vector();
    if (!vault::storage::journal::commit(*a, put(i * 10, i * 10 + 1, "renamed " + std::to_string(i)))) std::exit(1);
    logs.push_back(SecretBytes(a->vdoc().doc.export_updates(since)));
  }
  const auto seq = b->current_seq();
  auto t0 = Clock::now();
  auto out = merge_documents(*b, std::move(logs));
  const double ms = bench::ms_since(t0);
  // The sequence must rise by exactly one: all 1000 logs have to be saved as a single step, or the
  // figure would time something else.
  if (!out || !out->saved || b->current_seq() != seq + 1) std::exit(1);
  std::printf("syncobj_merge_ms: %.1f\n", ms);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string prefix = argc > 1 ? argv[1] : "";
  if (bench::wants(prefix, "syncobj_join_argon2")) join_argon2();
  if (bench::wants(prefix, "syncobj_merge")) merge_logs();
  // Sealing and opening share one loop, so asking for either runs both, along with Python and the
  // peak memory.
  if (!bench::wants(prefix, "syncobj_seal") && !bench::wants(prefix, "syncobj_open")) return 0;
  const SyncKey key = bench_key();
  const RecordId writer = RecordId::make();
  Bytes body(kBody, 0x5a);
  double seal_ms = 1e300, open_ms = 1e300;
  Bytes sealed;
  // Starts high because the std::min calls below keep the smaller value; the default zeros would
  // stay for good.
  PyTimes py{1e300, 1e300, false};
  // The machine is shared: alternate the two sides and keep each side's best.
  for (int pass = 0; pass < 3; ++pass) {
    for (int i = 0; i < 3; ++i) {
      auto t0 = Clock::now();
      auto s = seal_object(key, ObjectKind::snapshot, writer, 1, {{}, body, 0, 1});
      seal_ms = std::min(seal_ms, bench::ms_since(t0));
      if (!s) return 1;
      // Moved before t0 is set again, so letting go of the previous object counts in neither time.
      sealed = std::move(*s);
      t0 = Clock::now();
      auto o = open_object(key, {ObjectKind::snapshot, 1, writer, 1}, sealed);
      open_ms = std::min(open_ms, bench::ms_since(t0));
      if (!o) return 1;
    }
    auto p = python_times(3);
    if (p.ok) {
      py.ok = true;
      py.encrypt_ms = std::min(py.encrypt_ms, p.encrypt_ms);
      py.decrypt_ms = std::min(py.decrypt_ms, p.decrypt_ms);
    }
  }
  std::printf("syncobj_seal_ms: %.1f\n", seal_ms);
  std::printf("syncobj_open_ms: %.1f\n", open_ms);
  // One successful Python pass out of three is enough for the ratios. 50 ms against 40 ms prints
  // 1.25.
  if (py.ok) {
    std::printf("syncobj_seal_python_ratio: %.2f\n", seal_ms / py.encrypt_ms);
    std::printf("syncobj_open_python_ratio: %.2f\n", open_ms / py.decrypt_ms);
  }
  // Prints -1.00 when the child could not be measured.
  std::printf("syncobj_seal_peak_rss_ratio: %.2f\n", seal_rss_ratio());
  return 0;
}
