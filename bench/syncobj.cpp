// links: korvane_sync korvane_testsupport
// Sealing and opening a 64 MiB snapshot object against python cryptography's
// ChaCha20-Poly1305 over the same bytes, timed in the same run, and the peak
// memory of a seal beside the object's size.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "bench/bench_common.h"
#include "sync/membership/sync_object.h"
#include "testsupport/testsupport.h"

namespace {
using namespace korvane;
using namespace korvane::sync::membership;
using bench::Clock;

constexpr std::size_t kBody = (std::size_t{64} << 20) - 24;  // a full snapshot payload

SyncKey bench_key() {
  std::array<std::uint8_t, 32> vk{};
  vk.fill(7);
  RecordId::Bytes v{};
  v.fill(0x11);
  return sync_key_of(RecordId::from_bytes(v), 1, Key32(vk));
}

struct PyTimes {
  double encrypt_ms = 0, decrypt_ms = 0;
  bool ok = false;
};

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
  static const auto py = testsupport::find_python("from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305");
  if (!py) return {};
  const auto r = testsupport::run_stdout({py->string(), "-c", script});
  PyTimes t;
  if (r.status != 0 || std::sscanf(r.output.c_str(), "%lf %lf", &t.encrypt_ms, &t.decrypt_ms) != 2) return {};
  t.ok = true;
  return t;
}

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
    const long base = max_rss_kib();
    Bytes body(kBody, 0x5a);
    auto sealed = seal_object(bench_key(), ObjectKind::snapshot, RecordId::make(), 1, {{}, body, 0, 1});
    const double ratio = sealed ? double(max_rss_kib() - base) * 1024.0 / double(sealed->size()) : -1;
    (void)!write(fds[1], &ratio, sizeof ratio);
    _exit(0);
  }
  close(fds[1]);
  double ratio = -1;
  if (read(fds[0], &ratio, sizeof ratio) != sizeof ratio) ratio = -1;
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return ratio;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string prefix = argc > 1 ? argv[1] : "";
  if (!bench::wants(prefix, "syncobj_seal") && !bench::wants(prefix, "syncobj_open")) return 0;
  const SyncKey key = bench_key();
  const RecordId writer = RecordId::make();
  Bytes body(kBody, 0x5a);
  double seal_ms = 1e300, open_ms = 1e300;
  Bytes sealed;
  PyTimes py{1e300, 1e300, false};
  // The machine is shared: alternate the two sides and keep each side's best.
  for (int pass = 0; pass < 3; ++pass) {
    for (int i = 0; i < 3; ++i) {
      auto t0 = Clock::now();
      auto s = seal_object(key, ObjectKind::snapshot, writer, 1, {{}, body, 0, 1});
      seal_ms = std::min(seal_ms, bench::ms_since(t0));
      if (!s) return 1;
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
  if (py.ok) {
    std::printf("syncobj_seal_python_ratio: %.2f\n", seal_ms / py.encrypt_ms);
    std::printf("syncobj_open_python_ratio: %.2f\n", open_ms / py.decrypt_ms);
  }
  std::printf("syncobj_seal_peak_rss_ratio: %.2f\n", seal_rss_ratio());
  return 0;
}
